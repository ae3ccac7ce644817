// The counters of `quorl-afc serve`, written as GET /metrics in the
// Prometheus text format (version 0.0.4):
//
//   quorl_serve_requests_total{endpoint,code}       requests answered
//   quorl_serve_request_errors_total{endpoint}      answers with a status of 400 or more
//   quorl_serve_request_duration_seconds{endpoint}  histogram, from the request's
//                                                   headers to its answer
//   quorl_serve_requests_in_flight                  requests being handled
//   quorl_serve_documents_classified_total{classifier}
//   quorl_serve_model_reloads_total{result}         "ok" or "failed"
//   quorl_serve_model_generation                    loads of the model so far
//   quorl_serve_model_loaded_timestamp_seconds      when the serving model was loaded
//
// Endpoints are the server's own paths; any other path counts as "other",
// so that callers cannot grow the set of series. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Quorl::Tool {

class ServeMetrics {
 public:
  // The endpoint label of a request path.
  static std::string Endpoint(const std::string& path);

  void Answered(const std::string& endpoint, int status, double seconds);
  void Started() { Add(m_inFlight, 1); }
  void Finished() { Add(m_inFlight, -1); }
  void Classified(const std::string& classifier, uint64_t documents);
  void Reloaded(bool ok);
  void ModelLoaded(uint64_t generation, double unixSeconds);

  std::string Render() const;

 private:
  static constexpr std::array<double, 16> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> counts{};
    uint64_t count = 0;
    double sum = 0;
  };
  void Add(int64_t& value, int64_t delta);

  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, int>, uint64_t> m_requests;
  std::map<std::string, uint64_t> m_errors;
  std::map<std::string, Histogram> m_durations;
  std::map<std::string, uint64_t> m_documents;
  uint64_t m_reloadsOk = 0;
  uint64_t m_reloadsFailed = 0;
  uint64_t m_generation = 0;
  double m_loadedAt = 0;
  int64_t m_inFlight = 0;
};

}  // namespace Quorl::Tool
