// Files for quorl-afc: collecting the documents to classify, the class
// folders of a training set, reading a file whole, and writing a file so
// that it appears complete or not at all.
//
// Folders are walked recursively; the entries of each folder are taken in
// byte order of their names, so the order is the same on every machine.
// Entries whose names start with '.' are skipped, and symbolic links to
// folders are not followed (no cycles). Not thread-safe where a function
// says it reads standard input.
#pragma once

#include <cstdio>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorl::Tool {

// A failure that the tool reports as one line naming the file; the text is
// "<file>: <what is wrong>".
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every regular file below the folder, recursively, in sorted order.
// Throws ToolError when the folder cannot be read.
std::vector<std::string> WalkFolder(const std::string& folder);

// The documents named by the arguments: a file is itself, a folder is
// walked, "-" reads one path per line from `input` (empty lines skipped;
// each path is taken as a file or folder the same way). Arguments that name
// nothing readable are reported in `errors` ("<path>: no such file or
// folder") and skipped.
void CollectDocuments(const std::vector<std::string>& arguments, std::istream& input,
                      std::vector<std::string>& documents, std::vector<std::string>& errors);

struct ClassFolder {
  std::string name;                 // the folder's name
  std::vector<std::string> files;   // its documents, recursively, sorted
};

// The class folders of a training or evaluation set: every subfolder of
// `dir`, sorted by name, so that the i-th gets class id i + 1. Throws
// ToolError when `dir` is not a readable folder or has no subfolder.
// Files directly in `dir` are not documents of any class; they are listed
// in `looseFiles`.
std::vector<ClassFolder> ListClassFolders(const std::string& dir, std::vector<std::string>* looseFiles = nullptr);

// Reads the whole file. Throws ToolError "<path>: <reason>".
std::string ReadWholeFile(const std::string& path);

// Writes a file through a temporary file beside it that is renamed over the
// target by Commit; until then the target is untouched, and a destroyed,
// uncommitted AtomicFile removes its temporary file. Used for every file the
// tool writes (models, streams, pages, rules), so that an interrupted run
// leaves no half-written file behind.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& target);  // throws ToolError
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& Stream() { return m_stream; }
  const std::string& TempPath() const { return m_temp; }
  // Flushes, closes and renames. Throws ToolError; the temporary file is
  // gone afterwards either way.
  void Commit();
  // Removes the temporary file (also done by the destructor).
  void Abandon();

 private:
  std::string m_target;
  std::string m_temp;
  std::ofstream m_stream;
  bool m_open = false;
};

// Writes the bytes to the file through an AtomicFile.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// The text of errno, for messages.
std::string ErrnoText(int error);

}  // namespace Quorl::Tool
