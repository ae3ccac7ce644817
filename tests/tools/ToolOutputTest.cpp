// The output side of quorl-afc through the built binary: -k, --threshold,
// --header, eval's JSON, -o -, option ranges, write errors on standard
// output, and text from outside escaped in messages and tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "ToolTestSupport.h"

using namespace QuorlToolTest;

namespace {

// Trains one small model for the suite and only reads it afterwards; tests that write files use a
// TempDir of their own. The corpus is tiny because these tests are about the form of the output
// and not the quality of the classifier.
class ToolOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    // Goes with `names` by index. Each text is written four times, so the model is trained on 12
    // documents with three different contents.
    const char* const texts[3] = {"the house and the garden with water, the people would go there",
                                  "der garten und das haus, die leute werden dort sein und nicht",
                                  "el agua y la casa con gente, la gente seria alli con sus casas"};
    const char* const names[3] = {"en", "de", "es"};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 4; ++i)
        s_dir->Write(std::string("train/") + names[c] + "/" + std::to_string(i) + ".txt", texts[c]);
      // Half a training text and a word of the next class.
      const std::string half = std::string(texts[c]).substr(0, 30);
      // For en this gives "the house and the garden with", two spaces and "der garte". The foreign
      // piece is there to keep the best confidence below 1, which TopClassesThresholdAndHeader
      // needs, while the first language still wins.
      s_dir->Write(std::string("test/") + names[c] + "/0.txt",
                   half + " " + std::string(texts[(c + 1) % 3]).substr(0, 9));
    }
    s_train = RunTool({"train", *s_dir / "train", "-o", *s_dir / "m.model"});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // Stops a test before its body when training failed, and shows why.
  void SetUp() override { ASSERT_EQ(s_train.status, 0) << s_train.err; }
  static std::string Model() { return *s_dir / "m.model"; }
  static std::string Doc(const char* cls) { return *s_dir / (std::string("test/") + cls + "/0.txt"); }
  static TempDir* s_dir;
  static ToolRun s_train;
};
TempDir* ToolOutput::s_dir = nullptr;
ToolRun ToolOutput::s_train;

// Splits at tabs and keeps empty fields, so n tabs give n + 1 fields. A line without a decision,
// with two tabs in a row, still has its confidence at index 2.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // On the last field `tab` is npos and the length becomes huge; substr cuts it down to the end
    // of the line.
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// Runs a shell command line; its exit status, or 128 + signal.
int Shell(const std::string& command) {
  // The command is put between single quotes and so must not contain one itself. bash is named
  // because the callers use PIPESTATUS, which a plain sh need not have.
  const int raw = std::system(("bash -c '" + command + "'").c_str());
  // A signal that ends the tool inside a pipeline arrives as a normal exit: bash reports 128 + 13
  // = 141 for SIGPIPE, and the command line passes it on.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

TEST_F(ToolOutput, TopClassesThresholdAndHeader) {
  const ToolRun plain = RunTool({"classify", "-m", Model(), Doc("en")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(Lines(plain.out).size(), 1u) << plain.out;  // no header by default
  EXPECT_EQ(Fields(Lines(plain.out)[0])[1], "en");

  const ToolRun top = RunTool({"classify", "-m", Model(), "-k", "3", "--header", Doc("en"), Doc("de")});
  ASSERT_EQ(top.status, 0) << top.err;
  const auto lines = Lines(top.out);
  // The header and one line for each of the two documents.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#path\tclass1\tconfidence1\tclass2\tconfidence2\tclass3\tconfidence3");
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto f = Fields(lines[i]);
    // The path and three pairs of class and confidence.
    ASSERT_EQ(f.size(), 7u) << lines[i];
    EXPECT_EQ(f[1], i == 1 ? "en" : "de");
    // The pairs must come in falling order of confidence; equal values are allowed.
    EXPECT_GE(std::stod(f[2]), std::stod(f[4])) << lines[i];
    EXPECT_GE(std::stod(f[4]), std::stod(f[6])) << lines[i];
  }
  // -k 1 is the plain form.
  EXPECT_EQ(RunTool({"classify", "-m", Model(), "-k", "1", Doc("en")}).out, plain.out);

  // A threshold above the best confidence leaves no decision.
  const double best = std::stod(Fields(Lines(plain.out)[0])[2]);
  // Guards the next step: with a best confidence of exactly 1 the class would reach the threshold
  // of 1 and be kept.
  ASSERT_LT(best, 1.0);
  const ToolRun none = RunTool({"classify", "-m", Model(), "--threshold", "1", Doc("en")});
  // The line keeps its three columns, with an empty class and a confidence of zero, so a reader
  // that splits at tabs needs no special case.
  EXPECT_EQ(none.out, Doc("en") + "\t\t0.000000\n");
  // The threshold empties the decision and the top list even though -k asks for two classes, but
  // the confidences of the classes are still listed.
  const ToolRun json =
      RunTool({"classify", "-m", Model(), "--format", "json", "-k", "2", "--threshold", "1", Doc("en")});
  EXPECT_NE(json.out.find("\"class\":null,\"confidence\":0.000000,\"top\":[],\"confidences\":{\"de\":"),
            std::string::npos)
      << json.out;
  // Hands back the confidence as the tool printed it, so the comparison has to hold for the
  // printed digits too.
  const ToolRun kept = RunTool({"classify", "-m", Model(), "--threshold", Fields(Lines(plain.out)[0])[2], Doc("en")});
  EXPECT_EQ(kept.out, plain.out);  // a class at the threshold stays
  // --header has no line in JSON.
  EXPECT_EQ(RunTool({"classify", "-m", Model(), "--format", "json", "--header", Doc("en")}).out.rfind("{", 0), 0u);
}

TEST_F(ToolOutput, EvalAsJson) {
  const ToolRun r = RunTool({"eval", "-m", Model(), "--format", "json", *s_dir / "test"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  // With one document for each class and all of them right, the metrics are exactly 1 and can be
  // compared as text. The classes come in id order, so de is first.
  EXPECT_EQ(r.out.rfind("{\"documents\":3,\"correct\":3,\"undecided\":0,\"accuracy\":1.000000,\"macro_f1\":1.000000,"
                        "\"classes\":[{\"class\":\"de\",\"precision\":1.000000,\"recall\":1.000000,\"f1\":1.000000,"
                        "\"support\":1},",
                        0),
            0u)
      << r.out;
  // A row names each class, also those with a count of zero, and counts undecided documents apart
  // from them.
  EXPECT_NE(r.out.find("\"confusion\":[{\"actual\":\"de\",\"predicted\":{\"de\":1,\"en\":0,\"es\":0},\"undecided\":0}"),
            std::string::npos)
      << r.out;
  // eval has no tsv format, and a bad option value is a usage error with status 2, unlike failures
  // at work, which give 1.
  EXPECT_EQ(RunTool({"eval", "-m", Model(), "--format", "tsv", *s_dir / "test"}).status, 2);
}

TEST_F(ToolOutput, DashWritesEveryOutputFileToStandardOutput) {
  TempDir d;
  const ToolRun model = RunTool({"train", *s_dir / "train", "-o", "-"});
  ASSERT_EQ(model.status, 0) << model.err;
  // This is a second training run on the same corpus, so equality also shows that training gives
  // the same bytes each time.
  EXPECT_EQ(model.out, ReadFile(Model()));
  // The notice has to go to standard error, as on standard output it would end up inside the
  // model.
  EXPECT_NE(model.err.find("model written to standard output"), std::string::npos) << model.err;
  // Catches a tool that takes - for a file name and creates such a file in the current folder.
  EXPECT_FALSE(Exists("-"));

  const ToolRun stream = RunTool({"export-stream", "-m", Model(), "-o", "-"});
  ASSERT_EQ(stream.status, 0) << stream.err;
  ASSERT_EQ(RunTool({"export-stream", "-m", Model(), "-o", d / "s"}).status, 0);
  EXPECT_EQ(stream.out, ReadFile(d / "s"));

  const ToolRun page = RunTool({"explain", "-m", Model(), Doc("en"), "-o", "-"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out.rfind("<!DOCTYPE html>", 0), 0u);

  d.Write("r.xml", ReadFile(QUORL_TEST_DATA_DIR "/rules/example-rules.xml"));
  // The steps build on each other: the compiled rules are saved to r.stored, and both the export
  // to XML and the explain page read that file. This also shows that the output of -o - can be
  // used as input.
  const ToolRun stored = RunTool({"rules", "compile", d / "r.xml", "-o", "-"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  d.Write("r.stored", stored.out);
  const ToolRun xml = RunTool({"rules", "export", d / "r.stored", "-o", "-"});
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_EQ(xml.out.rfind("<?xml", 0), 0u) << xml.out;
  const ToolRun rulesPage = RunTool({"rules", "explain", "-r", d / "r.stored", Doc("en"), "-o", "-"});
  EXPECT_EQ(rulesPage.status, 0) << rulesPage.err;
  EXPECT_EQ(rulesPage.out.rfind("<!DOCTYPE html>", 0), 0u);
}

TEST_F(ToolOutput, OptionsOutOfRangeAreOneLineAndExitTwo) {
  TempDir d;
  const std::string train = *s_dir / "train";
  // Each message is a part of the expected error line. Some cases depend on more than the option
  // itself: --min-feature-len 50 alone is refused because the default maximum is 40, and -k 4
  // because the model has three classes, which is known only once it is loaded. The short form -k
  // is reported as --top.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"train", train, "-o", d / "m", "--fzy-threshold", "-5"},
       "--fzy-threshold must be a number from 0 to 1, not '-5'"},
      {{"train", train, "-o", d / "m", "--fzy-threshold", "2"},
       "--fzy-threshold must be a number from 0 to 1, not '2'"},
      {{"train", train, "-o", d / "m", "--min-feature-len", "50", "--max-feature-len", "10"},
       "--min-feature-len must keep --min-feature-len (50) at most --max-feature-len (10)"},
      {{"train", train, "-o", d / "m", "--min-feature-len", "50"}, "at most --max-feature-len (40)"},
      {{"train", train, "-o", d / "m", "--max-feature-len", "256"},
       "--max-feature-len must be a whole number from 1 to 255"},
      {{"train", train, "-o", d / "m", "--max-features", "0"}, "--max-features must be a whole number from 1 to"},
      {{"train", train, "-o", d / "m", "--min-word-len", "0"}, "--min-word-len must be a whole number from 1 to 255"},
      {{"train", train, "-o", d / "m", "--words-end", "70000"}, "--words-end must be a whole number from 0 to 65535"},
      {{"train", train, "-o", d / "m", "--min-class-entropy", "1.5"},
       "--min-class-entropy must be a number from 0 to 1"},
      {{"train", train, "-o", d / "m", "--max-features", "100", "--concepts", "200"},
       "--concepts must be at most --max-features (100)"},
      {{"train", train, "-o", d / "m", "--store-strs=0", "--fuzzy"}, "--fuzzy needs the features' strings"},
      {{"train", train, "-o", d / "m", "--fuzzy-len", "x"},
       "--fuzzy-len must be a whole number from 0 to 255, not 'x'"},
      {{"classify", "-m", Model(), "-k", "0", Doc("en")}, "--top must be a whole number from 1 to"},
      {{"classify", "-m", Model(), "-k", "4", Doc("en")}, "--top must be from 1 to 3, the model's classes"},
      {{"classify", "-m", Model(), "--threshold", "1.5", Doc("en")},
       "--threshold must be a number from 0 to 1, not '1.5'"},
      {{"classify", "-m", Model(), "--threshold", "nan", Doc("en")}, "--threshold must be a number from 0 to 1"},
      {{"classify", "-m", Model(), "--jobs", "-1", Doc("en")}, "--jobs must be a whole number from 0 to"},
      {{"eval", "-m", Model(), "--jobs", "99999", *s_dir / "test"}, "--jobs must be a whole number from 0 to"},
      {{"dump", "--top", "many", Model()}, "--top must be a whole number from 0 to 1000000, not 'many'"},
  };
  // Each refusal has the same shape: status 2, nothing on standard output and a single error line
  // without the usage text.
  for (const auto& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // All the train cases name this file, so none of them may have got as far as writing it.
  EXPECT_FALSE(Exists(d / "m"));
  // --help shows the ranges and the classifier's defaults.
  const ToolRun help = RunTool({"train", "--help"});
  EXPECT_NE(help.out.find("--fzy-threshold X"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("from 0 to 1 (default: 0.9)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--words-begin"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("from 0 to 255 (default: 5)"), std::string::npos) << help.out;  // --fuzzy-len
  // --jobs 0: one job per core, the same results.
  const ToolRun all = RunTool({"classify", "-m", Model(), "--jobs", "0", *s_dir / "test"});
  EXPECT_EQ(all.status, 0) << all.err;
  // The number of cores differs between machines, so the output is compared with a run without
  // --jobs instead of a fixed text.
  EXPECT_EQ(all.out, RunTool({"classify", "-m", Model(), *s_dir / "test"}).out);
}

TEST_F(ToolOutput, TrainChecksItsOutputBeforeReadingTheCorpus) {
  TempDir d;
  // The corpus does not exist either: the output is what is reported.
  const ToolRun missing = RunTool({"train", d / "no-corpus", "-o", d / "no/such/folder/m.model"});
  EXPECT_EQ(missing.status, 1);
  ExpectOneErrorLine(missing, d / "no/such/folder/m.model");
  EXPECT_NE(missing.err.find("cannot write: its folder does not exist"), std::string::npos) << missing.err;
  // Here the target exists but is a folder, which must also be noticed before the missing corpus
  // is.
  const ToolRun folder = RunTool({"train", d / "no-corpus", "-o", d.Path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("cannot write: it is a folder"), std::string::npos) << folder.err;
}

TEST_F(ToolOutput, WriteErrorsOnStandardOutputFailTheCommand) {
  const std::string tool = QUORL_BUILD_DIR "/quorl-afc";
  TempDir d;
  // Covers the different ways of producing output: text and JSON, one job and several, the binary
  // stream, the rules commands, and also the help and version texts, whose write errors are easily
  // overlooked.
  const std::vector<std::string> commands = {
      "classify -m " + Model() + " " + *s_dir / "test",
      "classify -m " + Model() + " --format json " + *s_dir / "test",
      "classify -m " + Model() + " --jobs 3 " + *s_dir / "test",
      "eval -m " + Model() + " " + *s_dir / "test",
      "eval -m " + Model() + " --format json " + *s_dir / "test",
      "concepts -m " + Model(),
      "dump " + Model(),
      "export-stream -m " + Model() + " -o -",
      "rules classify -r " QUORL_TEST_DATA_DIR "/rules/example-rules.xml " + *s_dir / "test",
      "classify --help",
      "--help",
      "--version",
      "rules --help",
  };
  for (const std::string& c : commands) {
    // /dev/full can be opened, but writing to it fails with ENOSPC, so the error comes up only
    // when output is written or flushed.
    const int status = Shell(tool + " " + c + " >/dev/full 2>" + d / "err");
    EXPECT_EQ(status, 1) << c;
    const std::string err = ReadFile(d / "err");
    // The failure is reported once, however many lines were still to be written.
    EXPECT_EQ(Lines(err).size(), 1u) << c << "\n" << err;
    EXPECT_NE(err.find("standard output: cannot write: No space left on device"), std::string::npos) << c << "\n"
                                                                                                     << err;
  }
  // With SIGPIPE ignored, a reader that goes away stops the run with an
  // error instead of letting it classify everything.
  std::string many;
  // A result line takes at least 27 bytes, so 5000 of them come to more than 135000, well over the
  // 65536 bytes that a Linux pipe holds by default. The tool therefore has to write after head has
  // gone.
  for (int i = 0; i < 5000; ++i) many += Doc("en") + "\n";
  d.Write("list", many);
  // An ignored signal stays ignored in the programs that bash starts, so the tool sees a failed
  // write instead of being killed. PIPESTATUS[0] is the status of the tool, where $? would be that
  // of head. The empty string is in double quotes because Shell already uses the single ones.
  const int status = Shell("trap \"\" PIPE; " + tool + " classify -m " + Model() + " - <" + d / "list" + " 2>" +
                           d / "err" + " | head -1 >/dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(status, 1);
  EXPECT_NE(ReadFile(d / "err").find("standard output: cannot write: Broken pipe"), std::string::npos)
      << ReadFile(d / "err");
  // With several jobs the workers are stopped at the first failed write.
  EXPECT_EQ(Shell(tool + " classify -m " + Model() + " --jobs 3 - <" + d / "list" + " >/dev/full 2>" + d / "err"), 1);
  // Workers that stop late must not add error lines of their own.
  EXPECT_EQ(Lines(ReadFile(d / "err")).size(), 1u) << ReadFile(d / "err");
  // The same with SIGPIPE as it is by default: the usual quiet end.
  EXPECT_EQ(
      Shell(tool + " classify -m " + Model() + " - <" + d / "list" + " | head -1 >/dev/null; exit ${PIPESTATUS[0]}"),
      128 + 13);
}

TEST_F(ToolOutput, TextFromOutsideIsEscaped) {
  TempDir d;
  // A file name with a line break and an escape sequence cannot forge a
  // line, neither in an error message nor in the results.
  const std::string forged = d / "a\nquorl-afc classify: fake\x1b[2J.txt";
  // The file is never created; the name only has to pass through the error message.
  const ToolRun r = RunTool({"classify", "-m", Model(), forged});
  EXPECT_EQ(r.status, 1);
  // A raw line break from the name would make this two lines, the second looking like a message of
  // the tool.
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("a\\nquorl-afc classify: fake\\x1b[2J.txt: no such file"), std::string::npos) << r.err;
  d.Write("b\tc\x1b.txt", "the house and the garden");
  const ToolRun tsv = RunTool({"classify", "-m", Model(), d / "b\tc\x1b.txt"});
  // The tab in the name comes out as a backslash and a t, so the tabs left in the line are those
  // between the columns.
  EXPECT_EQ(tsv.out.rfind(d / "b\\tc\\x1b.txt\ten\t", 0), 0u) << tsv.out;
  // A class name with a control character is refused by train (the model
  // file cannot hold it), so tables never see one; one with a backslash is
  // shown escaped in them.
  TempDir t;
  t.Write("train/back\\slash/1.txt", "the house and the garden with water");
  t.Write("train/other/1.txt", "der garten und das haus");
  ASSERT_EQ(RunTool({"train", t / "train", "-o", t / "m.model"}).status, 0);
  // The folder name has one backslash and the table shows two. Doubling it keeps a real backslash
  // apart from one that begins an escape.
  EXPECT_NE(RunTool({"eval", "-m", t / "m.model", t / "train"}).out.find("back\\\\slash"), std::string::npos);
  EXPECT_NE(RunTool({"dump", t / "m.model"}).out.find("class 1: back\\\\slash"), std::string::npos);
}

TEST_F(ToolOutput, ExplainMarksOneClassByNameOrIdAndCutsALongDocument) {
  TempDir d;
  // es has id 3, so both runs must give the same page, down to the byte.
  const ToolRun byName = RunTool({"explain", "-m", Model(), Doc("en"), "--class", "es", "-o", "-"});
  const ToolRun byId = RunTool({"explain", "-m", Model(), Doc("en"), "--class", "3", "-o", "-"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byId.out, byName.out);
  // The document is mostly English, so marks for en would appear if --class did not filter them
  // out.
  EXPECT_EQ(byName.out.find("data-class=\"en\""), std::string::npos);
  EXPECT_NE(byName.out.find("only those of class <b>es</b>"), std::string::npos);
  // 4 and 0 lie just outside the ids 1 to 3, and fr is neither an id nor a class name.
  for (const char* bad : {"4", "0", "fr"}) {
    const ToolRun r = RunTool({"explain", "-m", Model(), Doc("en"), "--class", bad, "-o", d / "p.html"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find(std::string(bad) + ": no such class in " + Model() + " (a class name, or an id from 1 to 3)"),
              std::string::npos)
        << r.err;
  }
  // Grows to at least 700000 characters, past the 500000 that the page shows. The text is plain
  // ASCII, so bytes and characters count the same.
  std::string big;
  while (big.size() < 700000) big += "the house and the garden with water. ";
  d.Write("big.txt", big);
  const ToolRun page = RunTool({"explain", "-m", Model(), d / "big.txt", "-o", "-"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("characters; this page shows the first 500000"), std::string::npos);
  // An upper bound of 80 bytes of HTML for each character shown, so that the markup around the
  // marks does not get out of hand.
  EXPECT_LT(page.out.size(), 40u * 1000 * 1000);
}
