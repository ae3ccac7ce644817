// Helpers of the quorl-afc tests: running the built tool, temporary
// folders, and hand-built stored streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorlToolTest {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs build/quorl-afc with the arguments (each quoted for the shell),
// feeding `input` to its standard input, in the folder `cwd` (empty: the
// current one).
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "");

// As RunTool, with standard input read from `stdinPath` (a file, a folder,
// a device) and the tool started through `launcher` (words put before it,
// e.g. setpriv and its options; empty: none).
ToolRun RunToolWith(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                    const std::string& stdinPath);

// A new empty folder below the system's temporary folder, removed by the
// destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Writes the file (creating its folders).
  void Write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Little-endian builders.
void U8(std::string& s, uint8_t v);
void U16(std::string& s, uint16_t v);
void U32(std::string& s, uint32_t v);
void F32(std::string& s, float v);
void F64(std::string& s, double v);

// An Adaptive Feature Classifier stream, version 3, with the default
// settings and `maxClassId`, a feature table holding the given nodes
// (key bytes; one (class, utility) pair each), one class record per class
// and the class text lengths.
struct Node {
  std::string key;
  uint32_t classId;
  uint32_t utility;
};
std::string BuildStream(uint32_t maxClassId, const std::vector<Node>& nodes);

// Lines of a text.
std::vector<std::string> Lines(const std::string& text);

// The run wrote exactly one line on standard error, "quorl-afc ...",
// naming the file.
void ExpectOneErrorLine(const ToolRun& r, const std::string& file);

}  // namespace QuorlToolTest
