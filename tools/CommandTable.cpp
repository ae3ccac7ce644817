#include <iostream>

#include "tools/Commands.h"
#include "tools/Serve.h"

namespace Quorl::Tool {

namespace {

const OptionSpec kModel{"model", 'm', true, "FILE", "the model file (or a bare classifier stream)", ""};
const OptionSpec kFormat{"format", 'f', true, "FMT", "output format: tsv or json", "tsv"};
const OptionSpec kJobs{"jobs", 'j', true, "N", "documents classified in parallel, one classifier per job", "1"};
const OptionSpec kRules{"rules", 'r', true, "FILE", "the rules: an XML file or stored rules", ""};
const OptionSpec kText{"text", 0, true, "-", "classify standard input as one document", ""};
const OptionSpec kLines{"lines", 0, true, "FILE", "one document per line of FILE (- standard input)", ""};
const OptionSpec kLabelledLines{"lines", 0, true, "FILE",
                                "documents one per labelled line of FILE (- standard input), instead of <dir>", ""};

std::string OutputOption(const char* what) { return what; }

const char* const kClassifyDetails =
    "Arguments are files or folders (walked recursively in sorted order); '-' reads\n"
    "paths from standard input, one per line. tsv prints one line per document:\n"
    "<path> TAB <best class> TAB <confidence>, after a header line starting with '#';\n"
    "the class is empty when no class has a confidence above 0. json prints one\n"
    "object per line: {\"path\",\"class\",\"confidence\",\"confidences\":{class: value}}.\n"
    "The output is the same, in input order, whatever --jobs says. A document that\n"
    "cannot be read is reported on standard error and the exit status is 1; the\n"
    "other documents are still classified.\n"
    "--text - classifies standard input as one document, named '-'. --lines FILE\n"
    "classifies each line of FILE (or of standard input with -) as a document, named\n"
    "by its line number (1 for the first), one result per line, empty lines\n"
    "included; the line break (and a '\\r' before it) is not part of the text. Such\n"
    "texts are classified exactly as the same bytes in a file are.\n"
    "A folder walk skips hidden entries (names starting with '.'), dangling links,\n"
    "links to folders and special files, and says how many on standard error\n"
    "(--verbose lists them); an unreadable folder is an error and the walk goes on.\n"
    "Limits: a document holds at most 1073741823 bytes; a model or rules file is a\n"
    "regular file (no pipe or device) of at most 4 GiB, a --lines input at most\n"
    "4 GiB; a line of a path list at most 4096 bytes; --jobs is cut to two per core.";

}  // namespace

std::string RequiredOption(const ParsedArgs& a, const std::string& option, const std::string& command) {
  const std::string v = a.Get(option);
  if (v.empty()) throw UsageError("quorl-afc " + command + ": --" + option + " is required");
  return v;
}

unsigned Jobs(const ParsedArgs& a) {
  const uint64_t n = a.Has("jobs") ? a.Unsigned("jobs", 1024) : 1;
  return n == 0 ? 1 : static_cast<unsigned>(n);
}

void ReportError(const std::string& command, const std::string& message) {
  std::cerr << "quorl-afc " << command << ": " << message << "\n";
}

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = [] {
    std::vector<Command> c;
    std::vector<OptionSpec> trainOptions = {{"output", 'o', true, "MODEL", OutputOption("the model file to write"), ""},
                                            kLabelledLines};
    for (const OptionSpec& o : TrainSettingOptions()) trainOptions.push_back(o);
    c.push_back({{"train", "<dir>|--lines FILE -o <model> [options]",
                  "Trains the Adaptive Feature Classifier: every subfolder of <dir> is a class named\n"
                  "after it (class ids 1 to K in sorted name order), its documents the files below\n"
                  "it, recursively.",
                  trainOptions,
                  "With --lines, each line of FILE is a document and names its class, in the form\n"
                  "fastText reads (__label__<class> <text>) or as <class><TAB><text>; classes get\n"
                  "their ids in sorted name order; empty lines are skipped, a line without a label\n"
                  "is an error. A class folder without documents and an unreadable entry are\n"
                  "errors (no model is written); hidden entries, links to folders, dangling links\n"
                  "and special files are skipped and counted (--verbose lists them). A document\n"
                  "holds at most 1073741823 bytes.\n"
                  "Progress goes to standard error. The model is written to a temporary file\n"
                  "beside it (.<name>.quorl-tmp-<pid>-XXXXXX), synced and renamed over the target:\n"
                  "Ctrl-C or a kill leaves the old file or the complete new one, never a part;\n"
                  "after a kill the temporary file stays until the next write of the same file,\n"
                  "which removes it. An existing model keeps its mode; a link is followed; a\n"
                  "character device or pipe (/dev/stdout) is written through; an output that is\n"
                  "also an input is refused."},
                 RunTrain});
    c.push_back({{"classify", "-m <model> [--format tsv|json] [--jobs N] <files or dirs...>|--text -|--lines FILE",
                  "Classifies documents with a trained model.", {kModel, kFormat, kJobs, kText, kLines}, kClassifyDetails},
                 RunClassify});
    c.push_back({{"eval", "-m <model> [--jobs N] <dir>|--lines FILE",
                  "Evaluates a model on a folder laid out as for train: accuracy, macro-F1,\n"
                  "per-class precision, recall and F1, and the confusion matrix.",
                  {kModel, kJobs, kLabelledLines},
                  "Subfolders (or the labels of --lines, in the forms train reads) are matched to\n"
                  "the model's classes by name; those the model does not know are skipped with a\n"
                  "warning. The exit status is 0 when the metrics are printed and every document\n"
                  "could be read. Macro-F1 is the mean F1\n"
                  "of the classes that have documents in <dir>; a document for which no class has\n"
                  "a confidence above 0 counts as predicted \"(none)\"."},
                 RunEval});
    c.push_back({{"export-stream", "-m <model> -o <file>",
                  "Writes the classifier's bare stored stream (what AFTextClassifier::Load reads),\n"
                  "without the class names.",
                  {kModel, {"output", 'o', true, "FILE", "the stream file to write", ""}},
                  ""},
                 RunExportStream});
    c.push_back({{"concepts", "-m <model> [class]",
                  "Prints the concepts texts (the strongest features) of every class, or of the\n"
                  "class given by name or id.",
                  {kModel},
                  ""},
                 RunConcepts});
    c.push_back({{"explain", "-m <model> <file> -o <page.html>",
                  "Classifies one document in debugging mode and writes a self-contained HTML page:\n"
                  "the text with every matched feature highlighted (colour by class, strength by\n"
                  "weight, feature and class on hover) and the class confidences as a bar chart.",
                  {kModel, {"output", 'o', true, "PAGE", "the HTML page to write", ""},
                   {"class", 0, true, "CLASS", "mark only the features of this class (name or id)", "all classes"}},
                  ""},
                 RunExplain});
    c.push_back({{"rules classify", "-r <rules> [--format tsv|json] [--jobs N] <files or dirs...>|--text -|--lines FILE",
                  "Classifies documents with the Instruction Classifier. Classes are named by\n"
                  "their ids.",
                  {kRules, kFormat, kJobs, kText, kLines},
                  kClassifyDetails},
                 RunRulesClassify});
    c.push_back({{"rules compile", "<rules.xml> -o <stored>", "Reads rules from XML and writes them as stored rules.",
                  {{"output", 'o', true, "FILE", "the stored rules to write", ""}},
                  ""},
                 RunRulesCompile});
    c.push_back({{"rules export", "<stored> -o <rules.xml>", "Writes stored rules as XML.",
                  {{"output", 'o', true, "FILE", "the XML file to write", ""}},
                  ""},
                 RunRulesExport});
    c.push_back({{"rules explain", "-r <rules> <file> -o <page.html>",
                  "Classifies one document with the rules in debugging mode and writes the HTML\n"
                  "page, as explain does.",
                  {kRules, {"output", 'o', true, "PAGE", "the HTML page to write", ""}},
                  ""},
                 RunRulesExplain});
    c.push_back({{"dump", "<file>",
                  "Prints a stored file readably: a model file, a bare classifier stream (settings,\n"
                  "class records, strongest features), stored rules (as their XML) or a stored\n"
                  "internal text (as symbols). A damaged file is reported with the offset where\n"
                  "reading failed.",
                  {{"top", 0, true, "N", "features listed per class", "10"}},
                  ""},
                 RunDump});
    c.push_back({ServeSpec(), RunServe});
    return c;
  }();
  return commands;
}

}  // namespace Quorl::Tool
