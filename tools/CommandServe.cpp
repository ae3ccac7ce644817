// `quorl-afc serve`: the server is a program of its own, quorl-afc-serve
// beside quorl-afc, so that only the server loads the HTTP library (and the
// TLS and compression libraries behind it). quorl-afc checks the arguments,
// then becomes that program with them: same process, same signals, same
// exit status.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/Files.h"

namespace Quorl::Tool {

std::string ServeProgramPath() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<size_t>(n) >= self.size()) {
    throw ToolError(std::string("cannot find the quorl-afc program itself: ") + std::strerror(errno));
  }
  self.resize(static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "quorl-afc-serve";
}

int RunServe(const ParsedArgs& args) {
  const std::string program = ServeProgramPath();
  std::vector<std::string> given = args.m_given;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& a : given) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  throw ToolError(program + ": cannot run the server: " + std::strerror(errno));
}

}  // namespace Quorl::Tool
