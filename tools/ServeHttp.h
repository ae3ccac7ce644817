// The connections of `quorl-afc serve`: cpp-httplib's server with the
// connection handling of its own, so that every limit holds whatever a
// client sends.
//
// - A fixed set of threads serves the connections, one each at a time
//   (--max-connections); while all are busy the listener accepts no more,
//   and further connections wait in the system's accept queue.
// - A request's line and headers together may take at most kMaxHeaderBytes
//   and must arrive within the read timeout (the library alone bounds neither
//   their number nor the time between bytes); a connection that breaks this
//   gets 400 and is closed.
// - Between requests a kept-alive connection waits at most the keep-alive
//   time, and not at all once the server stops, so that a stop waits only
//   for the requests in flight.
// - The server also listens on a Unix socket.
#pragma once

#include <httplib.h>

#include <string>

#include "tools/Serve.h"

namespace Quorl::Tool {

inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

class HttpServer : public httplib::Server {
 public:
  // Before listening.
  void SetLimits(const ServeLimits& limits);

  // Binds and listens on the socket path; a stale socket file (no server
  // answers on it) is replaced. Throws ToolError.
  void BindUnix(const std::string& path);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServeLimits m_limits;
};

// From a handler: the connection of the request being answered is closed
// after the answer (its body was not read to the end).
void CloseConnectionAfterAnswer();

}  // namespace Quorl::Tool
