// The commands of the Instruction Classifier: rules classify, compile,
// export, explain.
//
// Rules come as an XML file or as stored rules (what the classifier's Save
// writes; the file starts with 01 00 26 00). XML goes in through the
// classifier's own ImportXMLText, stored rules through its Load; `compile`
// writes what Save produces, `export` what ExportXMLText produces. Classes
// are named by their ids, or by a names file (ReadRuleClassNames).
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <sstream>

#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/ModelFile.h"
#include "tools/Output.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

// The classifier the factory made, as its own class (for its XML form and
// its debugging highlights).
InstructionClassifier& AsRules(const ClassifierRef& c) {
  // The pointer form of dynamic_cast yields null on a mismatch, so a wrong class becomes a
  // ToolError instead of std::bad_cast. The returned reference borrows the object held by `c`, so
  // callers keep their ClassifierRef alive for as long as they use it.
  if (auto* rules = dynamic_cast<InstructionClassifier*>(c.get())) return *rules;
  throw ToolError(WideToUtf8(kInstructionClassifierName) + ": the factory made a classifier of another class");
}

}  // namespace

// The first bytes decide the kind, not the file's extension. Only XML is run through
// CheckRulesXml, and what it finds is kept in `problems` rather than thrown: ReportRulesWarnings
// prints the warnings, and LoadRules uses the errors to explain a failed import.
RulesFile ReadRules(const std::string& path) {
  RulesFile f{path, ReadWholeFile(path), false, {}};
  f.stored = StoredKind(f.bytes) == "rules";
  if (!f.stored) f.problems = CheckRulesXml(f.bytes);
  return f;
}

void ReportRulesWarnings(const std::string& command, const RulesFile& f) {
  for (const RulesProblem& p : f.problems) {
    if (!p.error) ReportError(command, f.path + ": warning: " + p.Text());
  }
}

// The result is indexed by class id minus one, and an empty result means that no names are given.
// Lines `1 Invoice` and `3 Letter` give {"Invoice", "2", "Letter"}: the gap is filled with the id
// itself, so later names keep their positions.
std::vector<std::string> ReadRuleClassNames(const ParsedArgs& a, const std::string& rulesPath) {
  std::string path = a.Get("names");
  if (path.empty()) {
    // Without the `names` option the file is optional: if `<rules>.names` is not a regular file,
    // the classes simply stay unnamed. A path given explicitly skips this test and goes straight
    // to ReadLines.
    struct stat st {};
    path = rulesPath + ".names";
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  }
  std::vector<std::string> lines = ReadLines(path);
  std::map<uint32_t, std::string> byId;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    const std::string where = path + ": line " + std::to_string(i + 1) + ": ";
    // Skipped lines still advance `i`, so the line numbers in messages match what an editor shows.
    if (line.empty() || line[0] == '#') continue;
    const size_t digits = line.find_first_not_of("0123456789");
    const size_t nameAt = digits == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", digits);
    // For `12 Invoice`, digits is 2 and nameAt is 3. The tests refuse a line that does not start
    // with a digit (an indented one too), a bare number, an id with no blank after it and an id
    // followed only by blanks. At most 7 digits means at most 9999999, so std::stoul and the cast
    // to 32 bits cannot overflow.
    if (digits == 0 || digits == std::string::npos || nameAt == digits || nameAt == std::string::npos || digits > 7) {
      throw ToolError(where + "not \"<class id> <name>\"");
    }
    const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, digits)));
    // Id 0 would have no place in a list indexed by id minus one, and the upper limit also bounds
    // the loop that fills the gaps below.
    if (id == 0 || id > InstructionClassifier::kMaxSupportedClassId) {
      throw ToolError(where + "class id " + std::to_string(id) + " is not from 1 to " +
                      std::to_string(InstructionClassifier::kMaxSupportedClassId));
    }
    // The name starts at a non-blank character, so trimming its tail cannot empty it. Blanks
    // inside the name are kept.
    std::string name = line.substr(nameAt);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      throw ToolError(where + "the name " + name + " is a number, which reads as a class id");
    }
    // emplace leaves an existing entry alone and returns false, which is how a repeated id is
    // noticed.
    if (!byId.emplace(id, name).second) throw ToolError(where + "class " + std::to_string(id) + " is named twice");
  }
  // A file of comments and blank lines counts as no names. The return also protects rbegin()
  // below, which needs a non-empty map.
  if (byId.empty()) return {};
  std::vector<std::string> names;
  for (uint32_t id = 1; id <= byId.rbegin()->first; ++id) {
    auto it = byId.find(id);
    names.push_back(it == byId.end() ? std::to_string(id) : it->second);
  }
  // The check runs on the finished list, so it sees the filled-in numbers as well as the names
  // that were read.
  const std::string problem = ClassNamesProblem(names);
  if (!problem.empty()) throw ToolError(path + ": " + problem);
  return names;
}

// A new classifier holding the rules of the file.
ClassifierRef LoadRules(const RulesFile& f) {
  ClassifierRef c = CreateClassifier(kInstructionClassifierName);
  try {
    if (f.stored) {
      std::istringstream in(f.bytes);
      // Load can fail in two ways, by returning false or by throwing; both end as a ToolError that
      // starts with the path.
      if (!c->Load(&in)) throw ToolError(f.path + ": the classifier did not accept the stored rules");
    } else {
      AsRules(c).ImportXMLText(f.bytes, 0);
    }
  } catch (const ToolError&) {
    // These errors are already worded for the user, so they pass through before the general
    // handler can wrap them again.
    throw;
  } catch (const std::exception& e) {
    // The tool's own reading says where the fault is, when it found one.
    for (const RulesProblem& p : f.problems) {
      // Only the first error is quoted, and warnings are passed over. Stored rules have no
      // problems recorded, so they fall through to the general message below.
      if (p.error) throw ToolError(f.path + ": bad rules XML: " + p.Text() + " (" + DescribeException(e) + ")");
    }
    throw ToolError(f.path + (f.stored ? ": bad stored rules: " : ": bad rules XML: ") + DescribeException(e));
  }
  return c;
}

int RunRulesClassify(const ParsedArgs& a) {
  const ResultOptions options = ParseResultOptions("rules classify", a);
  const unsigned jobs = Jobs(a);
  const ClassifyInput input = ParseClassifyInput("rules classify", a);
  const RulesFile rules = ReadRules(RequiredOption(a, "rules", "rules classify"));
  ReportRulesWarnings("rules classify", rules);
  LoadRules(rules);  // reports bad rules before any document is read
  const std::vector<std::string> names = ReadRuleClassNames(a, rules.path);
  // Each call of the factory reads the rules anew from the bytes in memory and returns a separate
  // classifier. The lambda holds `rules` by reference, which works because the local outlives this
  // call.
  return PrintClassifications("rules classify", options, jobs, input, names, [&rules] { return LoadRules(rules); });
}

int RunRulesCompile(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules compile: needs exactly one <rules.xml>");
  const std::string output = RequiredOption(a, "output", "rules compile");
  // The output path is checked before the rules are read, so a bad one is reported before any
  // loading is done.
  CheckNotAnInput(output, {a.Positionals()[0]});
  CheckOutputWritable(output);
  const RulesFile rules = ReadRules(a.Positionals()[0]);
  ReportRulesWarnings("rules compile", rules);
  ClassifierRef c = LoadRules(rules);
  // Save writes to memory first, so WriteOutputFile is reached only with a complete result.
  std::ostringstream stored;
  try {
    if (!c->Save(&stored)) throw ToolError(rules.path + ": the classifier could not store the rules");
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(rules.path + ": cannot store the rules: " + DescribeException(e));
  }
  WriteOutputFile(output, stored.str());
  return kExitOk;
}

int RunRulesExport(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules export: needs exactly one <stored> file");
  const std::string output = RequiredOption(a, "output", "rules export");
  CheckNotAnInput(output, {a.Positionals()[0]});
  CheckOutputWritable(output);
  const RulesFile rules = ReadRules(a.Positionals()[0]);
  // Unlike compile, export insists on the stored form and stops here for XML input, before a
  // classifier is made.
  if (!rules.stored) throw ToolError(rules.path + ": not stored rules (no 01 00 26 00 at the start)");
  ClassifierRef c = LoadRules(rules);
  std::string xml;
  try {
    AsRules(c).ExportXMLText(0, xml);
  } catch (const std::exception& e) {
    throw ToolError(rules.path + ": cannot export the rules: " + DescribeException(e));
  }
  WriteOutputFile(output, xml);
  return kExitOk;
}

int RunRulesExplain(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules explain: needs exactly one document");
  const std::string page = RequiredOption(a, "output", "rules explain");
  const std::string rulesPath = RequiredOption(a, "rules", "rules explain");
  CheckNotAnInput(page, {a.Positionals()[0], rulesPath});
  CheckOutputWritable(page);
  const RulesFile file = ReadRules(rulesPath);
  ReportRulesWarnings("rules explain", file);
  ClassifierRef c = LoadRules(file);
  const std::vector<std::string> names = ReadRuleClassNames(a, rulesPath);
  InstructionClassifier& rules = AsRules(c);
  rules.SetDebugging(true);
  ProgressCallBack cb("rules explain", false);
  rules.SetCallBack(&cb);
  ExplainDocument(rules, rules.GetDebuggingTag(), a.Positionals()[0], names, "Instruction Classifier", page);
  // `cb` is declared after `c` and so is destroyed first; clearing the pointer keeps the
  // classifier from holding the address of a dead object.
  rules.SetCallBack(nullptr);
  return kExitOk;
}

}  // namespace Quorl::Tool
