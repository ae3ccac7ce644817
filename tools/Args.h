// Command-line parsing of quorl-afc: one CommandSpec per command, with its
// usage text (the defaults shown) built from the same table that the parser
// reads, so that the two never disagree.
//
// Options: `--name value`, `--name=value`, `-x value` for the one-letter
// forms; flags take no value but accept `--name=1` / `--name=0`. `--` ends
// the options; a lone `-` is an argument (read paths from standard input).
// Every command accepts `--help` (-h) and `--verbose` (-v). Numeric options
// are checked against their range while parsing. Errors are UsageError,
// whose one line names the command and the option (exit status 2). Pure,
// thread-safe.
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

// What an option's value must be. Whole and Real values are checked by
// ParseArgs against [minValue, maxValue]; the usage shows the range.
enum class ValueKind { Text, Whole, Real };

struct OptionSpec {
  std::string name;        // without the leading dashes
  char shortName = 0;      // 0: no one-letter form
  bool takesValue = true;  // false: a flag
  std::string valueName;   // shown in the usage, e.g. "N"
  std::string help;
  std::string defaultText;  // shown as "(default: ...)" when not empty
  ValueKind kind = ValueKind::Text;
  double minValue = 0;
  double maxValue = 0;
};

// A whole-number option in [min, max], and a real-number one.
OptionSpec WholeOption(std::string name, char shortName, std::string help, std::string defaultText, uint64_t min,
                       uint64_t max);
OptionSpec RealOption(std::string name, std::string help, std::string defaultText, double min, double max);

// "from 1 to 255", "from 0 to 1": the range of the option, as the usage and
// the errors show it.
std::string RangeText(const OptionSpec& option);

struct CommandSpec {
  std::string name;       // "train", "rules classify", ...
  std::string arguments;  // e.g. "<dir> -o <model>"
  std::string summary;    // one line
  std::vector<OptionSpec> options;
  std::string details;        // free text after the options
  bool walksFolders = false;  // --verbose also lists the entries a folder walk skips
};

class ParsedArgs {
 public:
  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  // The option's value, or the fallback when it was not given.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // A flag: true when given without a value or with 1/true/yes.
  bool Flag(const std::string& name) const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }

  // Checked conversions; the error (UsageError) names the option and the
  // range: "quorl-afc <command>: --<name> must be a whole number from <min>
  // to <max>, not '<value>'".
  uint64_t Unsigned(const std::string& name, uint64_t max) const { return Unsigned(name, 0, max); }
  uint64_t Unsigned(const std::string& name, uint64_t min, uint64_t max) const;
  double Double(const std::string& name) const;
  double Double(const std::string& name, double min, double max) const;
  // A usage error naming the option: "quorl-afc <command>: --<name> <what>".
  [[noreturn]] void Refuse(const std::string& name, const std::string& what) const;

  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_positionals;
  std::string m_command;
  std::vector<std::string> m_given;  // the arguments as given, after the command's name
};

ParsedArgs ParseArgs(const CommandSpec& spec, const std::vector<std::string>& args);
std::string UsageText(const CommandSpec& spec);

}  // namespace Quorl::Tool
