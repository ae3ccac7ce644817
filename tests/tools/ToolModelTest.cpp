// quorl-afc with a real Adaptive Feature Classifier: train, classify in
// both formats, --jobs identical to one job, eval, concepts, explain,
// export-stream and bare streams, unreadable documents, Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "ToolTestSupport.h"
#include "tools/ModelFile.h"

// POSIX leaves the declaration of environ to the program. RunAndInterrupt passes it to posix_spawn
// so that the tool inherits the environment of the test.
extern char** environ;

using namespace QuorlToolTest;

namespace {

// The rows go with kLangs by index. No word stands in two rows, so each word points to a single
// class; keep it so when adding words, or the accuracy bound in ClassifyTsvJsonAndJobs gets harder
// to meet.
const char* const kWords[3][12] = {
    {"the", "and", "with", "house", "garden", "water", "people", "would", "which", "there", "their", "about"},
    {"der", "und", "nicht", "haus", "garten", "wasser", "leute", "werden", "welche", "dort", "ihre", "etwa"},
    {"el", "y", "con", "casa", "jardin", "agua", "gente", "seria", "cual", "alli", "sus", "sobre"},
};
// These become folder names and so class names. The tool numbers the classes in name order, not in
// this order: de is 1, en is 2, es is 3.
const char* const kLangs[3] = {"en", "de", "es"};

// Documents of three made-up languages, seeded.
void MakeCorpus(const TempDir& d, const std::string& folder, int perClass, int words, unsigned seed) {
  // The standard fixes the sequence of mt19937 for a given seed, and taking the remainder avoids
  // the library's distributions, whose results may differ between platforms. The same seed
  // therefore gives the same corpus everywhere.
  std::mt19937 rng(seed);
  for (int l = 0; l < 3; ++l) {
    for (int i = 0; i < perClass; ++i) {
      std::string text;
      // Each ninth word ends a sentence and a line. With 60 words the breaks follow words 9, 18,
      // 27, 36, 45 and 54, and the last six words stay without a full stop.
      for (int w = 0; w < words; ++w) text += std::string(kWords[l][rng() % 12]) + (w % 9 == 8 ? ".\n" : " ");
      // The parent folder is the label: train and eval take the class from it, and
      // ClassifyTsvJsonAndJobs finds the right answer in the path.
      d.Write(folder + "/" + kLangs[l] + "/" + std::to_string(i) + ".txt", text);
    }
  }
}

// Training is done once and its model is shared by the whole suite. Tests may add files with new
// names to the shared folder (bare, p.html), but must leave m.model, train and test alone;
// whatever damages or replaces a model works on a copy in its own TempDir.
class ToolModel : public ::testing::Test {
 protected:
  // Seeds 1 and 2 keep the test documents from repeating the training texts. The sizes are relied
  // on elsewhere: 3 x 12 = 36 training documents and 3 x 5 = 15 test documents. The outcome of the
  // training run is stored here and asserted in SetUp.
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    MakeCorpus(*s_dir, "train", 12, 60, 1);
    MakeCorpus(*s_dir, "test", 5, 30, 2);
    s_train = RunTool({"train", s_dir->Path() + "/train", "-o", *s_dir / "m.model"});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A fatal failure in SetUp makes googletest skip the test body, so after a failed training run
  // each test shows the tool's error output instead of failing on a missing model.
  void SetUp() override { ASSERT_EQ(s_train.status, 0) << s_train.err; }
  static std::string Model() { return *s_dir / "m.model"; }
  // A pointer, so that the folder lives from SetUpTestSuite to TearDownTestSuite and not until
  // static objects are destroyed.
  static TempDir* s_dir;
  static ToolRun s_train;
};
TempDir* ToolModel::s_dir = nullptr;
ToolRun ToolModel::s_train;

}  // namespace

// Looks at the stored result of the suite's training run instead of training again. Standard
// output must stay empty and the progress lines go to standard error.
TEST_F(ToolModel, TrainWritesOnlyTheModel) {
  EXPECT_TRUE(s_train.out.empty()) << s_train.out;
  EXPECT_NE(s_train.err.find("train: 3 classes, 36 documents"), std::string::npos) << s_train.err;
  const ToolRun dump = RunTool({"dump", Model()});
  EXPECT_EQ(dump.status, 0) << dump.err;
  // Class ids start at 1, so with three classes the last in name order has id 3, which is also
  // maxClassId.
  EXPECT_NE(dump.out.find("class 3: es"), std::string::npos);
  EXPECT_NE(dump.out.find("maxClassId       3"), std::string::npos) << dump.out;
}

TEST_F(ToolModel, ClassifyTsvJsonAndJobs) {
  const ToolRun tsv = RunTool({"classify", "-m", Model(), "--header", *s_dir / "test"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const auto lines = Lines(tsv.out);
  // One header line and 3 x 5 documents.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "#path\tclass\tconfidence");
  int correct = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // One check on t2 covers both tabs: if the first is missing, t1 is npos, t1 + 1 wraps to 0,
    // and the second search finds nothing either.
    const size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << l;
    const std::string path = l.substr(0, t1), cls = l.substr(t1 + 1, t2 - t1 - 1);
    // Adds 1 when the predicted class is also the folder, as for a path with /test/de/ in it and
    // the class de.
    correct += path.find("/test/" + cls + "/") != std::string::npos;
  }
  // Leaves room for two wrong answers out of 15, so the test does not depend on the classifier
  // being perfect.
  EXPECT_GE(correct, 13) << tsv.out;

  // None of these counts divides 15, so the documents cannot be shared out evenly. The whole
  // output is compared, which covers the order of the lines as well as the printed digits.
  for (const char* jobs : {"2", "4", "7"}) {
    const ToolRun parallel = RunTool({"classify", "-m", Model(), "--header", "--jobs", jobs, *s_dir / "test"});
    EXPECT_EQ(parallel.status, 0);
    EXPECT_EQ(parallel.out, tsv.out) << "--jobs " << jobs;
  }
  // The operand - makes the tool read the paths from standard input, one on each line.
  const ToolRun json = RunTool({"classify", "-m", Model(), "--format", "json", "-"}, *s_dir / "test/de/0.txt\n");
  ASSERT_EQ(json.status, 0) << json.err;
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
  // operator / binds tighter than +, so the path is joined before the JSON text is put around it.
  EXPECT_EQ(json.out.rfind("{\"path\":\"" + *s_dir / "test/de/0.txt" + "\",\"class\":\"de\",\"confidence\":", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find("\"confidences\":{\"de\":"), std::string::npos);
  EXPECT_NE(json.out.find(",\"es\":"), std::string::npos);
  EXPECT_EQ(Lines(json.out).size(), 1u);
}

TEST_F(ToolModel, UnreadableDocumentsAreReportedAndTheOthersClassified) {
  TempDir d;
  d.Write("a.txt", "the house and the garden with water");
  d.Write("locked.txt", "der garten und das haus");
  ::chmod((d / "locked.txt").c_str(), 0);
  d.Write("z.txt", "el agua y la casa con gente");
  // Root may read a file of mode 0, and then locked.txt is classified like the others. Asking
  // access() lets the test expect three lines in that case and two otherwise.
  const bool rootCanRead = ::access((d / "locked.txt").c_str(), R_OK) == 0;
  const ToolRun r = RunTool({"classify", "-m", Model(), d.Path(), d / "missing.txt"});
  // A document that fails does not stop the run, but the exit status still tells of it.
  EXPECT_EQ(r.status, 1);
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), rootCanRead ? 3u : 2u) << r.out;
  EXPECT_EQ(out[0].rfind(d / "a.txt" + "\ten\t", 0), 0u) << r.out;
  // Uses back() and not out[1], because locked.txt sorts between the two and has a line of its own
  // when root runs the test.
  EXPECT_EQ(out.back().rfind(d / "z.txt" + "\tes\t", 0), 0u) << r.out;
  EXPECT_NE(r.err.find(d / "missing.txt" + ": no such file or folder"), std::string::npos) << r.err;
  if (!rootCanRead) {
    EXPECT_NE(r.err.find(d / "locked.txt"), std::string::npos) << r.err;
  }
}

// With several jobs the results and the errors of documents that cannot be
// opened (a path that is not UTF-8) come out in input order as with one
// job, also where an error falls inside a run of documents that one worker
// classifies.
TEST_F(ToolModel, SeveralJobsKeepTheOrderOfResultsAndErrors) {
  TempDir d;
  std::string list;
  for (int i = 0; i < 200; ++i) {
    // The byte 0xff never occurs in UTF-8. It goes into the names of documents 3, 10, 17 and so on
    // up to 199, which makes 29 errors and leaves 171 results. The step of 7 scatters the errors
    // among the good documents.
    const std::string name = (i % 7 == 3 ? "\xff" : "") + std::to_string(i) + ".txt";
    // Three words of one language, the last one fixed. Document 4 takes row 1 and the words 4, 9
    // and 3: "garten dort haus".
    d.Write(name, std::string(kWords[i % 3][i % 12]) + " " + kWords[i % 3][(i + 5) % 12] + " " + kWords[i % 3][3]);
    list += d / name + "\n";
  }
  // The run with one job is the reference. Its counts are checked first, so that the comparisons
  // below cannot pass on two equally wrong outputs.
  const ToolRun one = RunTool({"classify", "-m", Model(), "--jobs", "1", "-"}, list);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(Lines(one.out).size(), 171u) << one.out;
  EXPECT_EQ(Lines(one.err).size(), 29u) << one.err;
  EXPECT_NE(one.err.find("the path is not UTF-8"), std::string::npos) << one.err;
  for (const char* jobs : {"3", "8"}) {
    const ToolRun parallel = RunTool({"classify", "-m", Model(), "--jobs", jobs, "-"}, list);
    EXPECT_EQ(parallel.status, 1);
    EXPECT_EQ(parallel.out, one.out) << "--jobs " << jobs;
    EXPECT_EQ(parallel.err, one.err) << "--jobs " << jobs;
  }
}

TEST_F(ToolModel, EvalReportsMetricsAndMatrix) {
  const ToolRun r = RunTool({"eval", "-m", Model(), "--jobs", "3", *s_dir / "test"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("documents  15"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("macro-F1"), std::string::npos);
  EXPECT_NE(r.out.find("confusion matrix"), std::string::npos);
  // The number of jobs must not show in the report, so a run without --jobs gives the same text as
  // the one with three.
  EXPECT_EQ(RunTool({"eval", "-m", Model(), *s_dir / "test"}).out, r.out);

  TempDir other;
  // The model knows no class fr. The folder first draws a warning, and as no other folder is left
  // to evaluate, the command then fails without printing any metrics.
  other.Write("fr/1.txt", "le jardin et la maison");
  const ToolRun none = RunTool({"eval", "-m", Model(), other.Path()});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.empty()) << none.out;
  EXPECT_NE(none.err.find(other / "fr: warning: the model has no class of that name"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find(other.Path() + ": no documents in folders named after the model's classes"),
            std::string::npos)
      << none.err;
}

TEST_F(ToolModel, BareStreamWorksAsAModelWithIdsAsNames) {
  ASSERT_EQ(RunTool({"export-stream", "-m", Model(), "-o", *s_dir / "bare"}).status, 0);
  const ToolRun r = RunTool({"classify", "-m", *s_dir / "bare", *s_dir / "test/es/1.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A bare stream carries no class names, so the Spanish document is reported under its id, 3.
  EXPECT_NE(r.out.find("\t3\t"), std::string::npos) << r.out;
}

TEST_F(ToolModel, ConceptsAndExplain) {
  const ToolRun all = RunTool({"concepts", "-m", Model()});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("# de\n"), std::string::npos) << all.out;
  const ToolRun one = RunTool({"concepts", "-m", Model(), "es"});
  EXPECT_EQ(one.status, 0);
  // The heading with the class name appears only when all classes are listed; asking for one class
  // gives its concepts alone.
  EXPECT_EQ(one.out.find("# "), std::string::npos);
  EXPECT_EQ(RunTool({"concepts", "-m", Model(), "xx"}).status, 1);

  const ToolRun page = RunTool({"explain", "-m", Model(), *s_dir / "test/en/0.txt", "-o", *s_dir / "p.html"});
  ASSERT_EQ(page.status, 0) << page.err;
  const std::string html = ReadFile(*s_dir / "p.html");
  EXPECT_NE(html.find("<span class=\"hl\" data-class=\"en\""), std::string::npos);
}

namespace {

// Starts the tool with standard output and error going to the files, sends
// it SIGINT once `ready` says so (or after a minute), and returns its wait
// status.
int RunAndInterrupt(std::vector<std::string> args, const std::string& out, const std::string& err,
                    const std::function<bool()>& ready) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC matters to the caller's `ready`: CtrlCStopsClassifyAfterWholeLinesInInputOrder uses
  // the same two files for each job count, and lines left from the round before would set off the
  // signal at once.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string tool = QUORL_BUILD_DIR "/quorl-afc";
  // The array holds pointers into `tool` and `args`, not copies, so both must stay unchanged until
  // posix_spawn returns. Taking `args` by value gives this function strings of its own to point
  // into.
  std::vector<char*> argv = {tool.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and gives no child to wait for. On Linux WIFEXITED is
  // false for -1, so the callers' assertions fail as they should.
  if (spawned != 0) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Running out of time is no error here, the signal is sent all the same. If the tool ends early
  // it stays a zombie until waitpid collects it, so its pid cannot have passed to another process
  // by the time of the kill.
  while (!ready() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST_F(ToolModel, CtrlCLeavesNoModelFile) {
  TempDir d;
  // 1200 documents of 400 words, 480000 words in all, to keep training busy long enough for the
  // signal to arrive in the middle.
  MakeCorpus(d, "big", 400, 400, 3);
  const std::string model = d / "m.model", err = d / "err";
  // Once the first status line shows, training is under way.
  const int status = RunAndInterrupt({"train", d / "big", "-o", model}, "/dev/null", err,
                                     [&] { return ReadFile(err).find("train: ") != std::string::npos; });
  // Status 0 means that the tool finished first, which says nothing about interruption, so the
  // test is skipped and not failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "training ended before the signal";
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
  // 128 + 2, the number of SIGINT. The assertion above requires that the tool catches the signal
  // and exits by itself instead of being killed by it.
  EXPECT_EQ(WEXITSTATUS(status), 130) << ReadFile(err);
  EXPECT_NE(ReadFile(err).find("interrupted; no model written"), std::string::npos) << ReadFile(err);
  EXPECT_FALSE(Exists(model));
  // Also finds a partly written file beside the target, whatever was added before or after m.model
  // in its name.
  for (const auto& e : std::filesystem::directory_iterator(d.Path())) {
    EXPECT_EQ(e.path().filename().string().find("m.model"), std::string::npos) << e.path();
  }
}

TEST_F(ToolModel, CtrlCStopsClassifyAfterWholeLinesInInputOrder) {
  TempDir d;
  MakeCorpus(d, "many", 300, 200, 4);
  const ToolRun full = RunTool({"classify", "-m", Model(), d / "many"});
  ASSERT_EQ(full.status, 0) << full.err;
  for (const char* jobs : {"1", "3"}) {
    const std::string out = d / "out", err = d / "err";
    // The folder is given three times, 2700 documents, to make an early end unlikely. The
    // reference run reads it once, so only output up to the length of `full` can be compared.
    const int status = RunAndInterrupt({"classify", "-m", Model(), "--jobs", jobs, d / "many", d / "many", d / "many"},
                                       out, err, [&] { return Lines(ReadFile(out)).size() > 2; });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "classify ended before the signal";
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("quorl-afc classify: interrupted"), std::string::npos) << ReadFile(err);
    // Whole lines, the start of the uninterrupted output.
    const std::string got = ReadFile(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    // Asks whether the full output begins with what was written before the signal. Output longer
    // than one pass over the folder is cut to that length first.
    EXPECT_EQ(full.out.rfind(got.substr(0, std::min(got.size(), full.out.size())), 0), 0u) << "--jobs " << jobs;
  }
}

TEST_F(ToolModel, LibraryDiagnosticsGoToStandardErrorOnlyWithVerbose) {
  // With the fuzzy dictionary on, every accepted fuzzy match makes the
  // classifier print the matched node on its diagnostic stream.
  TempDir d;
  // Needs a model of its own, since the shared one was trained without --fuzzy.
  ASSERT_EQ(RunTool({"train", *s_dir / "train", "-o", d / "f.model", "--fuzzy"}).status, 0);
  // Four words have a doubled letter and can match only through the fuzzy dictionary; the others
  // are spelled as in the corpus.
  d.Write("typo.txt", "the gardenn and the peoplle with waterr which woulld\n");
  const std::string expected = d / "typo.txt" + "\ten\t";
  const ToolRun quiet = RunTool({"classify", "-m", d / "f.model", d / "typo.txt"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.rfind(expected, 0), 0u) << quiet.out;
  EXPECT_EQ(Lines(quiet.out).size(), 1u) << quiet.out;
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  const ToolRun verbose = RunTool({"classify", "-m", d / "f.model", "--verbose", d / "typo.txt"});
  // The diagnostics must not touch standard output, where they would break up the result lines.
  EXPECT_EQ(verbose.out, quiet.out);
  EXPECT_NE(verbose.err.find("Node: "), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("_gardenn_"), std::string::npos) << verbose.err;
}

TEST_F(ToolModel, AFileThatCannotBeReadEvenByRoot) {
  // /proc/self/mem opens, but reading its first byte fails (address 0 is not
  // mapped), for every user.
  TempDir d;
  d.Write("a.txt", "the house and the garden with water");
  d.Write("z.txt", "el agua y la casa con gente");
  const ToolRun r = RunTool({"classify", "-m", Model(), d / "a.txt", "/proc/self/mem", d / "z.txt"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, "/proc/self/mem: cannot read");
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind(d / "a.txt" + "\ten\t", 0), 0u) << r.out;
  EXPECT_EQ(out[1].rfind(d / "z.txt" + "\tes\t", 0), 0u) << r.out;

  // Training refuses to write a model without all its documents.
  d.Write("train/en/1.txt", "the house and the garden with water, the house and the garden");
  d.Write("train/de/1.txt", "der garten und das haus, der garten und das haus");
  // The link puts the unreadable file among the training documents. Where classify skips such a
  // file and goes on, train gives up, because the model would silently lack a document.
  ASSERT_EQ(::symlink("/proc/self/mem", (d / "train/de/2.txt").c_str()), 0);
  const ToolRun t = RunTool({"train", d / "train", "-o", d / "m.model"});
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.err.find(d / "train/de/2.txt: cannot read"), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("some documents cannot be read; no model written"), std::string::npos) << t.err;
  EXPECT_FALSE(Exists(d / "m.model"));
}

TEST_F(ToolModel, DamagedModelBytesGiveOneErrorLineNeverACrash) {
  const std::string model = ReadFile(Model());
  TempDir d;
  d.Write("doc.txt", "the house and the garden with water");
  std::mt19937 rng(7);
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    std::string bad = model;
    const size_t at = rng() % bad.size();
    // The mask runs from 1 to 255 and is never 0, so the XOR changes the byte in each round.
    bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
    d.Write("bad.model", bad);
    const ToolRun r = RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"});
    // Status 0 passes here on purpose; a damaged model that was accepted shows up in the count of
    // refusals at the end.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "byte " << at << ": status " << r.status << "\n" << r.err;
    if (r.status == 1) {
      ++refused;
      ExpectOneErrorLine(r, d / "bad.model");
      EXPECT_TRUE(r.out.empty()) << r.out << r.err;
    }
  }
  // The checksum finds every change.
  EXPECT_EQ(refused, 40);
}

TEST_F(ToolModel, ChecksumIsCheckedOnLoadAndShownByDump) {
  const std::string model = ReadFile(Model());
  TempDir d;
  d.Write("doc.txt", "the house and the garden with water");
  // A byte of the classifier stream changed: the stream alone may still
  // load, the checksum says it is not the one trained.
  std::string bad = model;
  // The checksum takes up the last four bytes, so the 100th byte from the end lies before it and
  // the stored value itself stays as it was.
  bad[model.size() - 100] ^= 0x01;
  d.Write("bad.model", bad);
  const ToolRun r = RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, d / "bad.model");
  EXPECT_NE(r.err.find("damaged model: damaged at offset " + std::to_string(model.size() - 4) +
                       ": the checksum does not hold (stored 0x"),
            std::string::npos)
      << r.err;
  // dump is more lenient than classify: it prints what it can read, marks the checksum as wrong
  // and fails only through its status and one error line.
  const ToolRun dump = RunTool({"dump", d / "bad.model"});
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.out.find("(does not hold: the bytes give 0x"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("maxClassId       3"), std::string::npos);  // the rest is still shown
  ExpectOneErrorLine(dump, d / "bad.model");

  // The same model as a version-1 file (no sections, no checksum)
  // classifies the same.
  const uint32_t count = 3;
  // The class names start at offset 12, each with a four-byte length before it, low byte first.
  // Reading that low byte is enough for these short names: 12, 18, 24, and 30 after the third.
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) at += 4 + static_cast<unsigned char>(model[at]);
  ASSERT_EQ(model.substr(at, 4), std::string(4, '\0'));  // no sections
  // Cuts out the four bytes of the section count and the four of the checksum at the end. With
  // `at` = 30 it keeps bytes 0 to 29 and then those from 34 up to the checksum, hence the 8 in the
  // length.
  std::string v1 = model.substr(0, at) + model.substr(at + 4, model.size() - at - 8);
  v1[4] = 1;
  d.Write("v1.model", v1);
  const ToolRun old = RunTool({"classify", "-m", d / "v1.model", *s_dir / "test"});
  const ToolRun now = RunTool({"classify", "-m", Model(), *s_dir / "test"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.out, now.out);
  const ToolRun oldDump = RunTool({"dump", d / "v1.model"});
  EXPECT_NE(oldDump.out.find("model file, format version 1, 3 classes"), std::string::npos) << oldDump.out;
  EXPECT_NE(oldDump.out.find("checksum: none"), std::string::npos) << oldDump.out;
}

TEST_F(ToolModel, ClassNamesAreCheckedAgainstTheStream) {
  const std::string model = ReadFile(Model());
  TempDir d;
  d.Write("doc.txt", "the house");
  // Names changed in place, with the checksum made to hold again: the
  // names themselves are refused.
  struct Case {
    const char* what;
    // Both have the same length, so nothing behind the names moves. They include the length
    // prefixes, which ties the match to the table of names, and are built with an explicit size
    // because they contain zero bytes.
    std::string from, to;
    const char* message;
  } cases[] = {
      {"repeated", std::string("\x02\0\0\0de\x02\0\0\0en", 12), std::string("\x02\0\0\0de\x02\0\0\0de", 12),
       "class 2: the name de is taken by another class"},
      {"control character", std::string("\x02\0\0\0en", 6), std::string("\x02\0\0\0\x1b[", 6),
       "the name \\x1b[ holds a control character"},
  };
  for (const Case& c : cases) {
    std::string bad = model;
    const size_t at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    bad.replace(at, c.from.size(), c.to);
    // Without a matching checksum the file would be refused for that reason and the check of the
    // names never reached. The sum covers all but the last four bytes and is stored low byte
    // first: 0x11223344 becomes 44 33 22 11.
    const uint32_t crc = Quorl::Tool::Crc32(bad.substr(0, bad.size() - 4));
    for (int i = 0; i < 4; ++i) bad[bad.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    d.Write("bad.model", bad);
    const ToolRun r = RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"});
    EXPECT_EQ(r.status, 1) << c.what;
    ExpectOneErrorLine(r, d / "bad.model");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
  // train refuses a class folder whose name a model file cannot hold.
  d.Write("train/ok/1.txt", "the house and the garden");
  // The name holds the terminal sequence that sets a window title. It sorts before ok, hence class
  // 1 in the message, which must show the control characters as visible text.
  d.Write("train/b\x1b]0;x\x07/1.txt", "der garten und das haus");
  const ToolRun t = RunTool({"train", d / "train", "-o", d / "m.model"});
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.err.find("class 1: the name b\\x1b]0;x\\x07 holds a control character; no model written"),
            std::string::npos)
      << t.err;
  EXPECT_EQ(Lines(t.err).size(), 1u) << t.err;
  EXPECT_FALSE(Exists(d / "m.model"));
}
