#include "tools/Args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Quorl::Tool {

namespace {

const OptionSpec kHelp{"help", 'h', false, "", "show this help and exit", ""};
const OptionSpec kVerbose{"verbose", 'v', false, "", "send the library's diagnostic lines to standard error", ""};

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

}  // namespace

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

bool ParsedArgs::Flag(const std::string& name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  const std::string& v = it->second;
  return v.empty() || v == "1" || v == "true" || v == "yes";
}

uint64_t ParsedArgs::Unsigned(const std::string& name, uint64_t max) const {
  const std::string text = Get(name);
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || end == nullptr || *end != '\0' || errno != 0 || v > max) {
    throw UsageError(Prefix(m_command) + "--" + name + " needs a whole number from 0 to " + std::to_string(max) +
                     ", not '" + text + "'");
  }
  return v;
}

double ParsedArgs::Double(const std::string& name) const {
  const std::string text = Get(name);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v)) {
    throw UsageError(Prefix(m_command) + "--" + name + " needs a number, not '" + text + "'");
  }
  return v;
}

ParsedArgs ParseArgs(const CommandSpec& spec, const std::vector<std::string>& args) {
  ParsedArgs out;
  out.m_command = spec.name;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
    } else {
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
      value = args[++i];
    } else if (!o->takesValue && hasValue && value != "0" && value != "1" && value != "true" && value != "false" &&
               value != "yes" && value != "no") {
      throw UsageError(Prefix(spec.name) + "--" + o->name + " is a flag; it takes 0 or 1, not '" + value + "'");
    }
    out.m_values[o->name] = value;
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
    if (left.size() < 30) left.resize(30, ' ');
    else left += "  ";
    text += left + o.help;
    if (!o.defaultText.empty()) text += " (default: " + o.defaultText + ")";
    text += "\n";
  };
  for (const OptionSpec& o : spec.options) line(o);
  line(kVerbose);
  line(kHelp);
  if (!spec.details.empty()) text += "\n" + spec.details + (spec.details.back() == '\n' ? "" : "\n");
  return text;
}

}  // namespace Quorl::Tool
