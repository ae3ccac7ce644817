#include "tools/Files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace Quorl::Tool {

namespace {

enum class Kind { Missing, File, Folder, Other };

Kind KindOf(const std::string& path, int* error = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = errno;
    return Kind::Missing;
  }
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Other;
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The names in the folder, sorted bytewise, without "." entries.
std::vector<std::string> ListNames(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) throw ToolError(folder + ": cannot read folder: " + ErrnoText(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void Walk(const std::string& folder, std::vector<std::string>& out) {
  for (const std::string& name : ListNames(folder)) {
    const std::string path = Join(folder, name);
    switch (KindOf(path)) {
      case Kind::File:
        out.push_back(path);
        break;
      case Kind::Folder:
        if (!IsSymlink(path)) Walk(path, out);
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::string ErrnoText(int error) { return std::strerror(error); }

std::vector<std::string> WalkFolder(const std::string& folder) {
  std::vector<std::string> out;
  Walk(folder, out);
  return out;
}

void CollectDocuments(const std::vector<std::string>& arguments, std::istream& input,
                      std::vector<std::string>& documents, std::vector<std::string>& errors) {
  auto take = [&](const std::string& path) {
    int error = 0;
    switch (KindOf(path, &error)) {
      case Kind::File:
        documents.push_back(path);
        break;
      case Kind::Folder:
        try {
          Walk(path, documents);
        } catch (const ToolError& e) {
          errors.push_back(e.what());
        }
        break;
      case Kind::Missing:
        errors.push_back(path + ": " + (error == ENOENT ? std::string("no such file or folder") : ErrnoText(error)));
        break;
      case Kind::Other:
        errors.push_back(path + ": not a regular file or folder");
        break;
    }
  };
  for (const std::string& a : arguments) {
    if (a != "-") {
      take(a);
      continue;
    }
    std::string line;
    while (std::getline(input, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) take(line);
    }
  }
}

std::vector<ClassFolder> ListClassFolders(const std::string& dir, std::vector<std::string>* looseFiles) {
  int error = 0;
  const Kind kind = KindOf(dir, &error);
  if (kind == Kind::Missing) {
    throw ToolError(dir + ": " + (error == ENOENT ? std::string("no such folder") : ErrnoText(error)));
  }
  if (kind != Kind::Folder) throw ToolError(dir + ": not a folder (expected one subfolder per class)");
  std::vector<ClassFolder> classes;
  for (const std::string& name : ListNames(dir)) {
    const std::string path = Join(dir, name);
    const Kind k = KindOf(path);
    if (k == Kind::Folder) {
      classes.push_back({name, WalkFolder(path)});
    } else if (k == Kind::File && looseFiles != nullptr) {
      looseFiles->push_back(path);
    }
  }
  if (classes.empty()) throw ToolError(dir + ": no class folders (expected one subfolder per class)");
  return classes;
}

std::string ReadWholeFile(const std::string& path) {
  int error = 0;
  const Kind kind = KindOf(path, &error);
  if (kind == Kind::Missing) {
    throw ToolError(path + ": " + (error == ENOENT ? std::string("no such file") : ErrnoText(error)));
  }
  if (kind == Kind::Folder) throw ToolError(path + ": is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(path + ": cannot open: " + ErrnoText(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw ToolError(path + ": read error");
  return bytes.str();
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target) {
  m_temp = target + ".tmp-" + std::to_string(::getpid());
  m_stream.open(m_temp, std::ios::binary | std::ios::trunc);
  if (!m_stream) throw ToolError(target + ": cannot write: " + ErrnoText(errno));
  m_open = true;
}

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Abandon() {
  if (!m_open) return;
  m_stream.close();
  ::unlink(m_temp.c_str());
  m_open = false;
}

void AtomicFile::Commit() {
  m_stream.flush();
  const bool good = static_cast<bool>(m_stream);
  m_stream.close();
  if (!good || m_stream.fail()) {
    Abandon();
    throw ToolError(m_target + ": write error (disk full?)");
  }
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    const int error = errno;
    Abandon();
    throw ToolError(m_target + ": cannot write: " + ErrnoText(error));
  }
  m_open = false;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  AtomicFile file(path);
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.Commit();
}

}  // namespace Quorl::Tool
