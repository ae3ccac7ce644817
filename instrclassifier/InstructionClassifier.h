// InstructionClassifier: the rule-based text classifier.
//
// A host fills it with rules (Instruction), directly or from the XML form,
// and classifies document trees with Classify: every document that has a
// text representation gets its internal symbol text (TextIntRep) and a
// FullResult with one confidence per class id 1 to MaxClassId under the
// classifier's result tag; with debugging on, also a TextHighlighting of the
// phrases found. The classifier does not learn: Train, Retrain and Test do
// nothing. It is stored as compressed XML (Save, Load; doc/stored-rules.md)
// and exchanges rule sets as XML (ExportXML, ImportXML; doc/rules-xml.md).
//
// The phrase index is a feature hash table of the filtered phrases of all
// rules: a node per distinct symbol string, with one (rule position, phrase
// position) pair per rule that uses it. It is rebuilt, together with the
// fuzzy dictionary, before a classification whenever the rule list may have
// changed (the rebuild flag): after AppendInstruction, GetInstruction,
// DeleteInstruction, ClearInstructions, a RemoveClass that removed
// something, and loading rules from XML. A rule changed through a pointer
// kept from before the last rebuild (not fetched again with
// GetInstruction), and changes of UseDigits, MinWordLen or UseFzyDict, reach
// the index only at the next rebuild.
//
// Ownership: reference counted like every classifier (Create and the
// factory hand the caller one reference; the last Release destroys it). The
// classifier owns its phrase index and fuzzy dictionary outright, holds one
// reference on its text filter and on each rule, and owns neither its
// CallBack nor the Cache it is given.
//
// Thread-safety: none. One thread at a time; classification changes the
// object (it may rebuild the index and the dictionary).
//
// Throws: BaseException id 5 when memory runs out (Create, Classify, Load,
// Save, the XML import and export, AppendInstruction, and Instruction's
// AddPhrase; never a raw std::bad_alloc), id 1
// (AppendInstruction with no rule); OutOfBoundsException id 8
// (GetInstruction, DeleteInstruction: position at or beyond the count,
// carrying the position and the count); UserCanceledException id 20 when the
// callback asks to stop a classification; the errors of the XML form and of
// the stored form (see their pages in doc/).
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/Classifier.h"
#include "framework/Export.h"
#include "framework/Factories.h"
#include "framework/Strings.h"
#include "instrclassifier/Instruction.h"

namespace Quorl {

class AsciiTextFilter;
class FullResult;
class FzyDict;
class HashNode;
class HashPTable;
class TextHighlighting;
class XmlNode;
class XmlTree;

class QUORL_EXPORT InstructionClassifier : public Classifier {
 public:
  using InstructionList = std::vector<Instruction*>;

  // "InstructionClassifier": the name of the classifier and of its factory.
  static const WString m_classifierName;

  // Defaults of a new classifier.
  static constexpr uint16_t kDefaultMaxFeatureLen = 64;
  static constexpr uint16_t kDefaultMaxSymbs = 64;
  static constexpr float kDefaultFzyThreshold = 0.85f;
  // The longest candidate the matcher looks up, whatever MaxFeatureLen says:
  // the fuzzy dictionary keeps strings of at most 127 symbols. MaxFeatureLen
  // itself is kept as set (and stored so), only its use is bounded.
  static constexpr uint16_t kMaxCandidateLen = 127;
  // Phrases are indexed by their first 64 characters, filtered into a
  // buffer of 72 bytes.
  static constexpr uint32_t kMaxPhraseChars = 64;
  static constexpr uint32_t kPhraseBufferSize = 72;
  // A rule with a relevance below this vetoes its class when it fires.
  static constexpr int32_t kVetoRelevance = -50;
  // The highest class id a rule may carry: results and the matcher's
  // per-class tables hold one entry per class id up to the highest in use.
  // A rebuild with a rule above it raises BaseException id 25.
  static constexpr uint32_t kMaxSupportedClassId = 1u << 20;
  // The most rules whose phrases may filter to one string.
  static constexpr uint32_t kMaxRulesPerPhrase = 65535;

  // A new classifier holding one reference: no rules, no index, its own text
  // filter (MinWordLen 1, UseDigits true), MaxFeatureLen 64, MaxSymbs 64,
  // FzyThreshold 0.85, UseFzyDict true, debugging off.
  static InstructionClassifier* Create();

  // A copy shares the rules (taking its own reference on each), gets its own
  // text filter with the same settings, and no index or dictionary: it
  // rebuilds them before its first classification when the source had an
  // index or was due to rebuild. A copy starts with no references of its
  // own. Assignment keeps the target's reference count.
  InstructionClassifier(const InstructionClassifier& other);
  InstructionClassifier& operator=(const InstructionClassifier& other);

  // --- Classifier ---------------------------------------------------------
  WString GetClassifierName() const override { return m_classifierName; }
  RepTag GetExternalRepTag() override;  // TextRepresentation::GetDefaultTag()
  bool CanShareInternalRep() override { return false; }
  RepTag GetDefaultInternalRepTag() override;  // TextIntRep::GetDefaultTag()
  // Releases and removes every rule of the class, from the last position to
  // the first; sets the rebuild flag when at least one was removed.
  void RemoveClass(uint32_t classId) override;
  bool GetIsTextBased() override { return true; }
  bool GetIsLayoutBased() override { return false; }
  void Train(DocumentNode*, Cache*) override {}
  void Retrain(DocumentNode*, DocumentNode*, Cache*, bool) override {}
  // Rebuilds the index when due, gives every document with a text
  // representation its internal text, and attaches a result to each (and a
  // highlighting with debugging on). Progress: status 201, maximum, status
  // 202, current 0, one increment per document; the cancel flag raises
  // UserCanceledException id 20 after each of these.
  void Classify(DocumentNode* root, Cache* cache, bool recurse) override;
  void Test(DocumentNode*, Cache*) override {}
  // The stored form (doc/stored-rules.md): errors are raised, never
  // reported by false.
  bool Save(std::ostream* os) override;
  bool Load(std::istream* is) override;

  // --- Settings (none of them marks the index for rebuild) -----------------
  // Held by the text filter; setting UseDigits re-initialises the filter.
  bool GetUseDigits() const;
  void SetUseDigits(bool useDigits);
  uint16_t GetMinWordLen() const;
  void SetMinWordLen(uint8_t minWordLen);
  float GetFzyThreshold() const { return m_fzyThreshold; }
  void SetFzyThreshold(float threshold) { m_fzyThreshold = threshold; }
  bool GetFzyDictStatus() const { return m_useFzyDict; }
  void SetFzyDictStatus(bool useFzyDict) { m_useFzyDict = useFzyDict; }
  bool GetDebugging() const { return m_debugging; }
  void SetDebugging(bool debugging) { m_debugging = debugging; }
  RepTag GetDebuggingTag() const { return m_debuggingTag; }
  void SetDebuggingTag(const RepTag& tag) { m_debuggingTag = tag; }
  uint32_t GetDebuggingClass() const { return m_debuggingClass; }
  void SetDebuggingClass(uint32_t classId) { m_debuggingClass = classId; }

  // Read-only views for hosts and tools. MaxFeatureLen, MaxSymbs and
  // MaxClassId are set only through the XML settings (MaxClassId is also
  // recomputed at every rebuild).
  uint16_t GetMaxFeatureLen() const { return m_maxFeatureLen; }
  uint16_t GetMaxSymbs() const { return m_maxSymbs; }
  uint32_t GetMaxClassId() const { return m_maxClassId; }
  bool GetRebuildFlag() const { return m_rebuild; }
  const HashPTable* GetPhraseIndex() const { return m_phraseIndex.get(); }
  const FzyDict* GetFzyDict() const { return m_fzyDict.get(); }

  // --- Rules ---------------------------------------------------------------
  // Takes a reference on the rule and appends it; sets the rebuild flag.
  void AppendInstruction(Instruction* instruction);
  // The rule at the position, without taking a reference; sets the rebuild
  // flag, since the caller may change the rule through the pointer.
  Instruction* GetInstruction(uint32_t position);
  // The list itself; does not touch the rebuild flag.
  const InstructionList& GetInstructions() const { return m_instructions; }
  // Releases and removes the rule; later rules move down one position. Sets
  // the rebuild flag.
  void DeleteInstruction(uint32_t position);
  // Releases every rule in list order and empties the list; sets the
  // rebuild flag.
  void ClearInstructions();

  // --- XML form (doc/rules-xml.md) -----------------------------------
  // classId 0: all rules; otherwise only the rules of that class (the
  // settings are always written in full).
  void ExportXML(uint32_t classId, const WString& fileName);
  void ExportXMLText(uint32_t classId, std::string& text);
  // Appends the rules of the document after those present and replaces the
  // settings; a non-zero classId gives every imported rule that class.
  void ImportXML(const WString& fileName, uint32_t classId);
  void ImportXMLText(const std::string& text, uint32_t classId);

 protected:
  InstructionClassifier();
  ~InstructionClassifier() override;

 private:
  friend class InstructionClassifierTestPeer;  // the unit tests' window

  // --- Phrase index ----------------------------------------------------------
  // Destroys and rebuilds the index from the rules (store-strings flag =
  // UseFzyDict), recomputes MaxClassId, updates every rule's masks, clears
  // the rebuild flag. The fuzzy dictionary, which refers to the old index's
  // key bytes, is destroyed with it. Raises CheckRuleLimits' error before
  // anything changes.
  void UpdateHashTable();
  // Refuses (BaseException id 25, with the rule and the reason) a rule set
  // the index cannot hold: a class id above kMaxSupportedClassId (ClassId
  // "-1" reads as 4294967295), or more than kMaxRulesPerPhrase rules whose
  // phrases filter to one string (an index node holds that many rules).
  // Changes nothing.
  void CheckRuleLimits() const;
  // The class id part of it, for the rule at the position.
  static void CheckClassId(size_t position, uint32_t classId);
  // UpdateHashTable, then, with UseFzyDict, a new fuzzy dictionary over the
  // new index, prepared for search.
  void RebuildIndexAndDictionary();
  // Enters the phrases of the rule at the position into the index.
  void AddInstructionToHashTable(int32_t position, Instruction* instruction);

  // --- Matching and the classification driver ------------------------------
  // One document's symbol text against the index: a new FullResult (the
  // caller takes its reference), or null when there is no index. Adds
  // highlight items (symbol offsets) when a highlighting is given.
  FullResult* ClassifyBuffer(const uint8_t* text, uint32_t length, TextHighlighting* highlighting) const;
  void CreateInternalRep(DocumentNode* node, Cache* cache, bool recurse, uint32_t& maxClassId, uint32_t& documentCount);
  void ClassifyDocTree(DocumentNode* node, bool recurse);

  // --- XML form -------------------------------------------------------------
  // A new tree holding the document (the caller deletes it).
  XmlTree* SaveClassifierToXmlTree(uint32_t classId);
  void LoadClassifierFromTree(XmlTree* tree, uint32_t classId);
  // A new element with the name and the settings attributes, holding one
  // reference.
  XmlNode* SaveClsOptions(const WString& elementName);
  void LoadClsOptions(const XmlNode* element, int32_t majorVersion, int32_t minorVersion);

  void CopySettingsFrom(const InstructionClassifier& other);
  void DestroyIndex();

  // Why the last index build failed (not for lack of memory), with the
  // filter settings it was built with: Classify raises it again, without
  // another build, until the rules or these settings change.
  struct IndexFailure {
    std::exception_ptr error;
    uint16_t minWordLen = 0;
    bool useDigits = false;
    bool useFzyDict = false;
  };
  bool IndexFailureHolds() const;

  std::unique_ptr<HashPTable> m_phraseIndex;  // null until the first rebuild
  std::unique_ptr<FzyDict> m_fzyDict;         // built from m_phraseIndex, which it refers to
  AsciiTextFilter* m_textFilter = nullptr;    // one reference
  uint32_t m_maxClassId = 0;
  uint16_t m_minCandidateLen = 1;
  uint16_t m_maxFeatureLen = kDefaultMaxFeatureLen;
  uint16_t m_maxSymbs = kDefaultMaxSymbs;
  float m_fzyThreshold = kDefaultFzyThreshold;
  InstructionList m_instructions;  // one reference on each
  uint32_t m_debuggingClass = 0;
  bool m_rebuild = false;
  IndexFailure m_indexFailure;
  bool m_debugging = false;
  bool m_useFzyDict = true;
  RepTag m_debuggingTag;
};

}  // namespace Quorl
