// quorl-afc with the Instruction Classifier on the example rules file
// (tests/data/rules/example-rules.xml, sorting mail into invoices,
// complaints and newsletters): rules classify in both formats and with
// --jobs, compile, export, dump and explain, and the errors of bad rules.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

using namespace QuorlToolTest;

namespace {

const std::string kRules = QUORL_TEST_DATA_DIR "/rules/example-rules.xml";

class ToolRules : public ::testing::Test {
 protected:
  void SetUp() override {
    d.Write("mail/complaint.txt", "Ich möchte eine Beschwerde einreichen.\n");
    d.Write("mail/invoice.txt", "Sehr geehrte Damen und Herren,\nRechnungsnummer 4711, Betrag fällig am 1. März.\n");
    d.Write("mail/news.txt", "Zum Newsletter abmelden klicken Sie hier.\n");
    d.Write("mail/other.txt", "Hallo Welt\n");
  }
  std::string Mail() const { return d / "mail"; }
  TempDir d;
};

}  // namespace

TEST_F(ToolRules, ClassifyTsvJsonAndJobs) {
  const ToolRun tsv = RunTool({"rules", "classify", "-r", kRules, "--header", Mail()});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_TRUE(tsv.err.empty()) << tsv.err;
  EXPECT_EQ(tsv.out, "#path\tclass\tconfidence\n" + Mail() + "/complaint.txt\t2\t0.500000\n" + Mail() +
                         "/invoice.txt\t1\t0.400000\n" + Mail() + "/news.txt\t3\t0.200000\n" + Mail() +
                         "/other.txt\t\t0.000000\n");
  for (const char* jobs : {"2", "3", "8"}) {
    EXPECT_EQ(RunTool({"rules", "classify", "-r", kRules, "--header", "--jobs", jobs, Mail()}).out, tsv.out) << jobs;
  }
  // The complaint vetoes the newsletter class.
  const ToolRun json = RunTool({"rules", "classify", "-r", kRules, "--format", "json", "-"}, Mail() + "/complaint.txt\n");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"path\":\"" + Mail() +
                          "/complaint.txt\",\"class\":\"2\",\"confidence\":0.500000,\"confidences\":{\"1\":0.000000,"
                          "\"2\":0.500000,\"3\":-0.600000}}\n");
}

TEST_F(ToolRules, CompileExportAndDumpRoundTrip) {
  const std::string stored = d / "rules.stored", xml = d / "rules.xml", again = d / "again.stored";
  ASSERT_EQ(RunTool({"rules", "compile", kRules, "-o", stored}).status, 0);
  ASSERT_EQ(ReadFile(stored).substr(0, 4), std::string("\x01\x00\x26\x00", 4));
  // Stored rules classify as their XML does.
  EXPECT_EQ(RunTool({"rules", "classify", "-r", stored, Mail()}).out,
            RunTool({"rules", "classify", "-r", kRules, Mail()}).out);

  ASSERT_EQ(RunTool({"rules", "export", stored, "-o", xml}).status, 0);
  const std::string text = ReadFile(xml);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("<text>Betrag fällig</text>"), std::string::npos) << text;
  EXPECT_NE(text.find("Relevance=\"-60\""), std::string::npos) << text;
  // The exported XML compiles to the same bytes.
  ASSERT_EQ(RunTool({"rules", "compile", xml, "-o", again}).status, 0);
  EXPECT_EQ(ReadFile(again), ReadFile(stored));

  const ToolRun dump = RunTool({"dump", stored});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.rfind("stored Instruction Classifier, " + std::to_string(text.size()) + " bytes of XML\n", 0), 0u)
      << dump.out;
  EXPECT_NE(dump.out.find(text), std::string::npos);
}

TEST_F(ToolRules, ExplainMarksThePhrasesOfTheFiringRule) {
  const ToolRun r = RunTool({"rules", "explain", "-r", kRules, Mail() + "/invoice.txt", "-o", d / "p.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = ReadFile(d / "p.html");
  EXPECT_NE(html.find("Instruction Classifier: best class <b>1</b>"), std::string::npos) << html;
  EXPECT_NE(html.find("title=\"&quot;Rechnungsnummer&quot; -&gt; 1 (weight 40)\">Rechnungsnummer</span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(">Betrag fällig</span>"), std::string::npos) << html;
}

TEST_F(ToolRules, BadRulesAreOneLineNamingTheFile) {
  d.Write("junk.xml", "this is not XML");
  d.Write("v2.xml", "<InstructionClassifier version=\"2.0\"><settings/></InstructionClassifier>");
  const std::string stored = d / "rules.stored";
  ASSERT_EQ(RunTool({"rules", "compile", kRules, "-o", stored}).status, 0);
  d.Write("cut.stored", ReadFile(stored).substr(0, 40));
  struct Case {
    std::vector<std::string> args;
    std::string file, message;
  };
  const Case cases[] = {
      {{"rules", "classify", "-r", d / "junk.xml", Mail()}, d / "junk.xml", "bad rules XML"},
      {{"rules", "classify", "-r", d / "v2.xml", Mail()}, d / "v2.xml", "XML version 2.0 not supported"},
      {{"rules", "classify", "-r", d / "cut.stored", Mail()}, d / "cut.stored", "bad stored rules"},
      {{"rules", "classify", "-r", d / "missing.xml", Mail()}, d / "missing.xml", "no such file"},
      {{"rules", "compile", d / "junk.xml", "-o", d / "out.stored"}, d / "junk.xml", "bad rules XML"},
      {{"rules", "export", kRules, "-o", d / "out.xml"}, kRules, "not stored rules"},
      {{"rules", "export", d / "cut.stored", "-o", d / "out.xml"}, d / "cut.stored", "bad stored rules"},
      {{"rules", "explain", "-r", d / "junk.xml", Mail() + "/news.txt", "-o", d / "out.html"}, d / "junk.xml", "bad rules XML"},
      {{"dump", d / "cut.stored"}, d / "cut.stored", "damaged at offset 8"},
      {{"dump", kRules}, kRules, "an XML text, not a stored file"},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.file;
    ExpectOneErrorLine(r, c.file);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.args[0] != "dump") {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  for (const char* name : {"out.stored", "out.xml", "out.html"}) EXPECT_FALSE(Exists(d / name)) << name;
}

TEST_F(ToolRules, UnreadableDocumentIsReportedAndTheOthersClassified) {
  const ToolRun r = RunTool({"rules", "classify", "-r", kRules, Mail() + "/news.txt", d / "nope.txt", Mail() + "/invoice.txt"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, d / "nope.txt");
  EXPECT_EQ(r.out, Mail() + "/news.txt\t3\t0.200000\n" + Mail() + "/invoice.txt\t1\t0.400000\n");
}
