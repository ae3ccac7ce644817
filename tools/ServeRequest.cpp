/*
 * Turns request bodies and query parameters into checked options and documents, and results into
 * JSON answers. A body goes through ParseJsonBody first; the parsed value then goes to
 * SingleFromJson or BatchFromJson, which read the options and pass each document to DocumentFrom.
 * Query parameters take their own way through OptionsFromQuery but meet the same range checks, K
 * and Threshold. A refusal is thrown as HttpError from wherever it is found, and ErrorJson can
 * write its reason as an answer. The functions share no state.
 */
#include "tools/ServeRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "tools/Output.h"

namespace Quorl::Tool {

using nlohmann::json;

namespace {

// Reasons go into one line of JSON and one line of the log: control
// characters become spaces and a long reason (a parser's message quotes the
// input) is cut.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

// The deepest nesting of arrays and objects, found without building
// anything; the parser itself is then never asked to go deeper.
void CheckDepth(std::string_view body) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      // A backslash hides the character after it, so an escaped quote does not end the string.
      // Brackets inside strings do not count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 32, the 33rd bracket open at the same time is refused, while [[],[]]
      // reaches only 2 however many siblings follow.
      if (++depth > kMaxJsonDepth) {
        throw HttpError(400, "bad JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

[[noreturn]] void Bad(const std::string& reason) { throw HttpError(400, reason); }

bool Boolean(const json& v, const std::string& name) {
  if (!v.is_boolean()) Bad(name + ": must be true or false");
  return v.get<bool>();
}

uint32_t K(const json& v) {
  // The integer test comes first, since get would quietly cut 2.5 to 2. An unsigned value too
  // large for int64_t turns negative in the conversion and so fails the lower limit.
  if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 0xFFFFFFFFLL) {
    Bad("k: must be a whole number of at least 1");
  }
  return static_cast<uint32_t>(v.get<int64_t>());
}

double Threshold(const json& v) {
  // Written as a negated range so that a NaN, which fails both comparisons, would be refused too.
  if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 1.0)) {
    Bad("threshold: must be a number from 0 to 1");
  }
  return v.get<double>();
}

bool IsOption(const std::string& key) {
  return key == "k" || key == "threshold" || key == "probabilities" || key == "explain";
}

void CheckFields(const json& object, const std::vector<std::string>& allowed, const std::string& what) {
  for (const auto& item : object.items()) {
    if (IsOption(item.key())) continue;
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      Bad(what + ": unknown field \"" + item.key() + "\"");
    }
  }
}

RequestDocument DocumentFrom(const json& v, const std::string& what) {
  RequestDocument d;
  if (v.is_string()) {
    d.bytes = v.get<std::string>();
    return d;
  }
  if (!v.is_object()) Bad(what + ": must be a string or an object with \"text\"");
  for (const auto& item : v.items()) {
    if (item.key() != "text" && item.key() != "id") Bad(what + ": unknown field \"" + item.key() + "\"");
  }
  const auto text = v.find("text");
  if (text == v.end() || !text->is_string()) Bad(what + ": \"text\" must be a string");
  d.bytes = text->get<std::string>();
  const auto id = v.find("id");
  if (id != v.end()) {
    if (!id->is_string() && !id->is_number()) Bad(what + ": \"id\" must be a string or a number");
    // Kept as JSON text so that the answer repeats the type: 7 stays 7 and "7" keeps its quotes. A
    // null id is refused above, while a missing one leaves idJson empty.
    d.idJson = id->dump();
  }
  return d;
}

std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

}  // namespace

json ParseJsonBody(std::string_view body) {
  CheckDepth(body);
  try {
    return json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." reads without
    // the library's id.
    const size_t close = what.find("] ");
    if (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
    Bad("bad JSON: " + OneLine(what));
  }
}

ClassifyOptions OptionsFromJson(const json& object, const std::vector<std::string>& otherFields) {
  ClassifyOptions o;
  if (!object.is_object()) return o;
  CheckFields(object, otherFields, "request");
  for (const auto& item : object.items()) {
    if (item.key() == "k")
      o.k = K(item.value());
    else if (item.key() == "threshold")
      o.threshold = Threshold(item.value());
    else if (item.key() == "probabilities")
      o.probabilities = Boolean(item.value(), "probabilities");
    else if (item.key() == "explain")
      o.explain = Boolean(item.value(), "explain");
  }
  return o;
}

ClassifyOptions OptionsFromQuery(const std::multimap<std::string, std::string>& params) {
  ClassifyOptions o;
  for (const auto& [key, value] : params) {
    // A multimap keeps repeated keys, so k=1&k=2 is refused here instead of letting the last one
    // win.
    if (params.count(key) > 1) Bad(key + ": given more than once");
    if (!IsOption(key)) Bad("unknown query parameter \"" + OneLine(key) + "\"");
    json v;
    if (key == "probabilities" || key == "explain") {
      if (value == "1" || value == "true")
        v = true;
      else if (value == "0" || value == "false")
        v = false;
      else
        Bad(key + ": must be true or false (or 1 or 0)");
    } else {
      // A number exactly as JSON writes one, nothing else around it.
      try {
        size_t used = 0;
        // The character filter keeps out spaces, hexadecimal, "inf" and "nan", which std::stod
        // would take. The `used` tests refuse leftovers, as in k=1.5, where stoull stops after the
        // 1. The thrown 0 only jumps to the handler below, which also catches the library's own
        // errors for values out of range.
        if (value.empty() || value.find_first_not_of("0123456789.eE+-") != std::string::npos) throw 0;
        if (key == "k") {
          const unsigned long long n = std::stoull(value, &used);
          // The minus sign needs its own test because stoull accepts -1 and wraps it to a huge
          // value. A k of 0 passes here and is refused by K.
          if (used != value.size() || value[0] == '-' || value[0] == '+' || n > 0xFFFFFFFFull) throw 0;
          v = static_cast<int64_t>(n);
        } else {
          v = std::stod(value, &used);
          if (used != value.size()) throw 0;
        }
      } catch (...) {
        Bad(key == "k" ? "k: must be a whole number of at least 1" : "threshold: must be a number from 0 to 1");
      }
    }
    if (key == "k")
      o.k = K(v);
    else if (key == "threshold")
      o.threshold = Threshold(v);
    else if (key == "probabilities")
      o.probabilities = v.get<bool>();
    else
      o.explain = v.get<bool>();
  }
  return o;
}

RequestDocument SingleFromJson(const json& body, ClassifyOptions& options) {
  if (!body.is_object()) Bad("request: must be a JSON object {\"text\": \"...\"}");
  options = OptionsFromJson(body, {"text", "id"});
  const auto text = body.find("text");
  if (text == body.end()) Bad("request: \"text\" is missing");
  // DocumentFrom refuses fields other than text and id, so these two are copied into an object
  // without the options. It also checks that text is a string.
  json document = json::object();
  document["text"] = *text;
  if (body.contains("id")) document["id"] = body["id"];
  return DocumentFrom(document, "request");
}

std::vector<RequestDocument> BatchFromJson(const json& body, size_t maxBatch, ClassifyOptions& options) {
  // For a bare array `options` is left as the caller set it; for an object the fields of the body
  // replace it whole, with defaults for those not given.
  const json* list = &body;
  if (body.is_object()) {
    options = OptionsFromJson(body, {"documents"});
    const auto documents = body.find("documents");
    if (documents == body.end()) Bad("request: \"documents\" is missing");
    list = &*documents;
  }
  if (!list->is_array()) Bad("request: the documents must be a JSON array");
  if (list->size() > maxBatch) {
    throw HttpError(413, "batch of " + std::to_string(list->size()) + " documents; at most " +
                             std::to_string(maxBatch) + " per request");
  }
  std::vector<RequestDocument> out;
  out.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) out.push_back(DocumentFrom((*list)[i], "document " + std::to_string(i)));
  return out;
}

std::string ResultJson(const std::vector<std::string>& classNames, const std::vector<float>& confidences,
                       const ClassifyOptions& options, const std::vector<MatchedFeature>& features,
                       const std::string& idJson) {
  // classify's own JSON line, without its path.
  ResultOptions format;
  format.format = OutputFormat::Json;
  format.top = options.k;
  format.threshold = options.threshold;
  std::string line = FormatResult(format, "", classNames, confidences);
  // FormatResult is given an empty path, so its line has to begin with exactly this text, which is
  // cut off by length. The last two characters go too, leaving the object open for the features;
  // the final return closes it. A change to the start or end of that line has to be matched here.
  const std::string_view noPath = "{\"path\":\"\",";
  line = "{" + (idJson.empty() ? std::string() : "\"id\":" + idJson + ",") +
         line.substr(noPath.size(), line.size() - noPath.size() - 2);
  if (options.explain) {
    // Class ids start at 1, so id 1 reads classNames[0]; 0 or an id past the names is written as
    // its number.
    const auto nameOf = [&classNames](uint32_t id) {
      return id >= 1 && id <= classNames.size() ? classNames[id - 1] : std::to_string(id);
    };
    line += ",\"features\":[";
    for (size_t i = 0; i < features.size(); ++i) {
      const MatchedFeature& f = features[i];
      if (i > 0) line += ",";
      line += "{\"class\":" + JsonString(nameOf(f.classId)) + ",\"weight\":" + Number(f.weight) +
              ",\"start\":" + std::to_string(f.start) + ",\"length\":" + std::to_string(f.length) +
              ",\"text\":" + JsonString(f.text) + "}";
    }
    line += "]";
  }
  return line + "}";
}

std::string ErrorJson(const std::string& reason) { return "{\"error\":" + JsonString(OneLine(reason)) + "}"; }

}  // namespace Quorl::Tool
