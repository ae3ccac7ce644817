// The real `quorl-afc serve` as a child process on a free loopback port, for
// the server tests, and the clients that talk to it.
//
// Start waits (at most 20 s) for the "listening on" line on standard error
// and takes the port from it (the server is started with --listen
// 127.0.0.1:0, so it picks a free port itself). The destructor kills a
// server that is still running, and the server is killed when the test
// process ends, so a failing test leaves none behind.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace QuorlServeTest {

class ServerProcess {
 public:
  // Starts build/quorl-afc serve with the arguments (--listen 127.0.0.1:0 is
  // added unless they name --socket), standard error into `logPath`.
  ServerProcess(const std::vector<std::string>& args, const std::string& logPath);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return m_listening; }
  int Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }
  // What the server wrote on standard error so far.
  std::string Log() const;

  void Signal(int sig) const;
  // The exit status once the process ended within the time; -1 when it did
  // not (it is then killed), 128 + n when a signal n ended it.
  int Wait(std::chrono::milliseconds timeout);

  // A client of this server with short timeouts.
  std::unique_ptr<httplib::Client> Client() const;

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  bool m_socket = false;
  bool m_listening = false;
  std::string m_logPath;
};

// A connected TCP socket to 127.0.0.1:port (-1 when it cannot connect),
// with 5 s read and write timeouts.
int ConnectLoopback(int port);
// True when the peer closed the connection (or reset it) within the time.
bool ClosedWithin(int fd, std::chrono::milliseconds timeout);
// The server's resident memory at its peak, in kB (VmHWM), -1 when unknown.
long PeakMemoryKb(pid_t pid);

// Sends one raw HTTP request (all of `request`) over a Unix socket and
// returns everything the server wrote back until it closed the connection.
std::string UnixRequest(const std::string& socketPath, const std::string& request);

}  // namespace QuorlServeTest
