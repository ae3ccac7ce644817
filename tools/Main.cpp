// quorl-afc: train, classify, evaluate and explain with the classifiers of
// QuorlAFC20_8; classify with rules; dump stored files. See `quorl-afc
// --help` and README.md.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Args.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/Progress.h"

using namespace Quorl::Tool;

namespace {

void PrintToolHelp(std::ostream& out) {
  out << "usage: quorl-afc <command> [options] [arguments]\n\n"
         "Document classification with the Adaptive Feature Classifier and the\n"
         "Instruction Classifier of QuorlAFC20_8.\n\ncommands:\n";
  for (const Command& c : AllCommands()) {
    std::string name = "  " + c.spec.name;
    if (name.size() < 18) name.resize(18, ' ');
    // The summary up to its first full stop, colon, comma or parenthesis.
    std::string summary = c.spec.summary;
    for (char& ch : summary) ch = ch == '\n' ? ' ' : ch;
    size_t end = summary.size();
    for (const char* stop : {". ", ":", ",", " ("}) end = std::min(end, summary.find(stop));
    summary = summary.substr(0, end);
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    out << name << summary << "\n";
  }
  out << "\n  quorl-afc <command> --help   shows a command's options and their defaults\n"
         "  quorl-afc --version          prints the version\n\n"
         "Results go to standard output; progress, warnings and errors to standard\n"
         "error. Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The tool writes through the C++ streams only: unsynchronised, they
  // buffer on their own instead of going through stdio character by
  // character (paths read from standard input, result lines written).
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V" || args[0] == "version")) {
    std::cout << "quorl-afc " << QUORL_TOOL_VERSION << "\n";
    try {
      FinishStandardOutput();
    } catch (const ToolError& e) {
      std::cerr << "quorl-afc: " << e.what() << "\n";
      return kExitFailure;
    }
    return kExitOk;
  }
  try {
    // The library comes first: the usage texts show the classifier's own
    // defaults.
    LibrarySession session;
    if (args.empty()) {
      PrintToolHelp(std::cerr);
      return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      PrintToolHelp(std::cout);
      FinishStandardOutput();
      return kExitOk;
    }
    std::string name = args[0];
    size_t consumed = 1;
    if (name == "rules") {
      if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        std::ostream& out = args.size() < 2 ? std::cerr : std::cout;
        out << "usage: quorl-afc rules <classify|compile|export|explain> ...\n";
        for (const CommandEntry& e : CommandIndex()) {
          if (std::string_view(e.name).starts_with("rules ")) {
            const Command c = e.make();
            out << "  quorl-afc " << c.spec.name << " " << c.spec.arguments << "\n";
          }
        }
        if (args.size() < 2) return kExitUsage;
        FinishStandardOutput();
        return kExitOk;
      }
      name += " " + args[1];
      consumed = 2;
    }
    const std::optional<Command> command = FindCommand(name);
    if (!command) {
      std::cerr << "quorl-afc: unknown command '" << EscapeMessage(name) << "' (see quorl-afc --help)\n";
      return kExitUsage;
    }
    const std::vector<std::string> rest(args.begin() + static_cast<long>(consumed), args.end());
    return RunCommand(*command, rest);
  } catch (const std::exception& e) {
    std::cerr << "quorl-afc: " << EscapeMessage(DescribeException(e)) << "\n";
    return kExitFailure;
  }
}
