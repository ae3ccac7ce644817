// The result lines of `classify` and `rules classify`.
//
// tsv: one line per document "<path>\t<best class name>\t<confidence>"
//   (after a first line "#path\tclass\tconfidence" with --header, "#line"
//   for the numbered lines of --lines); with
//   -k N, N pairs "<class>\t<confidence>" after the path, best first, a
//   missing one empty with confidence 0. The class name empty and the
//   confidence 0 when there is no decision (BestClass). Control characters
//   and backslashes inside a path or name are escaped (EscapeText).
// json: one object per line (JSON Lines):
//   {"path":"...","class":"en","confidence":0.981234,
//    "confidences":{"de":0.01,"en":0.981234}}
//   ({"line":3,...} for the third line of --lines)
//   with "class" null when there is no decision, every class of the model in
//   "confidences", in class id order, and with -k N also
//   "top":[{"class":..,"confidence":..},...], best first. Bytes that are not
//   UTF-8 are written as U+FFFD.
// --threshold T drops the classes whose confidence, at the six decimals
// printed, is below T; when the best one is, the document gets no decision. Confidences are printed with six
// decimals. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

class ParsedArgs;

enum class OutputFormat { Tsv, Json };

// The format named by the text (`plain`, "tsv" for results, "text" for
// eval's report, or "json"); throws UsageError.
OutputFormat ParseOutputFormat(const std::string& command, const std::string& text, const std::string& plain = "tsv");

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

// What classify and rules classify print: --format, --header, -k/--top,
// --threshold.
struct ResultOptions {
  OutputFormat format = OutputFormat::Tsv;
  bool header = false;       // tsv: a first line naming the columns
  uint32_t top = 0;          // -k N: the N best classes; 0 the best only
  double threshold = 0.0;    // classes below it are dropped
  bool lineNumbers = false;  // the documents are lines named by their number (--lines): "line", not "path"
};

// From the parsed options; throws UsageError naming an option out of range.
ResultOptions ParseResultOptions(const std::string& command, const ParsedArgs& args);

// The classes a result reports, best first (the lower id among equals): at
// most `count` ids with evidence (as BestClass) and a confidence at or above
// `threshold`. Empty when there is no decision: no evidence, or the best
// class below the threshold.
std::vector<uint32_t> RankedClasses(const std::vector<float>& confidences, uint32_t count, double threshold);

// One document's result, ready to print.
std::string FormatResult(const ResultOptions& options, const std::string& path,
                         const std::vector<std::string>& classNames, const std::vector<float>& confidences);
// The header line (tsv with --header) or nothing.
std::string FormatHeader(const ResultOptions& options);

// Standard output. Every command writes its results through std::cout;
// CheckStandardOutput throws ToolError "standard output: cannot write: ..."
// once a write to it has failed (a full disk, a closed pipe with SIGPIPE
// ignored), so that a command stops at the first lost line;
// FinishStandardOutput flushes and closes it, and throws the same when that
// fails. main calls FinishStandardOutput after every command.
void CheckStandardOutput();
void FinishStandardOutput();

// The file a command writes: "-" is standard output (checked), any other
// path is written atomically (WriteFileAtomically).
void WriteOutputFile(const std::string& path, std::string_view bytes);

// Before the work: throws ToolError "<path>: cannot write: ..." when the
// file plainly cannot be written (its folder is missing or not writable,
// or it is a folder). "-" passes.
void CheckOutputWritable(const std::string& path);

std::string JsonString(const std::string& utf8);
// Text from outside (a path, a class name, a TSV field) made safe to print
// on a line: tab, line feed and carriage return as \t, \n, \r, a backslash
// as \\, every other control character (below 0x20, and 0x7F) and every
// byte that is not part of a UTF-8 sequence as \xHH, the C1 controls
// (U+0080 to U+009F) as \u00HH. Other UTF-8 passes as it is.
std::string EscapeText(std::string_view text);
// The same for a message on standard error, except that a backslash stays
// as it is (a message is read, not parsed).
std::string EscapeMessage(std::string_view text);
std::string TsvField(const std::string& text);
std::string FormatConfidence(double value);
// "1 class", "2 classes": a count with the noun it counts.
std::string CountText(size_t n, const char* one, const char* many);

}  // namespace Quorl::Tool
