// The tool's own reading of a rules XML text, beside the Instruction
// Classifier's import: it finds where a problem is (line and column, which
// the parser knows, and the rule's index) and what reads differently from
// what was probably meant, for one line each on standard error.
//
// Errors are the faults for which the classifier refuses the rules (text
// that is not XML, a missing attribute, a number attribute that begins with
// no number); the tool reports the first of them when the import fails.
// Warnings are what the classifier accepts but reads otherwise than written:
// a rule whose ClassId is above the settings' MaxClassId (the classifier
// raises MaxClassId to it), a boolean that is not one (Exact="fals" reads as
// false). Pure function, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorl::Tool {

struct RulesProblem {
  bool error = false;
  uint64_t line = 0;    // 1-based; 0 when unknown
  uint64_t column = 0;  // 1-based
  size_t rule = 0;      // the rule's index (1 for the first Instr); 0: not in a rule
  std::string what;

  // "line 12, column 3: rule 2: <what>"
  std::string Text() const;
};

std::vector<RulesProblem> CheckRulesXml(const std::string& text);

}  // namespace Quorl::Tool
