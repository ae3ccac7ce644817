// Reading the small files of a run of documents ahead, a batch at a time,
// so that a folder of short texts does not cost four kernel calls a file.
//
// Where the kernel offers io_uring, the open, read and close of the next
// files (up to kMaxFiles of them, each of at most kMaxFileBytes, together
// at most kMaxBatchBytes) go to the kernel in one call, on the calling
// thread: the file is opened only if its path is already known to the
// kernel's caches and read only from the page cache, so no request ever
// waits or is handed to a kernel worker. The size the walk found stands in
// for the reader's fstat: a read of one byte more than it that returns
// exactly it read the whole file, anything else (a file that grew, shrank
// or is no longer a regular file, an error of any kind) leaves the file
// to the caller, who reads it as it would without a batch and so finds
// and reports what is wrong the same way. Without io_uring (an old
// kernel, a sandbox that refuses it) every file is left to the caller.
//
// One FileBatch serves one thread: it is made, used and destroyed there.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorl::Tool {

class FileBatch {
 public:
  static constexpr size_t kMaxFiles = 64;
  static constexpr uint64_t kMaxFileBytes = uint64_t{16} << 10;
  static constexpr uint64_t kMaxBatchBytes = uint64_t{64} << 10;

  // One file of the sequence: its path (nullptr: not a file, never read
  // ahead) and the size the walk found (0: unknown, never read ahead).
  struct File {
    const std::string* path = nullptr;
    uint64_t size = 0;
  };

  FileBatch();  // no kernel resources until the first batch
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // The bytes of file `i` of a sequence whose files are asked for in
  // ascending order, when the batch read the whole file; nullptr when the
  // caller must read it itself. A file outside the present batch starts
  // the next one at `i`, from the files i, i + 1, ... before `end` that
  // `file(k)` names. The bytes stay valid until the next call.
  const std::string* Get(size_t i, size_t end, const std::function<File(size_t)>& file);

  // False once the kernel has refused the ring (or never had one): every
  // file is then the caller's to read.
  bool Available() const { return !m_ringFailed; }

 private:
  class Ring;
  // What the kernel answered to a file's open, read and close (until it
  // answers: canceled).
  struct Result {
    int open = -ECANCELED, read = -ECANCELED, close = -ECANCELED;
  };
  bool Fill(size_t first, size_t end, const std::function<File(size_t)>& file);

  // The folder of the files being read, kept open while they are in the
  // same one, so that the kernel looks up one name a file.
  class Folder {
   public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The descriptor to open `path` relative to, and in `name` the part of
    // the path relative to it (left as `path` for AT_FDCWD).
    int For(const std::string& path, const char*& name);
    // Closes the folders given up since the last call: only once the
    // requests that name them have been submitted (the number of a closed
    // descriptor is soon another folder's).
    void CloseRetired();

   private:
    void Retire();
    std::string m_path, m_last;  // the open folder; the folder of the last file
    int m_fd = -1;
    std::vector<int> m_retired;
  };

  std::unique_ptr<Ring> m_ring;
  Folder m_folder;
  bool m_ringFailed = false;
  bool m_everRead = false;          // the ring has read a file whole
  size_t m_first = 0, m_count = 0;  // the present batch: files m_first .. m_first + m_count - 1
  struct Slot {
    const std::string* path = nullptr;  // nullptr: not read ahead
    size_t offset = 0;                  // in m_arena
    uint64_t size = 0;
    bool read = false;  // read whole
  };
  std::vector<Slot> m_slots;
  std::vector<Result> m_results;
  std::vector<char> m_arena;
  std::string m_bytes;  // the file handed out
};

}  // namespace Quorl::Tool
