#include "tools/FileBatch.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Quorl::Tool {

// A submission and a completion queue shared with the kernel, set up for
// batches of open + read + close. Each file of a batch has a slot of the
// ring's file table: it is opened into the slot, read through it and
// closed out of it by three requests, so the process's own file
// descriptors are not touched.
class FileBatch::Ring {
 public:
  // A ring for batches of up to `files` files; nullptr when the kernel
  // gives none or lacks a request the batches use.
  static std::unique_ptr<Ring> Open(unsigned files);
  ~Ring();
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Queues the file of slot `slot`: opened by `path` (relative to the
  // folder `folder` is open on, or to the working folder for AT_FDCWD),
  // up to `room` bytes read into `buffer` from its start.
  void Queue(unsigned slot, int folder, const char* path, char* buffer, unsigned room);
  // Submits what is queued, waits until all of it is done and fills
  // `results` by slot. False when the ring failed as a whole (then it is
  // not used again).
  bool Run(std::vector<FileBatch::Result>& results);

 private:
  Ring() = default;
  io_uring_sqe* NextSqe();

  int m_fd = -1;
  void* m_sqRing = MAP_FAILED;
  size_t m_sqRingSize = 0;
  void* m_cqRing = MAP_FAILED;
  size_t m_cqRingSize = 0;
  io_uring_sqe* m_sqes = nullptr;
  size_t m_sqesSize = 0;
  unsigned* m_sqTail = nullptr;
  unsigned m_sqMask = 0;
  unsigned* m_sqArray = nullptr;
  unsigned* m_cqHead = nullptr;
  const unsigned* m_cqTail = nullptr;
  unsigned m_cqMask = 0;
  const io_uring_cqe* m_cqes = nullptr;
  unsigned m_tail = 0;    // our copy of the submission tail
  unsigned m_queued = 0;  // requests queued since the last Run
  unsigned m_slots = 0;
  open_how m_how{};
};

namespace {

int Setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int Enter(int fd, unsigned submit, unsigned wait) {
  return static_cast<int>(::syscall(__NR_io_uring_enter, fd, submit, wait, IORING_ENTER_GETEVENTS, nullptr, 0));
}

int Register(int fd, unsigned op, const void* arg, unsigned count) {
  return static_cast<int>(::syscall(__NR_io_uring_register, fd, op, arg, count));
}

// The kind of a request, in the low bits of its user data; the slot above.
enum Request : uint64_t { kOpen = 0, kRead = 1, kClose = 2 };
constexpr unsigned kRequestBits = 2;

// The requests a file of a batch takes.
constexpr unsigned kRequestsPerFile = 3;

bool Supports(int fd, std::initializer_list<unsigned> ops) {
  constexpr unsigned kOps = 256;
  std::vector<char> memory(sizeof(io_uring_probe) + kOps * sizeof(io_uring_probe_op), 0);
  auto* probe = reinterpret_cast<io_uring_probe*>(memory.data());
  if (Register(fd, IORING_REGISTER_PROBE, probe, kOps) < 0) return false;
  for (const unsigned op : ops) {
    if (op > probe->last_op || (probe->ops[op].flags & IO_URING_OP_SUPPORTED) == 0) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<FileBatch::Ring> FileBatch::Ring::Open(unsigned files) {
  std::unique_ptr<Ring> ring(new Ring());
  const unsigned entries = files * kRequestsPerFile;
  io_uring_params params{};
  // One thread submits and reaps; what the requests leave to do on
  // completion runs when this thread waits for them.
  params.flags =
      IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  ring->m_fd = Setup(entries, &params);
  if (ring->m_fd < 0 && errno == EINVAL) {
    params = io_uring_params{};
    ring->m_fd = Setup(entries, &params);
  }
  if (ring->m_fd < 0) return nullptr;
  if (params.sq_entries < entries || params.cq_entries < entries) return nullptr;
  if (!Supports(ring->m_fd, {IORING_OP_OPENAT2, IORING_OP_READ, IORING_OP_CLOSE})) return nullptr;

  ring->m_sqRingSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring->m_cqRingSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single) ring->m_sqRingSize = ring->m_cqRingSize = std::max(ring->m_sqRingSize, ring->m_cqRingSize);
  ring->m_sqRing = ::mmap(nullptr, ring->m_sqRingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->m_fd,
                          IORING_OFF_SQ_RING);
  if (ring->m_sqRing == MAP_FAILED) return nullptr;
  if (!single) {
    ring->m_cqRing = ::mmap(nullptr, ring->m_cqRingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->m_fd,
                            IORING_OFF_CQ_RING);
    if (ring->m_cqRing == MAP_FAILED) return nullptr;
  }
  ring->m_sqesSize = params.sq_entries * sizeof(io_uring_sqe);
  void* sqes =
      ::mmap(nullptr, ring->m_sqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->m_fd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return nullptr;
  ring->m_sqes = static_cast<io_uring_sqe*>(sqes);

  char* sq = static_cast<char*>(ring->m_sqRing);
  char* cq = static_cast<char*>(single ? ring->m_sqRing : ring->m_cqRing);
  ring->m_sqTail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
  ring->m_sqMask = *reinterpret_cast<const unsigned*>(sq + params.sq_off.ring_mask);
  ring->m_sqArray = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
  ring->m_cqHead = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
  ring->m_cqTail = reinterpret_cast<const unsigned*>(cq + params.cq_off.tail);
  ring->m_cqMask = *reinterpret_cast<const unsigned*>(cq + params.cq_off.ring_mask);
  ring->m_cqes = reinterpret_cast<const io_uring_cqe*>(cq + params.cq_off.cqes);
  ring->m_tail = *ring->m_sqTail;

  // The file table, every slot empty.
  io_uring_rsrc_register table{};
  table.nr = files;
  table.flags = IORING_RSRC_REGISTER_SPARSE;
  if (Register(ring->m_fd, IORING_REGISTER_FILES2, &table, sizeof table) < 0) {
    const std::vector<int> empty(files, -1);
    if (Register(ring->m_fd, IORING_REGISTER_FILES, empty.data(), files) < 0) return nullptr;
  }
  ring->m_slots = files;
  // Opened only when every step of the path is in the kernel's caches (the
  // walk has just looked it up), never handed to a kernel worker; not
  // blocking, so that a pipe put in a file's place cannot make it wait.
  ring->m_how.flags = O_RDONLY | O_NONBLOCK;
  ring->m_how.resolve = RESOLVE_CACHED;
  return ring;
}

FileBatch::Ring::~Ring() {
  if (m_sqes != nullptr) ::munmap(m_sqes, m_sqesSize);
  if (m_cqRing != MAP_FAILED) ::munmap(m_cqRing, m_cqRingSize);
  if (m_sqRing != MAP_FAILED) ::munmap(m_sqRing, m_sqRingSize);
  if (m_fd >= 0) ::close(m_fd);  // also closes whatever the file table holds
}

io_uring_sqe* FileBatch::Ring::NextSqe() {
  const unsigned index = m_tail & m_sqMask;
  io_uring_sqe* sqe = &m_sqes[index];
  std::memset(sqe, 0, sizeof *sqe);
  m_sqArray[index] = index;
  ++m_tail;
  ++m_queued;
  return sqe;
}

void FileBatch::Ring::Queue(unsigned slot, int folder, const char* path, char* buffer, unsigned room) {
  const uint64_t tag = uint64_t{slot} << kRequestBits;
  // The three are not linked: none of them can wait (a cached lookup, a
  // read from the page cache, a close), so the kernel runs each in turn as
  // it takes it, without the deferred work a link costs. Should one ever
  // run out of turn, it fails harmlessly on a slot that is empty (every
  // slot is empty between batches) and the file is left to the caller.
  io_uring_sqe* open = NextSqe();
  open->opcode = IORING_OP_OPENAT2;
  open->fd = folder;
  open->addr = reinterpret_cast<uint64_t>(path);
  open->len = sizeof m_how;
  open->off = reinterpret_cast<uint64_t>(&m_how);
  open->file_index = slot + 1;
  open->user_data = tag | kOpen;

  io_uring_sqe* read = NextSqe();
  read->opcode = IORING_OP_READ;
  read->flags = IOSQE_FIXED_FILE;
  read->fd = static_cast<int>(slot);
  read->addr = reinterpret_cast<uint64_t>(buffer);
  read->len = room;
  read->off = 0;
  read->rw_flags = RWF_NOWAIT;  // from the page cache, or not at all
  read->user_data = tag | kRead;

  io_uring_sqe* close = NextSqe();
  close->opcode = IORING_OP_CLOSE;
  close->file_index = slot + 1;
  close->user_data = tag | kClose;
}

bool FileBatch::Ring::Run(std::vector<FileBatch::Result>& results) {
  __atomic_store_n(m_sqTail, m_tail, __ATOMIC_RELEASE);
  unsigned toSubmit = m_queued;
  unsigned submitted = 0, reaped = 0;
  const unsigned expected = m_queued;
  m_queued = 0;
  bool ok = true;
  while (reaped < expected) {
    const int got = Enter(m_fd, toSubmit, std::min(expected, submitted + toSubmit) - reaped);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    submitted += static_cast<unsigned>(got);
    toSubmit -= static_cast<unsigned>(got);
    unsigned head = *m_cqHead;
    const unsigned tail = __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head, ++reaped) {
      const io_uring_cqe& cqe = m_cqes[head & m_cqMask];
      const size_t slot = cqe.user_data >> kRequestBits;
      if (slot >= results.size()) {
        ok = false;
        continue;
      }
      switch (cqe.user_data & ((uint64_t{1} << kRequestBits) - 1)) {
        case kOpen:
          results[slot].open = cqe.res;
          break;
        case kRead:
          results[slot].read = cqe.res;
          break;
        default:
          results[slot].close = cqe.res;
          break;
      }
    }
    __atomic_store_n(m_cqHead, head, __ATOMIC_RELEASE);
    if (got == 0 && toSubmit > 0 && submitted == reaped) {
      ok = false;  // the kernel takes no more and nothing is pending
      break;
    }
  }
  return ok && submitted == expected;
}

FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;

FileBatch::Folder::~Folder() {
  Retire();
  CloseRetired();
}

void FileBatch::Folder::Retire() {
  if (m_fd >= 0) m_retired.push_back(m_fd);
  m_fd = -1;
  m_path.clear();
}

void FileBatch::Folder::CloseRetired() {
  for (const int fd : m_retired) ::close(fd);
  m_retired.clear();
}

int FileBatch::Folder::For(const std::string& path, const char*& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return AT_FDCWD;
  const size_t length = slash == 0 ? 1 : slash;  // "/name": the root
  auto same = [&](const std::string& folder) {
    return folder.size() == length && path.compare(0, length, folder) == 0;
  };
  if (m_fd < 0 || !same(m_path)) {
    // A folder is opened once two files in a row are in it: a list that
    // changes folder at every file costs no more than before.
    if (!same(m_last)) {
      m_last.assign(path, 0, length);
      return AT_FDCWD;
    }
    Retire();
    m_fd = ::open(m_last.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) return AT_FDCWD;
    m_path = m_last;
  }
  name = path.c_str() + slash + 1;
  return m_fd;
}

bool FileBatch::Fill(size_t first, size_t end, const std::function<File(size_t)>& file) {
  m_first = first;
  m_count = 0;
  m_slots.clear();
  size_t bytes = 0, queued = 0;
  for (size_t k = first; k < end && m_count < kMaxFiles; ++k) {
    const File f = file(k);
    Slot slot;
    if (f.path != nullptr && f.size > 0 && f.size <= kMaxFileBytes) {
      if (bytes + f.size + 1 > kMaxBatchBytes) break;
      slot.path = f.path;
      slot.offset = bytes;
      slot.size = f.size;
      bytes += f.size + 1;
      ++queued;
    }
    m_slots.push_back(slot);
    ++m_count;
  }
  if (queued == 0) return true;
  if (!m_ring) {
    m_ring = Ring::Open(static_cast<unsigned>(kMaxFiles));
    if (!m_ring) {
      m_ringFailed = true;
      m_count = 0;
      return false;
    }
  }
  // The buffer grows to what the batches need: the files in flight.
  if (m_arena.size() < bytes) m_arena.resize(bytes);
  for (size_t k = 0; k < m_count; ++k) {
    const Slot& slot = m_slots[k];
    if (slot.path == nullptr) continue;
    const char* name = slot.path->c_str();
    const int folder = m_folder.For(*slot.path, name);
    m_ring->Queue(static_cast<unsigned>(k), folder, name, m_arena.data() + slot.offset,
                  static_cast<unsigned>(slot.size + 1));
  }
  std::vector<Result>& results = m_results;
  results.assign(m_count, Result{});
  bool ok = m_ring->Run(results);
  m_folder.CloseRetired();
  size_t read = 0;
  for (size_t k = 0; k < m_count && ok; ++k) {
    Slot& slot = m_slots[k];
    if (slot.path == nullptr) continue;
    const Result& r = results[k];
    if (r.open > 0) {
      // A kernel that opened the file as a descriptor of the process,
      // not into the slot: close it, and use no ring from now on.
      ::close(r.open);
      ok = false;
    } else if (r.open == 0 && r.close != 0) {
      ok = false;  // the slot may still hold the file
    }
    // A whole read asked one byte more than the size and got the size.
    slot.read = r.open == 0 && r.read >= 0 && static_cast<uint64_t>(r.read) == slot.size;
    if (slot.read) ++read;
  }
  // A ring that reads nothing at first (a file system that cannot read without
  // waiting, a kernel that refuses these requests) is given up: the
  // files are then read one by one, as without it.
  if (!ok || (read == 0 && !m_everRead)) {
    for (Slot& slot : m_slots) slot.read = false;
    m_ring.reset();
    m_ringFailed = true;
    return false;
  }
  m_everRead = m_everRead || read > 0;
  return true;
}

const std::string* FileBatch::Get(size_t i, size_t end, const std::function<File(size_t)>& file) {
  if (m_ringFailed || i >= end) return nullptr;
  if (i < m_first || i >= m_first + m_count) Fill(i, end, file);
  if (i < m_first || i >= m_first + m_count) return nullptr;
  const Slot& slot = m_slots[i - m_first];
  if (!slot.read) return nullptr;
  m_bytes.assign(m_arena.data() + slot.offset, slot.size);
  return &m_bytes;
}

}  // namespace Quorl::Tool
