/*
 * Runs the built command-line tool through the shell and hands its exit status and output back to
 * the tests, with helpers for files and for hand-made binary streams. Both run functions quote
 * their words into one command line and pass it to RunCommand, which redirects the three standard
 * streams to files and reads them back. These files live in temporary folders that last only for
 * the run. BuildStream puts its bytes together with the small integer and float writers, so the
 * order of its calls is the layout of the stream.
 */
#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace QuorlToolTest {

namespace {

// Within single quotes the shell takes every character literally except the quote itself. That one
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// A file that can't be opened gives an empty string, just like an empty file; use Exists to tell
// them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-tool-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  m_path = ::mkdtemp(buffer.data());
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there and does not throw for them, which
  // matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = std::filesystem::path(m_path) / relative;
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before a tool run that follows. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << bytes;
}

namespace {

// Runs the shell command with the tool's standard input from `stdinPath`,
// collecting its exit status and output.
ToolRun RunCommand(const std::string& command, const std::string& stdinPath) {
  TempDir io;
  ::chmod(io.Path().c_str(), 0777);  // writable by a launcher's other user
  // The redirections come last and so apply to the tool, not to a "cd" before it. A relative
  // `stdinPath` would be looked up in the folder changed to.
  const std::string full = command + " <" + Quote(stdinPath) + " >" + Quote(io / "out") + " 2>" + Quote(io / "err");
  const int raw = std::system(full.c_str());
  // A shell reports a tool killed by a signal as 128 plus its number; when the shell process
  // itself ends that way, the same sum is made here. Signal 11 gives 139 either way.
  ToolRun r;
  if (WIFEXITED(raw))
    r.status = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    r.status = 128 + WTERMSIG(raw);
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input, const std::string& cwd) {
  TempDir in;
  // Without input the tool reads an empty file and meets the end at once, instead of waiting on
  // the terminal of the test run.
  in.Write("in", input);
  std::string command =
      std::string(cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") + Quote(QUORL_BUILD_DIR "/quorl-afc");
  for (const std::string& a : args) command += " " + Quote(a);
  return RunCommand(command, in / "in");
}

ToolRun RunToolWith(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                    const std::string& stdinPath) {
  std::string command;
  for (const std::string& w : launcher) command += Quote(w) + " ";
  command += Quote(QUORL_BUILD_DIR "/quorl-afc");
  for (const std::string& a : args) command += " " + Quote(a);
  return RunCommand(command, stdinPath);
}

void U8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
// Low byte first: 0x1234 is written as 34 12.
void U16(std::string& s, uint16_t v) {
  U8(s, v & 0xFF);
  U8(s, v >> 8);
}
void U32(std::string& s, uint32_t v) {
  U16(s, v & 0xFFFF);
  U16(s, v >> 16);
}
void F32(std::string& s, float v) {
  // Copies the bit pattern; a cast would convert the value instead.
  uint32_t b;
  std::memcpy(&b, &v, 4);
  U32(s, b);
}
void F64(std::string& s, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  U32(s, static_cast<uint32_t>(b));
  U32(s, static_cast<uint32_t>(b >> 32));
}

// With `maxClassId` 0 the feature table and class records are left out, and the stream is 68 bytes
// long: 4 for the version, 56 of settings, 4 for the count and 4 for one length.
std::string BuildStream(uint32_t maxClassId, const std::vector<Node>& nodes) {
  std::string s;
  U32(s, 3);
  // Settings block, 56 bytes, the defaults.
  U32(s, maxClassId);
  U32(s, 5000);
  U32(s, 3);
  U32(s, 40);
  U32(s, 2);
  U8(s, 1);
  U8(s, 0);
  U16(s, 2);
  U8(s, 0);
  U8(s, 1);
  U8(s, 0);
  U8(s, 0);
  U16(s, 5);
  U16(s, 0);
  F64(s, 0.6);
  F32(s, 0.9f);
  U8(s, 0);
  U8(s, 0);
  U16(s, 3);
  U16(s, 0);  // ConceptsCount 0: no concepts section
  // Fills the settings block from 50 to its 56 bytes.
  s.append(6, '\0');
  if (maxClassId != 0) {
    U32(s, 2);
    U32(s, 4194304);
    U32(s, 16411);
    U32(s, 0);
    U32(s, static_cast<uint32_t>(nodes.size()));
    U32(s, 71);
    U8(s, 0);
    U8(s, 1);
    U16(s, 0);
    s.append(1024, '\0');
    uint32_t lprm = 1;
    for (const Node& n : nodes) {
      U32(s, lprm++);
      U16(s, 1);
      // The key length has a single byte, so keys must not exceed 255 bytes.
      U8(s, static_cast<uint8_t>(n.key.size()));
      U8(s, 1);
      U32(s, n.classId);
      U32(s, n.utility);
      s += n.key;
    }
    // Ids run from 0 to `maxClassId` inclusive, one more record than the highest id, each of
    // twelve 4-byte fields.
    for (uint32_t id = 0; id <= maxClassId; ++id) {
      U32(s, id);
      U32(s, id == 0 ? 0 : 10);
      U32(s, 0);
      F32(s, 0.5f);
      F32(s, 0.6f);
      F32(s, -3.0f);
      F32(s, -1.0f);
      F32(s, -2.0f);
      F32(s, 0.25f);
      U32(s, 0);
      U32(s, 0);
      U32(s, 0);
    }
  }
  // For `maxClassId` 2 this writes the count 3 and the lengths 0, 100 and 200.
  U32(s, maxClassId + 1);
  for (uint32_t id = 0; id <= maxClassId; ++id) U32(s, 100 * id);
  return s;
}

// A final line break adds no line, so "a\nb" and "a\nb\n" both give two; blank lines in between
// count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void ExpectOneErrorLine(const ToolRun& r, const std::string& file) {
  const auto lines = Lines(r.err);
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find(file), std::string::npos) << r.err;
  EXPECT_EQ(lines[0].rfind("quorl-afc ", 0), 0u) << r.err;
}

}  // namespace QuorlToolTest
