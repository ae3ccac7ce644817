/*
 * Builds phrases that start at count 0 and gain their first reference only once construction has
 * succeeded, then serves their text and ends their life by count.
 */
#include "instrclassifier/InstructionPhrase.h"

#include <new>

#include "framework/Exceptions.h"

namespace Quorl {

InstructionPhrase* InstructionPhrase::Create(const WString& text, bool notFlag) {
  InstructionPhrase* phrase = nullptr;
  try {
    phrase = new InstructionPhrase(text, notFlag);  // the text's copy allocates too
  } catch (const std::bad_alloc&) {
    throw BaseException(ErrorId::kNoMemory);
  }
  phrase->AddRefCount();
  return phrase;
}

InstructionPhrase::~InstructionPhrase() = default;

const WString& InstructionPhrase::GetAlternative(uint32_t index) const {
  if (index != 0) throw OutOfBoundsException(ErrorId::kIndexOutOfBounds, static_cast<int32_t>(index), 1);
  return m_phrase;
}

int32_t InstructionPhrase::Release() {
  // Held in a local because m_refCount no longer exists after the delete below.
  const int32_t left = --m_refCount;
  if (left <= 0) delete this;
  return left;
}

}  // namespace Quorl
