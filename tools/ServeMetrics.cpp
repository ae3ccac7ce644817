/*
 * Counts what the server does and writes the counts as Prometheus text. Request paths are first
 * reduced to a fixed set of labels by Endpoint; the recording methods then update maps and plain
 * counters, and Render turns these into text on demand. One mutex guards the values for writers
 * and for Render alike, so a rendering shows a single moment. The mutex is not recursive: a method
 * that holds it must not call another that takes it.
 */
#include "tools/ServeMetrics.h"

#include <cstdio>

namespace Quorl::Tool {

namespace {

const char* const kEndpoints[] = {"/classify", "/classify/batch", "/rules/classify", "/health",
                                  "/model",    "/metrics",        "/reload"};

std::string Real(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

// Three fixed decimals keep a Unix time readable to the millisecond: 1700000123.5 gives
// 1700000123.500, where Real's nine significant digits would give 1.70000012e+09.
std::string Seconds(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return buffer;
}

}  // namespace

// The match is exact, so /classify/ with a trailing slash gives "other". Render writes labels
// without escaping them, which works as long as a label, like these, holds no quote, backslash or
// line break.
std::string ServeMetrics::Endpoint(const std::string& path) {
  for (const char* e : kEndpoints) {
    if (path == e) return e;
  }
  return "other";
}

void ServeMetrics::Add(int64_t& value, int64_t delta) {
  std::lock_guard<std::mutex> lock(m_mutex);
  value += delta;
}

void ServeMetrics::Answered(const std::string& endpoint, int status, double seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_requests[{endpoint, status}];
  if (status >= 400) ++m_errors[endpoint];
  Histogram& h = m_durations[endpoint];
  // Buckets are cumulative, as a Prometheus histogram requires: an answer after 0.003 s counts in
  // the bucket of 0.005 and in each larger one. One after 12 s fits none of them and shows only in
  // h.count, which Render writes as the +Inf bucket.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++h.counts[i];
  }
  ++h.count;
  h.sum += seconds;
}

void ServeMetrics::Classified(const std::string& classifier, uint64_t documents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_documents[classifier] += documents;
}

void ServeMetrics::Reloaded(bool ok) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++(ok ? m_reloadsOk : m_reloadsFailed);
}

void ServeMetrics::ModelLoaded(uint64_t generation, double unixSeconds) {
  // Both values change under one lock, so that Render cannot pair a new generation with the old
  // load time.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_generation = generation;
  m_loadedAt = unixSeconds;
}

std::string ServeMetrics::Render() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string out;
  out +=
      "# HELP quorl_serve_requests_total Requests answered, by endpoint and status code.\n"
      "# TYPE quorl_serve_requests_total counter\n";
  for (const auto& [key, n] : m_requests) {
    out += "quorl_serve_requests_total{endpoint=\"" + key.first + "\",code=\"" + std::to_string(key.second) + "\"} " +
           std::to_string(n) + "\n";
  }
  out +=
      "# HELP quorl_serve_request_errors_total Requests answered with a status of 400 or more.\n"
      "# TYPE quorl_serve_request_errors_total counter\n";
  for (const auto& [endpoint, n] : m_errors) {
    out += "quorl_serve_request_errors_total{endpoint=\"" + endpoint + "\"} " + std::to_string(n) + "\n";
  }
  out +=
      "# HELP quorl_serve_request_duration_seconds Time from a request's headers to its answer.\n"
      "# TYPE quorl_serve_request_duration_seconds histogram\n";
  for (const auto& [endpoint, h] : m_durations) {
    const std::string label = "quorl_serve_request_duration_seconds_bucket{endpoint=\"" + endpoint + "\",le=\"";
    for (size_t i = 0; i < kBuckets.size(); ++i)
      out += label + Real(kBuckets[i]) + "\"} " + std::to_string(h.counts[i]) + "\n";
    out += label + "+Inf\"} " + std::to_string(h.count) + "\n";
    out += "quorl_serve_request_duration_seconds_sum{endpoint=\"" + endpoint + "\"} " + Real(h.sum) + "\n";
    out +=
        "quorl_serve_request_duration_seconds_count{endpoint=\"" + endpoint + "\"} " + std::to_string(h.count) + "\n";
  }
  out +=
      "# HELP quorl_serve_requests_in_flight Requests being handled.\n"
      "# TYPE quorl_serve_requests_in_flight gauge\n"
      "quorl_serve_requests_in_flight " +
      std::to_string(m_inFlight) + "\n";
  out +=
      "# HELP quorl_serve_documents_classified_total Documents classified, by classifier.\n"
      "# TYPE quorl_serve_documents_classified_total counter\n";
  // Both series are written from the start, with 0 until a first document is counted. The lookup
  // uses find because operator[] would insert and this method is const. A classifier name outside
  // this list is counted by Classified but not written here.
  for (const char* c : {"model", "rules"}) {
    const auto it = m_documents.find(c);
    out += std::string("quorl_serve_documents_classified_total{classifier=\"") + c + "\"} " +
           std::to_string(it == m_documents.end() ? 0 : it->second) + "\n";
  }
  out +=
      "# HELP quorl_serve_model_reloads_total Reloads of the model, by result.\n"
      "# TYPE quorl_serve_model_reloads_total counter\n"
      "quorl_serve_model_reloads_total{result=\"ok\"} " +
      std::to_string(m_reloadsOk) +
      "\n"
      "quorl_serve_model_reloads_total{result=\"failed\"} " +
      std::to_string(m_reloadsFailed) + "\n";
  out +=
      "# HELP quorl_serve_model_generation Loads of the model that served so far (1: the first).\n"
      "# TYPE quorl_serve_model_generation gauge\n"
      "quorl_serve_model_generation " +
      std::to_string(m_generation) + "\n";
  out +=
      "# HELP quorl_serve_model_loaded_timestamp_seconds When the serving model was loaded (Unix time).\n"
      "# TYPE quorl_serve_model_loaded_timestamp_seconds gauge\n"
      "quorl_serve_model_loaded_timestamp_seconds " +
      Seconds(m_loadedAt) + "\n";
  return out;
}

}  // namespace Quorl::Tool
