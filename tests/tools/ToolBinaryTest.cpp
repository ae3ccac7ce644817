// quorl-afc as a user runs it: exit codes, output formats and error lines,
// through the built binary.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "tools/ModelFile.h"

using namespace QuorlToolTest;

// A command's own help must exit 0 and leave stderr empty, so that asking for help is never taken
// for an error.
TEST(ToolBinary, VersionAndHelp) {
  const ToolRun v = RunTool({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorl-afc " QUORL_TOOL_VERSION "\n");
  const ToolRun h = RunTool({"--help"});
  EXPECT_EQ(h.status, 0);
  // Two spaces before the name and one after tie it to the start of a listing entry: "rules
  // explain" has a single space before "explain", so it cannot stand in for the plain explain
  // command.
  for (const char* c : {"train", "classify", "eval", "export-stream", "concepts", "explain", "rules classify",
                        "rules compile", "rules export", "rules explain", "dump"}) {
    EXPECT_NE(h.out.find(std::string("  ") + c + " "), std::string::npos) << c;
  }
  for (const std::vector<std::string>& c : {std::vector<std::string>{"train"},
                                            {"classify"},
                                            {"eval"},
                                            {"export-stream"},
                                            {"concepts"},
                                            {"explain"},
                                            {"rules", "classify"},
                                            {"rules", "compile"},
                                            {"rules", "export"},
                                            {"rules", "explain"},
                                            {"dump"}}) {
    std::vector<std::string> args = c;
    args.push_back("--help");
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, 0) << c[0];
    // rfind with position 0 looks for a match at the very start. For the rules commands c[0] is
    // "rules", so the second word is not compared here.
    EXPECT_EQ(r.out.rfind("usage: quorl-afc " + c[0], 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_NE(RunTool({"classify", "--help"}).out.find("(default: tsv)"), std::string::npos);
}

// Status 2 is kept for a wrong command line; a command that was understood but failed on its input
// ends with 1, as the model tests below expect.
TEST(ToolBinary, UsageErrorsExitWithTwo) {
  const ToolRun unknown = RunTool({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command 'frobnicate'"), std::string::npos);
  const ToolRun option = RunTool({"classify", "--bogus"});
  EXPECT_EQ(option.status, 2);
  EXPECT_NE(option.err.find("unknown option --bogus"), std::string::npos) << option.err;
  // Neither x nor doc is created here, so status 2 instead of 1 also shows that the format name is
  // judged before a file that cannot be opened is reported.
  const ToolRun format = RunTool({"classify", "-m", "x", "--format", "xml", "doc"});
  EXPECT_EQ(format.status, 2);
  EXPECT_TRUE(format.out.empty());
  EXPECT_EQ(RunTool({}).status, 2);
}

TEST(ToolBinary, MissingAndDamagedModels) {
  TempDir d;
  d.Write("doc.txt", "some text\n");
  const ToolRun missing = RunTool({"classify", "-m", d / "none.model", d / "doc.txt"});
  EXPECT_EQ(missing.status, 1);
  ExpectOneErrorLine(missing, d / "none.model");
  EXPECT_TRUE(missing.out.empty());

  const std::string model = Quorl::Tool::EncodeModelFile({"a", "b"}, BuildStream(2, {}));
  // The last 7 bytes are the 4-byte checksum and the final 3 bytes of the stream. The header and
  // the names stay whole, so the damage shows up only once the decoder gets past them.
  d.Write("cut.model", model.substr(0, model.size() - 7));
  const ToolRun cut = RunTool({"classify", "-m", d / "cut.model", d / "doc.txt"});
  EXPECT_EQ(cut.status, 1);
  ExpectOneErrorLine(cut, d / "cut.model");
  EXPECT_NE(cut.err.find("damaged model: damaged at offset"), std::string::npos) << cut.err;

  // A file whose checksum holds around a damaged classifier stream (made
  // so, not damaged on the way) is refused by the classifier's load: a
  // stream cut short, and one with bytes after its end.
  const std::string stream = BuildStream(2, {});
  // EncodeModelFile writes a matching length and checksum around whatever stream it is given,
  // which lets both streams through the model file's own checks. The error line must still name
  // the file, and nothing may be printed as a result.
  for (const std::string& bad : {stream.substr(0, stream.size() - 3), stream + "xyz"}) {
    d.Write("bad.model", Quorl::Tool::EncodeModelFile({"a", "b"}, bad));
    const ToolRun r = RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, d / "bad.model");
    EXPECT_NE(r.err.find("damaged model: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // This relies on the order of the loop above: bad.model still holds its last variant, the stream
  // with xyz appended, hence 3 bytes.
  EXPECT_NE(RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"}).err.find("3 bytes after the end"),
            std::string::npos);

  // A file without the model file's leading bytes must fail in the same way, here through eval to
  // cover a second command.
  d.Write("junk.model", "not a model at all");
  const ToolRun junk = RunTool({"eval", "-m", d / "junk.model", d.Path()});
  EXPECT_EQ(junk.status, 1);
  ExpectOneErrorLine(junk, d / "junk.model");
}

TEST(ToolBinary, TrainNeedsClassFolders) {
  TempDir d;
  d.Write("flat/a.txt", "text");
  const ToolRun r = RunTool({"train", d / "flat", "-o", d / "m.model"});
  EXPECT_EQ(r.status, 1);
  ExpectOneErrorLine(r, d / "flat");
  EXPECT_NE(r.err.find("no class folders"), std::string::npos) << r.err;
  // A failed training run must not leave an output file that a later command could take for a
  // model.
  EXPECT_FALSE(Exists(d / "m.model"));
  const ToolRun none = RunTool({"train", d / "absent", "-o", d / "m.model"});
  EXPECT_EQ(none.status, 1);
  ExpectOneErrorLine(none, d / "absent");
  // The folder is unsuitable as well, which would give 1; status 2 shows that the missing option
  // is found first.
  EXPECT_EQ(RunTool({"train", d / "flat"}).status, 2);  // no -o
}

TEST(ToolBinary, DumpAndExportStream) {
  TempDir d;
  // The key holds zero bytes, so its length is passed explicitly; a plain literal would end at the
  // first one and give an empty key.
  const std::string stream = BuildStream(2, {{std::string("\0\x01\x02\0", 4), 1, 7}});
  d.Write("m.model", Quorl::Tool::EncodeModelFile({"de", "en"}, stream));
  const ToolRun dump = RunTool({"dump", d / "m.model"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("model file, format version 2, 2 classes"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("sections: none\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(" (holds)\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("class 2: en"), std::string::npos);
  // This is 0.6 printed with 17 significant digits, enough to read the same double back.
  EXPECT_NE(dump.out.find("MinClassEntropy  0.59999999999999998"), std::string::npos) << dump.out;

  const ToolRun exported = RunTool({"export-stream", "-m", d / "m.model", "-o", d / "bare.stream"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  // The export must return the wrapped stream byte for byte, without names, sections or checksum,
  // and dump must then recognise it as a bare stream.
  EXPECT_EQ(ReadFile(d / "bare.stream"), stream);
  const ToolRun bare = RunTool({"dump", d / "bare.stream"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out.rfind("Adaptive Feature Classifier stream, version 3", 0), 0u) << bare.out;

  // The version (4 bytes), the settings (56) and two 4-byte table fields end at 68. The next field
  // needs bytes 68 to 71 but only two are left, so the error gives the field's start, not the
  // file's end at 70.
  d.Write("cut.stream", stream.substr(0, 70));
  const ToolRun cut = RunTool({"dump", d / "cut.stream"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("damaged at offset 68"), std::string::npos) << cut.err;
  EXPECT_NE(cut.out.find("settings"), std::string::npos);  // what was read is shown
  d.Write("other", "hello");
  EXPECT_EQ(RunTool({"dump", d / "other"}).status, 1);
}
