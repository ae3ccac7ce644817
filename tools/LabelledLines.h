// Labelled lines: the training and evaluation sets of `train --lines` and
// `eval --lines`, one document per line, in either of two forms:
//   __label__<class> <text>   (the form fastText reads; the label ends at
//                              the first space or tab)
//   <class><TAB><text>
// A line that starts with "__label__" is of the first form, any other of
// the second. Empty lines are skipped; a line with no label (or an empty
// one) is an error naming the line. The text is the rest of the line after
// the one separator, byte for byte. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorl::Tool {

struct LabelledText {
  uint64_t line = 0;  // 1-based line number in the input
  std::string label;
  std::string text;
};

// The labelled texts of the lines (moved out of them). `name` names the
// input in errors. Throws ToolError "<name>: line N: ...".
std::vector<LabelledText> ParseLabelledLines(std::vector<std::string>& lines, const std::string& name);

}  // namespace Quorl::Tool
