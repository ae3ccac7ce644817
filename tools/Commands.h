// The commands of quorl-afc: their specs (usage texts) and their bodies.
//
// Each body returns the process's exit status: 0 success, 1 a failure
// (reported on standard error, one line per failing file), 2 a usage error,
// 130 interrupted by Ctrl-C. Results and reports go to standard output,
// progress and errors to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/Args.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/RulesCheck.h"

namespace Quorl {
class AFTextClassifier;
}

namespace Quorl::Tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

struct Command {
  CommandSpec spec;
  int (*run)(const ParsedArgs& args);
};

// The commands by name. A spec (with its usage texts and the classifier's
// defaults) is built only when asked for: a run builds the one it runs.
struct CommandEntry {
  const char* name;  // "train", "rules classify", ...
  Command (*make)();
};
// In the order the tool's help lists them.
std::span<const CommandEntry> CommandIndex();
// The command of that name, or nothing.
std::optional<Command> FindCommand(const std::string& name);
// Every command, each spec built (the tool's help).
std::vector<Command> AllCommands();

// Bodies (Commands*.cpp).
int RunTrain(const ParsedArgs& args);
int RunClassify(const ParsedArgs& args);
int RunEval(const ParsedArgs& args);
int RunExportStream(const ParsedArgs& args);
int RunConcepts(const ParsedArgs& args);
int RunExplain(const ParsedArgs& args);
int RunRulesClassify(const ParsedArgs& args);
int RunRulesCompile(const ParsedArgs& args);
int RunRulesExport(const ParsedArgs& args);
int RunRulesExplain(const ParsedArgs& args);
int RunDump(const ParsedArgs& args);
// Becomes quorl-afc-serve, the program beside this one, with the arguments
// given (tools/CommandServe.cpp).
int RunServe(const ParsedArgs& args);

// Parses the arguments of the command, answers --help, runs it and turns
// its errors into a message and the exit status.
int RunCommand(const Command& command, const std::vector<std::string>& args);

// The classifier settings that `train` takes as options, with the
// classifier's own defaults (read from a new classifier when the library
// has one).
std::vector<OptionSpec> TrainSettingOptions();

// train with a validation set: --autotune, --validation DIR, --calibrate
// (CommandTrainTuned.cpp). `configure` gives a new classifier the settings
// of the command line.
std::vector<OptionSpec> TuningOptions();
bool WantsValidation(const ParsedArgs& args);
int RunTrainTuned(const ParsedArgs& args, const std::string& dir, const std::string& output,
                  const std::vector<ClassFolder>& classes, const std::function<void(AFTextClassifier&)>& configure);

// The option's value; UsageError when it was not given.
std::string RequiredOption(const ParsedArgs& args, const std::string& option, const std::string& command);
// --jobs, at least 1.
unsigned Jobs(const ParsedArgs& args);

// A rules file read whole: its bytes and whether they are stored rules
// (otherwise XML).
struct RulesFile {
  std::string path;
  std::string bytes;
  bool stored = false;
  std::vector<RulesProblem> problems;  // of an XML text (CheckRulesXml)
};
// Throws ToolError when the file cannot be read.
RulesFile ReadRules(const std::string& path);
// A new Instruction Classifier holding the rules; throws ToolError, naming
// the line, column and rule of the first problem when the XML is refused.
ClassifierRef LoadRules(const RulesFile& rules);
// The warnings of the rules' XML, one line each on standard error.
void ReportRulesWarnings(const std::string& command, const RulesFile& rules);

// The names of rule classes: the file given by --names, or else
// "<rules>.names" beside the rules when it exists; empty when neither.
// Each line "<id> <name>" (a tab or spaces between); empty lines and lines
// starting with '#' are skipped. names[id - 1] names class id; a class
// without a line is named by its id. Throws ToolError naming the line.
std::vector<std::string> ReadRuleClassNames(const ParsedArgs& args, const std::string& rulesPath);

// Writes "quorl-afc <command>: <message>" to standard error.
void ReportError(const std::string& command, const std::string& message);

}  // namespace Quorl::Tool
