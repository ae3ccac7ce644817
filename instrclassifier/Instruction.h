// Instruction: one rule of the Instruction Classifier.
//
// A rule names a class id, holds up to 32 phrases (InstructionPhrase), each
// of which must occur in a document or, with its NOT flag set, must not, and
// carries a signed relevance that is added to its class when the rule fires
// (a relevance below -50 vetoes the class). The exact flag keeps the rule's
// phrases out of fuzzy matching. Phrase location, phrase distance and the
// location attribute are carried for the host (held, returned, stored in the
// XML form) and take no part in matching.
//
// The two masks summarise the phrase list as it was at the last UpdateMasks:
// bit i of the phrase mask is set when phrase i is required, bit i of the NOT
// mask when it is forbidden. Adding or removing phrases does not update them;
// the classifier calls UpdateMasks on every rule when it rebuilds its phrase
// index. Before the first UpdateMasks both masks are 0.
//
// Ownership: reference counted. Create hands the caller one reference; the
// classifier takes its own when the rule is appended; the Release that
// brings the count to 0 destroys the rule, which releases its phrases. The
// destructor is protected. The phrase list holds one reference on each
// phrase: AddPhrase takes one, RemovePhrase, ClearPhrases and destruction
// give them back.
//
// Thread-safety: none. A rule and its phrases are used by one thread at a
// time.
//
// Throws: BaseException id 5 (Create, out of memory), id 1 (AddPhrase with
// no phrase), id 25 (a 33rd phrase; the description is the plug-in's string
// 203, "Not more than 32 phrases supported."; the rule is unchanged);
// OutOfBoundsException id 8 (GetPhrase, RemovePhrase: index at or beyond the
// phrase count, carrying the index and the count); the XML errors of LoadXml
// (see the classifier's XML form, doc/rules-xml.md).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Export.h"
#include "framework/Strings.h"
#include "instrclassifier/InstructionPhrase.h"

namespace Quorl {

class XmlNode;

// Location and distance codes of a rule's phrases. Their values belong to the
// host; this module carries them as numbers (stored as decimal numbers in the
// XML form) and names none of them.
enum ePhraseLocation : int32_t {};
enum ePhraseDistance : int32_t {};

class QUORL_EXPORT Instruction {
 public:
  using PhraseList = std::vector<InstructionPhrase*>;

  // The most phrases one rule holds: the masks are 32 bits wide.
  static constexpr uint32_t kMaxPhrases = 32;
  // The relevance of a new rule.
  static constexpr int32_t kDefaultRelevance = 20;

  // A new rule of the class with relevance 20, location 0, distance 0, an
  // empty location attribute, no phrases, masks 0 and the exact flag clear,
  // holding one reference.
  static Instruction* Create(uint32_t classId);

  // Copies every field; the copy takes its own reference on each phrase it
  // shares with the source. A copy starts with no references of its own,
  // like a newly constructed rule (AddRefCount before handing it out).
  // Assignment keeps the target's reference count.
  Instruction(const Instruction& other);
  Instruction& operator=(const Instruction& other);

  uint32_t GetClassId() const { return m_classId; }
  void SetClassId(uint32_t classId) { m_classId = classId; }
  int32_t GetRelevance() const { return m_relevance; }
  void SetRelevance(int32_t relevance) { m_relevance = relevance; }
  ePhraseLocation GetPhraseLocation() const { return m_phraseLocation; }
  void SetPhraseLocation(ePhraseLocation location) { m_phraseLocation = location; }
  ePhraseDistance GetPhraseDistance() const { return m_phraseDistance; }
  void SetPhraseDistance(ePhraseDistance distance) { m_phraseDistance = distance; }
  const WString& GetPhraseLocationAttribute() const { return m_phraseLocationAttr; }
  void SetPhraseLocationAttribute(WString attribute) { m_phraseLocationAttr = std::move(attribute); }
  bool GetSearchExact() const { return m_exact; }
  void SetSearchExact(bool exact) { m_exact = exact; }

  const PhraseList& GetPhrases() const { return m_phrases; }
  uint32_t GetPhraseCount() const { return static_cast<uint32_t>(m_phrases.size()); }
  // Phrase i, without taking a reference.
  InstructionPhrase* GetPhrase(uint32_t index) const;
  // Takes a reference on the phrase and appends it.
  void AddPhrase(InstructionPhrase* phrase);
  // Creates a phrase and appends it; the list keeps the reference that
  // InstructionPhrase::Create returned. The 32-phrase check comes first.
  void AddPhrase(const WString& text, bool notFlag);
  // Releases phrase i and removes it; later phrases move down one position.
  void RemovePhrase(uint32_t index);
  // Releases every phrase in order and empties the list.
  void ClearPhrases();

  // Recomputes both masks from the phrase list.
  void UpdateMasks();
  uint32_t GetPhraseMask() const { return m_phraseMask; }
  uint32_t GetPhraseNotMask() const { return m_notMask; }

  // A new element with the name, holding one reference, that describes the
  // rule and its phrases.
  XmlNode* SaveXML(const WString& elementName) const;
  // Fills the rule from an element of that form; the version numbers are
  // those of the document.
  void LoadXml(const XmlNode* element, int32_t majorVersion, int32_t minorVersion);

  // Returns the new count.
  int32_t AddRefCount() { return ++m_refCount; }
  // Returns the new count; at 0 or below the rule has destroyed itself.
  int32_t Release();

 protected:
  // As Create, but with no references.
  explicit Instruction(uint32_t classId);
  virtual ~Instruction();

 private:
  int32_t m_refCount = 0;
  uint32_t m_classId;
  int32_t m_relevance = kDefaultRelevance;
  ePhraseLocation m_phraseLocation = ePhraseLocation{0};
  ePhraseDistance m_phraseDistance = ePhraseDistance{0};
  WString m_phraseLocationAttr;
  PhraseList m_phrases;
  uint32_t m_phraseMask = 0;
  uint32_t m_notMask = 0;
  bool m_exact = false;
};

}  // namespace Quorl
