#include "tools/ServeHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/Files.h"

namespace Quorl::Tool {

namespace {

using Clock = std::chrono::steady_clock;

// The connections: a fixed set of threads, one connection each at a time.
// When all are busy, the listener waits before it accepts another.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) m_threads.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [this] { return m_busy + m_jobs.size() < m_threads.size() || m_shutdown; });
    m_jobs.push_back(std::move(fn));
    m_ready.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_shutdown = true;
    }
    m_ready.notify_all();
    m_room.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_ready.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
      if (m_jobs.empty()) return;
      std::function<void()> fn = std::move(m_jobs.front());
      m_jobs.pop_front();
      ++m_busy;
      lock.unlock();
      fn();
      lock.lock();
      --m_busy;
      m_room.notify_one();
    }
  }

  std::vector<std::thread> m_threads;
  std::deque<std::function<void()>> m_jobs;
  size_t m_busy = 0;
  bool m_shutdown = false;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_room;
};

int MillisecondsUntil(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// One connection's socket as the library's stream: buffered reads that
// count the bytes of a request's line and headers against their bound and
// their deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ServeLimits& limits, const std::atomic<socket_t>& listening)
      : m_fd(fd), m_limits(limits), m_listening(listening) {}

  // Waits for the next request's first bytes: false when the connection
  // stayed idle for the keep-alive time, closed, or the server stops.
  bool WaitForRequest() {
    if (m_pos < m_end) return true;
    const auto until = Clock::now() + std::chrono::seconds(m_limits.keepAliveSeconds);
    while (m_listening.load() != INVALID_SOCKET) {
      const int wait = std::min(50, MillisecondsUntil(until));
      const int ready = Poll(POLLIN, wait);
      if (ready > 0) return true;
      if (ready < 0 || Clock::now() >= until) return false;
    }
    return false;
  }

  // A request starts: its line and headers are counted from here.
  void StartRequest() {
    m_inHeaders = true;
    m_headerBytes = 0;
    m_lineLength = 0;
    m_headerDeadline = Clock::now() + std::chrono::seconds(m_limits.readTimeoutSeconds);
  }

  bool Broken() const { return m_broken || m_closeAfterAnswer; }

  // Before a connection with unread input is closed: the answer is sent
  // (shut down for writing), then what the client still sends is read and
  // dropped for a while, so that a client busy sending its body gets to read
  // the answer instead of a reset.
  void Linger() {
    ::shutdown(m_fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(2);
    size_t dropped = 0;
    while (dropped < (size_t{16} << 20) && Poll(POLLIN, MillisecondsUntil(until)) > 0) {
      const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }
  void CloseAfterAnswer() { m_closeAfterAnswer = true; }

  bool is_readable() const override { return m_pos < m_end || Poll(POLLIN, ReadWait()) > 0; }
  bool is_writable() const override { return Poll(POLLOUT, static_cast<int>(m_limits.readTimeoutSeconds * 1000)) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (m_broken) return -1;
    if (m_pos == m_end) {
      const ssize_t got = Fill();
      if (got <= 0) return got;
    }
    const size_t n = std::min(size, m_end - m_pos);
    if (m_inHeaders && !CountHeaderBytes(n)) return -1;
    std::memcpy(ptr, m_buffer + m_pos, n);
    m_pos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return m_fd; }

 private:
  int ReadWait() const {
    int wait = static_cast<int>(m_limits.readTimeoutSeconds * 1000);
    if (m_inHeaders) wait = std::min(wait, MillisecondsUntil(m_headerDeadline));
    return wait;
  }

  int Poll(short events, int timeoutMs) const {
    pollfd p{m_fd, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
  }

  // More bytes into the empty buffer: > 0 read, 0 the peer closed, -1 an
  // error or the time is up.
  ssize_t Fill() {
    if (Poll(POLLIN, ReadWait()) <= 0) {
      if (m_inHeaders) m_broken = true;
      return -1;
    }
    ssize_t got;
    do {
      got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 ? -1 : 0;
    m_pos = 0;
    m_end = static_cast<size_t>(got);
    return got;
  }

  // Counts the next n bytes (the library reads the headers a byte at a
  // time, so nothing of the body is counted): false beyond the bound.
  bool CountHeaderBytes(size_t n) {
    for (size_t i = 0; i < n && m_inHeaders; ++i) {
      const char c = m_buffer[m_pos + i];
      if (c == '\n') {
        // An empty line ends the headers.
        if (m_lineLength == 0 && m_headerBytes > 0) m_inHeaders = false;
        m_lineLength = 0;
      } else if (c != '\r') {
        ++m_lineLength;
      }
      if (++m_headerBytes > kMaxHeaderBytes) {
        m_broken = true;
        return false;
      }
    }
    return true;
  }

  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    auto* any = reinterpret_cast<sockaddr*>(&a);
    if ((remote ? ::getpeername(m_fd, any, &len) : ::getsockname(m_fd, any, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int m_fd;
  const ServeLimits& m_limits;
  const std::atomic<socket_t>& m_listening;
  char m_buffer[16384];
  size_t m_pos = 0;
  size_t m_end = 0;
  bool m_inHeaders = false;
  size_t m_headerBytes = 0;
  size_t m_lineLength = 0;
  Clock::time_point m_headerDeadline;
  bool m_broken = false;
  bool m_closeAfterAnswer = false;
};

thread_local ConnectionStream* t_connection = nullptr;

}  // namespace

void CloseConnectionAfterAnswer() {
  if (t_connection != nullptr) t_connection->CloseAfterAnswer();
}

void HttpServer::SetLimits(const ServeLimits& limits) {
  m_limits = limits;
  const unsigned connections = limits.maxConnections;
  new_task_queue = [connections] { return new ConnectionThreads(connections); };
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  {
    ConnectionStream stream(sock, m_limits, svr_sock_);
    t_connection = &stream;
    for (size_t left = 100000; left > 0 && svr_sock_.load() != INVALID_SOCKET && stream.WaitForRequest(); --left) {
      stream.StartRequest();
      bool closed = false;
      if (!process_request(stream, left == 1, closed, nullptr) || closed || stream.Broken()) break;
    }
    if (stream.Broken()) stream.Linger();
    t_connection = nullptr;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void HttpServer::BindUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    throw ToolError(path + ": not a usable socket path (too long)");
  std::copy(path.begin(), path.end(), address.sun_path);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw ToolError(path + ": exists and is not a socket");
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (answered) throw ToolError(path + ": a server is listening on it already");
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ToolError(path + ": cannot make a socket: " + ErrnoText(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    const int e = errno;
    ::close(fd);
    throw ToolError(path + ": cannot listen: " + ErrnoText(e));
  }
  svr_sock_ = fd;
}

}  // namespace Quorl::Tool
