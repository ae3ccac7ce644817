// The unit tests' window into InstructionClassifier, and small helpers to
// build rules and symbol texts.
#pragma once

#include <string>
#include <vector>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"
#include "instrclassifier/InstructionClassifier.h"

namespace Quorl {

class InstructionClassifierTestPeer {
 public:
  static void UpdateHashTable(InstructionClassifier& c) { c.UpdateHashTable(); }
  // The index and, with UseFzyDict, the dictionary, as Classify builds them.
  static void Rebuild(InstructionClassifier& c) { c.RebuildIndexAndDictionary(); }
  static FzyDict* Dict(InstructionClassifier& c) { return c.m_fzyDict.get(); }
  static HashPTable* Index(InstructionClassifier& c) { return c.m_phraseIndex.get(); }
  // True when a pair of the index node names a rule of the class.
  static bool Relevant(const InstructionClassifier& c, const HashNode* node, int32_t classId) {
    for (uint32_t k = 0; k < node->pairCount; ++k) {
      const uint32_t p = node->pairs[k].classId;
      if (p < c.m_instructions.size() && c.m_instructions[p]->GetClassId() == static_cast<uint32_t>(classId)) {
        return true;
      }
    }
    return false;
  }
  static FullResult* ClassifyBuffer(const InstructionClassifier& c, const std::vector<uint8_t>& text,
                                    TextHighlighting* highlighting = nullptr) {
    return c.ClassifyBuffer(text.data(), static_cast<uint32_t>(text.size()), highlighting);
  }
  static void SetMaxFeatureLen(InstructionClassifier& c, uint16_t n) { c.m_maxFeatureLen = n; }
  static AsciiTextFilter* Filter(InstructionClassifier& c) { return c.m_textFilter; }

  // The text through the classifier's filter.
  static std::vector<uint8_t> Symbols(InstructionClassifier& c, const WString& text) {
    std::vector<uint8_t> out(4 * text.size() + 3);
    const uint32_t n = c.m_textFilter->FilterTextW(text.data(), static_cast<uint32_t>(text.size()), out.data(),
                                                   static_cast<uint32_t>(out.size() - 1));
    out.resize(n);
    return out;
  }
};

// A rule of the class with the relevance and phrases ("!" before a phrase
// sets its NOT flag), appended to the classifier; returns it (the
// classifier holds the only reference).
inline Instruction* AddRule(InstructionClassifier& c, uint32_t classId, int32_t relevance,
                            const std::vector<std::u16string>& phrases, bool exact = false) {
  Instruction* rule = Instruction::Create(classId);
  rule->SetRelevance(relevance);
  rule->SetSearchExact(exact);
  for (const std::u16string& p : phrases) {
    const bool notFlag = !p.empty() && p[0] == u'!';
    rule->AddPhrase(notFlag ? p.substr(1) : p, notFlag);
  }
  c.AppendInstruction(rule);
  rule->Release();
  return rule;
}

// Releases a classifier at the end of a scope.
struct ClassifierHolder {
  InstructionClassifier* c = InstructionClassifier::Create();
  ~ClassifierHolder() { c->Release(); }
  InstructionClassifier& operator*() { return *c; }
  InstructionClassifier* operator->() { return c; }
};

}  // namespace Quorl
