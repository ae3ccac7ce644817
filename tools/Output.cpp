#include "tools/Output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>

#include "framework/Strings.h"
#include "tools/Args.h"
#include "tools/Files.h"

namespace Quorl::Tool {

OutputFormat ParseOutputFormat(const std::string& command, const std::string& text, const std::string& plain) {
  if (text == plain) return OutputFormat::Tsv;
  if (text == "json") return OutputFormat::Json;
  throw UsageError("quorl-afc " + command + ": --format is " + plain + " or json, not '" + EscapeMessage(text) + "'");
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

void CheckStandardOutput() {
  if (std::cout.good()) return;
  const int error = errno;
  // Nothing more is written to it; the one error line goes to standard error.
  std::cout.clear(std::ios::badbit);
  throw ToolError(std::string("standard output: cannot write") +
                  (error != 0 && error != EINTR ? ": " + ErrnoText(error) : std::string()));
}

void FinishStandardOutput() {
  // A write that failed earlier is reported with its own error first.
  CheckStandardOutput();
  errno = 0;
  std::cout.flush();
  CheckStandardOutput();
  // The close is where a file system may report the last failed write.
  std::fflush(stdout);
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF) {
    throw ToolError("standard output: cannot write: " + ErrnoText(errno));
  }
}

void WriteOutputFile(const std::string& path, std::string_view bytes) {
  if (path != "-") {
    WriteFileAtomically(path, std::string(bytes));
    return;
  }
  errno = 0;
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
  CheckStandardOutput();
}

void CheckOutputWritable(const std::string& path) {
  if (path == "-") return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ToolError(path + ": cannot write: it is a folder");
    // A device or a pipe (/dev/stdout) is written through, not replaced.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return;
  }
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) {
    throw ToolError(
        path + ": cannot write: " + (errno == ENOENT ? std::string("its folder does not exist") : ErrnoText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) throw ToolError(path + ": cannot write: " + folder + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw ToolError(path + ": cannot write: " + ErrnoText(errno) + " (in " + folder + ")");
  }
}

namespace {

// Appends the value with six decimals, as printf's "%.6f" writes it
// (to_chars with a precision is specified as that, and is exact).
void AppendConfidence(std::string& out, double value) {
  char buffer[400];  // the longest double with six decimals fits
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, r.ptr);
}

// The length of the start of the text that passes as it is: printable
// ASCII, without a backslash when backslashes are escaped, and (JSON)
// without a double quote.
size_t PlainPrefix(std::string_view text, bool backslash, bool quote) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u >= 0x7F || (backslash && u == '\\') || (quote && u == '"')) break;
  }
  return i;
}

void AppendJsonString(std::string& out, const std::string& utf8) {
  if (PlainPrefix(utf8, true, true) == utf8.size()) {
    out += '"';
    out += utf8;
    out += '"';
    return;
  }
  out += JsonString(utf8);
}

}  // namespace

std::string FormatConfidence(double value) {
  std::string out;
  AppendConfidence(out, value);
  return out;
}

std::string JsonString(const std::string& utf8) {
  // Malformed bytes become U+FFFD through the round trip.
  const std::string text = IsValidUtf8(utf8.data(), utf8.size()) ? utf8 : WideToUtf8(Utf8ToWide(utf8));
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

namespace {

std::string Escape(std::string_view text, bool backslash) {
  const size_t plain = PlainPrefix(text, backslash, false);
  std::string out(text.substr(0, plain));
  if (plain == text.size()) return out;
  out.reserve(text.size() + 8);
  char buffer[8];
  for (size_t i = plain; i < text.size();) {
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
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += backslash ? "\\\\" : "\\";
        break;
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

}  // namespace

std::string EscapeText(std::string_view text) { return Escape(text, true); }

std::string EscapeMessage(std::string_view text) { return Escape(text, false); }

std::string CountText(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string TsvField(const std::string& text) { return EscapeText(text); }

std::vector<uint32_t> RankedClasses(const std::vector<float>& confidences, uint32_t count, double threshold) {
  std::vector<uint32_t> ids;
  // The best class decides what "evidence" is (BestClass); the others
  // follow it by confidence, the lower id among equals.
  // Compared at the six decimals printed, so that a class shown as 0.999722
  // stays with --threshold 0.999722.
  const double least = std::ceil(threshold * 1e6 - 1e-3);
  const auto kept = [least](float v) {
    return static_cast<double>(std::llround(static_cast<double>(v) * 1e6)) >= least;
  };
  const uint32_t best = BestClass(confidences);
  if (best == 0 || !kept(confidences[best]) || count == 0) return ids;
  // The best class is also the first of the others in their order.
  if (count == 1) return {best};
  const float floor = std::max(0.0f, NoEvidenceConfidence());
  for (uint32_t id = 1; id < confidences.size(); ++id) {
    if (confidences[id] > floor && kept(confidences[id])) ids.push_back(id);
  }
  std::stable_sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return confidences[a] > confidences[b]; });
  if (ids.size() > count) ids.resize(count);
  return ids;
}

ResultOptions ParseResultOptions(const std::string& command, const ParsedArgs& a) {
  ResultOptions o;
  o.format = ParseOutputFormat(command, a.Get("format", "tsv"));
  o.header = a.Flag("header");
  if (a.Has("top")) o.top = static_cast<uint32_t>(a.Unsigned("top", 1, 1000000));
  if (a.Has("threshold")) o.threshold = a.Double("threshold", 0.0, 1.0);
  return o;
}

std::string FormatHeader(const ResultOptions& o) {
  if (o.format != OutputFormat::Tsv || !o.header) return "";
  std::string line = o.lineNumbers ? "#line" : "#path";
  if (o.top == 0) return line + "\tclass\tconfidence\n";
  for (uint32_t i = 1; i <= o.top; ++i) line += "\tclass" + std::to_string(i) + "\tconfidence" + std::to_string(i);
  return line + "\n";
}

std::string FormatResult(const ResultOptions& o, const std::string& path, const std::vector<std::string>& classNames,
                         const std::vector<float>& confidences) {
  const uint32_t shown = std::max<uint32_t>(o.top, 1);
  const std::vector<uint32_t> ranked = RankedClasses(confidences, shown, o.threshold);
  const auto named = [&classNames](uint32_t id) { return id >= 1 && id <= classNames.size(); };
  const auto nameOf = [&classNames, &named](uint32_t id) {
    return named(id) ? classNames[id - 1] : std::to_string(id);
  };
  std::string line;
  line.reserve(64 + path.size());
  if (o.format == OutputFormat::Tsv) {
    line += EscapeText(path);
    // Always `shown` pairs, so that every line has the same columns; a
    // missing class is empty with confidence 0.
    for (uint32_t i = 0; i < shown; ++i) {
      line += '\t';
      if (i < ranked.size()) {
        line += named(ranked[i]) ? EscapeText(classNames[ranked[i] - 1]) : std::to_string(ranked[i]);
        line += '\t';
        AppendConfidence(line, confidences[ranked[i]]);
      } else {
        line += '\t';
        AppendConfidence(line, 0.0);
      }
    }
    line += '\n';
    return line;
  }
  const uint32_t best = ranked.empty() ? 0 : ranked.front();
  const bool number = o.lineNumbers && !path.empty() && path.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    line += "{\"line\":";
    line += path;
  } else {
    line += "{\"path\":";
    AppendJsonString(line, path);
  }
  line += ",\"class\":";
  if (best == 0) {
    line += "null";
  } else {
    AppendJsonString(line, nameOf(best));
  }
  line += ",\"confidence\":";
  AppendConfidence(line, best == 0 ? 0.0 : confidences[best]);
  if (o.top != 0) {
    line += ",\"top\":[";
    for (size_t i = 0; i < ranked.size(); ++i) {
      line += i > 0 ? ",{\"class\":" : "{\"class\":";
      AppendJsonString(line, nameOf(ranked[i]));
      line += ",\"confidence\":";
      AppendConfidence(line, confidences[ranked[i]]);
      line += '}';
    }
    line += ']';
  }
  line += ",\"confidences\":{";
  // Every class of the model, also those the result has no item for.
  const size_t count = std::max(classNames.size() + 1, confidences.size());
  for (uint32_t id = 1; id < count; ++id) {
    if (id > 1) line += ',';
    AppendJsonString(line, nameOf(id));
    line += ':';
    AppendConfidence(line, id < confidences.size() ? confidences[id] : 0.0);
  }
  line += "}}\n";
  return line;
}

}  // namespace Quorl::Tool
