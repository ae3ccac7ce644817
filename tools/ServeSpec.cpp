// The usage of `quorl-afc serve`: quorl-afc shows it (its help and man
// page) without the server, which is quorl-afc-serve.
#include <string>

#include "tools/Serve.h"

namespace Quorl::Tool {

namespace {

// A default-constructed ServeLimits, read only for its numbers. The help thus prints the limits
// that the type itself starts with, and a limit changed there shows up here with no edit to the
// texts.
const ServeLimits kDefaults;

}  // namespace

CommandSpec ServeSpec() {
  // The default column is text, so the numeric limits pass through here. The parameter is size_t,
  // which gives limits of different integer types one conversion.
  const auto n = [](size_t v) { return std::to_string(v); };
  return {
      "serve",
      "-m <model> [-r <rules>] [--listen HOST:PORT | --socket PATH] [--threads N] [limits]",
      "Serves classification over HTTP/JSON: keeps the model loaded and answers\n"
      "POST /classify, /classify/batch, /rules/classify, /reload and GET /health,\n"
      "/model, /metrics.",
      {{"model", 'm', true, "FILE", "the model file (or a bare classifier stream)", ""},
       {"rules", 'r', true, "FILE", "rules for POST /rules/classify: an XML file or stored rules", "none"},
       {"names", 0, true, "FILE", "names of the rule classes, a line \"<id> <name>\" each",
        "<rules>.names when it exists"},
       {"listen", 0, true, "HOST:PORT", "the address to listen on (port 0: any free port)", "127.0.0.1:8080"},
       {"socket", 0, true, "PATH", "listen on this Unix socket instead", ""},
       {"threads", 't', true, "N", "classifiers, one per request at a time", "all cores"},
       {"max-connections", 0, true, "N", "connections served at once; more wait to be accepted",
        n(kDefaults.maxConnections)},
       {"max-request-bytes", 0, true, "N", "largest request body; larger gets 413", n(kDefaults.maxRequestBytes)},
       {"max-batch", 0, true, "N", "most documents in one batch; more gets 413", n(kDefaults.maxBatch)},
       {"time-limit", 0, true, "MS", "time a request may take from its headers; then 503", n(kDefaults.timeLimitMs)},
       {"keep-alive", 0, true, "SECONDS", "an idle kept-alive connection is closed after it",
        n(kDefaults.keepAliveSeconds)},
       {"read-timeout", 0, true, "SECONDS", "time for a request's headers, and for any pause of a client",
        n(kDefaults.readTimeoutSeconds)},
       {"quiet", 'q', false, "", "no access log line per request", ""}},
      "SIGHUP reloads the model (and rules) as POST /reload does; a missing or damaged\n"
      "file leaves the old model serving. SIGTERM or SIGINT stops accepting, lets the\n"
      "requests in flight finish, and exits with 0. The server listens on loopback\n"
      "unless told otherwise; it has no authentication of its own. One access log line\n"
      "per request goes to standard error. See doc/serve.md."};
}

}  // namespace Quorl::Tool
