// The page of `explain` and `rules explain`: one self-contained HTML file
// (no scripts, no external resources) showing a document's text with every
// matched feature highlighted, and the class confidences as a bar chart.
//
// Matched features overlap, so the text is cut at every start and end of a
// feature; each piece that some feature covers becomes one
// <span class="hl" data-class=".." data-weight=".." title="..">: its colour
// is that of the class with the most weight on the piece, its strength
// (opacity) the weight relative to the strongest feature of the page, and
// its title (shown on hover) lists the features covering it with their
// classes and weights. Pure function, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "framework/Strings.h"
#include "framework/TextHighlighting.h"

namespace Quorl::Tool {

struct ExplainInput {
  std::string documentPath;
  std::string classifierName;            // shown in the heading
  WString text;                          // the document's characters
  std::vector<TextHighlightItem> items;  // character offsets into `text`
  std::vector<std::string> classNames;   // [0] names class id 1
  std::vector<float> confidences;        // [id], [0] unused
};

std::string BuildExplainPage(const ExplainInput& input);

// The colour of a class on the page, "#rrggbb".
std::string ClassColour(uint32_t classId);

std::string HtmlEscape(const std::string& text);

}  // namespace Quorl::Tool
