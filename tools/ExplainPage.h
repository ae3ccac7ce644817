// The page of `explain` and `rules explain`: one self-contained HTML file
// (no scripts, no external resources) showing a document's text with every
// matched feature highlighted, and the class confidences as a bar chart.
//
// Matched features overlap, so the text is cut at every start and end of a
// feature; each piece that some feature of weight above 0 covers becomes one
// <span class="hl" data-class=".." data-weight=".." title="..">: its colour
// is that of the class with the most weight on the piece (the lower id among
// equals), its strength (opacity) the weight relative to the strongest
// feature of the page, and its title (shown on hover) lists the features
// covering it with their classes and weights. A piece covered only by
// features of weight 0 (training found them spread over the classes) is not
// tinted: <span class="zero" title=".."> with a dotted underline. With
// `onlyClass` the features of the other classes are left out. A legend
// names every class with its colour.
//
// A document longer than kMaxPageChars characters is shown up to there,
// with a note on the page; its confidences are those of the whole document.
// Pure function, thread-safe.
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
  uint32_t onlyClass = 0;                // 0: the features of every class
};

// The most characters of a document the page shows.
inline constexpr size_t kMaxPageChars = 500000;

std::string BuildExplainPage(const ExplainInput& input);

// The colour of a class on the page, "#rrggbb".
std::string ClassColour(uint32_t classId);

std::string HtmlEscape(const std::string& text);

}  // namespace Quorl::Tool
