// What quorl-afc reads and how it writes files: standard input as one
// document, a document per line, labelled lines for train and eval, the
// folder walk's report, bounded reads of models and documents, the atomic
// write and an output that is also an input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ToolTestSupport.h"

using namespace QuorlToolTest;

namespace {

const char* const kEnglish[] = {"the house and the garden with water", "people would go there about their house",
                                "which water and which garden", "the people and their garden"};
const char* const kGerman[] = {"der garten und das haus mit wasser", "die leute werden dort etwa ihre haus",
                               "welche wasser und welche garten", "die leute und ihre garten"};

class ToolInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    for (int i = 0; i < 4; ++i) {
      s_dir->Write("train/de/0" + std::to_string(i) + ".txt", kGerman[i]);
      s_dir->Write("train/en/0" + std::to_string(i) + ".txt", kEnglish[i]);
    }
    s_train = RunTool({"train", *s_dir / "train", "-o", *s_dir / "m.model"});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override { ASSERT_EQ(s_train.status, 0) << s_train.err; }
  static std::string Model() { return *s_dir / "m.model"; }
  // The result columns of a tsv line, without the name.
  static std::string Result(const std::string& line) { return line.substr(line.find('\t')); }
  static TempDir* s_dir;
  static ToolRun s_train;
};
TempDir* ToolInput::s_dir = nullptr;
ToolRun ToolInput::s_train;

// Runs the tool as a user to whom mode 000 means something (root reads
// everything): through setpriv as nobody when the tests run as root.
ToolRun RunAsUser(const std::vector<std::string>& args) {
  std::vector<std::string> launcher;
  if (::geteuid() == 0) launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  return RunToolWith(launcher, args, "/dev/null");
}

std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

}  // namespace

TEST_F(ToolInput, TextFromStandardInputAndLinesClassifyAsTheSameBytesInAFile) {
  const std::string english = "the garden and the house with water";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"ASCII", english},
      {"UTF-8", "der garten und das haus mit wasser \xC3\xBC\xC3\x9F"},
      {"Latin-1", "der garten und das haus mit wasser \xFC\xDF"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + english},
      {"UTF-16LE with BOM", "\xFF\xFE" + Utf16(english, false)},
      {"UTF-16BE without BOM", Utf16("welche wasser und welche garten", true)},
      {"empty", ""},
  };
  TempDir d;
  for (const auto& c : cases) {
    d.Write("doc", c.bytes);
    const ToolRun file = RunTool({"classify", "-m", Model(), "--header", d / "doc"});
    const ToolRun text = RunTool({"classify", "-m", Model(), "--header", "--text", "-"}, c.bytes);
    ASSERT_EQ(file.status, 0) << c.what << file.err;
    ASSERT_EQ(text.status, 0) << c.what << text.err;
    const auto fileLines = Lines(file.out), textLines = Lines(text.out);
    ASSERT_EQ(fileLines.size(), 2u) << c.what << file.out;
    ASSERT_EQ(textLines.size(), 2u) << c.what << text.out;
    EXPECT_EQ(textLines[1].rfind("-\t", 0), 0u) << text.out;
    EXPECT_EQ(Result(textLines[1]), Result(fileLines[1])) << c.what;
    if (c.bytes.find('\n') == std::string::npos && !c.bytes.empty()) {
      const ToolRun lines = RunTool({"classify", "-m", Model(), "--header", "--lines", "-"}, c.bytes + "\n");
      ASSERT_EQ(Lines(lines.out).size(), 2u) << c.what << lines.out;
      EXPECT_EQ(Lines(lines.out)[1], "1" + Result(fileLines[1])) << c.what;
    }
    // A file above the size the tool reads itself (1 MiB) is read by the
    // library: still the text of the same bytes in memory.
    if (!c.bytes.empty()) {
      std::string big;
      while (big.size() <= (size_t{1} << 20)) big += c.bytes;
      d.Write("big", big);
      const ToolRun bigFile = RunTool({"classify", "-m", Model(), d / "big"});
      const ToolRun bigText = RunTool({"classify", "-m", Model(), "--text", "-"}, big);
      ASSERT_EQ(bigFile.status, 0) << c.what << bigFile.err;
      EXPECT_EQ(Result(Lines(bigText.out).at(0)), Result(Lines(bigFile.out).at(0))) << c.what;
    }
    // The rules classifier reads texts the same way.
    const std::string rules = QUORL_TEST_DATA_DIR "/rules/example-rules.xml";
    EXPECT_EQ(Result(Lines(RunTool({"rules", "classify", "-r", rules, "--header", "--text", "-"}, c.bytes).out)[1]),
              Result(Lines(RunTool({"rules", "classify", "-r", rules, "--header", d / "doc"}).out)[1]))
        << c.what;
  }
  // UTF-16 without a byte order mark reads as the same text in UTF-8.
  d.Write("utf8", kGerman[2]);
  d.Write("utf16le", Utf16(kGerman[2], false));
  EXPECT_EQ(Result(Lines(RunTool({"classify", "-m", Model(), d / "utf16le"}).out).at(0)),
            Result(Lines(RunTool({"classify", "-m", Model(), d / "utf8"}).out).at(0)));
}

TEST_F(ToolInput, LinesGiveOneResultPerLineNumberedInInputOrder) {
  // A long line is one document, however long; empty lines get a result.
  std::string longLine;
  while (longLine.size() < 3000000) longLine += std::string(kGerman[0]) + " ";
  const std::string input = std::string(kEnglish[0]) + "\r\n\n" + longLine + "\n" + kGerman[1];
  TempDir d;
  d.Write("lines.txt", input);
  const ToolRun fromFile = RunTool({"classify", "-m", Model(), "--header", "--lines", d / "lines.txt"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  const auto out = Lines(fromFile.out);
  ASSERT_EQ(out.size(), 5u) << fromFile.out;
  EXPECT_EQ(out[0], "#line\tclass\tconfidence");
  EXPECT_EQ(out[1].rfind("1\ten\t", 0), 0u) << out[1];
  EXPECT_EQ(out[2], "2\t\t0.000000");
  EXPECT_EQ(out[3].rfind("3\tde\t", 0), 0u) << out[3];
  EXPECT_EQ(out[4].rfind("4\tde\t", 0), 0u) << out[4];
  for (const char* jobs : {"1", "3"}) {
    EXPECT_EQ(RunTool({"classify", "-m", Model(), "--header", "--jobs", jobs, "--lines", "-"}, input).out, fromFile.out)
        << jobs;
  }
  // A line is named by its number, not by a path.
  const ToolRun json = RunTool({"classify", "-m", Model(), "--format", "json", "--lines", "-"}, input);
  ASSERT_EQ(Lines(json.out).size(), 4u) << json.out;
  EXPECT_EQ(Lines(json.out)[0].rfind("{\"line\":1,\"class\":\"en\",", 0), 0u) << json.out;
  EXPECT_EQ(Lines(json.out)[1].rfind("{\"line\":2,\"class\":null,", 0), 0u) << json.out;
}

TEST_F(ToolInput, TrainAndEvalReadLabelledLines) {
  // The same texts as lines (both forms mixed) and as class folders give
  // the same model, byte for byte.
  std::string lines;
  for (int i = 0; i < 4; ++i) {
    lines += std::string("__label__en ") + kEnglish[i] + "\n";
    lines += std::string("de\t") + kGerman[i] + "\r\n\n";
  }
  TempDir d;
  d.Write("set.txt", lines);
  const ToolRun t = RunTool({"train", "--lines", d / "set.txt", "-o", d / "l.model"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.err.find("train: 2 classes, 8 documents"), std::string::npos) << t.err;
  EXPECT_EQ(ReadFile(d / "l.model"), ReadFile(Model()));
  EXPECT_EQ(RunTool({"train", "--lines", "-", "-o", d / "stdin.model"}, lines).status, 0);
  EXPECT_EQ(ReadFile(d / "stdin.model"), ReadFile(Model()));

  const ToolRun one = RunTool({"train", "--lines", "-", "-o", d / "one.model"}, "only\tone class\n");
  EXPECT_NE(one.err.find("train: 1 class, 1 document,"), std::string::npos) << one.err;

  // A line without a label: an error naming the line, no model.
  const ToolRun bad = RunTool({"train", "--lines", "-", "-o", d / "bad.model"}, "en\tgood\nno label here\n");
  EXPECT_EQ(bad.status, 1);
  ExpectOneErrorLine(bad, "standard input: line 2: no label");
  EXPECT_FALSE(Exists(d / "bad.model"));

  // eval: a label the model does not know is a warning; the metrics count.
  const ToolRun e =
      RunTool({"eval", "-m", Model(), "--lines", "-"}, lines + "__label__fr la maison\n__label__fr le jardin\n");
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.out.find("documents  8"), std::string::npos) << e.out;
  EXPECT_NE(e.err.find("standard input: warning: 2 lines labelled fr: the model has no class of that name"),
            std::string::npos)
      << e.err;
}

TEST_F(ToolInput, InputOptionsThatCannotGoTogether) {
  const std::vector<std::vector<std::string>> cases = {
      {"classify", "-m", Model(), "--text", "file.txt"},
      {"classify", "-m", Model(), "--text", "-", "other.txt"},
      {"classify", "-m", Model(), "--text", "-", "--lines", "-"},
      {"classify", "-m", Model(), "--lines", "-", "other.txt"},
      {"classify", "-m", Model()},
      {"train", "--lines", "-", *s_dir / "train", "-o", "x.model"},
      {"eval", "-m", Model(), "--lines", "-", *s_dir / "train"},
  };
  for (const auto& args : cases) {
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, 2) << args[3] << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  const ToolRun help = RunTool({"classify", "--help"});
  EXPECT_NE(help.out.find("--text"), std::string::npos);
  EXPECT_NE(help.out.find("--lines"), std::string::npos);
  EXPECT_NE(help.out.find("1073741823 bytes"), std::string::npos);
  EXPECT_NE(RunTool({"train", "--help"}).out.find("__label__<class> <text>"), std::string::npos);
}

TEST_F(ToolInput, TheWalkSaysWhatItSkipsAndGoesOnPastUnreadableEntries) {
  TempDir d;
  ::chmod(d.Path().c_str(), 0755);
  d.Write("docs/a.txt", kEnglish[0]);
  d.Write("docs/locked/x.txt", kEnglish[1]);
  d.Write("docs/sub/b.txt", kGerman[0]);
  d.Write("docs/unreadable.txt", kGerman[1]);
  d.Write("docs/z.txt", kGerman[2]);
  d.Write("docs/.hidden.txt", kGerman[3]);
  ASSERT_EQ(::symlink("gone", (d / "docs/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "docs/pipe").c_str(), 0644), 0);
  ::chmod((d / "docs/locked").c_str(), 0);
  ::chmod((d / "docs/unreadable.txt").c_str(), 0);
  ::chmod(Model().c_str(), 0644);
  ::chmod(s_dir->Path().c_str(), 0755);

  const ToolRun r = RunAsUser({"classify", "-m", Model(), "--header", d / "docs"});
  ::chmod((d / "docs/locked").c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out << r.err;
  EXPECT_EQ(out[1].rfind(d / "docs/a.txt\t", 0), 0u);
  EXPECT_EQ(out[2].rfind(d / "docs/sub/b.txt\t", 0), 0u);
  EXPECT_EQ(out[3].rfind(d / "docs/z.txt\t", 0), 0u);
  EXPECT_NE(r.err.find(d / "docs/locked: cannot read folder: Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(d / "docs/unreadable.txt: cannot read: Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped 3 entries (1 hidden, 1 dangling link, 1 special file); --verbose lists them"),
            std::string::npos)
      << r.err;

  const ToolRun verbose = RunTool({"classify", "-m", Model(), "--verbose", d / "docs"});
  EXPECT_NE(verbose.err.find(d / "docs/pipe: skipped: not a regular file"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find(d / "docs/.hidden.txt: skipped: hidden"), std::string::npos) << verbose.err;

  // An empty folder: a warning for classify, an error for train.
  std::filesystem::create_directories(d / "empty");
  const ToolRun empty = RunTool({"classify", "-m", Model(), d / "empty"});
  EXPECT_EQ(empty.status, 0);
  ExpectOneErrorLine(empty, d / "empty: warning: no documents in this folder");
  d.Write("set/en/1.txt", kEnglish[0]);
  std::filesystem::create_directories(d / "set/de");
  const ToolRun train = RunTool({"train", d / "set", "-o", d / "set.model"});
  EXPECT_EQ(train.status, 1);
  EXPECT_NE(train.err.find(d / "set/de: class folder without documents"), std::string::npos) << train.err;
  EXPECT_FALSE(Exists(d / "set.model"));

  // eval: a folder the model does not know is a warning, the status 0.
  d.Write("eval/en/1.txt", kEnglish[0]);
  d.Write("eval/fr/1.txt", "le jardin");
  const ToolRun eval = RunTool({"eval", "-m", Model(), d / "eval"});
  EXPECT_EQ(eval.status, 0) << eval.err;
  ExpectOneErrorLine(eval, d / "eval/fr: warning: the model has no class of that name; skipped");
}

// A large folder's entries are statted on the jobs' threads: what the walk
// finds, skips and reports is the same for one job and for many.
TEST_F(ToolInput, ALargeFolderIsWalkedAlikeWithOneJobAndWithMany) {
  TempDir d;
  for (int i = 0; i < 300; ++i) d.Write("docs/" + std::to_string(1000 + i) + ".txt", kEnglish[i % 2]);
  d.Write("docs/1100/inner.txt", kGerman[0]);  // a folder among the files
  d.Write(".hidden.txt", kGerman[1]);
  ASSERT_EQ(::symlink("gone", (d / "docs/1150.link").c_str()), 0);
  ASSERT_EQ(::symlink((d / "docs/1100").c_str(), (d / "docs/1200.folder").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "docs/1250.pipe").c_str(), 0644), 0);
  const ToolRun one = RunTool({"classify", "-m", Model(), "--verbose", "--jobs", "1", d / "docs"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Lines(one.out).size(), 301u);
  EXPECT_NE(one.err.find(d / "docs/1150.link: skipped: dangling symbolic link"), std::string::npos) << one.err;
  EXPECT_NE(one.err.find(d / "docs/1250.pipe: skipped: not a regular file"), std::string::npos) << one.err;
  for (const char* jobs : {"2", "8"}) {
    const ToolRun many = RunTool({"classify", "-m", Model(), "--verbose", "--jobs", jobs, d / "docs"});
    EXPECT_EQ(many.status, one.status) << jobs;
    EXPECT_EQ(many.out, one.out) << jobs;
    EXPECT_EQ(many.err, one.err) << jobs;
  }
}

// Files of the same names and sizes in two folders, listed with the folder
// changing now after one file, now after several, more of them than one
// batch of reads ahead holds: each classifies as its text on a line does,
// with one job and with several.
TEST_F(ToolInput, FilesReadAheadClassifyAsTheirTextsOnLines) {
  TempDir d;
  std::string listing, lines;
  auto text = [](const char* words, int i) {
    std::string t = std::string(words) + " " + std::to_string(i);
    return t + std::string(48 - t.size(), ' ');
  };
  for (int i = 0; i < 160; ++i) {
    const std::string name = std::to_string(1000 + i) + ".txt";
    d.Write("de/" + name, text(kGerman[i % 4], i));
    d.Write("en/" + name, text(kEnglish[i % 4], i));
    const bool german = (i % 7) % 3 == 1 || i % 5 == 0;
    listing += d / ((german ? "de/" : "en/") + name) + "\n";
    lines += text(german ? kGerman[i % 4] : kEnglish[i % 4], i) + "\n";
  }
  d.Write("lines.txt", lines);
  const ToolRun byLine = RunTool({"classify", "-m", Model(), "-k", "2", "--lines", d / "lines.txt"});
  ASSERT_EQ(byLine.status, 0) << byLine.err;
  const std::vector<std::string> expected = Lines(byLine.out);
  ASSERT_EQ(expected.size(), 160u);
  for (const char* jobs : {"1", "3"}) {
    const ToolRun byFile = RunTool({"classify", "-m", Model(), "-k", "2", "--jobs", jobs, "-"}, listing);
    ASSERT_EQ(byFile.status, 0) << byFile.err;
    const std::vector<std::string> got = Lines(byFile.out);
    ASSERT_EQ(got.size(), expected.size()) << jobs;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Result(got[i]), Result(expected[i])) << jobs << " " << got[i];
  }
}

// train walks its class folders side by side on the jobs' threads: what it
// skips and reports comes in the order of one walk, and the model is the
// same.
TEST_F(ToolInput, ClassFoldersAreWalkedAlikeWithOneJobAndWithMany) {
  TempDir d;
  for (const char* cls : {"de", "en", "it"}) {
    for (int i = 0; i < 3; ++i) d.Write(std::string("set/") + cls + "/" + std::to_string(i) + ".txt", kEnglish[i]);
    d.Write(std::string("set/") + cls + "/.hidden", kGerman[0]);
  }
  d.Write("set/en/sub/inner.txt", kGerman[1]);
  d.Write("set/loose.txt", kGerman[2]);
  ASSERT_EQ(::symlink("gone", (d / "set/de/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "set/it/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((d / "set/pipe").c_str(), 0644), 0);
  auto train = [&](const char* jobs) {
    ToolRun r = RunTool({"train", d / "set", "-o", d / (std::string("model.") + jobs), "--verbose", "--jobs", jobs});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string walk;  // stderr without the progress and the summary of the run
    for (const std::string& line : Lines(r.err)) {
      if (line.rfind("train: ", 0) != 0) walk += line + "\n";
    }
    return walk;
  };
  const std::string one = train("1");
  EXPECT_NE(one.find(d / "set/de/dangling: skipped"), std::string::npos) << one;
  EXPECT_LT(one.find(d / "set/it/pipe: skipped"), one.find(d / "set/pipe: skipped")) << one;
  EXPECT_EQ(train("4"), one);
  EXPECT_EQ(ReadFile(d / "model.4"), ReadFile(d / "model.1"));
}

TEST_F(ToolInput, ModelsAndDocumentsAreReadWithinTheirLimits) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // Sparse files: their size costs nothing until read.
  auto sparse = [&](const std::string& name, off_t size) {
    const int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  sparse("huge.model", (off_t{5} << 30));
  sparse("huge.txt", (off_t{2} << 30));
  const struct {
    std::string model;
    std::string error;
  } models[] = {
      {d / "fifo", d / "fifo: not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {d.Path(), d.Path() + ": is a folder"},
      {d / "huge.model", d / "huge.model: 5368709120 bytes, more than the 4294967296 bytes such a file may hold"},
  };
  for (const auto& m : models) {
    const ToolRun r = RunTool({"classify", "-m", m.model, *s_dir / "train"});
    EXPECT_EQ(r.status, 1) << m.model;
    ExpectOneErrorLine(r, m.error);
    EXPECT_EQ(RunTool({"rules", "classify", "-r", m.model, *s_dir / "train"}).status, 1) << m.model;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Out of memory while reading a model is said as such (sanitizers need
  // more address space than the limit leaves).
  sparse("300m.model", off_t{300} << 20);
  const ToolRun limited = RunToolWith({"sh", "-c", "ulimit -v 150000 && exec \"$0\" \"$@\""},
                                      {"classify", "-m", d / "300m.model", *s_dir / "train"}, "/dev/null");
  EXPECT_EQ(limited.status, 1);
  ExpectOneErrorLine(limited, d / "300m.model: out of memory while reading it (314572800 bytes)");
#endif
  // A document too large is refused before it is read; the others go on.
  d.Write("small.txt", kEnglish[0]);
  const ToolRun r = RunTool({"classify", "-m", Model(), "--header", d / "huge.txt", d / "small.txt"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, d / "huge.txt: 2147483648 bytes, more than the 1073741823 bytes a document may hold");
  EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
  const ToolRun explain = RunTool({"explain", "-m", Model(), d / "fifo", "-o", d / "page.html"});
  EXPECT_EQ(explain.status, 1);
  ExpectOneErrorLine(explain, d / "fifo: not a regular file");

  // A failed read of the path list on standard input is an error, not its end.
  const struct {
    std::string stdinPath;
    std::string error;
  } lists[] = {
      {d.Path(), "standard input (the list of paths): read error: Is a directory"},
      {"/dev/zero", "standard input (the list of paths): line 1: longer than 4096 bytes"},
  };
  for (const auto& l : lists) {
    const ToolRun p = RunToolWith({}, {"classify", "-m", Model(), "-"}, l.stdinPath);
    EXPECT_EQ(p.status, 1) << l.stdinPath;
    ExpectOneErrorLine(p, l.error);
  }
  const ToolRun zero = RunTool({"classify", "-m", Model(), "-"}, d / "small.txt" + std::string("\0x", 2) + "\n");
  EXPECT_EQ(zero.status, 1);
  ExpectOneErrorLine(zero, "line 1: a zero byte");

  // More jobs than make sense: cut to two per core, with a warning.
  const ToolRun many = RunTool({"classify", "-m", Model(), "--jobs", "1024", *s_dir / "train"});
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(many.out, RunTool({"classify", "-m", Model(), *s_dir / "train"}).out);
  ExpectOneErrorLine(many, "--jobs 1024 is more than two per core; using ");
}

TEST_F(ToolInput, FilesAreWrittenAtomicallyAndSafely) {
  TempDir d;
  const std::string train = *s_dir / "train";
  // An existing model keeps its mode; a link is followed and stays a link.
  d.Write("kept.model", "old");
  ::chmod((d / "kept.model").c_str(), 0640);
  ASSERT_EQ(RunTool({"train", train, "-o", d / "kept.model"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat((d / "kept.model").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(d / "kept.model"), ReadFile(Model()));
  ASSERT_EQ(::symlink("kept.model", (d / "link.model").c_str()), 0);
  ASSERT_EQ(RunTool({"export-stream", "-m", Model(), "-o", d / "link.model"}).status, 0);
  ASSERT_EQ(::lstat((d / "link.model").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFile(d / "kept.model"), ReadFile(Model()));

  // A character device is written through; a folder or socket is refused.
  EXPECT_EQ(RunTool({"train", train, "-o", "/dev/null"}).status, 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d / "sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_directories(d / "folder");
  const struct {
    std::string target;
    std::string error;
  } refused[] = {
      {d / "folder", d / "folder: is a folder"},
      {d / "sock", d / "sock: not a regular file; refusing to replace it"},
      {d / "no/such/folder/m.model", d / "no/such/folder/m.model: cannot write: No such file or directory"},
  };
  for (const auto& r : refused) {
    const ToolRun t = RunTool({"export-stream", "-m", Model(), "-o", r.target});
    EXPECT_EQ(t.status, 1) << r.target;
    ExpectOneErrorLine(t, r.error);
  }
  ::close(sock);

  // Leftovers of a killed writer are removed when their process is gone;
  // those of a running process (this one) and other names stay.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = d / (".new.model.quorl-tmp-" + std::to_string(child) + "-AbC123");
  const std::string alive = d / (".new.model.quorl-tmp-" + std::to_string(::getpid()) + "-AbC123");
  const std::string other = d / ".new.model.quorl-tmp-notapid-AbC123";
  for (const std::string& f : {dead, alive, other}) d.Write(f.substr(d.Path().size() + 1), "left over");
  ASSERT_EQ(RunTool({"export-stream", "-m", Model(), "-o", d / "new.model"}).status, 0);
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(alive));
  EXPECT_TRUE(Exists(other));
  size_t temporaries = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.Path())) {
    temporaries += e.path().filename().string().find("quorl-tmp") != std::string::npos;
  }
  EXPECT_EQ(temporaries, 2u);
}

TEST_F(ToolInput, AnOutputThatIsAnInputIsRefused) {
  TempDir d;
  d.Write("corpus/en/1.txt", kEnglish[0]);
  d.Write("corpus/de/1.txt", kGerman[0]);
  d.Write("d.txt", kEnglish[1]);
  ASSERT_EQ(::symlink("d.txt", (d / "alias.txt").c_str()), 0);
  // train's output named through a link to a document, and a document that
  // is a link to the output.
  ASSERT_EQ(::symlink("corpus/de/1.txt", (d / "alias-de.txt").c_str()), 0);
  d.Write("outside.txt", kEnglish[2]);
  ASSERT_EQ(::symlink((d / "outside.txt").c_str(), (d / "corpus/en/2.txt").c_str()), 0);
  const std::string rules = d / "r.xml";
  d.Write("r.xml", ReadFile(QUORL_TEST_DATA_DIR "/rules/example-rules.xml"));
  const std::string model = d / "m.model";
  d.Write("m.model", ReadFile(Model()));
  const struct {
    std::vector<std::string> args;
    std::string victim;
  } cases[] = {
      {{"train", d / "corpus", "-o", d / "corpus/en/1.txt"}, d / "corpus/en/1.txt"},
      {{"train", d / "corpus", "-o", d / "alias-de.txt"}, d / "corpus/de/1.txt"},
      {{"train", d / "corpus", "-o", d / "outside.txt"}, d / "outside.txt"},
      {{"rules", "compile", rules, "-o", rules}, rules},
      {{"explain", "-m", model, d / "d.txt", "-o", d / "alias.txt"}, d / "d.txt"},
      {{"explain", "-m", model, d / "d.txt", "-o", model}, model},
      {{"export-stream", "-m", model, "-o", model}, model},
      {{"train", "--lines", d / "d.txt", "-o", d / "d.txt"}, d / "d.txt"},
  };
  for (const auto& c : cases) {
    const std::string before = ReadFile(c.victim);
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.victim;
    ExpectOneErrorLine(r, "is also an input");
    EXPECT_EQ(ReadFile(c.victim), before) << c.victim;
  }
}

TEST_F(ToolInput, CtrlCWhileWaitingForStandardInputStops) {
  for (const char* option : {"--text", "--lines"}) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[0], STDIN_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(QUORL_BUILD_DIR "/quorl-afc", "quorl-afc", "classify", "-m", Model().c_str(), option, "-", nullptr);
      ::_exit(127);
    }
    ::close(pipeFds[0]);
    ASSERT_EQ(::write(pipeFds[1], "the garden\n", 11), 11);  // and the input stays open
    // Signalled once it waits in the read of the pipe.
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
      waiting = ReadFile("/proc/" + std::to_string(pid) + "/wchan").find("pipe") != std::string::npos;
      if (!waiting) ::usleep(10000);
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[1]);
    if (!waiting) GTEST_SKIP() << "the kernel does not show where the tool waits";
    ASSERT_TRUE(WIFEXITED(status)) << option;
    EXPECT_EQ(WEXITSTATUS(status), 130) << option;
  }
}
