// Files for quorl-afc: collecting the documents to classify, the class
// folders of a training set, reading a file whole or standard input line by
// line within stated limits, and writing a file so that it appears complete
// or not at all.
//
// Folders are walked recursively; the entries of each folder are taken in
// byte order of their names, so the order is the same on every machine.
// Entries whose names start with '.' (hidden), dangling symbolic links,
// symbolic links to folders (not followed: no cycles) and special files
// (pipes, sockets, devices) are skipped and listed in the walk's report; a
// folder that cannot be read and a document larger than kMaxDocumentBytes
// are errors of the report, and the walk goes on after them. Not
// thread-safe where a function says it reads standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorl::Tool {

// A failure that the tool reports as one line naming the file; the text is
// "<file>: <what is wrong>".
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most bytes of one document (a file, standard input with --text, a
// line with --lines): the most characters the classifiers take in one text.
// A UTF-8 document of more bytes than this could hold fewer characters; the
// tool refuses it all the same, before reading it.
inline constexpr uint64_t kMaxDocumentBytes = (0xFFFFFFFFull - 2) / 4;
// The most bytes of a model, stream or rules file, and of a --lines input.
inline constexpr uint64_t kMaxStoredFileBytes = uint64_t{4} << 30;
inline constexpr uint64_t kMaxLinesInputBytes = uint64_t{4} << 30;
// The longest line of a path list read from standard input.
inline constexpr size_t kMaxPathLineBytes = 4096;

// What a walk left out, and what went wrong in it.
struct WalkReport {
  std::vector<std::string> skipped;  // "<path>: <why>" (hidden, dangling link, ...)
  std::vector<std::string> errors;   // "<path>: <why>": the entry could not be taken
  size_t hidden = 0, danglingLinks = 0, folderLinks = 0, specialFiles = 0;
};

// Writes every error of the report as "quorl-afc <command>: <error>"; with
// `verbose` every skipped entry as "quorl-afc <command>: <path>: skipped:
// <why>"; and, when anything was skipped, one summary line "quorl-afc
// <command>: skipped N entries (...)".
void ReportWalk(std::ostream& err, const std::string& command, const WalkReport& report, bool verbose);

// The walks below stat the entries of a large folder on up to `threads`
// threads (default 1: on the calling thread); what they find, report and
// return is the same for any number. Set before a walk, not during one.
void SetWalkThreads(unsigned threads);

// Every regular file below the folder, recursively, in sorted order. An
// unreadable folder at the top or below is an error of the report.
std::vector<std::string> WalkFolder(const std::string& folder, WalkReport& report);

// The documents named by the arguments: a file is itself, a folder is
// walked, "-" reads one path per line from standard input (empty lines
// skipped; each path is taken as a file or folder the same way; a line
// longer than kMaxPathLineBytes or a failed read is an error, the reading
// stops there). Arguments that name nothing readable are reported in the
// report's errors ("<path>: no such file or folder") and skipped; a folder
// argument without documents is named in `emptyFolders`. With `sizes`, the
// size of each document as it was found goes there, in the same order.
void CollectDocuments(const std::vector<std::string>& arguments, std::vector<std::string>& documents,
                      WalkReport& report, std::vector<std::string>* emptyFolders = nullptr,
                      std::vector<uint64_t>* sizes = nullptr);

// A file's device and inode, which name it whatever path leads to it.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct ClassFolder {
  std::string name;                // the folder's name
  std::vector<std::string> files;  // its documents, recursively, sorted
  std::vector<uint64_t> sizes;     // the size of each as it was found
  std::vector<FileId> ids;         // the device and inode of each as it was found
};

// The class folders of a training or evaluation set: every subfolder of
// `dir` that is not hidden, sorted by name, so that the i-th gets class id
// i + 1. Throws ToolError when `dir` is not a readable folder or has no
// subfolder. Files directly in `dir` are not documents of any class; they
// are listed in `looseFiles`.
std::vector<ClassFolder> ListClassFolders(const std::string& dir, WalkReport& report,
                                          std::vector<std::string>* looseFiles = nullptr);

// Reads the whole regular file, at most `limit` bytes. Anything else (a
// folder, a pipe, a device) is refused before it is opened for reading
// (no wait on a pipe, no endless read of a device). Throws ToolError
// "<path>: <reason>", the limit named when the file is larger.
std::string ReadWholeFile(const std::string& path, uint64_t limit = kMaxStoredFileBytes);

// Reads the regular file at `path` of 1 to `limit` bytes into `bytes` with
// one open, fstat, read and close (a read that returns the size fstat gave
// reached the end), reusing the caller's buffer; false, with nothing said,
// when it cannot (not there, not regular, empty as far as fstat says, too
// large, a read error, a file that shrank or grew meanwhile), so that a
// caller can leave such a file to a reader that reports what it finds.
// ReadWholeFile is the reader that reports.
bool ReadSmallFile(const std::string& path, uint64_t limit, std::string& bytes);

// Reads standard input to its end, at most `limit` bytes. Throws ToolError
// "standard input: <reason>" when a read fails or the input is longer.
std::string ReadStandardInput(uint64_t limit);

// Reads lines from a file descriptor, each without its '\n' (and without
// a '\r' before it); the last line needs no '\n'. A failed read is an
// error, never the end of the input.
class LineReader {
 public:
  // `name` names the input in errors ("standard input", a path).
  LineReader(int fd, std::string name, uint64_t maxLine, uint64_t maxTotal);
  // The next line; false at the end. Throws ToolError "<name>: line N: ..."
  // for a line longer than maxLine, "<name>: ..." for a failed read or an
  // input longer than maxTotal.
  bool Next(std::string& line);
  // The same, the line a view of the reader's buffer, valid until the next
  // call.
  bool Next(std::string_view& line);
  uint64_t LineNumber() const { return m_lineNumber; }

 private:
  bool Fill();
  int m_fd;
  std::string m_name;
  uint64_t m_maxLine, m_maxTotal, m_total = 0, m_lineNumber = 0;
  std::string m_buffer;
  size_t m_pos = 0;
  bool m_eof = false;
};

// The lines of a file or of standard input ("-"), read whole within
// kMaxLinesInputBytes, each line at most kMaxDocumentBytes. Throws ToolError.
std::vector<std::string> ReadLines(const std::string& pathOrDash);

// The lines ReadLines reads, held in one buffer (one allocation for all of
// them, not one a line): Line(k) is line k + 1 of the input, valid while the
// block lives. Throws as ReadLines does.
struct LineBlock {
  std::string text;                                // the lines, one after another
  std::vector<std::pair<size_t, size_t>> offsets;  // (start, length) of each line in text
  size_t Count() const { return offsets.size(); }
  std::string_view Line(size_t k) const { return std::string_view(text).substr(offsets[k].first, offsets[k].second); }
};
LineBlock ReadLineBlock(const std::string& pathOrDash);

// Throws ToolError unless the path names a regular file of at most
// kMaxDocumentBytes (checked before it is opened: no wait on a pipe).
void CheckDocumentFile(const std::string& path);

// Refuses, with ToolError "<output>: is also an input (<input>) ...", an
// output that names the same file as one of the inputs (through any link).
void CheckNotAnInput(const std::string& output, const std::vector<std::string>& inputs);
// The same for inputs whose identities a walk found (ids[i] of inputs[i]),
// without another stat of each.
void CheckNotAnInput(const std::string& output, const std::vector<std::string>& inputs, const std::vector<FileId>& ids);

// Writes a file so that it appears complete or not at all: the bytes go to
// a new temporary file of an unpredictable name, created exclusively in the
// target's folder (".<name>.quorl-tmp-<pid>-XXXXXX", hidden from the folder
// walk), which Commit syncs to disk, gives the mode of the file it replaces
// (or the mode a new file gets), renames over the target and syncs the
// folder. Until Commit the target is untouched; on every error and in the
// destructor of an uncommitted AtomicFile the temporary file is removed.
//
// Targets: a missing file or a regular file is replaced; a symbolic link is
// followed and the file it names replaced (the link stays). A character
// device or a pipe (/dev/stdout, /dev/null, a named pipe) is written
// through, as a stream, with no temporary file. Anything else (a folder, a
// socket, a block device) is refused.
//
// A kill at any moment leaves the target either as it was or complete and
// new, and at most the temporary file beside it; the next AtomicFile of the
// same target removes such files whose writing process is gone (same user,
// same name pattern, a process id that no longer runs).
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& target);  // throws ToolError
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& Stream() { return *m_stream; }
  // Empty when the target is written through.
  const std::string& TempPath() const { return m_temp; }
  // Flushes, syncs, closes and renames. Throws ToolError; the temporary
  // file is gone afterwards either way.
  void Commit();
  // Removes the temporary file (also done by the destructor).
  void Abandon();

 private:
  class FdBuffer;
  std::string m_target;  // the file replaced (a link resolved)
  std::string m_temp;
  int m_fd = -1;
  std::unique_ptr<FdBuffer> m_buffer;
  std::unique_ptr<std::ostream> m_stream;
};

// Writes the bytes to the file through an AtomicFile.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// The text of errno, for messages.
std::string ErrnoText(int error);

}  // namespace Quorl::Tool
