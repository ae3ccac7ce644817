/*
 * Turns a command's argument list into a ParsedArgs and builds the usage text from the same
 * CommandSpec. ParseArgs walks the arguments once, resolves each option through FindOption, keeps
 * its value as text under the long name, and finally runs the numeric options through the checked
 * conversions. Those conversions work on the stored text each time they are called, so a command
 * that reads a number repeats the check. Failures leave as UsageError with Prefix at the front.
 */
#include "tools/Args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

// FindOption tries this option and kVerbose before the command's own table, so a command that
// defines the same name or letter would never see its own entry.
const OptionSpec kHelp{"help", 'h', false, "", "show this help and exit", ""};
const OptionSpec kVerbose{"verbose", 'v', false, "", "send the library's diagnostic lines to standard error", ""};
// The same option as a command that walks folders shows it.
const OptionSpec kVerboseWalk{
    "verbose", 'v', false, "", "send the library's diagnostic lines to standard error; list what a folder walk skips",
    ""};

// The caller fills either name or shortName and leaves the other empty or 0. The two guards keep
// those blanks from matching: `--=5` yields an empty name and finds nothing, and 0 does not match
// an option without a letter. The result points into the spec or at a constant here, so the spec
// must outlive it.
const OptionSpec* FindOption(const CommandSpec& spec, const std::string& name, char shortName) {
  for (const OptionSpec* o : {&kHelp, &kVerbose}) {
    if ((!name.empty() && o->name == name) || (shortName != 0 && o->shortName == shortName)) return o;
  }
  for (const OptionSpec& o : spec.options) {
    if ((!name.empty() && o.name == name) || (shortName != 0 && o.shortName == shortName)) return &o;
  }
  return nullptr;
}

std::string Prefix(const std::string& command) { return "quorl-afc " + command + ": "; }

// A number as the usage shows it: whole numbers without a fraction.
std::string Number(double v) {
  // The bound keeps the cast inside the range of long long: 255.0 gives "255", while 0.5 and 1e18
  // go through %g.
  if (v == std::floor(v) && std::fabs(v) < 1e18) return std::to_string(static_cast<long long>(v));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// An argument quoted in a message: escaped, cut at 40 characters.
std::string EscapeArg(const std::string& text) {
  return EscapeText(text.size() > 40 ? text.substr(0, 40) + "..." : text);
}

}  // namespace

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

// A flag given bare is stored with an empty value, so empty counts as set. An explicit 0, false or
// no reads as false.
bool ParsedArgs::Flag(const std::string& name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  const std::string& v = it->second;
  return v.empty() || v == "1" || v == "true" || v == "yes";
}

void ParsedArgs::Refuse(const std::string& name, const std::string& what) const {
  throw UsageError(Prefix(m_command) + "--" + name + " " + what);
}

// An option that was not given reads as empty text and is refused like a malformed one, so test
// Has first where the option may be absent.
uint64_t ParsedArgs::Unsigned(const std::string& name, uint64_t min, uint64_t max) const {
  const std::string text = Get(name);
  // strtoull reports overflow through errno and does not clear it on success, so an older error
  // would otherwise be taken for this one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // strtoull itself skips leading blanks and accepts a sign, turning "-1" into the largest value,
  // hence the look at the first character. The test of *end refuses trailing text such as "12x".
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ' || end == nullptr || *end != '\0' ||
      errno != 0 || v < min || v > max) {
    Refuse(name, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                     EscapeArg(text) + "'");
  }
  return v;
}

double ParsedArgs::Double(const std::string& name) const {
  // The widest finite bounds admit every finite number and also make the error message leave out
  // the range.
  return Double(name, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

double ParsedArgs::Double(const std::string& name, double min, double max) const {
  const std::string text = Get(name);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan", and a NaN would slip through both range comparisons, so
  // isfinite is needed.
  if (text.empty() || text[0] == ' ' || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v) || v < min ||
      v > max) {
    const bool bounded = min > -std::numeric_limits<double>::max() || max < std::numeric_limits<double>::max();
    Refuse(name, std::string("must be a number") + (bounded ? " from " + Number(min) + " to " + Number(max) : "") +
                     ", not '" + EscapeArg(text) + "'");
  }
  return v;
}

OptionSpec WholeOption(std::string name, char shortName, std::string help, std::string defaultText, uint64_t min,
                       uint64_t max) {
  // The bounds are held as doubles and cast back in ParseArgs; whole numbers up to 2^53 survive
  // that unchanged.
  return {.name = std::move(name),
          .shortName = shortName,
          .takesValue = true,
          .valueName = "N",
          .help = std::move(help),
          .defaultText = std::move(defaultText),
          .kind = ValueKind::Whole,
          .minValue = static_cast<double>(min),
          .maxValue = static_cast<double>(max)};
}

OptionSpec RealOption(std::string name, std::string help, std::string defaultText, double min, double max) {
  return {.name = std::move(name),
          .shortName = 0,
          .takesValue = true,
          .valueName = "X",
          .help = std::move(help),
          .defaultText = std::move(defaultText),
          .kind = ValueKind::Real,
          .minValue = min,
          .maxValue = max};
}

std::string RangeText(const OptionSpec& o) {
  if (o.kind == ValueKind::Text) return "";
  return "from " + Number(o.minValue) + " to " + Number(o.maxValue);
}

// A repeated option keeps its last value, and only that one is range-checked. `--help` is merely
// recorded, so a bad argument still throws when help was asked for.
ParsedArgs ParseArgs(const CommandSpec& spec, const std::vector<std::string>& args) {
  ParsedArgs out;
  out.m_command = spec.name;
  out.m_given = args;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Emptiness is tested before a[0] is read. An argument such as -5 counts as an option unless
    // it follows `--`.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      out.m_positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name;
    char shortName = 0;
    std::string value;
    bool hasValue = false;
    if (a.rfind("--", 0) == 0) {
      name = a.substr(2);
      // Only the first '=' splits, so `--out=a=b` gives the value "a=b".
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
    } else {
      // Everything after the letter is the value: `-n5` gives "5", and letters cannot be bundled,
      // since `-vh` is the flag v with the value "h" and is refused.
      shortName = a[1];
      if (a.size() > 2) {
        value = a.substr(2);
        hasValue = true;
      }
    }
    const OptionSpec* o = FindOption(spec, name, shortName);
    if (o == nullptr) {
      throw UsageError(Prefix(spec.name) + "unknown option " + a + " (see quorl-afc " + spec.name + " --help)");
    }
    if (o->takesValue && !hasValue) {
      if (i + 1 >= args.size()) throw UsageError(Prefix(spec.name) + "--" + o->name + " needs a value");
      // The next argument is taken whatever it looks like, even with a leading dash.
      value = args[++i];
    } else if (!o->takesValue && hasValue && value != "0" && value != "1" && value != "true" && value != "false" &&
               value != "yes" && value != "no") {
      throw UsageError(Prefix(spec.name) + "--" + o->name + " is a flag; it takes 0 or 1, not '" + value + "'");
    }
    out.m_values[o->name] = value;
  }
  // Every numeric option in its range, whatever the command does with it.
  for (const OptionSpec& o : spec.options) {
    // Options not given are skipped, because their empty text would fail the conversion; the
    // results are dropped, as only the throw matters.
    if (!out.Has(o.name)) continue;
    if (o.kind == ValueKind::Whole) {
      out.Unsigned(o.name, static_cast<uint64_t>(o.minValue), static_cast<uint64_t>(o.maxValue));
    } else if (o.kind == ValueKind::Real) {
      out.Double(o.name, o.minValue, o.maxValue);
    }
  }
  return out;
}

std::string UsageText(const CommandSpec& spec) {
  std::string text = "usage: quorl-afc " + spec.name + (spec.arguments.empty() ? "" : " " + spec.arguments) + "\n\n" +
                     spec.summary + "\n\noptions:\n";
  auto line = [&text](const OptionSpec& o) {
    std::string left = "  ";
    left += o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
    left += "--" + o.name;
    if (o.takesValue) left += " " + (o.valueName.empty() ? std::string("VALUE") : o.valueName);
    // Help texts start at column 30: "  -v, --verbose" has 15 characters and gets 15 blanks. A
    // longer left part gets two blanks instead.
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += "  ";
    text += left + o.help;
    if (o.kind != ValueKind::Text) text += ", " + RangeText(o);
    if (!o.defaultText.empty()) text += " (default: " + o.defaultText + ")";
    text += "\n";
  };
  for (const OptionSpec& o : spec.options) line(o);
  line(spec.walksFolders ? kVerboseWalk : kVerbose);
  line(kHelp);
  if (!spec.details.empty()) text += "\n" + spec.details + (spec.details.back() == '\n' ? "" : "\n");
  return text;
}

}  // namespace Quorl::Tool
