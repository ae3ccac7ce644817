// quorl-afc-serve: the server of `quorl-afc serve` (tools/Serve.h), which
// runs this program with its arguments. It takes the arguments of
// `quorl-afc serve` and answers as that command does.
#include <iostream>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/Serve.h"

using namespace Quorl::Tool;

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    LibrarySession session;
    return RunCommand(Command{ServeSpec(), RunServer}, args);
  } catch (const std::exception& e) {
    std::cerr << "quorl-afc: " << EscapeMessage(DescribeException(e)) << "\n";
    return kExitFailure;
  }
}
