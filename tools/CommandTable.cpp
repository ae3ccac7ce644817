/*
 * Builds the description of each command (name, usage line, options and help texts) and pairs it
 * with the function that runs it. The table kCommands holds names and builder functions, so
 * FindCommand builds just the command asked for, while AllCommands builds them in table order.
 * Options and help paragraphs that several commands share come from small helper functions, which
 * keeps their wording and defaults alike. Once a command's arguments are parsed, RequiredOption
 * and Jobs read values out of them, and ReportError prints a failure in the form the commands
 * share.
 */
#include <algorithm>
#include <iostream>
#include <thread>

#include "tools/Commands.h"
#include "tools/Output.h"
#include "tools/Serve.h"
#include "tools/Variants.h"

namespace Quorl::Tool {

namespace {

// The braces fill an OptionSpec by position: long name, short letter (0 for none), whether a value
// follows, the placeholder for that value, the help text and the default. Swapping the last two
// would still compile, since both are strings.
OptionSpec ModelOption() { return {"model", 'm', true, "FILE", "the model file (or a bare classifier stream)", ""}; }
OptionSpec FormatOption() { return {"format", 'f', true, "FMT", "output format: tsv or json", "tsv"}; }
// The range starts at 0 because Jobs turns 0 into the number of cores. The default 1 and the limit
// 1024 both appear again in Jobs and have to agree with it.
OptionSpec JobsOption() {
  return WholeOption("jobs", 'j', "documents classified in parallel, one classifier per job (0: one per core)", "1", 0,
                     1024);
}
OptionSpec HeaderOption() { return {"header", 0, false, "", "tsv: print a first line naming the columns", "off"}; }
// The smallest value is 1 here, since the option chooses how many classes are printed; the option
// of the same name in DumpCommand counts features, starts at 0 and has no short letter.
OptionSpec TopOption() {
  return WholeOption("top", 'k', "print the N best classes, each with its confidence", "1", 1, 1000000);
}
OptionSpec ThresholdOption() {
  return RealOption("threshold", "drop classes whose confidence is below X (none left: no decision)", "0", 0, 1);
}
OptionSpec RulesOption() { return {"rules", 'r', true, "FILE", "the rules: an XML file or stored rules", ""}; }
// The default is a pattern for the reader of the help and not a path that could be opened: <rules>
// stands for the file given with --rules. With rules in my.xml, the names would be looked for in
// my.xml.names.
OptionSpec NamesOption() {
  return {"names",
          0,
          true,
          "FILE",
          "names of the rule classes, a line \"<id> <name>\" each",
          "<rules>.names when it exists"};
}
OptionSpec TextOption() { return {"text", 0, true, "-", "classify standard input as one document", ""}; }
OptionSpec LinesOption() { return {"lines", 0, true, "FILE", "one document per line of FILE (- standard input)", ""}; }
// Has the same long name as LinesOption but another input format: here each line also carries its
// class. A command takes one or the other, never both: train and eval use this one, classify and
// rules classify the plain one.
OptionSpec LabelledLinesOption() {
  return {"lines", 0, true, "FILE", "documents one per labelled line of FILE (- standard input), instead of <dir>", ""};
}

// Returns only the help text, not an OptionSpec as the functions around it do, because the
// commands differ in placeholder and wording. "the model file to write" becomes "the model file to
// write ('-': standard output)".
std::string OutputOption(const char* what) { return std::string(what) + " ('-': standard output)"; }

// What classify and rules classify print; each adds what its confidence is.
std::string ResultDetails() {
  // The text ends with a line break, and both callers begin their own part with another one, which
  // gives a blank line between the shared part and theirs. Wording that holds for only one of the
  // two commands belongs in the caller.
  return "Arguments are files or folders (walked recursively in sorted order); '-' reads\n"
         "paths from standard input, one per line. tsv prints one line per document:\n"
         "<path> TAB <best class> TAB <confidence>; with -k N, N pairs <class> TAB\n"
         "<confidence> after the path, best first. --header adds a first line naming the\n"
         "columns, starting with '#'. The class is empty, with confidence 0, when there\n"
         "is no decision: no class has evidence, or the best one is below --threshold.\n"
         "json prints one object per line: {\"path\",\"class\",\"confidence\",\n"
         "\"confidences\":{class: value}}, \"class\" null when there is no decision, and\n"
         "with -k N also \"top\":[{\"class\",\"confidence\"}, ...].\n"
         "The output is the same, in input order, whatever --jobs says. A document that\n"
         "cannot be read is reported on standard error and the exit status is 1; the\n"
         "other documents are still classified.\n"
         "--text - classifies standard input as one document, named '-'. --lines FILE\n"
         "classifies each line of FILE (or of standard input with -) as a document, named\n"
         "by its line number (1 for the first; the header says \"#line\", json has a\n"
         "number \"line\" in place of \"path\"), one result per line, empty lines\n"
         "included; the line break (and a '\\r' before it) is not part of the text. Such\n"
         "texts are classified exactly as the same bytes in a file are.\n"
         "A folder walk skips hidden entries (names starting with '.'), dangling links,\n"
         "links to folders and special files, and says how many on standard error\n"
         "(--verbose lists them); an unreadable folder is an error and the walk goes on.\n"
         "Limits: a document holds at most 1073741823 bytes; a model or rules file is a\n"
         "regular file (no pipe or device) of at most 4 GiB, a --lines input at most\n"
         "4 GiB; a line of a path list at most 4096 bytes; --jobs is cut to two per core.\n";
}

std::string ClassifyDetails() {
  // Adds the meaning of a trained model's confidence, which differs from that of the rules: here
  // it is a score compared with training documents, there a sum of relevances.
  return ResultDetails() +
         "\nThe confidence of a class (0 to 1) compares the document's score for the class\n"
         "with the strongest score a training document of the winning class reached,\n"
         "sharpened by a curve: 1 for the winner when it matches as well as its training\n"
         "documents. It is not a probability: the classes' values do not sum to 1, and\n"
         "several classes can be near 1 at once.";
}

std::string RulesClassifyDetails() {
  return ResultDetails() +
         "\nThe confidence of a class is the sum of the relevances of its rules that fire,\n"
         "divided by 100 and capped at 1: a rule of relevance 60 gives 0.6, rules of 60\n"
         "and 20 firing together give 0.8, and 150 gives 1. A rule matched only fuzzily\n"
         "counts with its match score as a weight (relevance 20 at 0.9 gives 0.18).\n"
         "Negative relevances count against the class, down to -1; a firing rule below\n"
         "-50 vetoes its class. It is not a probability.\n"
         "Classes are named by their ids, or by the names file: --names FILE, or else\n"
         "<rules>.names beside the rules file when there is one. Each line names one\n"
         "class, \"<id> <name>\" (a tab or spaces between; '#' starts a comment line).\n"
         "Problems in rules XML are reported with their line, column and rule number\n"
         "(the first Instr is rule 1); a ClassId above MaxClassId and a boolean that is\n"
         "not one (Exact=\"fals\") are warnings.";
}

Command TrainCommand() {
  // The jobs option is written out instead of taken from JobsOption because its meaning and
  // default differ: training defaults to one thread per core, while Jobs returns 1 when the option
  // is missing.
  std::vector<OptionSpec> trainOptions = {
      {"output", 'o', true, "MODEL", OutputOption("the model file to write"), ""},
      LabelledLinesOption(),
      {"jobs", 'j', true, "N", "threads the training runs on; the model is the same for any number", "one per core"}};
  // The three groups are appended in this order after the command's own options. Nothing here
  // checks for repeated names, so a new option in one group must not reuse a name from another or
  // from the list above.
  for (const OptionSpec& o : TrainSettingOptions()) trainOptions.push_back(o);
  for (const OptionSpec& o : VariantOptions()) trainOptions.push_back(o);
  for (const OptionSpec& o : TuningOptions()) trainOptions.push_back(o);
  // The inner braces fill the command's spec by position: name, usage line, summary, options,
  // details and a final flag that some commands leave out. The member after them is the function
  // RunCommand calls. trainOptions is moved from here and must not be used afterwards.
  return {{"train", "<dir>|--lines FILE -o <model> [options]",
           "Trains the Adaptive Feature Classifier: every subfolder of <dir> is a class named\n"
           "after it (class ids 1 to K in sorted name order), its documents the files below\n"
           "it, recursively.",
           std::move(trainOptions),
           "The settings are the classifier's own, its defaults shown; a flag that is on by\n"
           "default is switched off with =0 (--words-begin=0). Each number is checked\n"
           "against its range and the others before anything is read; --max-features 0 is\n"
           "refused, since the classifier would still take up to two features per class.\n"
           "-o - writes the model to standard output.\n"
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
           "also an input is refused.",
           true},
          RunTrain};
}

// Shares its input, output and selection options with rules classify through the same helper
// functions, so changing one of those changes both commands. The probabilities flag is listed only
// here, as it depends on a calibration learned while training a model.
Command ClassifyCommand() {
  return {{"classify",
           "-m <model> [--format tsv|json] [-k N] [--threshold X] [--header] [--jobs N] <files or "
           "dirs...>|--text -|--lines FILE",
           "Classifies documents with a trained model.",
           {ModelOption(),
            FormatOption(),
            HeaderOption(),
            TopOption(),
            ThresholdOption(),
            JobsOption(),
            TextOption(),
            LinesOption(),
            {"probabilities", 0, false, "", "print calibrated probabilities (a model trained with a validation set)",
             "off"}},
           ClassifyDetails(),
           true},
          RunClassify};
}

// Defines its own format option because a report is text or json, not tsv; it keeps the name and
// letter of FormatOption, so only one of the two can be in the list.
Command EvalCommand() {
  return {{"eval",
           "-m <model> [--format text|json] [--jobs N] <dir>|--lines FILE",
           "Evaluates a model on a folder laid out as for train: accuracy, macro-F1,\n"
           "per-class precision, recall and F1, and the confusion matrix.",
           {ModelOption(),
            {"format", 'f', true, "FMT", "report format: text or json (one object)", "text"},
            JobsOption(),
            LabelledLinesOption(),
            {"reliability-html", 0, true, "PAGE", "also write the reliability diagram as an HTML page", ""}},
           "Subfolders (or the labels of --lines, in the forms train reads) are matched to\n"
           "the model's classes by name; those the model does not know are skipped with a\n"
           "warning. The exit status is 0 when the metrics are printed and every document\n"
           "could be read. Macro-F1 is the mean F1 of the classes that have documents (or\n"
           "lines); a document without evidence for any class gets no decision: it is\n"
           "counted as undecided and predicted \"(none)\". The expected calibration error\n"
           "and the reliability table are of the calibrated probabilities when the model\n"
           "has a calibration, else of the raw confidences.",
           true},
          RunEval};
}

// The details are empty and the final flag is left out, so that flag keeps its default; the same
// holds for the other short commands below.
Command ExportStreamCommand() {
  return {{"export-stream",
           "-m <model> -o <file>",
           "Writes the classifier's bare stored stream (what AFTextClassifier::Load reads),\n"
           "without the class names.",
           {ModelOption(), {"output", 'o', true, "FILE", OutputOption("the stream file to write"), ""}},
           ""},
          RunExportStream};
}

// The class is a positional argument: it appears in the usage line but has no entry among the
// options.
Command ConceptsCommand() {
  return {{"concepts",
           "-m <model> [class]",
           "Prints the concepts texts (the strongest features) of every class, or of the\n"
           "class given by name or id.",
           {ModelOption()},
           ""},
          RunConcepts};
}

// The default of --class, "all classes", describes what happens without the option; it is not a
// class name to look up. The details are followed by no final flag here either.
Command ExplainCommand() {
  return {{"explain",
           "-m <model> <file> -o <page.html>",
           "Classifies one document in debugging mode and writes a self-contained HTML page:\n"
           "the text with every matched feature highlighted (colour by class, strength by\n"
           "weight, feature and class on hover) and the class confidences as a bar chart.",
           {ModelOption(),
            {"output", 'o', true, "PAGE", OutputOption("the HTML page to write"), ""},
            {"class", 0, true, "CLASS", "mark only the features of this class (name or id)", "all classes"}},
           "Features of weight 0 (training found them spread over the classes) are not\n"
           "tinted but underlined. A document longer than 500000 characters is shown up to\n"
           "there, with a note on the page; its confidences are those of the whole\n"
           "document. '-o -' writes the page to standard output."},
          RunExplain};
}

// The name is two words joined by one space. FindCommand compares it as a whole, so a caller has
// to join the words the same way, and messages show it in full.
Command RulesClassifyCommand() {
  return {{"rules classify",
           "-r <rules> [--names FILE] [--format tsv|json] [-k N] [--threshold X] [--header] [--jobs N] <files "
           "or dirs...>|--text -|--lines FILE",
           "Classifies documents with the Instruction Classifier. Classes are named by\n"
           "their ids or by a names file.",
           {RulesOption(), NamesOption(), FormatOption(), HeaderOption(), TopOption(), ThresholdOption(), JobsOption(),
            TextOption(), LinesOption()},
           RulesClassifyDetails(),
           true},
          RunRulesClassify};
}

// The XML file is a positional argument, unlike in rules classify and rules explain, which take
// their rules through --rules because their positional arguments are documents.
Command RulesCompileCommand() {
  return {{"rules compile",
           "<rules.xml> -o <stored>",
           "Reads rules from XML and writes them as stored rules.",
           {{"output", 'o', true, "FILE", OutputOption("the stored rules to write"), ""}},
           ""},
          RunRulesCompile};
}

Command RulesExportCommand() {
  return {{"rules export",
           "<stored> -o <rules.xml>",
           "Writes stored rules as XML.",
           {{"output", 'o', true, "FILE", OutputOption("the XML file to write"), ""}},
           ""},
          RunRulesExport};
}

// Reuses RulesOption and NamesOption, so rules and class names are given as for rules classify.
// Unlike explain, it offers no --class option.
Command RulesExplainCommand() {
  return {{"rules explain",
           "-r <rules> <file> -o <page.html>",
           "Classifies one document with the rules in debugging mode and writes the HTML\n"
           "page, as explain does.",
           {RulesOption(), NamesOption(), {"output", 'o', true, "PAGE", OutputOption("the HTML page to write"), ""}},
           ""},
          RunRulesExplain};
}

// The default 10 and the limit 1000000 are written again in RunDump, which applies them; a change
// here alone would make the help and the behaviour differ.
Command DumpCommand() {
  return {{"dump",
           "<file>",
           "Prints a stored file readably: a model file, a bare classifier stream (settings,\n"
           "class records, strongest features), stored rules (as their XML) or a stored\n"
           "internal text (as symbols). A damaged file is reported with the offset where\n"
           "reading failed.",
           {WholeOption("top", 0, "features listed per class", "10", 0, 1000000)},
           ""},
          RunDump};
}

// The spec comes from ServeSpec instead of being written here. RunServe does not return normally:
// either execv replaces the process with the server, or a ToolError is thrown.
Command ServeCommand() { return {ServeSpec(), RunServe}; }

// In the order --help lists them.
constexpr CommandEntry kCommands[] = {
    {"train", TrainCommand},
    {"classify", ClassifyCommand},
    {"eval", EvalCommand},
    {"export-stream", ExportStreamCommand},
    {"concepts", ConceptsCommand},
    {"explain", ExplainCommand},
    {"rules classify", RulesClassifyCommand},
    {"rules compile", RulesCompileCommand},
    {"rules export", RulesExportCommand},
    {"rules explain", RulesExplainCommand},
    {"dump", DumpCommand},
    {"serve", ServeCommand},
};

}  // namespace

// An option given with an empty value counts as missing, just like one not given. The message
// starts with "quorl-afc", which RunCommand recognises, so it prints the text as it is and does
// not put the command name in front a second time.
std::string RequiredOption(const ParsedArgs& a, const std::string& option, const std::string& command) {
  const std::string v = a.Get(option);
  if (v.empty()) throw UsageError("quorl-afc " + command + ": --" + option + " is required");
  return v;
}

unsigned Jobs(const ParsedArgs& a) {
  // A missing option means one job, while an explicit 0 asks for one per core; the two cases have
  // to stay apart, which is why Has is asked first.
  const uint64_t n = a.Has("jobs") ? a.Unsigned("jobs", 1024) : 1;
  if (n != 0) return static_cast<unsigned>(n);
  // hardware_concurrency may return 0 when the number of cores is unknown; the maximum with 1
  // keeps the result usable as a number of workers. On 8 cores, --jobs 0 gives 8.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Only prints: it neither throws nor chooses an exit status, which RunCommand does after calling
// it. The program and command names are put in front in every case, so the message should not
// already begin with them.
void ReportError(const std::string& command, const std::string& message) {
  // The message names files and classes from outside: escaped, it stays
  // one line.
  std::cerr << "quorl-afc " << command << ": " << EscapeMessage(message) << "\n";
}

// The span refers to the static table, so it stays valid for the whole run. It lets a caller go
// through the names without building any options or help texts.
std::span<const CommandEntry> CommandIndex() { return kCommands; }

// The comparison is exact, including case, and the search stops at the first match, so names in
// the table have to be unique. An unknown or empty name gives nullopt, and the caller decides how
// to report it.
std::optional<Command> FindCommand(const std::string& name) {
  for (const CommandEntry& e : kCommands) {
    if (name == e.name) return e.make();
  }
  return std::nullopt;
}

// Calls each builder, so every option list and help text is created; for a single command
// FindCommand does less work.
std::vector<Command> AllCommands() {
  std::vector<Command> commands;
  for (const CommandEntry& e : kCommands) commands.push_back(e.make());
  return commands;
}

}  // namespace Quorl::Tool
