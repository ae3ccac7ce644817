// quorl-afc with the Instruction Classifier on the example rules file
// (tests/data/rules/example-rules.xml, sorting mail into invoices,
// complaints and newsletters): rules classify in both formats and with
// --jobs, compile, export, dump and explain, and the errors of bad rules.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

using namespace QuorlToolTest;

namespace {

// The macro has to expand to a string literal, because the path is put together by joining
// adjacent literals at compile time.
const std::string kRules = QUORL_TEST_DATA_DIR "/rules/example-rules.xml";

// Google Test builds a new fixture for each test, so every test gets its own folder and mail files
// and may write or overwrite files there without affecting another test.
class ToolRules : public ::testing::Test {
 protected:
  // The first three texts each end up in one class (2, 1 and 3 in this order) and the last in
  // none. Their names are in alphabetical order, which is also the order of the output lines
  // expected for the folder.
  void SetUp() override {
    d.Write("mail/complaint.txt", "Ich möchte eine Beschwerde einreichen.\n");
    d.Write("mail/invoice.txt", "Sehr geehrte Damen und Herren,\nRechnungsnummer 4711, Betrag fällig am 1. März.\n");
    d.Write("mail/news.txt", "Zum Newsletter abmelden klicken Sie hier.\n");
    d.Write("mail/other.txt", "Hallo Welt\n");
  }
  // No slash at the end: expected output is built as Mail() + "/invoice.txt" and compared byte for
  // byte with the paths the tool prints.
  std::string Mail() const { return d / "mail"; }
  TempDir d;
};

}  // namespace

TEST_F(ToolRules, ClassifyTsvJsonAndJobs) {
  const ToolRun tsv = RunTool({"rules", "classify", "-r", kRules, "--header", Mail()});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_TRUE(tsv.err.empty()) << tsv.err;
  // A document that no class wins still gets its line, with an empty class field between the two
  // tabs and confidence 0.
  EXPECT_EQ(tsv.out, "#path\tclass\tconfidence\n" + Mail() + "/complaint.txt\t2\t0.500000\n" + Mail() +
                         "/invoice.txt\t1\t0.400000\n" + Mail() + "/news.txt\t3\t0.200000\n" + Mail() +
                         "/other.txt\t\t0.000000\n");
  // The output of the run without --jobs is the reference, so the lines must keep their order
  // however the work is split. Eight jobs are more than the four documents.
  for (const char* jobs : {"2", "3", "8"}) {
    EXPECT_EQ(RunTool({"rules", "classify", "-r", kRules, "--header", "--jobs", jobs, Mail()}).out, tsv.out) << jobs;
  }
  // The complaint vetoes the newsletter class.
  const ToolRun json =
      RunTool({"rules", "classify", "-r", kRules, "--format", "json", "-"}, Mail() + "/complaint.txt\n");
  // The argument "-" makes the tool read the paths from standard input, one on a line.
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON form lists every class, those at or below zero included. The -0.600000 of class 3
  // agrees with the Relevance="-60" looked for in the export test, as -60 / 100 = -0.6.
  EXPECT_EQ(json.out, "{\"path\":\"" + Mail() +
                          "/complaint.txt\",\"class\":\"2\",\"confidence\":0.500000,\"confidences\":{\"1\":0.000000,"
                          "\"2\":0.500000,\"3\":-0.600000}}\n");
}

// Goes from XML to stored rules, back to XML and to stored rules again. The steps use ASSERT where
// a later one reads the file they write.
TEST_F(ToolRules, CompileExportAndDumpRoundTrip) {
  const std::string stored = d / "rules.stored", xml = d / "rules.xml", again = d / "again.stored";
  ASSERT_EQ(RunTool({"rules", "compile", kRules, "-o", stored}).status, 0);
  // The length 4 is given because the literal holds zero bytes: built from the pointer alone, the
  // string would end after the first byte.
  ASSERT_EQ(ReadFile(stored).substr(0, 4), std::string("\x01\x00\x26\x00", 4));
  // Stored rules classify as their XML does.
  EXPECT_EQ(RunTool({"rules", "classify", "-r", stored, Mail()}).out,
            RunTool({"rules", "classify", "-r", kRules, Mail()}).out);

  ASSERT_EQ(RunTool({"rules", "export", stored, "-o", xml}).status, 0);
  // Kept for the dump check below, which needs both the size and the content of the exported XML.
  const std::string text = ReadFile(xml);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test that also rejects a byte or blank before the declaration.
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("<text>Betrag fällig</text>"), std::string::npos) << text;
  EXPECT_NE(text.find("Relevance=\"-60\""), std::string::npos) << text;
  // The exported XML compiles to the same bytes.
  ASSERT_EQ(RunTool({"rules", "compile", xml, "-o", again}).status, 0);
  // Equality of bytes is stricter than equal classification: it also shows that the export loses
  // nothing the stored form holds.
  EXPECT_EQ(ReadFile(again), ReadFile(stored));

  const ToolRun dump = RunTool({"dump", stored});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The byte count in the heading must be the size of the exported file, so dump and export have
  // to produce the same XML text.
  EXPECT_EQ(dump.out.rfind("stored Instruction Classifier, " + std::to_string(text.size()) + " bytes of XML\n", 0), 0u)
      << dump.out;
  EXPECT_NE(dump.out.find(text), std::string::npos);
}

// Two phrases of the invoice text must be marked in the page, the first also with its tooltip. The
// weight 40 there goes with the confidence 0.400000 that classify reports for the same document.
TEST_F(ToolRules, ExplainMarksThePhrasesOfTheFiringRule) {
  const ToolRun r = RunTool({"rules", "explain", "-r", kRules, Mail() + "/invoice.txt", "-o", d / "p.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = ReadFile(d / "p.html");
  EXPECT_NE(html.find("Instruction Classifier: best class <b>1</b>"), std::string::npos) << html;
  // The quotes and the arrow of the tooltip are expected as HTML entities, since they stand inside
  // an attribute value.
  EXPECT_NE(html.find("title=\"&quot;Rechnungsnummer&quot; -&gt; 1 (weight 40)\">Rechnungsnummer</span>"),
            std::string::npos)
      << html;
  // The leading ">" and the closing tag make sure that the phrase with its blank is marked as one
  // span, not word by word.
  EXPECT_NE(html.find(">Betrag fällig</span>"), std::string::npos) << html;
}

TEST_F(ToolRules, BadRulesAreOneLineNamingTheFile) {
  d.Write("junk.xml", "this is not XML");
  // Well-formed XML, so the run gets past the parser and fails on the version alone.
  d.Write("v2.xml", "<InstructionClassifier version=\"2.0\"><settings/></InstructionClassifier>");
  const std::string stored = d / "rules.stored";
  ASSERT_EQ(RunTool({"rules", "compile", kRules, "-o", stored}).status, 0);
  // Forty bytes keep the four leading bytes checked in the round-trip test, so the file still
  // counts as stored rules and is reported as damaged ones, not as bad XML.
  d.Write("cut.stored", ReadFile(stored).substr(0, 40));
  // `file` is the path the error line must name, and `message` a part of its wording.
  struct Case {
    std::vector<std::string> args;
    std::string file, message;
  };
  // The same damaged file is tried with several commands, as each must report it in its own run.
  // The last two export and dump mistakes concern the kind of file: valid XML rules are refused
  // where stored ones are needed.
  const Case cases[] = {
      {{"rules", "classify", "-r", d / "junk.xml", Mail()}, d / "junk.xml", "bad rules XML"},
      {{"rules", "classify", "-r", d / "v2.xml", Mail()}, d / "v2.xml", "XML version 2.0 not supported"},
      {{"rules", "classify", "-r", d / "cut.stored", Mail()}, d / "cut.stored", "bad stored rules"},
      {{"rules", "classify", "-r", d / "missing.xml", Mail()}, d / "missing.xml", "no such file"},
      {{"rules", "compile", d / "junk.xml", "-o", d / "out.stored"}, d / "junk.xml", "bad rules XML"},
      {{"rules", "export", kRules, "-o", d / "out.xml"}, kRules, "not stored rules"},
      {{"rules", "export", d / "cut.stored", "-o", d / "out.xml"}, d / "cut.stored", "bad stored rules"},
      {{"rules", "explain", "-r", d / "junk.xml", Mail() + "/news.txt", "-o", d / "out.html"},
       d / "junk.xml",
       "bad rules XML"},
      {{"dump", d / "cut.stored"}, d / "cut.stored", "damaged at offset 8"},
      {{"dump", kRules}, kRules, "an XML text, not a stored file"},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.file;
    ExpectOneErrorLine(r, c.file);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Only the other commands must leave standard output empty; for dump nothing is required of
    // it.
    if (c.args[0] != "dump") {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  // These are the -o targets of the table above: a failed command must not leave an output file
  // behind, not even an empty one.
  for (const char* name : {"out.stored", "out.xml", "out.html"}) EXPECT_FALSE(Exists(d / name)) << name;
}

// The missing document stands between two good ones, so the run must go on after the failure, keep
// the order of the arguments and still end with status 1.
TEST_F(ToolRules, UnreadableDocumentIsReportedAndTheOthersClassified) {
  const ToolRun r =
      RunTool({"rules", "classify", "-r", kRules, Mail() + "/news.txt", d / "nope.txt", Mail() + "/invoice.txt"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, d / "nope.txt");
  EXPECT_EQ(r.out, Mail() + "/news.txt\t3\t0.200000\n" + Mail() + "/invoice.txt\t1\t0.400000\n");
}

namespace {

// The example rules with one text replaced.
std::string Edited(const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so `from` must be long enough to pick out the intended
  // rule.
  std::string xml = ReadFile(kRules);
  const size_t at = xml.find(from);
  // An empty result tells the caller that the example file no longer holds the text. The tests
  // assert on it, so an edit that changed nothing cannot pass unnoticed.
  if (at == std::string::npos) return "";
  return xml.replace(at, from.size(), to);
}

}  // namespace

// The expected lines, columns and rule numbers are positions in the example file, so inserting or
// moving a rule there means adjusting them here.
TEST_F(ToolRules, XmlProblemsNameLineColumnAndRule) {
  const struct {
    const char* what;
    std::string xml;
    const char* message;
  } errors[] = {
      {"not a number", Edited("Relevance=\"25\"", "Relevance=\"abc\""),
       "bad rules XML: line 22, column 3: rule 2: Relevance=\"abc\" is not a number"},
      {"missing attribute",
       Edited("Location=\"0\" Distance=\"0\" LocationAttr=\"subject\"", "Distance=\"0\" LocationAttr=\"subject\""),
       "bad rules XML: line 27, column 3: rule 3: no Location attribute"},
      {"cut short", ReadFile(kRules).substr(0, 600), "bad rules XML: line 1"},
      {"not closed", Edited("</Instr>", "</Inst>"),
       "bad rules XML: line 21, column 5: not well-formed XML: mismatched tag"},
  };
  for (const auto& c : errors) {
    ASSERT_FALSE(c.xml.empty()) << c.what;
    // The same file is overwritten in each round, so a case sees nothing of the one before.
    d.Write("bad.xml", c.xml);
    const ToolRun r = RunTool({"rules", "classify", "-r", d / "bad.xml", Mail()});
    EXPECT_EQ(r.status, 1) << c.what;
    ExpectOneErrorLine(r, d / "bad.xml");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
  // Warnings: the rules load and classify, each doubtful value named once.
  const struct {
    const char* what;
    std::string xml;
    const char* message;
  } warnings[] = {
      {"boolean",
       Edited("Relevance=\"25\" Location=\"0\" Distance=\"0\" LocationAttr=\"\" Exact=\"true\"",
              "Relevance=\"25\" Location=\"0\" Distance=\"0\" LocationAttr=\"\" Exact=\"ture\""),
       "warning: line 22, column 3: rule 2: Exact=\"ture\" is not a boolean (true, false, 1, 0, yes, no); it reads as "
       "false"},
      {"class id", Edited("<Instr ClassId=\"2\" Relevance=\"50\"", "<Instr ClassId=\"9\" Relevance=\"50\""),
       "warning: line 32, column 3: rule 4: ClassId 9 is above MaxClassId 3"},
      {"not flag", Edited("<Phrase NotFlag=\"1\">", "<Phrase NotFlag=\"yes\">"),
       "rule 5: NotFlag=\"yes\" is neither 1 nor 0"},
  };
  for (const auto& c : warnings) {
    ASSERT_FALSE(c.xml.empty()) << c.what;
    d.Write("warn.xml", c.xml);
    const ToolRun r = RunTool({"rules", "classify", "-r", d / "warn.xml", Mail()});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    // Standard error must hold this single warning and nothing else, although four documents are
    // classified with the rules.
    EXPECT_EQ(Lines(r.err).size(), 1u) << c.what << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // One line for each of the four mail files: a warning must not cost any document its result.
    EXPECT_EQ(Lines(r.out).size(), 4u);
  }
  // The counterpart: the unedited rules give no warning, so those above come from the edits.
  EXPECT_TRUE(RunTool({"rules", "classify", "-r", kRules, Mail()}).err.empty());
}

TEST_F(ToolRules, ClassNamesFromANamesFile) {
  // Covers a comment line, a blank line, and a blank, a tab or several blanks after the id. In the
  // last line the inner blank belongs to the name while the trailing ones are dropped, giving
  // "news letter".
  d.Write("names.txt", "# the example's classes\n1 invoice\n2\tcomplaint\n\n3   news letter  \n");
  const ToolRun r = RunTool({"rules", "classify", "-r", kRules, "--names", d / "names.txt", Mail()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Mail() + "/complaint.txt\tcomplaint\t0.500000\n" + Mail() + "/invoice.txt\tinvoice\t0.400000\n" +
                       Mail() + "/news.txt\tnews letter\t0.200000\n" + Mail() + "/other.txt\t\t0.000000\n");
  // Beside the rules, found without --names; a class without a line keeps
  // its id.
  d.Write("rules.xml", ReadFile(kRules));
  // The names file is found by adding ".names" to the full name of the rules file. It names class
  // 2 only, so 1 and 3 must appear as ids, also as JSON keys.
  d.Write("rules.xml.names", "2 complaint\n");
  const ToolRun beside =
      RunTool({"rules", "classify", "-r", d / "rules.xml", "--format", "json", Mail() + "/invoice.txt"});
  EXPECT_NE(beside.out.find("\"class\":\"1\""), std::string::npos) << beside.out;
  EXPECT_NE(beside.out.find("\"confidences\":{\"1\":0.400000,\"complaint\":0.000000,\"3\":0.000000}"),
            std::string::npos)
      << beside.out;
  // With "-o -" the page goes to standard output, where the test reads it.
  const ToolRun page = RunTool({"rules", "explain", "-r", d / "rules.xml", Mail() + "/complaint.txt", "-o", "-"});
  EXPECT_NE(page.out.find("best class <b>complaint</b>"), std::string::npos);

  // Classes without a name are shown by their id, so a name that is itself a number, as in "1 2",
  // could be taken for another class and is refused.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"1 a\nx b\n", "line 2: not \"<class id> <name>\""},
      {"1\n", "line 1: not \"<class id> <name>\""},
      {"0 a\n", "line 1: class id 0 is not from 1 to"},
      {"1 a\n1 b\n", "line 2: class 1 is named twice"},
      {"1 a\n2 a\n", "class 2: the name a is taken by another class"},
      {"1 2\n", "the name 2 is a number"},
      {"1 a\x1b[m\n", "holds a control character"},
  };
  for (const auto& c : bad) {
    d.Write("bad.names", c.text);
    const ToolRun e = RunTool({"rules", "classify", "-r", kRules, "--names", d / "bad.names", Mail()});
    EXPECT_EQ(e.status, 1) << c.text;
    ExpectOneErrorLine(e, d / "bad.names");
    EXPECT_NE(e.err.find(c.message), std::string::npos) << c.text << ": " << e.err;
  }
}
