/*
 * Runs the server binary as a child process and lets tests reach, stop and measure it. The
 * constructor forks, then polls the log file that receives the child's standard error until the
 * listening line appears, which also yields the port for Client. The process id is the shared
 * state: whoever collects the exit status sets it to -1, so later signals, waits and the
 * destructor leave that number alone. The free functions at the end work without a ServerProcess.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace QuorlServeTest {

ServerProcess::ServerProcess(const std::vector<std::string>& args, const std::string& logPath) : m_logPath(logPath) {
  std::vector<std::string> argv = {QUORL_BUILD_DIR "/quorl-afc", "serve"};
  argv.insert(argv.end(), args.begin(), args.end());
  m_socket = std::find(args.begin(), args.end(), "--socket") != args.end();
  if (!m_socket) {
    argv.push_back("--listen");
    argv.push_back("127.0.0.1:0");
  }
  // Everything the child needs is made before the fork: it only calls
  // async-signal-safe functions.
  std::vector<char*> raw;
  // The pointers lead into the strings of argv, so argv must stay unchanged until execv; the null
  // added next ends the list for it.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  m_pid = ::fork();
  if (m_pid == 0) {
    // Gone with the test, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(log, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  // The "listening on" line, at most 20 s (the server loads its model first).
  const std::regex listening(m_socket ? "listening on unix:" : "listening on http://127\\.0\\.0\\.1:([0-9]+)");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    // Needs a name of its own because the match results hold iterators into this string.
    const std::string log = Log();
    if (std::regex_search(log, m, listening)) {
      if (!m_socket) m_port = std::stoi(m[1]);
      m_listening = true;
      return;
    }
    int status = 0;
    // The child ended before it listened. Its id is forgotten once collected, as the kernel may
    // reuse the number; after a timeout the id stays, so the destructor still kills the child.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerProcess::~ServerProcess() {
  // An id of -1 would make kill signal all processes the user may signal.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

std::string ServerProcess::Log() const {
  std::ifstream in(m_logPath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ServerProcess::Signal(int sig) const {
  if (m_pid > 0) ::kill(m_pid, sig);
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // SIGTERM is 15, so a server ended by it gives 143.
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::unique_ptr<httplib::Client> ServerProcess::Client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(20, 0);
  c->set_write_timeout(5, 0);
  c->set_tcp_nodelay(true);
  return c;
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool ClosedWithin(int fd, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      // Data that arrives is read and dropped, since the end of the stream comes after it; a
      // caller that wants the reply must read it first.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
  }
  return false;
}

long PeakMemoryKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmHWM:  5120 kB" the text after the six-character label goes to stol, which skips the
    // blanks and stops at the unit, giving 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string UnixRequest(const std::string& socketPath, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Ends when the server closes, or after 5 s without data, and then returns what has arrived
      // so far.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace QuorlServeTest
