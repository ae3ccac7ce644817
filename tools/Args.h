// Command-line parsing of quorl-afc: one CommandSpec per command, with its
// usage text (the defaults shown) built from the same table that the parser
// reads, so that the two never disagree.
//
// Options: `--name value`, `--name=value`, `-x value` for the one-letter
// forms; flags take no value but accept `--name=1` / `--name=0`. `--` ends
// the options; a lone `-` is an argument (read paths from standard input).
// Every command accepts `--help` (-h) and `--verbose` (-v). Errors are
// UsageError, whose text names the command. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorl::Tool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;       // without the leading dashes
  char shortName = 0;     // 0: no one-letter form
  bool takesValue = true; // false: a flag
  std::string valueName;  // shown in the usage, e.g. "N"
  std::string help;
  std::string defaultText;  // shown as "(default: ...)" when not empty
};

struct CommandSpec {
  std::string name;       // "train", "rules classify", ...
  std::string arguments;  // e.g. "<dir> -o <model>"
  std::string summary;    // one line
  std::vector<OptionSpec> options;
  std::string details;    // free text after the options
};

class ParsedArgs {
 public:
  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  // The option's value, or the fallback when it was not given.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // A flag: true when given without a value or with 1/true/yes.
  bool Flag(const std::string& name) const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }

  // Checked conversions; the error names the option.
  uint64_t Unsigned(const std::string& name, uint64_t max) const;
  double Double(const std::string& name) const;

  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_positionals;
  std::string m_command;
};

ParsedArgs ParseArgs(const CommandSpec& spec, const std::vector<std::string>& args);
std::string UsageText(const CommandSpec& spec);

}  // namespace Quorl::Tool
