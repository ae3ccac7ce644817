// InstructionPhrase: one phrase of a rule (Instruction), a text and a NOT
// flag. A required phrase must occur in a document for its rule to fire; a
// phrase with the NOT flag set must not occur.
//
// A phrase offers a list of alternatives, each of which the classifier
// indexes and matches on its own; a phrase of this kind has exactly one
// alternative, its own text, never split.
//
// Ownership: reference counted. Create hands the caller one reference; every
// holder (an instruction's phrase list, for one) takes its own with
// AddRefCount and gives it back with Release; the Release that brings the
// count to 0 destroys the phrase. The destructor is protected: a phrase is
// never deleted directly. The same phrase may sit in several instructions.
//
// Thread-safety: none; the count is a plain integer. Used by one thread at a
// time.
//
// Throws: BaseException id 5 from Create when memory runs out;
// OutOfBoundsException id 8 from GetAlternative with an index other than 0.
#pragma once

#include <cstdint>

#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT InstructionPhrase {
 public:
  // A new phrase with the text and NOT flag, holding one reference.
  static InstructionPhrase* Create(const WString& text, bool notFlag);

  // Copy text, NOT flag and reference count as they are.
  InstructionPhrase(const InstructionPhrase& other) = default;
  InstructionPhrase& operator=(const InstructionPhrase& other) = default;

  virtual const WString& GetPhrase() const { return m_phrase; }
  virtual void SetPhrase(const WString& text) { m_phrase = text; }
  // Always 1: the phrase's own text.
  virtual int32_t GetAlternativeCount() const { return 1; }
  // 0: the text (also when it is empty); any other index throws
  // OutOfBoundsException id 8 with that index and the bound 1.
  virtual const WString& GetAlternative(uint32_t index) const;

  bool GetNotFlag() const { return m_notFlag; }
  void SetNotFlag(bool notFlag) { m_notFlag = notFlag; }

  // Returns the new count.
  int32_t AddRefCount() { return ++m_refCount; }
  // Returns the new count; at 0 or below the phrase has destroyed itself.
  int32_t Release();

 protected:
  // Empty text, NOT flag false, no references.
  InstructionPhrase() = default;
  // The text and flag, no references.
  InstructionPhrase(const WString& text, bool notFlag) : m_phrase(text), m_notFlag(notFlag) {}
  virtual ~InstructionPhrase();

 private:
  WString m_phrase;
  bool m_notFlag = false;
  int32_t m_refCount = 0;
};

}  // namespace Quorl
