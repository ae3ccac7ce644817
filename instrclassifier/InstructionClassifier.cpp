// The Instruction Classifier's state: construction, settings, the rule list
// with its rebuild flag, and the phrase index.
//
// The phrase index is a HashPTable holding, for every phrase alternative of
// every rule, a node of the alternative's filtered symbol string with the
// pair (rule position, phrase position). Equal strings (equal lprm) share a
// node; a second phrase of the same rule with an equal string adds its
// position to the pair's utility (the table's merge). Nodes keep their key
// bytes, which the fuzzy dictionary needs, only when the index was built
// with UseFzyDict set and the rule that created the node is not exact.
#include "instrclassifier/InstructionClassifier.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "internal/LibraryResources.h"
#include "internal/OutOfMemory.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

const WString InstructionClassifier::m_classifierName QUORL_LIBRARY_OBJECT = u"InstructionClassifier";

namespace {

// A filter holding one reference.
AsciiTextFilter* NewFilter(uint8_t minWordLen, bool useDigits) {
  AsciiTextFilter* filter = AsciiTextFilter::Create(minWordLen, useDigits);
  if (filter == nullptr) throw BaseException(ErrorId::kNoMemory);
  return filter;
}

WString Number(int64_t value) { return Utf8ToWide(std::to_string(value)); }

// Calls visit(phrase position, symbols, length, alternative) for every
// phrase alternative of the rule that filters to an index key (more than a
// separator): the strings the phrase index holds for it.
template <class Visit>
void ForEachPhraseKey(AsciiTextFilter* filter, const Instruction* instruction, Visit visit) {
  const uint32_t phraseCount = instruction->GetPhraseCount();
  for (uint32_t i = 0; i < phraseCount; ++i) {
    const InstructionPhrase* phrase = instruction->GetPhrase(i);
    const int32_t alternatives = phrase->GetAlternativeCount();
    for (int32_t a = 0; a < alternatives; ++a) {
      const WString& text = phrase->GetAlternative(static_cast<uint32_t>(a));
      const uint32_t chars =
          std::min<uint32_t>(static_cast<uint32_t>(text.size()), InstructionClassifier::kMaxPhraseChars);
      uint8_t symbols[InstructionClassifier::kPhraseBufferSize] = {};
      const uint32_t n = filter->FilterTextW(text.data(), chars, symbols, InstructionClassifier::kPhraseBufferSize);
      if (n > 1) visit(i, symbols, n, text);
    }
  }
}

}  // namespace

InstructionClassifier* InstructionClassifier::Create() {
  InstructionClassifier* classifier = new (std::nothrow) InstructionClassifier();
  if (classifier == nullptr) throw BaseException(ErrorId::kNoMemory);
  classifier->AddRefCount();
  return classifier;
}

InstructionClassifier::InstructionClassifier()
    : m_textFilter(NewFilter(1, true)), m_debuggingTag(Representation::GetDefaultTag()) {
  SetClsResultRepTag(SparseResult::GetDefaultTag());
  SetInternalRepTag(TextIntRep::GetDefaultTag());
}

InstructionClassifier::InstructionClassifier(const InstructionClassifier& other) : Classifier(other) {
  m_textFilter = NewFilter(other.m_textFilter->GetMinWordLen(), other.m_textFilter->GetUseDigits());
  CopySettingsFrom(other);
}

InstructionClassifier& InstructionClassifier::operator=(const InstructionClassifier& other) {
  if (this == &other) return *this;
  AsciiTextFilter* filter = NewFilter(other.m_textFilter->GetMinWordLen(), other.m_textFilter->GetUseDigits());
  Classifier::operator=(other);
  DestroyIndex();
  ClearInstructions();
  m_textFilter->Release();
  m_textFilter = filter;
  CopySettingsFrom(other);
  return *this;
}

// Everything but the filter, the index and the dictionary. The copy shares
// the rules and rebuilds its own index when the source had one or was due
// to rebuild, so that it classifies as the source would.
void InstructionClassifier::CopySettingsFrom(const InstructionClassifier& other) {
  m_maxClassId = other.m_maxClassId;
  m_minCandidateLen = other.m_minCandidateLen;
  m_maxFeatureLen = other.m_maxFeatureLen;
  m_maxSymbs = other.m_maxSymbs;
  m_fzyThreshold = other.m_fzyThreshold;
  m_instructions = other.m_instructions;
  for (Instruction* instruction : m_instructions) instruction->AddRefCount();
  m_debuggingClass = other.m_debuggingClass;
  m_rebuild = other.m_rebuild || other.m_phraseIndex != nullptr || other.m_indexFailure.error != nullptr;
  m_indexFailure = {};  // the copy builds its own index
  m_debugging = other.m_debugging;
  m_useFzyDict = other.m_useFzyDict;
  m_debuggingTag = other.m_debuggingTag;
}

InstructionClassifier::~InstructionClassifier() {
  DestroyIndex();
  m_textFilter->Release();
  ClearInstructions();
}

// The dictionary refers to the index's key bytes: it goes first.
void InstructionClassifier::DestroyIndex() {
  m_fzyDict.reset();
  m_phraseIndex.reset();
}

Classifier::RepTag InstructionClassifier::GetExternalRepTag() { return TextRepresentation::GetDefaultTag(); }

Classifier::RepTag InstructionClassifier::GetDefaultInternalRepTag() { return TextIntRep::GetDefaultTag(); }

bool InstructionClassifier::GetUseDigits() const { return m_textFilter->GetUseDigits(); }

void InstructionClassifier::SetUseDigits(bool useDigits) { m_textFilter->SetUseDigits(useDigits); }

uint16_t InstructionClassifier::GetMinWordLen() const { return m_textFilter->GetMinWordLen(); }

void InstructionClassifier::SetMinWordLen(uint8_t minWordLen) { m_textFilter->SetMinWordLen(minWordLen); }

// --- Rules --------------------------------------------------------------------

void InstructionClassifier::AppendInstruction(Instruction* instruction) {
  if (instruction == nullptr) throw BaseException(ErrorId::kMissingArgument);
  // Amortised growth; a push_back that throws leaves the list and the
  // rule's count as they were.
  try {
    m_instructions.push_back(instruction);
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(u"out of memory while appending a rule");
  }
  instruction->AddRefCount();
  m_rebuild = true;
}

Instruction* InstructionClassifier::GetInstruction(uint32_t position) {
  if (position >= m_instructions.size())
    throw OutOfBoundsException(ErrorId::kIndexOutOfBounds, static_cast<int32_t>(position),
                               static_cast<int32_t>(m_instructions.size()));
  m_rebuild = true;
  return m_instructions[position];
}

void InstructionClassifier::DeleteInstruction(uint32_t position) {
  if (position >= m_instructions.size())
    throw OutOfBoundsException(ErrorId::kIndexOutOfBounds, static_cast<int32_t>(position),
                               static_cast<int32_t>(m_instructions.size()));
  Instruction* instruction = m_instructions[position];
  m_instructions.erase(m_instructions.begin() + position);
  instruction->Release();
  m_rebuild = true;
}

void InstructionClassifier::ClearInstructions() {
  InstructionList instructions;
  instructions.swap(m_instructions);
  for (Instruction* instruction : instructions) instruction->Release();
  m_rebuild = true;
}

void InstructionClassifier::RemoveClass(uint32_t classId) {
  bool removed = false;
  for (size_t p = m_instructions.size(); p-- > 0;) {
    if (m_instructions[p]->GetClassId() != classId) continue;
    Instruction* instruction = m_instructions[p];
    m_instructions.erase(m_instructions.begin() + p);
    instruction->Release();
    removed = true;
  }
  if (removed) m_rebuild = true;
}

// --- Phrase index -------------------------------------------------------------

void InstructionClassifier::CheckClassId(size_t position, uint32_t classId) {
  // Per-class tables (and results) of a larger class id could not be
  // allocated.
  if (classId <= kMaxSupportedClassId) return;
  throw BaseException(ErrorId::kNotSupported, u"rule " + Number(static_cast<int64_t>(position) + 1) + u": class id " +
                                                  Number(static_cast<int32_t>(classId)) + u" not supported (at most " +
                                                  Number(kMaxSupportedClassId) + u")");
}

void InstructionClassifier::CheckRuleLimits() const {
  // Index key -> (the last rule counted for it, the number of rules): the
  // phrases of one rule with equal strings share one entry of that rule.
  std::unordered_map<uint32_t, std::pair<size_t, uint32_t>> rulesPerKey;
  for (size_t p = 0; p < m_instructions.size(); ++p) {
    const Instruction* rule = m_instructions[p];
    CheckClassId(p, rule->GetClassId());
    ForEachPhraseKey(m_textFilter, rule, [&](uint32_t, const uint8_t* symbols, uint32_t n, const WString& text) {
      const uint32_t key = HashPTable::HashKey(n, symbols);
      if (key == 0) return;  // never entered
      auto& [last, rules] = rulesPerKey.try_emplace(key, SIZE_MAX, 0).first->second;
      if (last == p) return;
      last = p;
      if (++rules > kMaxRulesPerPhrase) {
        throw BaseException(ErrorId::kNotSupported, u"rule " + Number(static_cast<int64_t>(p) + 1) + u": more than " +
                                                        Number(kMaxRulesPerPhrase) + u" rules share the phrase \"" +
                                                        text + u"\"");
      }
    });
  }
}

bool InstructionClassifier::IndexFailureHolds() const {
  return m_indexFailure.error != nullptr && m_indexFailure.minWordLen == m_textFilter->GetMinWordLen() &&
         m_indexFailure.useDigits == m_textFilter->GetUseDigits() && m_indexFailure.useFzyDict == m_useFzyDict;
}

void InstructionClassifier::UpdateHashTable() {
  CheckRuleLimits();  // before anything is destroyed
  DestroyIndex();
  m_phraseIndex.reset(new (std::nothrow) HashPTable(m_useFzyDict));
  if (m_phraseIndex == nullptr) throw BaseException(ErrorId::kNoMemory);
  m_maxClassId = 0;
  for (size_t p = 0; p < m_instructions.size(); ++p) {
    Instruction* instruction = m_instructions[p];
    AddInstructionToHashTable(static_cast<int32_t>(p), instruction);
    m_maxClassId = std::max(m_maxClassId, instruction->GetClassId());
    instruction->UpdateMasks();
  }
  m_rebuild = false;
}

void InstructionClassifier::AddInstructionToHashTable(int32_t position, Instruction* instruction) {
  ForEachPhraseKey(m_textFilter, instruction, [&](uint32_t i, const uint8_t* symbols, uint32_t n, const WString&) {
    HashNode* node = new (std::nothrow)
        HashNode(static_cast<uint32_t>(position), i, n, symbols, !instruction->GetSearchExact(), m_phraseIndex.get());
    if (node == nullptr) throw BaseException(ErrorId::kNoMemory);
    if (m_phraseIndex->Insert(node) == nullptr) delete node;  // lprm 0: refused
  });
}

}  // namespace Quorl
