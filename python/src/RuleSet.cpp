/*
 * Holds a set of rules in stored form and makes classifiers from it. The constructor accepts
 * either stored rules or XML, passes them through a first classifier to check them and to get the
 * highest class id, then fills the pool. LoadClassifier rebuilds a classifier from the stored
 * bytes for the pool, Xml and Explain alike.
 */
#include "python/src/RuleSet.h"

#include <sstream>

#include "instrclassifier/InstructionClassifier.h"
#include "tools/Dump.h"
#include "tools/Files.h"
#include "tools/Host.h"

namespace Quorl::Python {

namespace {

// The factory returns a general classifier reference; the cast checks its real class before
// rule-specific methods are used.
InstructionClassifier& AsRules(const Tool::ClassifierRef& c) {
  if (auto* rules = dynamic_cast<InstructionClassifier*>(c.get())) return *rules;
  throw Tool::ToolError("InstructionClassifier: the factory made a classifier of another class");
}

}  // namespace

RuleSet::RuleSet(const std::string& bytes) {
  const bool stored = Tool::StoredKind(bytes) == "rules";
  Tool::ClassifierRef c = Tool::CreateClassifier(Tool::kInstructionClassifierName);
  InstructionClassifier& rules = AsRules(c);
  // The library's exceptions reach the caller as they are (with their ids).
  if (stored) {
    std::istringstream in(bytes);
    if (!c->Load(&in)) throw Tool::ToolError("bad stored rules: the classifier did not accept them");
  } else {
    rules.ImportXMLText(bytes, 0);
  }
  std::ostringstream out;
  if (!c->Save(&out)) throw Tool::ToolError("the classifier could not store the rules");
  // Stored input is kept byte for byte; only XML input takes the form the classifier has just
  // saved.
  m_stored = stored ? bytes : out.str();
  m_maxClassId = rules.GetMaxClassId();
  // The function captures this, so the pool relies on the RuleSet staying at the same address.
  m_pool = std::make_unique<ClassifierPool>([this] { return LoadClassifier(); });
  // Every classifier of the pool is loaded from the stored form, the first
  // too, so that all hold the very same rules.
  m_pool->Give(LoadClassifier());
}

// Reads m_stored through a stream of its own and changes no member, so several threads of a run
// can load at the same time.
Tool::ClassifierRef RuleSet::LoadClassifier() const {
  Tool::ClassifierRef c = Tool::CreateClassifier(Tool::kInstructionClassifierName);
  std::istringstream in(m_stored);
  bool ok = false;
  try {
    ok = c->Load(&in);
  } catch (const std::exception& e) {
    throw Tool::ToolError("bad stored rules: " + Tool::DescribeException(e));
  }
  if (!ok) throw Tool::ToolError("the classifier did not accept the stored rules");
  return c;
}

std::string RuleSet::Xml() const {
  Tool::ClassifierRef c = LoadClassifier();
  std::string xml;
  try {
    AsRules(c).ExportXMLText(0, xml);
  } catch (const std::exception& e) {
    throw Tool::ToolError("cannot export the rules: " + Tool::DescribeException(e));
  }
  return xml;
}

// Works on a freshly loaded classifier, because debugging mode is switched on in it and must not
// reach the classifiers in the pool.
Tool::ExplainInput RuleSet::Explain(const DocumentInput& document) const {
  Tool::ClassifierRef c = LoadClassifier();
  InstructionClassifier& rules = AsRules(c);
  rules.SetDebugging(true);
  Tool::DocumentRef doc(MakeDocument(rules, document, 0));
  return Tool::ExplainClassified(rules, rules.GetDebuggingTag(), *doc.get(), DocumentName(document), {},
                                 "Instruction Classifier");
}

}  // namespace Quorl::Python
