// The commands of the Instruction Classifier: rules classify, compile,
// export, explain.
//
// Rules come as an XML file or as stored rules (what the classifier's Save
// writes; the file starts with 01 00 26 00). XML goes in through the
// classifier's own ImportXMLText, stored rules through its Load; `compile`
// writes what Save produces, `export` what ExportXMLText produces. Classes
// are named by their ids.
#include "instrclassifier/InstructionClassifier.h"

#include <iostream>
#include <sstream>

#include "framework/Exceptions.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

// The classifier the factory made, as its own class (for its XML form and
// its debugging highlights).
InstructionClassifier& AsRules(const ClassifierRef& c) {
  if (auto* rules = dynamic_cast<InstructionClassifier*>(c.get())) return *rules;
  throw ToolError(WideToUtf8(kInstructionClassifierName) + ": the factory made a classifier of another class");
}

}  // namespace

RulesFile ReadRules(const std::string& path) {
  RulesFile f{path, ReadWholeFile(path), false};
  f.stored = StoredKind(f.bytes) == "rules";
  return f;
}

// A new classifier holding the rules of the file.
ClassifierRef LoadRules(const RulesFile& f) {
  ClassifierRef c = CreateClassifier(kInstructionClassifierName);
  try {
    if (f.stored) {
      std::istringstream in(f.bytes);
      if (!c->Load(&in)) throw ToolError(f.path + ": the classifier did not accept the stored rules");
    } else {
      AsRules(c).ImportXMLText(f.bytes, 0);
    }
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(f.path + (f.stored ? ": bad stored rules: " : ": bad rules XML: ") + DescribeException(e));
  }
  return c;
}

int RunRulesClassify(const ParsedArgs& a) {
  const ResultOptions options = ParseResultOptions("rules classify", a);
  const unsigned jobs = Jobs(a);
  const ClassifyInput input = ParseClassifyInput("rules classify", a);
  const RulesFile rules = ReadRules(RequiredOption(a, "rules", "rules classify"));
  LoadRules(rules);  // reports bad rules before any document is read
  return PrintClassifications("rules classify", options, jobs, input, {},
                              [&rules] { return LoadRules(rules); });
}

int RunRulesCompile(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules compile: needs exactly one <rules.xml>");
  const std::string output = RequiredOption(a, "output", "rules compile");
  CheckNotAnInput(output, {a.Positionals()[0]});
  CheckOutputWritable(output);
  const RulesFile rules = ReadRules(a.Positionals()[0]);
  ClassifierRef c = LoadRules(rules);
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
  ClassifierRef c = LoadRules(ReadRules(rulesPath));
  InstructionClassifier& rules = AsRules(c);
  rules.SetDebugging(true);
  ProgressCallBack cb("rules explain", false);
  rules.SetCallBack(&cb);
  ExplainDocument(rules, rules.GetDebuggingTag(), a.Positionals()[0], {}, "Instruction Classifier", page);
  rules.SetCallBack(nullptr);
  return kExitOk;
}

}  // namespace Quorl::Tool
