// The result lines of `classify` and `rules classify`.
//
// tsv: a first line "#path\tclass\tconfidence", then one line per document
//   "<path>\t<best class name>\t<confidence>", the class name empty and the
//   confidence 0 when there is no decision (BestClass). Control characters
//   and backslashes inside a path or name are escaped (EscapeText).
// json: one object per line (JSON Lines):
//   {"path":"...","class":"en","confidence":0.981234,
//    "confidences":{"de":0.01,"en":0.981234}}
//   with "class" null when there is no decision, and every class
//   of the model in "confidences", in class id order. Bytes that are not
//   UTF-8 are written as U+FFFD.
// Confidences are printed with six decimals. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

enum class OutputFormat { Tsv, Json };

// The format named by the text ("tsv" or "json"); throws UsageError.
OutputFormat ParseOutputFormat(const std::string& command, const std::string& text);

// The best class: the id with the highest confidence above
// NoEvidenceConfidence() (the lower id among equals), or 0 when there is
// none: no decision. confidences[id] for ids 1 to size - 1; [0] is ignored.
//
// No evidence, no decision: a document of the Adaptive Feature Classifier
// whose class scores are all 0 (it matched no feature, or only features
// whose weight training set to 0) gets the confidence of a zero score,
// about 1e-15, for every class that has training documents. The
// classifier's result keeps those values, as stored models and hosts know
// them; the tool reads them as "no class".
uint32_t BestClass(const std::vector<float>& confidences);

// The confidence the Adaptive Feature Classifier gives a class whose score
// is 0 (a score ratio of 0 sharpened three times), about 1e-15.
float NoEvidenceConfidence();

// One document's result, ready to print.
std::string FormatResult(OutputFormat format, const std::string& path, const std::vector<std::string>& classNames,
                         const std::vector<float>& confidences);
// The header line (tsv) or nothing (json).
std::string FormatHeader(OutputFormat format);

std::string JsonString(const std::string& utf8);
// Text from outside (a path, a class name, a TSV field) made safe to print
// on a line: tab, line feed and carriage return as \t, \n, \r, a backslash
// as \\, every other control character (below 0x20, and 0x7F) and every
// byte that is not part of a UTF-8 sequence as \xHH, the C1 controls
// (U+0080 to U+009F) as \u00HH. Other UTF-8 passes as it is.
std::string EscapeText(std::string_view text);
std::string TsvField(const std::string& text);
std::string FormatConfidence(double value);

}  // namespace Quorl::Tool
