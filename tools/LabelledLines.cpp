/*
 * Turns raw lines into label and text pairs in one pass, stopping at the first malformed line with
 * an error that carries its position. Texts are cut out of the caller's strings in place, so the
 * input is used up even when a later line throws.
 */
#include "tools/LabelledLines.h"

#include <algorithm>

#include "tools/Files.h"

namespace Quorl::Tool {

namespace {

constexpr char kFastTextPrefix[] = "__label__";
constexpr size_t kFastTextPrefixLength = sizeof kFastTextPrefix - 1;

}  // namespace

std::vector<LabelledText> ParseLabelledLines(std::vector<std::string>& lines, const std::string& name) {
  std::vector<LabelledText> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (line.empty()) continue;
    const std::string where = name + ": line " + std::to_string(i + 1) + ": ";
    size_t labelStart = 0, labelEnd = 0;
    if (line.compare(0, kFastTextPrefixLength, kFastTextPrefix) == 0) {
      labelStart = kFastTextPrefixLength;
      labelEnd = line.find_first_of(" \t", labelStart);
    } else {
      labelEnd = line.find('\t');
      if (labelEnd == std::string::npos) {
        throw ToolError(where + "no label (expected __label__<class> <text> or <class><TAB><text>)");
      }
    }
    if (labelEnd == std::string::npos) labelEnd = line.size();
    if (labelEnd == labelStart) throw ToolError(where + "empty label");
    LabelledText t;
    t.line = i + 1;
    t.label = line.substr(labelStart, labelEnd - labelStart);
    // Drops label and separator together: "sport", tab, "goal" has labelEnd 5, loses 6 bytes and
    // leaves "goal". A prefixed label with nothing after it gives an empty text.
    line.erase(0, std::min(line.size(), labelEnd + 1));
    t.text = std::move(line);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace Quorl::Tool
