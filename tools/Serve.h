// `quorl-afc serve`: an HTTP/JSON daemon that keeps a model loaded and
// classifies the documents that requests carry.
//
//   POST /classify          one document: a JSON body {"text": ..., options}
//                           or the raw bytes of the document (any other
//                           content type; options as query parameters)
//   POST /classify/batch    a JSON array of documents, or {"documents": [...],
//                           options}: one answer per document, in order
//   POST /rules/classify    one document, with the rules (-r)
//   GET  /health            {"status":"ok"}
//   GET  /model             classes, settings, checksum and load time
//   GET  /metrics           Prometheus text format (tools/ServeMetrics.h)
//   POST /reload            loads the model (and rules) files again
//
// SIGHUP reloads as POST /reload does; SIGTERM and SIGINT stop accepting
// connections, let the requests in flight finish and end with status 0.
// Threads: the connections are served by --max-connections threads, the
// classifying by --threads classifiers (each used by one request at a
// time). doc/serve.md describes the endpoints, the options and the limits.
#pragma once

#include <cstddef>
#include <string>

#include "tools/Args.h"

namespace Quorl::Tool {

struct ServeLimits {
  size_t maxRequestBytes = 4u << 20;  // larger bodies get 413
  size_t maxBatch = 1000;             // documents per batch request
  unsigned timeLimitMs = 10000;       // per request, from its headers
  unsigned maxConnections = 64;       // served at once
  unsigned keepAliveSeconds = 5;      // an idle connection is closed after it
  unsigned readTimeoutSeconds = 5;    // for a request's headers, and for any pause of a client
};

// The usage of the command (its options and their defaults).
CommandSpec ServeSpec();

// Serves until a stop signal (quorl-afc-serve runs it).
int RunServer(const ParsedArgs& args);

}  // namespace Quorl::Tool
