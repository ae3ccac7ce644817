// Runs one command of the tool on its arguments: parses them, answers
// --help, and turns the errors into messages and exit statuses. quorl-afc
// and quorl-afc-serve run their commands through it alike.
#include <iostream>
#include <string>
#include <vector>

#include "tools/Args.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

int RunCommand(const Command& command, const std::vector<std::string>& rest) {
  const std::string& name = command.spec.name;
  try {
    const ParsedArgs parsed = ParseArgs(command.spec, rest);
    if (parsed.Flag("help")) {
      std::cout << UsageText(command.spec);
      FinishStandardOutput();
      return kExitOk;
    }
    RouteDiagnostics(parsed.Flag("verbose"));
    InstallInterruptHandler();
    const int status = command.run(parsed);
    // A result that did not reach standard output is a failure.
    FinishStandardOutput();
    return status;
  } catch (const UsageError& e) {
    const std::string text = e.what();
    std::cerr << EscapeMessage(text.rfind("quorl-afc", 0) == 0 ? text : "quorl-afc " + name + ": " + text) << "\n";
    return kExitUsage;
  } catch (const ToolError& e) {
    ReportError(name, e.what());
    return Interrupted() ? kExitInterrupted : kExitFailure;
  } catch (const FormatError& e) {
    ReportError(name, e.what());
    return kExitFailure;
  } catch (const std::exception& e) {
    ReportError(name, DescribeException(e));
    return kExitFailure;
  }
}

}  // namespace Quorl::Tool
