/*
 * Turns one classified document into an HTML string in three passes. First the matched features
 * are filtered, clipped to the shown text and sorted, and a sweep over their boundaries emits the
 * text as plain or coloured pieces. Then the confidences become bars and a legend, and finally
 * both are set into a fixed page frame. Class ids tie the parts together: one function yields a
 * class's colour for the tints, swatches and bars alike. Strings from the input are escaped as
 * they enter the markup, so the finished fragments are joined as they are.
 */
#include "tools/ExplainPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                                "#e377c2", "#17becf", "#bcbd22", "#7f7f7f", "#393b79", "#637939"};
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

std::string Rgba(uint32_t classId, double alpha) {
  // Relies on ClassColour giving exactly "#rrggbb": the pairs are cut at fixed offsets 1, 3 and 5,
  // so "#1f77b4" gives 31, 119, 180.
  const std::string hex = ClassColour(classId);
  const int r = std::stoi(hex.substr(1, 2), nullptr, 16);
  const int g = std::stoi(hex.substr(3, 2), nullptr, 16);
  const int b = std::stoi(hex.substr(5, 2), nullptr, 16);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.2f)", r, g, b, alpha);
  return buffer;
}

// `format` must consume exactly one double; a result over 63 characters would be cut short.
std::string Number(double v, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// The feature's text for a title: whitespace runs as one space, at most 60
// characters.
std::string FeatureText(const WString& text, int32_t start, int32_t length) {
  // `start` must lie within the text, since substr throws beyond its end; the caller has dropped
  // such items already.
  WString piece = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  WString out;
  for (char16_t c : piece) {
    const bool space = c == u' ' || c == u'\n' || c == u'\r' || c == u'\t';
    if (space) {
      // The test for an empty `out` drops leading whitespace, while a trailing run still leaves
      // one space: "  a \n b " becomes "a b ".
      if (!out.empty() && out.back() != u' ') out.push_back(u' ');
    } else {
      out.push_back(c);
    }
  }
  // 57 characters plus the three dots make the limit of 60.
  if (out.size() > 60) out = out.substr(0, 57) + u"...";
  return WideToUtf8(out);
}

}  // namespace

std::string ClassColour(uint32_t classId) {
  // Ids count from 1, the array from 0, so ids 1 to 12 take the palette.
  if (classId >= 1 && classId <= kPaletteSize) return kPalette[classId - 1];
  // Beyond the palette: hues spread by the golden angle.
  const double h = std::fmod(classId * 137.508, 360.0) / 60.0;
  // HSL to RGB with fixed saturation and lightness. `h` is the hue in sixths of the circle, and
  // its whole part picks which channels get `c` and `x`. Id 13: 13 * 137.508 mod 360 = 347.604, so
  // h is about 5.79 and the default case gives "#bd2846".
  const double s = 0.65, l = 0.45;
  const double c = (1 - std::fabs(2 * l - 1)) * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = l - c / 2;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
      break;
  }
  // Room for "#rrggbb" and the terminator, no more. It suffices because each channel stays between
  // m = 0.1575 and c + m = 0.7425, hence two hex digits.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", static_cast<int>((r + m) * 255),
                static_cast<int>((g + m) * 255), static_cast<int>((b + m) * 255));
  return buffer;
}

// One pass over the input, so the ampersands it inserts are not escaped again. Both quote
// characters are covered because results also go into attribute values. Bytes of multi-byte UTF-8
// characters never equal these ASCII ones and pass through unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string BuildExplainPage(const ExplainInput& in) {
  const bool cut = in.text.size() > kMaxPageChars;
  const int32_t size = static_cast<int32_t>(std::min(in.text.size(), kMaxPageChars));
  auto nameOf = [&in](uint32_t id) {
    // Id 1 is classNames[0]; id 0 or one past the names is shown as its number.
    return id >= 1 && id <= in.classNames.size() ? in.classNames[id - 1] : std::to_string(id);
  };

  // The items that cover at least one character of the text shown.
  std::vector<TextHighlightItem> items;
  for (const TextHighlightItem& it : in.items) {
    if (it.length <= 0 || it.start < 0 || it.start >= size) continue;
    if (in.onlyClass != 0 && it.classId != in.onlyClass) continue;
    TextHighlightItem c = it;
    // A feature running over the end of the shown text is shortened: with size 500000, start
    // 499990 and length 30 it keeps 10. Its end is then a valid cut, and its title quotes only the
    // part shown.
    c.length = std::min(c.length, size - c.start);
    items.push_back(c);
  }
  // The sweep below takes items with a single forward index, which works only in order of start.
  std::sort(items.begin(), items.end(),
            [](const TextHighlightItem& a, const TextHighlightItem& b) { return a.start < b.start; });
  // Taken after the filter, so with `onlyClass` set the tints are relative to that class's
  // strongest feature.
  float maxWeight = 0.0f;
  for (const auto& it : items) maxWeight = std::max(maxWeight, it.weight);

  // 0 and `size` are included so that text outside the features is emitted too. With size 10 and
  // features over 2..6 and 4..8 the cuts are 0, 2, 4, 6, 8, 10, and both features cover the piece
  // 4..6. An empty text leaves one cut and so no piece.
  std::vector<int32_t> cuts = {0, size};
  for (const auto& it : items) {
    cuts.push_back(it.start);
    cuts.push_back(it.start + it.length);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::string body;
  std::vector<const TextHighlightItem*> active;
  size_t next = 0;
  size_t weighted = 0;
  for (const auto& it : items) weighted += it.weight > 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const int32_t from = cuts[i], to = cuts[i + 1];
    // Ends are exclusive, so a feature ending at `from` leaves before those starting there join.
    // As every end is also a cut, whatever is active covers the whole piece. `active` points into
    // `items`, which must not change from here on.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [from](const TextHighlightItem* it) { return it->start + it->length <= from; }),
                 active.end());
    while (next < items.size() && items[next].start <= from) active.push_back(&items[next++]);
    // Escaped only after cutting: offsets count characters of the original text, and escaping or
    // UTF-8 conversion would shift them.
    const std::string piece =
        HtmlEscape(WideToUtf8(in.text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))));
    if (active.empty()) {
      body += piece;
      continue;
    }
    std::string title;
    size_t listed = 0;
    for (const auto* it : active) {
      // Six features are listed at most; with eight active the seventh turn adds "... 2 more" and
      // stops. The title stays raw here and is escaped once, where it is written out.
      if (listed++ == 6) {
        title += "\n... " + std::to_string(active.size() - 6) + " more";
        break;
      }
      if (!title.empty()) title += "\n";
      title += "\"" + FeatureText(in.text, it->start, it->length) + "\" -> " + nameOf(it->classId) + " (weight " +
               Number(it->weight, "%.4g") + ")";
    }
    // The class with the most weight on the piece, the lower id among equals.
    std::map<uint32_t, double> perClass;
    for (const auto* it : active) perClass[it->classId] += it->weight;
    uint32_t top = 0;
    double topWeight = 0.0;
    // The map runs in ascending id order and the comparison is strict, which is what lets the
    // lower id win a tie. `top` stays 0 when no sum is above 0.
    for (const auto& [cls, w] : perClass) {
      if (w > topWeight) {
        top = cls;
        topWeight = w;
      }
    }
    if (top == 0) {
      body +=
          "<span class=\"zero\" title=\"" + HtmlEscape(title + "\n(weight 0: no class)") + "\">" + piece + "</span>";
      continue;
    }
    // Sums choose the class, but the tint uses its strongest single feature: two of weight 0.25
    // beat another class's 0.4, yet `strongest` is 0.25. It thus never exceeds `maxWeight`, and
    // the opacity stays between 0.15 and 0.85.
    float strongest = 0.0f;
    for (const auto* it : active) {
      if (it->classId == top) strongest = std::max(strongest, it->weight);
    }
    const double strength = maxWeight > 0 ? strongest / maxWeight : 1.0;
    body += "<span class=\"hl\" data-class=\"" + HtmlEscape(nameOf(top)) + "\" data-weight=\"" +
            Number(strongest, "%.4g") + "\" style=\"background:" + Rgba(top, 0.15 + 0.7 * strength) + "\" title=\"" +
            HtmlEscape(title) + "\">" + piece + "</span>";
  }

  const uint32_t best = BestClass(in.confidences);
  std::string bars;
  std::string legend;
  // One past the highest id known from either list. Three names and five confidences give 5, so
  // ids 1 to 4 are shown, the last by number.
  const size_t classCount = std::max(in.classNames.size() + 1, in.confidences.size());
  for (uint32_t id = 1; id < classCount; ++id) {
    // `onlyClass` narrows the legend but not the bars below, which still compare all classes.
    if (in.onlyClass != 0 && id != in.onlyClass) continue;
    legend += "<span class=\"key\"><span class=\"swatch\" style=\"background:" + ClassColour(id) + "\"></span>" +
              HtmlEscape(nameOf(id)) + "</span>\n";
  }
  for (uint32_t id = 1; id < classCount; ++id) {
    // A class without a confidence counts as 0. Only the bar's width is clamped, to keep it inside
    // its track; the printed value comes from the unclamped `v`.
    const double v = id < in.confidences.size() ? in.confidences[id] : 0.0;
    bars += "<div class=\"row\"><span class=\"name\">" + HtmlEscape(nameOf(id)) +
            "</span><span class=\"track\"><span class=\"bar\" style=\"width:" +
            Number(std::clamp(v, 0.0, 1.0) * 100, "%.2f") + "%;background:" + ClassColour(id) +
            "\"></span></span><span class=\"value\">" + FormatConfidence(v) + "</span></div>\n";
  }

  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<title>" + HtmlEscape("quorl-afc explain: " + in.documentPath) + "</title>\n";
  html +=
      "<style>\n"
      "body{font-family:sans-serif;margin:2em;color:#222;background:#fff}\n"
      "h1{font-size:1.3em}\n"
      ".summary{margin-bottom:1em}\n"
      ".chart{max-width:48em;margin-bottom:1.5em}\n"
      ".row{display:flex;align-items:center;margin:2px 0}\n"
      ".name{width:12em;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}\n"
      ".track{flex:1;background:#eee;height:1.1em;margin:0 .6em}\n"
      ".bar{display:block;height:100%}\n"
      ".value{width:5em;text-align:right;font-family:monospace}\n"
      "pre.doc{white-space:pre-wrap;word-wrap:break-word;border:1px solid #ccc;padding:1em;"
      "font-size:1em;line-height:1.5}\n"
      "span.hl{border-radius:2px}\n"
      "span.zero{text-decoration:underline dotted #999}\n"
      ".legend{margin:.5em 0 1em}\n"
      ".key{margin-right:1.2em;white-space:nowrap}\n"
      ".swatch{display:inline-block;width:.9em;height:.9em;margin-right:.35em;vertical-align:middle}\n"
      ".note{background:#fff3cd;border:1px solid #e0c060;padding:.5em}\n"
      "span.hl:hover{outline:2px solid #000}\n"
      "</style>\n</head>\n<body>\n";
  html += "<h1>" + HtmlEscape(in.documentPath) + "</h1>\n";
  // The counts are of items left after filtering, so features beyond the shown text or of other
  // classes are not in them, whereas `best` comes from all confidences.
  html +=
      "<p class=\"summary\">" + HtmlEscape(in.classifierName) + ": best class <b>" +
      (best == 0 ? std::string("(none)") : HtmlEscape(nameOf(best))) + "</b>, " + std::to_string(weighted) +
      " matched features with weight" +
      (items.size() > weighted ? ", " + std::to_string(items.size() - weighted) + " of weight 0 (underlined)" : "") +
      (in.onlyClass != 0 ? ", only those of class <b>" + HtmlEscape(nameOf(in.onlyClass)) + "</b>" : "") +
      ". Hover over the text to see them.</p>\n";
  html += "<h2>Class confidences</h2>\n<div class=\"chart\">\n" + bars + "</div>\n";
  html += "<h2>Document</h2>\n<div class=\"legend\">\n" + legend + "</div>\n";
  if (cut) {
    html += "<p class=\"note\">The document has " + std::to_string(in.text.size()) +
            " characters; this page shows the first " + std::to_string(kMaxPageChars) +
            " and their features. The confidences are those of the whole document.</p>\n";
  }
  html += "<pre class=\"doc\">" + body + "</pre>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace Quorl::Tool
