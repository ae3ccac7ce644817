// The requests and answers of `quorl-afc serve`, apart from HTTP: reading a
// JSON body safely, the classify options, the documents of a batch, and the
// JSON answers.
//
// A JSON body is refused (HttpError 400, a one-line reason) when it nests
// deeper than kMaxJsonDepth, is not JSON, or holds a string that is not
// UTF-8; the size of a body is bounded before it gets here (the server's
// maximum request size). Options and documents are checked for their types
// and ranges; unknown fields are refused, so that a misspelt option is not
// ignored in silence.
//
// The answer of one document is what `classify --format json` prints for
// it (FormatResult), without the path: "class" (null when there is no
// decision), "confidence", "top" with k, and every class in "confidences",
// with the same six decimals; then "features" with explain. Pure functions,
// thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

inline constexpr size_t kMaxJsonDepth = 32;

// A request the server answers with `status` and {"error": reason}.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& reason) : std::runtime_error(reason), m_status(status) {}
  int Status() const { return m_status; }

 private:
  int m_status;
};

// The options of classify, as the classify command has them (-k,
// --threshold, --probabilities), and explain.
struct ClassifyOptions {
  uint32_t k = 0;          // "top": the k best classes; 0: no "top"
  double threshold = 0.0;  // classes below it are dropped
  bool probabilities = false;
  bool explain = false;
};

struct RequestDocument {
  std::string bytes;   // the document as a file would hold it
  std::string idJson;  // the caller's "id", as JSON; empty when none
};

// Parses a JSON body; throws HttpError 400.
nlohmann::json ParseJsonBody(std::string_view body);

// The options among the fields of a JSON object (other fields are left to
// the caller, who names them in `otherFields`); throws HttpError 400.
ClassifyOptions OptionsFromJson(const nlohmann::json& object, const std::vector<std::string>& otherFields);
// The options given as query parameters; throws HttpError 400.
ClassifyOptions OptionsFromQuery(const std::multimap<std::string, std::string>& params);

// POST /classify with a JSON body: {"text": "...", options...}.
RequestDocument SingleFromJson(const nlohmann::json& body, ClassifyOptions& options);
// POST /classify/batch: [documents...] or {"documents": [...], options...};
// a document is a string or {"text": "...", "id": ...}. Throws HttpError
// 400, or 413 when there are more than maxBatch documents.
std::vector<RequestDocument> BatchFromJson(const nlohmann::json& body, size_t maxBatch, ClassifyOptions& options);

// A feature the classifier matched, for "explain": the characters of the
// document's text it covers (start and length in characters of the text as
// the classifier read it: UTF-16 units of a UTF-8 document, bytes of any
// other).
struct MatchedFeature {
  uint32_t classId;
  float weight;
  int32_t start;
  int32_t length;
  std::string text;  // UTF-8
};

// One document's answer (a JSON object, no line break). confidences[id] for
// ids 1 .. size - 1 (probabilities, when the caller asked for them);
// `features` is written when options.explain is set.
std::string ResultJson(const std::vector<std::string>& classNames, const std::vector<float>& confidences,
                       const ClassifyOptions& options, const std::vector<MatchedFeature>& features,
                       const std::string& idJson);

// {"error":"<reason>"} with the reason made one line.
std::string ErrorJson(const std::string& reason);

}  // namespace Quorl::Tool
