#include "tools/Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "framework/Strings.h"
#include "tools/Args.h"

namespace Quorl::Tool {

OutputFormat ParseOutputFormat(const std::string& command, const std::string& text) {
  if (text == "tsv") return OutputFormat::Tsv;
  if (text == "json") return OutputFormat::Json;
  throw UsageError("quorl-afc " + command + ": --format is tsv or json, not '" + text + "'");
}

float NoEvidenceConfidence() {
  // The Adaptive Feature Classifier's sharpening curve applied three times
  // to a score ratio of 0, in the classifier's own arithmetic.
  static const float value = [] {
    const auto sharpen = [](double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); };
    return static_cast<float>(sharpen(sharpen(sharpen(0.0))));
  }();
  return value;
}

uint32_t BestClass(const std::vector<float>& confidences) {
  uint32_t best = 0;
  // A confidence at or below that of a zero score is no evidence.
  float bestValue = std::max(0.0f, NoEvidenceConfidence());
  for (uint32_t id = 1; id < confidences.size(); ++id) {
    if (confidences[id] > bestValue) {
      bestValue = confidences[id];
      best = id;
    }
  }
  return best;
}

std::string FormatConfidence(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

std::string JsonString(const std::string& utf8) {
  // Malformed bytes become U+FFFD through the round trip.
  const std::string text = IsValidUtf8(utf8.data(), utf8.size()) ? utf8 : WideToUtf8(Utf8ToWide(utf8));
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buffer[8];
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // A whole UTF-8 sequence passes, except the C1 controls; a byte that
      // starts none is written as \xHH.
      const size_t len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
      if (len > 1 && i + len <= text.size() && IsValidUtf8(text.data() + i, len)) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (u == 0xC2 && second < 0xA0) {
          std::snprintf(buffer, sizeof buffer, "\\u%04x", second);
          out += buffer;
        } else {
          out.append(text.substr(i, len));
        }
        i += len;
        continue;
      }
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
      ++i;
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
          out += buffer;
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out;
}

std::string TsvField(const std::string& text) { return EscapeText(text); }

std::string FormatHeader(OutputFormat format) { return format == OutputFormat::Tsv ? "#path\tclass\tconfidence\n" : ""; }

std::string FormatResult(OutputFormat format, const std::string& path, const std::vector<std::string>& classNames,
                         const std::vector<float>& confidences) {
  const uint32_t best = BestClass(confidences);
  const auto nameOf = [&classNames](uint32_t id) {
    return id >= 1 && id <= classNames.size() ? classNames[id - 1] : std::to_string(id);
  };
  const double bestValue = best == 0 ? 0.0 : confidences[best];
  if (format == OutputFormat::Tsv) {
    return TsvField(path) + "\t" + (best == 0 ? std::string() : TsvField(nameOf(best))) + "\t" +
           FormatConfidence(bestValue) + "\n";
  }
  std::string line = "{\"path\":" + JsonString(path) + ",\"class\":" + (best == 0 ? "null" : JsonString(nameOf(best))) +
                     ",\"confidence\":" + FormatConfidence(bestValue) + ",\"confidences\":{";
  // Every class of the model, also those the result has no item for.
  const size_t count = std::max(classNames.size() + 1, confidences.size());
  for (uint32_t id = 1; id < count; ++id) {
    if (id > 1) line += ",";
    line += JsonString(nameOf(id)) + ":" + FormatConfidence(id < confidences.size() ? confidences[id] : 0.0);
  }
  return line + "}}\n";
}

}  // namespace Quorl::Tool
