/*
 * Keeps a rule's phrase list and the references behind it in step. Each pointer in the list stands
 * for one reference: adding appends first and settles the count afterwards, while removing takes
 * the pointer out before releasing it. Copies share the phrases instead of cloning them. The masks
 * follow list positions, so they go stale when the list changes, until UpdateMasks runs.
 */
#include "instrclassifier/Instruction.h"

#include <new>

#include "framework/Exceptions.h"
#include "internal/LibraryResources.h"
#include "internal/OutOfMemory.h"
#include "internal/Released.h"

namespace Quorl {

namespace {

// The error of a 33rd phrase: id 25 with the plug-in's string 203, read at
// the moment of the error.
[[noreturn]] void ThrowTooManyPhrases() {
  throw BaseException(ErrorId::kNotSupported, LibraryResMgr().GetString(MessageId::kTooManyPhrases));
}

}  // namespace

Instruction* Instruction::Create(uint32_t classId) {
  Instruction* instruction = new (std::nothrow) Instruction(classId);
  if (instruction == nullptr) throw BaseException(ErrorId::kNoMemory);
  instruction->AddRefCount();
  return instruction;
}

Instruction::Instruction(uint32_t classId) : m_classId(classId) {}

Instruction::Instruction(const Instruction& other)
    : m_refCount(0),
      m_classId(other.m_classId),
      m_relevance(other.m_relevance),
      m_phraseLocation(other.m_phraseLocation),
      m_phraseDistance(other.m_phraseDistance),
      m_phraseLocationAttr(other.m_phraseLocationAttr),
      m_phrases(other.m_phrases),
      m_phraseMask(other.m_phraseMask),
      m_notMask(other.m_notMask),
      m_exact(other.m_exact) {
  // Runs only after the list has been copied, so a failed allocation leaves no phrase with an
  // extra reference.
  for (InstructionPhrase* phrase : m_phrases) phrase->AddRefCount();
}

Instruction& Instruction::operator=(const Instruction& other) {
  // On self-assignment ClearPhrases would empty the source list too, and the rule would lose its
  // phrases.
  if (this == &other) return *this;
  // Take the new references before giving up the old ones: the two lists
  // may share phrases.
  for (InstructionPhrase* phrase : other.m_phrases) phrase->AddRefCount();
  ClearPhrases();
  m_classId = other.m_classId;
  m_relevance = other.m_relevance;
  m_phraseLocation = other.m_phraseLocation;
  m_phraseDistance = other.m_phraseDistance;
  m_phraseLocationAttr = other.m_phraseLocationAttr;
  m_phrases = other.m_phrases;
  // Copied as they stand: stale masks in the source stay stale here.
  m_phraseMask = other.m_phraseMask;
  m_notMask = other.m_notMask;
  m_exact = other.m_exact;
  return *this;
}

Instruction::~Instruction() { ClearPhrases(); }

InstructionPhrase* Instruction::GetPhrase(uint32_t index) const {
  if (index >= m_phrases.size())
    throw OutOfBoundsException(ErrorId::kIndexOutOfBounds, static_cast<int32_t>(index),
                               static_cast<int32_t>(m_phrases.size()));
  return m_phrases[index];
}

void Instruction::AddPhrase(InstructionPhrase* phrase) {
  if (phrase == nullptr) throw BaseException(ErrorId::kMissingArgument);
  if (m_phrases.size() >= kMaxPhrases) ThrowTooManyPhrases();
  try {
    m_phrases.push_back(phrase);  // when it throws, the phrase is left untouched
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(u"out of memory while adding a phrase");
  }
  // A phrase added twice has two entries, each with its own reference.
  phrase->AddRefCount();
}

void Instruction::AddPhrase(const WString& text, bool notFlag) {
  if (m_phrases.size() >= kMaxPhrases) ThrowTooManyPhrases();
  Released<InstructionPhrase> phrase(InstructionPhrase::Create(text, notFlag));
  try {
    m_phrases.push_back(phrase.get());
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(u"out of memory while adding a phrase");
  }
  // The list takes over the reference from Create, so no AddRefCount follows.
  phrase.release();
}

void Instruction::RemovePhrase(uint32_t index) {
  // Throws on a bad index before anything changes.
  InstructionPhrase* phrase = GetPhrase(index);
  m_phrases.erase(m_phrases.begin() + index);
  phrase->Release();
}

void Instruction::ClearPhrases() {
  PhraseList phrases;
  // The member list is already empty while the phrases are being released.
  phrases.swap(m_phrases);
  for (InstructionPhrase* phrase : phrases) phrase->Release();
}

void Instruction::UpdateMasks() {
  m_phraseMask = 0;
  m_notMask = 0;
  // Phrases required, NOT, required give phrase mask 5 (bits 0 and 2) and NOT mask 2 (bit 1).
  uint32_t bit = 1;
  for (const InstructionPhrase* phrase : m_phrases) {
    if (phrase->GetNotFlag())
      m_notMask |= bit;
    else
      m_phraseMask |= bit;
    bit <<= 1;
  }
}

int32_t Instruction::Release() {
  const int32_t left = --m_refCount;
  // Releasing a fresh copy, whose count is 0, gives -1 and destroys it as well.
  if (left <= 0) delete this;
  return left;
}

}  // namespace Quorl
