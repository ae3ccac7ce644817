// The server's readers of what a request carries (tools/ServeRequest.h): a
// JSON body read by ParseJsonBody and then SingleFromJson or BatchFromJson,
// or query parameters ("k=v&k=v") read by OptionsFromQuery; and the answer
// written for what they accepted, which must be JSON, as must every error
// answer. The first byte chooses the reader. Refused input ends in
// HttpError.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tools/ServeRequest.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "serve request: %s: %.200s\n", what, text.c_str());
  std::abort();
}

std::multimap<std::string, std::string> Query(const std::string& text) {
  std::multimap<std::string, std::string> params;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('&', at), text.size());
    const std::string pair = text.substr(at, end - at);
    const size_t equals = pair.find('=');
    params.emplace(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
    at = end + 1;
  }
  return params;
}

}  // namespace

QUORL_FUZZ_TARGET(serve_request) {
  using namespace Quorl::Tool;
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const size_t reader = input.Choice(3);
  const std::string body = input.Rest();
  try {
    ClassifyOptions options;
    std::vector<RequestDocument> documents;
    if (reader == 2) {
      options = OptionsFromQuery(Query(body));
      documents.push_back({body, ""});
    } else {
      const nlohmann::json json = ParseJsonBody(body);
      if (reader == 0)
        documents.push_back(SingleFromJson(json, options));
      else
        documents = BatchFromJson(json, 1000, options);
    }
    const std::vector<std::string> names = {"de", "en \"quoted\"\t", "\xd1\x80\xd1\x83"};
    const std::vector<float> confidences = {0.0f, 0.25f, 0.999f, 1e-15f};
    const std::vector<MatchedFeature> features = {{2, 0.5f, 0, 3, "abc"}, {1, 2.0f, 4, 1, "\xc3\xa4"}};
    for (const RequestDocument& d : documents) {
      const std::string answer = ResultJson(names, confidences, options, features, d.idJson);
      if (!nlohmann::json::accept(answer)) Fail("an answer that is not JSON", answer);
    }
  } catch (const HttpError& e) {
    const std::string answer = ErrorJson(e.what());
    if (!nlohmann::json::accept(answer)) Fail("an error answer that is not JSON", answer);
  }
  return 0;
}
