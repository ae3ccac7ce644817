/*
 * Runs the HTTP server that classifies documents with a loaded model or rules. RunServer checks
 * the options, blocks the signals, loads the files, binds and then listens until a signal stops
 * it. A request passes the pre-routing checks, then its endpoint's handler, and ends in Log, which
 * measures it with a start time kept per thread. The document endpoints run inside Handle, which
 * turns exceptions into JSON errors. A classifying request takes one generation from ServedModels
 * and a Lease to classify with, so a reload changes the model only for later requests.
 */
#include "tools/Serve.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "framework/Exceptions.h"
#include "tools/Calibration.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/ServeClassify.h"
#include "tools/ServeHttp.h"
#include "tools/ServeMetrics.h"
#include "tools/ServeModels.h"
#include "tools/ServeRequest.h"

namespace Quorl::Tool {

namespace {

const ServeLimits kDefaults;

// When the request's headers had been read, on this thread.
thread_local ServeClock::time_point t_requestStart;
// False outside a request; Log clears it, so that an answer given before the pre-routing handler
// ran is not timed from the previous request on the same thread.
thread_local bool t_requestStarted = false;

// Media types ignore case, and the prefix test lets parameters follow: "Application/JSON;
// charset=utf-8" counts.
bool IsJson(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type.rfind("application/json", 0) == 0;
}

// A path or method for the log line: bytes outside printable ASCII and the
// quote are written as \xNN, and a long one is cut.
std::string LogSafe(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 256)) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so that a literal \x41 in a path cannot be confused with
    // an escaped byte.
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return text.size() > 256 ? out + "..." : out;
}

std::string NowUtc() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[40];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(ms));
  return buffer;
}

// One line on standard error, written at once so that lines of several
// threads do not mix.
void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    // A short write goes on with the rest and an interrupted one is repeated; any other failure
    // drops what is left of the line.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// The server's own line; the paths and reasons in it come from outside, so
// that a control character in them cannot forge a line of the log.
void Say(const std::string& message) { WriteLine("quorl-afc serve: " + EscapeMessage(message)); }

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", v);
  return buffer;
}

// Settings arrive as text: "on" becomes true, "0.5" is written as the number it is, "fast" becomes
// a JSON string.
std::string SettingJson(const std::string& value) {
  if (value == "on") return "true";
  if (value == "off") return "false";
  if (!value.empty() && value.find_first_not_of("0123456789.-+e") == std::string::npos) return value;
  return JsonString(value);
}

struct Listen {
  std::string host = "127.0.0.1";
  int port = 8080;
};

Listen ParseListen(const std::string& text) {
  Listen l;
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives ::1 and 8080.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    throw UsageError("quorl-afc serve: --listen takes HOST:PORT, e.g. 127.0.0.1:8080, not '" + text + "'");
  }
  l.host = text.substr(0, colon);
  if (l.host.size() > 2 && l.host.front() == '[' && l.host.back() == ']') l.host = l.host.substr(1, l.host.size() - 2);
  const std::string port = text.substr(colon + 1);
  // The length is tested before std::stoi, which so sees at most 99999 and cannot overflow. Port 0
  // passes; RunServer then lets the system choose one.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 || std::stoi(port) > 65535) {
    throw UsageError("quorl-afc serve: --listen: the port is a number from 0 to 65535, not '" + port + "'");
  }
  l.port = std::stoi(port);
  return l;
}

// The fallback is returned without a range check; the maximum is handed to Unsigned and the
// minimum is tested here.
unsigned Bounded(const ParsedArgs& a, const std::string& name, unsigned fallback, uint64_t min, uint64_t max) {
  if (!a.Has(name)) return fallback;
  const uint64_t v = a.Unsigned(name, max);
  if (v < min) throw UsageError("quorl-afc serve: --" + name + " must be at least " + std::to_string(min));
  return static_cast<unsigned>(v);
}

// The endpoints and what they share: the models, the limits and the metrics. The handlers that
// Install sets up capture this object and run on the server's threads, so it must outlive the
// serving; the models, held by reference, must outlive this object's use of them.
class Service {
 public:
  Service(ServedModels& models, const ServeLimits& limits, bool quiet, unsigned threads)
      : m_models(models), m_limits(limits), m_quiet(quiet), m_threads(threads) {
    // The first generation was loaded before this object existed, so it is reported here rather
    // than in Reload.
    const auto g = m_models.Current();
    m_metrics.ModelLoaded(g->number, g->loadedAtUnix);
  }

  void Install(HttpServer& svr) {
    svr.SetLimits(m_limits);
    svr.set_payload_max_length(m_limits.maxRequestBytes);
    svr.set_read_timeout(m_limits.readTimeoutSeconds, 0);
    svr.set_write_timeout(m_limits.readTimeoutSeconds, 0);
    svr.set_tcp_nodelay(true);

    // Runs once the headers are read and before the body is. Handled ends the request with the
    // answer set here, Unhandled passes it on to the endpoints.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      t_requestStart = ServeClock::now();
      t_requestStarted = true;
      // Bytes of an unread body would be taken for the next request on a kept-alive connection,
      // hence the close.
      const auto refuse = [&res](int status, const std::string& reason) {
        res.status = status;
        res.set_content(ErrorJson(reason), "application/json");
        // Its body is not read.
        CloseConnectionAfterAnswer();
        return httplib::Server::HandlerResponse::Handled;
      };
      // The library would read (and drop) a body of any length it is told.
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty() && length.find_first_not_of("0123456789") != std::string::npos) {
        return refuse(400, "Content-Length is not a number");
      }
      // At most 18 digits always fit 64 bits, so the length test keeps std::stoull from throwing.
      if (!length.empty() && (length.size() > 18 || std::stoull(length) > m_limits.maxRequestBytes)) {
        return refuse(413, "request body larger than " + std::to_string(m_limits.maxRequestBytes) + " bytes");
      }
      // A POST without a length and not chunked has no body; the library
      // would wait for one until the read timeout.
      if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        // The handler gets the request as const, but the library reads this header afterwards; a
        // length of 0 ends the body at once.
        const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
      }
      // A compressed body would be inflated before any bound applies.
      const std::string encoding = req.get_header_value("Content-Encoding");
      if (!encoding.empty() && encoding != "identity") {
        return refuse(415,
                      "compressed request bodies (Content-Encoding: " + encoding.substr(0, 40) + ") are not accepted");
      }
      // Form bodies would be parsed into parameters (and refused above 8 KB)
      // before any handler sees them: a document is sent as JSON or as its
      // own bytes.
      const std::string type = req.get_header_value("Content-Type");
      const bool document = req.path == "/classify" || req.path == "/classify/batch" || req.path == "/rules/classify";
      if (document &&
          (type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("multipart/form-data", 0) == 0)) {
        return refuse(415,
                      "send a document as application/json or as its bytes (e.g. text/plain or "
                      "application/octet-stream), not as " +
                          type.substr(0, type.find(';')));
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // An answer that already carries a reason, such as one from refuse or Handle, keeps it; only
      // bare statuses get a text here.
      if (!res.body.empty()) return;
      std::string reason;
      switch (res.status) {
        case 400:
          reason = "bad request";
          break;
        case 404:
          reason = "no such endpoint";
          break;
        case 413:
          reason = "request too large";
          break;
        case 414:
          reason = "request line too long";
          break;
        case 415:
          reason = "unsupported content type";
          break;
        default:
          reason = "HTTP status " + std::to_string(res.status);
      }
      res.set_content(ErrorJson(reason), "application/json");
    });
    // Handle answers for the exceptions of the endpoints it wraps; this is for those thrown
    // elsewhere, and it keeps their text out of the answer.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content(ErrorJson("internal error"), "application/json");
    });
    svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });

    // The document endpoints read their bodies themselves, bounded however
    // they come (the library bounds a body with a length, not a chunked one).
    using Reader = httplib::ContentReader;
    // ReadBody is called within Handle, so that its 413 and 400 become JSON answers too.
    svr.Post("/classify", [this](const httplib::Request& q, httplib::Response& r, const Reader& read) {
      Handle(r, [&] { Classify(q, ReadBody(read, r), r, false); });
    });
    svr.Post("/rules/classify", [this](const httplib::Request& q, httplib::Response& r, const Reader& read) {
      Handle(r, [&] { Classify(q, ReadBody(read, r), r, true); });
    });
    svr.Post("/classify/batch", [this](const httplib::Request& q, httplib::Response& r, const Reader& read) {
      Handle(r, [&] { Batch(q, ReadBody(read, r), r); });
    });
    svr.Post("/reload", [this](const httplib::Request&, httplib::Response& r) {
      Handle(r, [&] {
        std::string error;
        const auto g = Reload(error);
        if (!g) throw HttpError(500, error);
        r.set_content(ModelJson(*g), "application/json");
      });
    });
    svr.Get("/health", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content("{\"status\":\"ok\",\"generation\":" + std::to_string(m_models.Current()->number) + "}",
                    "application/json");
    });
    svr.Get("/model", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(ModelJson(*m_models.Current()), "application/json");
    });
    svr.Get("/metrics", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(m_metrics.Render(), "text/plain; version=0.0.4");
    });
    // The other method on a known path.
    const auto wrongMethod = [](const char* allowed) {
      return [allowed](const httplib::Request&, httplib::Response& r) {
        r.status = 405;
        r.set_header("Allow", allowed);
        r.set_content(ErrorJson(std::string("method not allowed; use ") + allowed), "application/json");
      };
    };
    for (const char* p : {"/classify", "/rules/classify", "/classify/batch", "/reload"})
      svr.Get(p, wrongMethod("POST"));
    for (const char* p : {"/health", "/model", "/metrics"}) svr.Post(p, wrongMethod("GET"));
  }

  // Loads the files again; null (and the reason) when the old model stays.
  std::shared_ptr<Generation> Reload(std::string& error) {
    // Both POST /reload and the signal thread of RunServer come here, so a SIGHUP is logged and
    // counted like a request to reload.
    try {
      auto g = m_models.Reload();
      m_metrics.Reloaded(true);
      m_metrics.ModelLoaded(g->number, g->loadedAtUnix);
      Say("reloaded " + g->model.path + " (generation " + std::to_string(g->number) + ", checksum " +
          Hex(g->model.checksum) + ")");
      return g;
    } catch (const std::exception& e) {
      m_metrics.Reloaded(false);
      error = "reload failed; the previous model still serves: " + DescribeException(e);
      Say(error);
      return nullptr;
    }
  }

 private:
  // Counted from the end of the headers, so the time spent receiving the body is part of the
  // limit: with 1000 ms and a body that takes 300, 700 remain for waiting and classifying.
  ServeClock::time_point Deadline() const {
    const ServeClock::time_point start = t_requestStarted ? t_requestStart : ServeClock::now();
    return start + std::chrono::milliseconds(m_limits.timeLimitMs);
  }

  // Runs an endpoint's work and gives each kind of failure its status. The handler for
  // std::exception stands last because it would take narrower ones such as std::bad_alloc as well.
  // Started and Finished bracket the work whether it returns or throws.
  void Handle(httplib::Response& res, const std::function<void()>& body) {
    m_metrics.Started();
    try {
      body();
    } catch (const HttpError& e) {
      res.status = e.Status();
      res.set_content(ErrorJson(e.what()), "application/json");
    } catch (const UserCanceledException&) {
      res.status = 503;
      res.set_content(ErrorJson("time limit of " + std::to_string(m_limits.timeLimitMs) + " ms exceeded"),
                      "application/json");
    } catch (const std::bad_alloc&) {
      res.status = 503;
      res.set_content(ErrorJson("out of memory"), "application/json");
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content(ErrorJson(DescribeException(e)), "application/json");
    }
    m_metrics.Finished();
  }

  // Checks the options against what answers the request, and gives the
  // values to report: the confidences, or the calibrated probabilities.
  static std::function<std::vector<float>(const std::vector<float>&)> Values(const ClassifyOptions& options,
                                                                             const Generation& g, bool rules) {
    // Rules without named classes give 0 here, and k is then not bounded.
    const size_t classes = rules ? g.ruleNames.size() : g.model.names.size();
    if (options.k != 0 && classes != 0 && options.k > classes) {
      throw HttpError(400, "k: must be from 1 to " + std::to_string(classes) + ", the " +
                               (rules ? "rules' named" : "model's") + " classes");
    }
    if (!options.probabilities) return [](const std::vector<float>& c) { return c; };
    if (rules) throw HttpError(400, "probabilities: rules have no calibration");
    if (g.model.calibration.Empty()) {
      throw HttpError(400,
                      "probabilities: the model has no calibration (train it with --autotune, --validation or "
                      "--calibrate)");
    }
    // The returned function keeps only a pointer into g, so the caller must hold that generation
    // for as long as it uses the function.
    const Calibration* calibration = &g.model.calibration;
    return [calibration](const std::vector<float>& c) { return calibration->Probabilities(c); };
  }

  // The body, at most the maximum request size; HttpError 413 beyond it.
  std::string ReadBody(const httplib::ContentReader& reader, httplib::Response& res) const {
    std::string body;
    bool tooLarge = false;
    const bool ok = reader([&](const char* data, size_t n) {
      // The body never grows past the maximum, so the subtraction cannot wrap, as a sum might.
      // With a maximum of 100 and 90 bytes held, a piece of 10 is taken and one of 11 refused.
      if (n > m_limits.maxRequestBytes - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    // The rest of the body is not read: the connection cannot go on.
    if (!ok || tooLarge) CloseConnectionAfterAnswer();
    // The library sets 413 itself when a body breaks its own limit; both ways give the same
    // message.
    if (tooLarge || res.status == 413) {
      throw HttpError(413, "request body larger than " + std::to_string(m_limits.maxRequestBytes) + " bytes");
    }
    if (!ok) throw HttpError(400, "the request body could not be read");
    return body;
  }

  void Classify(const httplib::Request& req, const std::string& body, httplib::Response& res, bool rules) {
    const auto deadline = Deadline();
    // From here on the request works with this generation, even when a reload replaces the current
    // one meanwhile.
    std::shared_ptr<Generation> g = m_models.Current();
    if (rules && !g->rules) throw HttpError(404, "no rules loaded (start the server with -r RULES)");
    ClassifyOptions options;
    RequestDocument document;
    if (IsJson(req)) {
      // Query options beside a JSON body are refused rather than ignored, so the client learns
      // that they had no effect.
      if (!req.params.empty()) throw HttpError(400, "with a JSON body the options go into the body, not the query");
      document = SingleFromJson(ParseJsonBody(body), options);
    } else {
      options = OptionsFromQuery(req.params);
      document.bytes = body;
    }
    // Comes before the Lease for two reasons: bad options are answered with 400 without taking
    // one, and g is empty once it has been moved.
    const auto values = Values(options, *g, rules);
    Lease lease(std::move(g), rules, deadline);
    const ClassifiedDocument out = ClassifyBytes(lease.Get(), document.bytes, options.explain);
    // Reached only when the classification succeeded, so failed requests are not counted here.
    m_metrics.Classified(rules ? "rules" : "model", 1);
    const Generation& of = lease.Of();
    res.set_content(ResultJson(rules ? of.ruleNames : of.model.names, values(out.confidences), options, out.features,
                               document.idJson),
                    "application/json");
  }

  // Classifies all documents under one lease and one deadline. An exception at any document
  // discards the results so far: the client gets the complete list, in the order of `documents`,
  // or an error.
  void Batch(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    const auto deadline = Deadline();
    if (!IsJson(req)) throw HttpError(415, "a batch is a JSON body (Content-Type: application/json)");
    if (!req.params.empty()) throw HttpError(400, "with a JSON body the options go into the body, not the query");
    ClassifyOptions options;
    const std::vector<RequestDocument> documents = BatchFromJson(ParseJsonBody(body), m_limits.maxBatch, options);
    std::shared_ptr<Generation> g = m_models.Current();
    const auto values = Values(options, *g, false);
    Lease lease(std::move(g), false, deadline);
    std::string out = "{\"results\":[";
    for (size_t i = 0; i < documents.size(); ++i) {
      const ClassifiedDocument r = ClassifyBytes(lease.Get(), documents[i].bytes, options.explain);
      if (i > 0) out += ",";
      out += ResultJson(lease.Of().model.names, values(r.confidences), options, r.features, documents[i].idJson);
    }
    // Counted in one step after the last document, so a batch that fails adds nothing.
    m_metrics.Classified("model", documents.size());
    res.set_content(out + "]}", "application/json");
  }

  // Describes the generation it is given, not whatever is current, so the answer to a reload
  // matches what that reload loaded.
  std::string ModelJson(const Generation& g) const {
    std::string out = "{\"generation\":" + std::to_string(g.number) +
                      ",\"classifier\":\"AFTextClassifier\",\"path\":" + JsonString(g.model.path) + ",\"checksum\":\"" +
                      Hex(g.model.checksum) + "\",\"loaded_at\":\"" + g.loadedAt +
                      "\",\"load_seconds\":" + FormatConfidence(g.loadSeconds) + ",\"classes\":[";
    for (size_t i = 0; i < g.model.names.size(); ++i) out += (i > 0 ? "," : "") + JsonString(g.model.names[i]);
    out += "],\"settings\":{";
    for (size_t i = 0; i < g.settings.size(); ++i) {
      out += (i > 0 ? "," : "") + JsonString(g.settings[i].first) + ":" + SettingJson(g.settings[i].second);
    }
    out += "},\"rules\":";
    std::string names = "[";
    for (size_t i = 0; i < g.ruleNames.size(); ++i) names += (i > 0 ? "," : "") + JsonString(g.ruleNames[i]);
    out += g.rules ? "{\"path\":" + JsonString(g.rulesPath) + ",\"checksum\":\"" + Hex(g.rulesChecksum) +
                         "\",\"classes\":" + names + "]}"
                   : "null";
    out += std::string(",\"calibrated\":") + (g.model.calibration.Empty() ? "false" : "true");
    out += ",\"threads\":" + std::to_string(m_threads) +
           ",\"limits\":{\"max_request_bytes\":" + std::to_string(m_limits.maxRequestBytes) +
           ",\"max_batch\":" + std::to_string(m_limits.maxBatch) +
           ",\"time_limit_ms\":" + std::to_string(m_limits.timeLimitMs) +
           ",\"max_connections\":" + std::to_string(m_limits.maxConnections) + "}}";
    return out;
  }

  // Called by the library for an answered request. The metrics are updated first, so --quiet
  // silences the line but not the counts.
  void Log(const httplib::Request& req, const httplib::Response& res) {
    double seconds = 0;
    if (t_requestStarted) {
      seconds = std::chrono::duration<double>(ServeClock::now() - t_requestStart).count();
      t_requestStarted = false;
    }
    m_metrics.Answered(ServeMetrics::Endpoint(req.path), res.status, seconds);
    if (m_quiet) return;
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d %zu %.3fms", res.status, res.body.size(), seconds * 1000);
    const std::string peer = req.remote_addr.empty() ? "-" : req.remote_addr + ":" + std::to_string(req.remote_port);
    WriteLine(NowUtc() + " " + peer + " \"" + LogSafe(req.method) + " " + LogSafe(req.path) + "\"" + tail);
  }

  ServedModels& m_models;
  ServeLimits m_limits;
  bool m_quiet;
  unsigned m_threads;
  ServeMetrics m_metrics;
};

}  // namespace

// Faults found before the server listens are thrown; from then on the outcome is an exit code. The
// models, the service and the server are declared in that order, so they are destroyed in reverse
// and the handlers do not outlive what they refer to.
int RunServer(const ParsedArgs& a) {
  if (!a.Positionals().empty()) throw UsageError("quorl-afc serve: unexpected argument " + a.Positionals()[0]);
  const std::string modelPath = RequiredOption(a, "model", "serve");
  if (a.Has("listen") && a.Has("socket")) throw UsageError("quorl-afc serve: --listen and --socket exclude each other");
  const Listen listen = ParseListen(a.Get("listen", "127.0.0.1:8080"));
  const std::string socketPath = a.Get("socket");
  if (a.Has("socket") && socketPath.empty()) throw UsageError("quorl-afc serve: --socket needs a path");
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = Bounded(a, "threads", cores, 1, 1024);
  ServeLimits limits;
  limits.maxConnections = Bounded(a, "max-connections", kDefaults.maxConnections, 1, 4096);
  limits.maxRequestBytes =
      Bounded(a, "max-request-bytes", static_cast<unsigned>(kDefaults.maxRequestBytes), 1, 1u << 30);
  limits.maxBatch = Bounded(a, "max-batch", static_cast<unsigned>(kDefaults.maxBatch), 1, 1000000);
  limits.timeLimitMs = Bounded(a, "time-limit", kDefaults.timeLimitMs, 1, 3600000);
  limits.keepAliveSeconds = Bounded(a, "keep-alive", kDefaults.keepAliveSeconds, 1, 3600);
  limits.readTimeoutSeconds = Bounded(a, "read-timeout", kDefaults.readTimeoutSeconds, 1, 3600);

  // The signals go to one thread that waits for them; every other thread
  // (the library's, the server's) starts with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A thread inherits the mask of the one that starts it, so this must come before ServedModels
  // and the server, which may start threads; SIGTERM reaching an unblocked thread would end the
  // process by default.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-answer is the server's business, not a
  // reason to end.
  ::signal(SIGPIPE, SIG_IGN);

  if (a.Has("names") && !a.Has("rules")) throw UsageError("quorl-afc serve: --names needs --rules");
  ServedModels models(modelPath, a.Get("rules"), a, threads);
  Service service(models, limits, a.Flag("quiet"), threads);
  HttpServer svr;
  service.Install(svr);

  std::string where;
  if (!socketPath.empty()) {
    svr.BindUnix(socketPath);
    where = "unix:" + socketPath;
  } else {
    int port = listen.port;
    // Port 0 asks the system for a free port; the one it gives is what the listening line names.
    if (port == 0) {
      port = svr.bind_to_any_port(listen.host);
      if (port <= 0) throw ToolError(listen.host + ": cannot listen on any port");
    } else if (!svr.bind_to_port(listen.host, port)) {
      throw ToolError(listen.host + ":" + std::to_string(port) + ": cannot listen (in use, or not an address here)");
    }
    where = "http://" + (listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host) + ":" +
            std::to_string(port);
  }
  const auto g = models.Current();
  Say("listening on " + where + " (" + g->model.path + ", " + std::to_string(g->model.names.size()) + " classes, " +
      std::to_string(threads) + " classifier threads, " + std::to_string(limits.maxConnections) + " connections)");

  // Set once listening has ended. It tells the signal thread that the next SIGTERM is only a
  // wake-up, and keeps it from waiting for a server that never came to run.
  std::atomic<bool> listenEnded{false};
  std::thread signalThread([&] {
    bool stopping = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      // The reload runs on this thread, so a stop signal that comes meanwhile stays pending until
      // it is done.
      if (sig == SIGHUP && !stopping) {
        std::string error;
        service.Reload(error);
        continue;
      }
      if (sig == SIGHUP) continue;
      if (listenEnded.load()) return;
      if (stopping) {
        Say("second stop signal; ending at once");
        // Ends without destructors or exit handlers, which could wait for the requests still in
        // flight.
        std::_Exit(kExitInterrupted);
      }
      stopping = true;
      Say("stopping: no new connections; finishing the requests in flight");
      // stop() acts only once the server runs.
      while (!svr.is_running() && !listenEnded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The loop goes on after this: it waits for a second stop signal or for the wake-up from the
      // main thread.
      if (!listenEnded.load()) svr.stop();
    }
  });
  const bool ok = svr.listen_after_bind();
  // Must precede the pthread_kill: the woken thread reads it to decide between returning and
  // stopping the server. SIGTERM is blocked there, so it stays pending if the thread is not yet in
  // sigwait, and the join does not wait in vain.
  listenEnded.store(true);
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  // Closing a Unix socket leaves its file behind, so it is removed here.
  if (!socketPath.empty()) ::unlink(socketPath.c_str());
  if (!ok) {
    ReportError("serve", "the server stopped listening: " + ErrnoText(errno));
    return kExitFailure;
  }
  Say("stopped");
  return kExitOk;
}

}  // namespace Quorl::Tool
