// The rules of an Instruction Classifier as the Python package holds them:
// read from XML (as `quorl-afc rules` imports it) or from the stored form
// (what `rules compile` writes), kept as the stored form, and a pool of
// classifiers holding them.
//
// Immutable after construction; Classify and Explain may run on several
// threads at once.
#pragma once

#include <memory>
#include <string>

#include "python/src/ClassifierPool.h"
#include "python/src/Documents.h"
#include "tools/ExplainPage.h"

namespace Quorl::Python {

class RuleSet {
 public:
  // `bytes` is rules XML or stored rules (told apart by their first bytes,
  // as the tool does). Throws what the library raises for bad rules, or
  // ToolError.
  explicit RuleSet(const std::string& bytes);

  const std::string& Stored() const { return m_stored; }
  // The rules and settings as XML (what `rules export` writes).
  std::string Xml() const;
  // Class ids run from 1 to this.
  uint32_t MaxClassId() const { return m_maxClassId; }
  Tool::ClassifierRef LoadClassifier() const;
  ClassifierPool& Pool() { return *m_pool; }
  Tool::ExplainInput Explain(const DocumentInput& document) const;

 private:
  std::string m_stored;
  uint32_t m_maxClassId = 0;
  std::unique_ptr<ClassifierPool> m_pool;
};

}  // namespace Quorl::Python
