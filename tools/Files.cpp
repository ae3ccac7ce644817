#include "tools/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <streambuf>

#include "afclassifier/OrderedParallel.h"
#include "tools/Output.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

enum class Kind { Missing, File, Folder, Other };

// The threads a walk stats a large folder's entries on (SetWalkThreads).
unsigned g_walkThreads = 1;

// A folder has this many entries or more before the walk stats them on
// threads; below it the threads cost more than they save.
constexpr size_t kEntriesForThreads = 256;

// stat and lstat of paths through a descriptor of their folder, kept while
// consecutive paths are in the same one (a walked folder's entries, a
// sorted list of paths): the kernel then looks up one name, not the whole
// path again. What a path names and every error are as stat and lstat of
// the whole path give them; a folder that cannot be opened so is left to
// them.
class FolderStat {
 public:
  FolderStat() = default;
  ~FolderStat() { Close(); }
  FolderStat(const FolderStat&) = delete;
  FolderStat& operator=(const FolderStat&) = delete;

  // 0, or -1 with errno set; `follow` false: the link itself (lstat).
  int Stat(const std::string& path, struct stat* st, bool follow = true) {
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size() || path.size() >= PATH_MAX) {
      return ::fstatat(AT_FDCWD, path.c_str(), st, flags);  // nothing to gain, or a path too long for stat
    }
    const size_t folderLength = slash == 0 ? 1 : slash;  // "/name": the root
    if (m_fd < 0 || path.compare(0, folderLength, m_folder) != 0 || m_folder.size() != folderLength) {
      Close();
      m_folder.assign(path, 0, folderLength);
      m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (m_fd < 0) {
        m_folder.clear();
        return ::fstatat(AT_FDCWD, path.c_str(), st, flags);
      }
    }
    return ::fstatat(m_fd, path.c_str() + slash + 1, st, flags);
  }

 private:
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  std::string m_folder;
  int m_fd = -1;
};

Kind KindOf(const std::string& path, int* error = nullptr, struct stat* info = nullptr, FolderStat* folder = nullptr) {
  struct stat st;
  if ((folder != nullptr ? folder->Stat(path, &st) : ::stat(path.c_str(), &st)) != 0) {
    if (error != nullptr) *error = errno;
    return Kind::Missing;
  }
  if (info != nullptr) *info = st;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Other;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string TooLarge(const std::string& what, uint64_t size, uint64_t limit, const char* of) {
  return what + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " bytes " + of;
}

const char* const kDocumentLimitText = "a document may hold";

// The names in the folder, sorted bytewise, without "." and "..";
// hidden names go to the report.
std::vector<std::string> ListNames(const std::string& folder, WalkReport& report) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) throw ToolError(folder + ": cannot read folder: " + ErrnoText(errno));
  std::vector<std::string> names, hidden;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      const int error = errno;
      ::closedir(d);
      if (error != 0) throw ToolError(folder + ": cannot read folder: " + ErrnoText(error));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    (e->d_name[0] == '.' ? hidden : names).emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  std::sort(hidden.begin(), hidden.end());
  for (const std::string& h : hidden) {
    report.skipped.push_back(Join(folder, h) + ": hidden (its name starts with '.')");
    ++report.hidden;
  }
  return names;
}

// What the walk does with an entry that is neither a regular file nor a
// folder it enters.
void Skip(const std::string& path, int statError, WalkReport& report, FolderStat& folder) {
  struct stat st;
  const bool isLink = folder.Stat(path, &st, false) == 0 && S_ISLNK(st.st_mode);
  if (isLink && statError == ENOENT) {
    report.skipped.push_back(path + ": dangling symbolic link");
    ++report.danglingLinks;
  } else if (statError != 0) {
    report.errors.push_back(path + ": " + ErrnoText(statError));
  } else {
    report.skipped.push_back(path + ": not a regular file (a pipe, socket or device)");
    ++report.specialFiles;
  }
}

// A regular file the walk found: a document unless it is too large.
void TakeFile(const std::string& path, const struct stat& st, std::vector<std::string>& out, WalkReport& report,
              std::vector<uint64_t>* sizes, std::vector<FileId>* ids = nullptr) {
  if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes) {
    report.errors.push_back(TooLarge(path, static_cast<uint64_t>(st.st_size), kMaxDocumentBytes, kDocumentLimitText));
    return;
  }
  out.push_back(path);
  if (sizes != nullptr) sizes->push_back(static_cast<uint64_t>(st.st_size));
  if (ids != nullptr) ids->push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

// The stat of each entry of a large folder, made on the walk's threads
// through one descriptor of the folder: what stat of each entry's whole
// path gives (the result and errno), as FolderStat's does. Empty when the
// folder is small, the walk has one thread, or the folder cannot be opened
// so (each entry is then statted on its turn, as before).
struct EntryStat {
  int error = -1;  // -1: not statted here
  struct stat st {};
};

std::vector<EntryStat> StatEntries(const std::string& folder, const std::vector<std::string>& names, unsigned threads) {
  std::vector<EntryStat> stats;
  if (threads <= 1 || names.size() < kEntriesForThreads || folder.size() + 2 >= PATH_MAX) return stats;
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return stats;
  stats.resize(names.size());
  ForEachInRuns(names.size(), threads, [&](size_t k) {
    if (folder.size() + 1 + names[k].size() >= PATH_MAX) return;  // stat'ed on its turn, as a path too long
    EntryStat& e = stats[k];
    e.error = ::fstatat(fd, names[k].c_str(), &e.st, 0) == 0 ? 0 : errno;
  });
  ::close(fd);
  return stats;
}

// Walks the folder, statting large folders' entries on `threads` threads.
void Walk(const std::string& folder, std::vector<std::string>& out, WalkReport& report, FolderStat& stats,
          unsigned threads, std::vector<uint64_t>* sizes = nullptr, std::vector<FileId>* ids = nullptr) {
  std::vector<std::string> names;
  try {
    names = ListNames(folder, report);
  } catch (const ToolError& e) {
    report.errors.push_back(e.what());
    return;
  }
  const std::vector<EntryStat> statted = StatEntries(folder, names, threads);
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string path = Join(folder, names[k]);
    int error = 0;
    struct stat st;
    Kind kind;
    if (!statted.empty() && statted[k].error >= 0) {
      error = statted[k].error;
      st = statted[k].st;
      kind = error != 0            ? Kind::Missing
             : S_ISDIR(st.st_mode) ? Kind::Folder
             : S_ISREG(st.st_mode) ? Kind::File
                                   : Kind::Other;
    } else {
      kind = KindOf(path, &error, &st, &stats);
    }
    switch (kind) {
      case Kind::File:
        TakeFile(path, st, out, report, sizes, ids);
        break;
      case Kind::Folder: {
        struct stat link;
        if (stats.Stat(path, &link, false) == 0 && S_ISLNK(link.st_mode)) {
          report.skipped.push_back(path + ": symbolic link to a folder (not followed)");
          ++report.folderLinks;
        } else {
          Walk(path, out, report, stats, threads, sizes, ids);
        }
        break;
      }
      case Kind::Missing:
        Skip(path, error, report, stats);
        break;
      case Kind::Other:
        Skip(path, 0, report, stats);
        break;
    }
  }
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads what the descriptor has, up to `size` bytes; 0 at its end. A signal
// other than Ctrl-C retries; Ctrl-C while waiting for input stops the wait.
// Throws ToolError "<name>: interrupted" or "<name>: read error: ...".
size_t ReadChunk(int fd, const std::string& name, char* chunk, size_t size) {
  for (;;) {
    if (Interrupted()) throw ToolError(name + ": interrupted");
    const ssize_t got = ::read(fd, chunk, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw ToolError(name + ": read error: " + ErrnoText(errno));
  }
}

// Reads from the descriptor into `out` until its end, at most `limit`
// bytes; false when there was more. Throws ToolError "<name>: ...".
bool ReadAll(int fd, const std::string& name, uint64_t limit, uint64_t sizeHint, std::string& out) {
  try {
    out.reserve(static_cast<size_t>(std::min<uint64_t>(sizeHint, limit)) + 1);
    char chunk[1 << 16];
    for (;;) {
      const size_t got = ReadChunk(fd, name, chunk, sizeof chunk);
      if (got == 0) return true;
      if (out.size() + got > limit) return false;
      out.append(chunk, got);
    }
  } catch (const std::bad_alloc&) {
    throw ToolError(name + ": out of memory while reading it (" +
                    std::to_string(std::max<uint64_t>(sizeHint, out.size())) + " bytes)");
  }
}

// The process that wrote a leftover temporary file: the number after
// "<prefix>" up to the next '-', or 0.
pid_t PidOfLeftover(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const size_t dash = name.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size() || name.size() - dash != 7) return 0;
  pid_t pid = 0;
  for (size_t i = prefix.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Removes the temporary files of earlier writes of this target whose
// writer is gone: the name pattern, a regular file of ours, and a process id
// that no longer runs.
void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const pid_t pid = PidOfLeftover(name, prefix);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = Join(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
  }
  ::closedir(d);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool WriteAllTo(int fd, const char* data, size_t size, int& error) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::string ErrnoText(int error) { return std::strerror(error); }

void ReportWalk(std::ostream& err, const std::string& command, const WalkReport& report, bool verbose) {
  for (const std::string& e : report.errors) err << "quorl-afc " << command << ": " << EscapeMessage(e) << "\n";
  if (report.skipped.empty()) return;
  if (verbose) {
    for (const std::string& s : report.skipped) {
      const size_t colon = s.rfind(": ");
      err << "quorl-afc " << command << ": " << EscapeMessage(s.substr(0, colon))
          << ": skipped: " << s.substr(colon + 2) << "\n";
    }
  }
  std::vector<std::string> parts;
  if (report.hidden != 0) parts.push_back(std::to_string(report.hidden) + " hidden");
  if (report.danglingLinks != 0) parts.push_back(Plural(report.danglingLinks, "dangling link", "dangling links"));
  if (report.folderLinks != 0) parts.push_back(Plural(report.folderLinks, "link to a folder", "links to folders"));
  if (report.specialFiles != 0) parts.push_back(Plural(report.specialFiles, "special file", "special files"));
  std::string detail;
  for (const std::string& p : parts) detail += (detail.empty() ? "" : ", ") + p;
  err << "quorl-afc " << command << ": skipped " << Plural(report.skipped.size(), "entry", "entries") << " (" << detail
      << ")" << (verbose ? "" : "; --verbose lists them") << "\n";
}

void SetWalkThreads(unsigned threads) { g_walkThreads = std::max(1u, threads); }

std::vector<std::string> WalkFolder(const std::string& folder, WalkReport& report) {
  std::vector<std::string> out;
  FolderStat stats;
  Walk(folder, out, report, stats, g_walkThreads);
  return out;
}

void CollectDocuments(const std::vector<std::string>& arguments, std::vector<std::string>& documents,
                      WalkReport& report, std::vector<std::string>* emptyFolders, std::vector<uint64_t>* sizes) {
  FolderStat stats;
  auto take = [&](const std::string& path) {
    int error = 0;
    struct stat st;
    switch (KindOf(path, &error, &st, &stats)) {
      case Kind::File:
        TakeFile(path, st, documents, report, sizes);
        break;
      case Kind::Folder: {
        const size_t before = documents.size();
        const size_t errorsBefore = report.errors.size();
        Walk(path, documents, report, stats, g_walkThreads, sizes);
        if (documents.size() == before && report.errors.size() == errorsBefore && emptyFolders != nullptr) {
          emptyFolders->push_back(path);
        }
        break;
      }
      case Kind::Missing:
        report.errors.push_back(path + ": " +
                                (error == ENOENT ? std::string("no such file or folder") : ErrnoText(error)));
        break;
      case Kind::Other:
        report.errors.push_back(path + ": not a regular file or folder");
        break;
    }
  };
  bool listRead = false;
  for (const std::string& a : arguments) {
    if (a != "-") {
      take(a);
      continue;
    }
    if (listRead) continue;  // standard input is read once
    listRead = true;
    LineReader lines(STDIN_FILENO, "standard input (the list of paths)", kMaxPathLineBytes, UINT64_MAX);
    std::string line;
    try {
      while (lines.Next(line)) {
        if (line.find('\0') != std::string::npos) {
          throw ToolError("standard input (the list of paths): line " + std::to_string(lines.LineNumber()) +
                          ": a zero byte, which no path holds");
        }
        if (!line.empty()) take(line);
      }
    } catch (const ToolError& e) {
      report.errors.push_back(e.what());
    }
  }
}

std::vector<ClassFolder> ListClassFolders(const std::string& dir, WalkReport& report,
                                          std::vector<std::string>* looseFiles) {
  int error = 0;
  const Kind kind = KindOf(dir, &error);
  if (kind == Kind::Missing) {
    throw ToolError(dir + ": " + (error == ENOENT ? std::string("no such folder") : ErrnoText(error)));
  }
  if (kind != Kind::Folder) throw ToolError(dir + ": not a folder (expected one subfolder per class)");
  std::vector<ClassFolder> classes;
  FolderStat stats;
  struct Entry {
    std::string name, path;
    Kind kind;
    int statError = 0;
  };
  std::vector<Entry> entries;
  std::vector<size_t> folders;  // the entries that are class folders
  for (const std::string& name : ListNames(dir, report)) {
    Entry e{name, Join(dir, name), Kind::Missing};
    e.kind = KindOf(e.path, &e.statError, nullptr, &stats);
    if (e.kind == Kind::Folder) folders.push_back(entries.size());
    entries.push_back(std::move(e));
  }
  // The class folders are walked side by side on the walk's threads, each
  // into a report of its own; the reports are joined in name order, so what
  // the walk finds and reports is the same as one walk after the other.
  std::vector<ClassFolder> walked(folders.size());
  std::vector<WalkReport> reports(folders.size());
  const unsigned inner = std::max<unsigned>(1, g_walkThreads / std::max<size_t>(folders.size(), 1));
  ForEachInRuns(folders.size(), folders.size() > 1 ? g_walkThreads : 1, [&](size_t f) {
    FolderStat own;
    Walk(entries[folders[f]].path, walked[f].files, reports[f], own, folders.size() > 1 ? inner : g_walkThreads,
         &walked[f].sizes, &walked[f].ids);
  });
  size_t f = 0;
  for (const Entry& e : entries) {
    if (e.kind == Kind::Folder) {
      walked[f].name = e.name;
      classes.push_back(std::move(walked[f]));
      WalkReport& r = reports[f++];
      report.skipped.insert(report.skipped.end(), r.skipped.begin(), r.skipped.end());
      report.errors.insert(report.errors.end(), r.errors.begin(), r.errors.end());
      report.hidden += r.hidden;
      report.danglingLinks += r.danglingLinks;
      report.folderLinks += r.folderLinks;
      report.specialFiles += r.specialFiles;
    } else if (e.kind == Kind::File) {
      if (looseFiles != nullptr) looseFiles->push_back(e.path);
    } else {
      Skip(e.path, e.kind == Kind::Missing ? e.statError : 0, report, stats);
    }
  }
  if (classes.empty()) throw ToolError(dir + ": no class folders (expected one subfolder per class)");
  return classes;
}

std::string ReadWholeFile(const std::string& path, uint64_t limit) {
  // Not blocking, so that opening a pipe does not wait for a writer; only a
  // regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw ToolError(path + ": " + (error == ENOENT ? std::string("no such file") : "cannot open: " + ErrnoText(error)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw ToolError(path + ": cannot open: " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a folder, not a file");
  if (!S_ISREG(st.st_mode)) throw ToolError(path + ": not a regular file (a pipe, socket or device)");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > limit) throw ToolError(TooLarge(path, size, limit, "such a file may hold"));
  std::string bytes;
  if (!ReadAll(fd, path, limit, size, bytes)) {
    throw ToolError(path + ": grew while it was read, past the " + std::to_string(limit) +
                    " bytes such a file may hold");
  }
  return bytes;
}

bool ReadSmallFile(const std::string& path, uint64_t limit, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit;
  if (ok) {
    const size_t size = static_cast<size_t>(st.st_size);
    // One byte more than the size tells whether the file grew since.
    bytes.resize(size + 1);
    size_t have = 0;
    while (have < size) {
      const ssize_t got = ::read(fd, bytes.data() + have, size + 1 - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    ok = have == size;
    bytes.resize(ok ? size : 0);
  }
  ::close(fd);
  return ok;
}

std::string ReadStandardInput(uint64_t limit) {
  struct stat st;
  const uint64_t hint = ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  if (hint > limit) throw ToolError(TooLarge("standard input", hint, limit, kDocumentLimitText));
  std::string bytes;
  if (!ReadAll(STDIN_FILENO, "standard input", limit, hint, bytes)) {
    throw ToolError("standard input: more than the " + std::to_string(limit) + " bytes " + kDocumentLimitText);
  }
  return bytes;
}

LineReader::LineReader(int fd, std::string name, uint64_t maxLine, uint64_t maxTotal)
    : m_fd(fd), m_name(std::move(name)), m_maxLine(maxLine), m_maxTotal(maxTotal) {}

bool LineReader::Fill() {
  if (m_eof) return false;
  if (m_pos > 0) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  char chunk[1 << 16];
  const size_t got = ReadChunk(m_fd, m_name, chunk, sizeof chunk);
  if (got == 0) {
    m_eof = true;
    return false;
  }
  m_total += got;
  if (m_total > m_maxTotal) {
    throw ToolError(m_name + ": more than the " + std::to_string(m_maxTotal) + " bytes such an input may hold");
  }
  try {
    m_buffer.append(chunk, got);
  } catch (const std::bad_alloc&) {
    throw ToolError(m_name + ": line " + std::to_string(m_lineNumber + 1) + ": out of memory");
  }
  return true;
}

bool LineReader::Next(std::string& line) {
  std::string_view view;
  if (!Next(view)) return false;
  line.assign(view);
  return true;
}

bool LineReader::Next(std::string_view& line) {
  size_t searched = m_pos;
  for (;;) {
    const size_t nl = m_buffer.find('\n', searched);
    if (nl != std::string::npos) {
      if (nl - m_pos > m_maxLine) break;
      line = std::string_view(m_buffer).substr(m_pos, nl - m_pos);
      m_pos = nl + 1;
      ++m_lineNumber;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    if (m_buffer.size() - m_pos > m_maxLine) break;
    const size_t kept = m_buffer.size() - m_pos;
    if (!Fill()) {
      if (kept == 0) return false;
      line = std::string_view(m_buffer).substr(m_pos, kept);
      m_pos = m_buffer.size();
      ++m_lineNumber;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    searched = m_pos + kept;
  }
  throw ToolError(m_name + ": line " + std::to_string(m_lineNumber + 1) + ": longer than " + std::to_string(m_maxLine) +
                  " bytes");
}

namespace {

// Reads the lines of a file or of standard input ("-") as ReadLines
// describes, handing each to add(line); count() is how many it holds. A
// regular file is first offered to whole(fd, name, size), which may take
// the whole input itself and return true.
template <class Add, class Count, class Whole>
void ReadEachLine(const std::string& pathOrDash, Add&& add, Count&& count, Whole&& whole) {
  int fd = STDIN_FILENO;
  std::string name = "standard input";
  if (pathOrDash != "-") {
    name = pathOrDash;
    fd = ::open(pathOrDash.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      throw ToolError(name + ": " +
                      (error == ENOENT ? std::string("no such file") : "cannot open: " + ErrnoText(error)));
    }
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode) && fd != STDIN_FILENO) throw ToolError(name + ": is a folder, not a file");
  if (known && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxLinesInputBytes &&
      whole(fd, name, static_cast<uint64_t>(st.st_size))) {
    return;
  }
  LineReader reader(fd, name, kMaxDocumentBytes, kMaxLinesInputBytes);
  std::string_view line;
  try {
    while (reader.Next(line)) add(line);
  } catch (const std::bad_alloc&) {
    throw ToolError(name + ": out of memory after " + std::to_string(count()) + " lines");
  }
}

}  // namespace

std::vector<std::string> ReadLines(const std::string& pathOrDash) {
  std::vector<std::string> lines;
  ReadEachLine(
      pathOrDash, [&lines](std::string_view line) { lines.emplace_back(line); }, [&lines] { return lines.size(); },
      [](int, const std::string&, uint64_t) { return false; });
  return lines;
}

LineBlock ReadLineBlock(const std::string& pathOrDash) {
  LineBlock block;
  // A regular file is read whole into the block and its lines found in
  // place, by the rules of LineReader: each without its '\n' and a '\r'
  // before it, the last one without a '\n' too, none longer than
  // kMaxDocumentBytes (with its '\r').
  auto whole = [&block](int fd, const std::string& name, uint64_t size) {
    if (!ReadAll(fd, name, kMaxLinesInputBytes, size, block.text)) {
      throw ToolError(name + ": more than the " + std::to_string(kMaxLinesInputBytes) +
                      " bytes such an input may hold");
    }
    const std::string_view text(block.text);
    try {
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        if (end - start > kMaxDocumentBytes) {
          throw ToolError(name + ": line " + std::to_string(block.Count() + 1) + ": longer than " +
                          std::to_string(kMaxDocumentBytes) + " bytes");
        }
        const size_t length = end - start - (end > start && text[end - 1] == '\r' ? 1 : 0);
        block.offsets.emplace_back(start, length);
        start = next;
      }
    } catch (const std::bad_alloc&) {
      throw ToolError(name + ": out of memory after " + std::to_string(block.Count()) + " lines");
    }
    return true;
  };
  ReadEachLine(
      pathOrDash,
      [&block](std::string_view line) {
        block.offsets.emplace_back(block.text.size(), line.size());
        block.text += line;
      },
      [&block] { return block.Count(); }, whole);
  return block;
}

void CheckDocumentFile(const std::string& path) {
  int error = 0;
  struct stat st;
  switch (KindOf(path, &error, &st)) {
    case Kind::Missing:
      throw ToolError(path + ": " + (error == ENOENT ? std::string("no such file") : ErrnoText(error)));
    case Kind::Folder:
      throw ToolError(path + ": is a folder, not a file");
    case Kind::Other:
      throw ToolError(path + ": not a regular file (a pipe, socket or device)");
    case Kind::File:
      break;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes) {
    throw ToolError(TooLarge(path, static_cast<uint64_t>(st.st_size), kMaxDocumentBytes, kDocumentLimitText));
  }
}

void CheckNotAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;  // a new file, or written through
  for (const std::string& in : inputs) {
    struct stat st;
    if (in != "-" && ::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
      throw ToolError(output + ": is also an input (" + in + "); refusing to overwrite it");
    }
  }
}

void CheckNotAnInput(const std::string& output, const std::vector<std::string>& inputs,
                     const std::vector<FileId>& ids) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;  // a new file, or written through
  const FileId id{static_cast<uint64_t>(out.st_dev), static_cast<uint64_t>(out.st_ino)};
  for (size_t i = 0; i < inputs.size() && i < ids.size(); ++i) {
    if (ids[i].device == id.device && ids[i].inode == id.inode) {
      throw ToolError(output + ": is also an input (" + inputs[i] + "); refusing to overwrite it");
    }
  }
}

// An output buffer that writes to a file descriptor and keeps the first
// write error.
class AtomicFile::FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : m_fd(fd) { setp(m_data, m_data + sizeof m_data); }
  int Error() const { return m_error; }
  // Writes what is buffered; false on an error (kept in Error()).
  bool Drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    setp(m_data, m_data + sizeof m_data);
    if (m_error != 0) return false;
    return WriteAllTo(m_fd, m_data, n, m_error);
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n >= static_cast<std::streamsize>(sizeof m_data)) {
      if (!Drain() || !WriteAllTo(m_fd, s, static_cast<size_t>(n), m_error)) return 0;
      return n;
    }
    return std::streambuf::xsputn(s, n);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  int m_fd;
  int m_error = 0;
  char m_data[1 << 16];
};

AtomicFile::AtomicFile(const std::string& target) : m_target(target) {
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // A stream: written through, as a shell redirection would.
    m_fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) throw ToolError(target + ": cannot write: " + ErrnoText(errno));
  } else {
    if (exists && S_ISDIR(st.st_mode)) throw ToolError(target + ": is a folder, not a file");
    if (exists && !S_ISREG(st.st_mode)) throw ToolError(target + ": not a regular file; refusing to replace it");
    if (exists) {
      // A link is followed: the file it names is replaced, the link stays.
      char resolved[PATH_MAX];
      if (::realpath(target.c_str(), resolved) == nullptr) {
        throw ToolError(target + ": cannot write: " + ErrnoText(errno));
      }
      m_target = resolved;
    }
    const size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    const std::string prefix = "." + base + ".quorl-tmp-";
    RemoveLeftovers(folder, prefix);
    std::string pattern = Join(folder, prefix + std::to_string(::getpid()) + "-XXXXXX");
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) throw ToolError(target + ": cannot write: " + ErrnoText(errno));
    m_temp = pattern;
    if (::fchmod(m_fd, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) {
      const int error = errno;
      Abandon();
      throw ToolError(target + ": cannot write: " + ErrnoText(error));
    }
  }
  m_buffer = std::make_unique<FdBuffer>(m_fd);
  m_stream = std::make_unique<std::ostream>(m_buffer.get());
}

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Abandon() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

void AtomicFile::Commit() {
  if (m_fd < 0) throw ToolError(m_target + ": already written or abandoned");
  m_stream->flush();
  auto fail = [&](const std::string& what, int error) {
    Abandon();
    throw ToolError(m_target + ": " + what + ": " + ErrnoText(error));
  };
  if (!m_buffer->Drain() || !*m_stream) fail("write error", m_buffer->Error() != 0 ? m_buffer->Error() : EIO);
  if (m_temp.empty()) {
    // Written through: nothing to sync or rename.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail("write error", errno);
    return;
  }
  if (::fsync(m_fd) != 0) fail("write error", errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fail("write error", errno);
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) fail("cannot write", errno);
  m_temp.clear();
  // The rename lasts once the folder is on disk too.
  const size_t slash = m_target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash == 0 ? 1 : slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS;
    const int error = errno;
    ::close(dir);
    if (!synced) throw ToolError(m_target + ": written, but its folder could not be synced: " + ErrnoText(error));
  }
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  AtomicFile file(path);
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.Commit();
}

}  // namespace Quorl::Tool
