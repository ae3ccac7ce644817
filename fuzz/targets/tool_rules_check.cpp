// The command-line tool's own reading of rules XML (CheckRulesXml), which
// runs on every rules file before the classifier imports it: any text gives
// a list of problems, each with a message, a position inside the text and,
// for a warning, a rule that exists.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "tools/RulesCheck.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "rules check: %s\n", what);
  std::abort();
}

}  // namespace

QUORL_FUZZ_TARGET(tool_rules_check) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // XML breaks lines at LF, CR LF and a CR alone.
  size_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i)
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  for (const Quorl::Tool::RulesProblem& p : Quorl::Tool::CheckRulesXml(text)) {
    if (p.what.empty() || p.Text().empty()) Fail("a problem without a message");
    if (p.line == 0 || p.line > lines) Fail("a problem outside the text");
    if (!p.error && p.rule == 0 && p.what.find("Use") == std::string::npos) Fail("a warning outside a rule");
  }
  return 0;
}
