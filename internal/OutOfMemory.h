// Out of memory as the libraries report it: BaseException id 5. Every
// operation a host calls on a classifier (Train, Classify, Load, Save, the
// XML import and export) turns a std::bad_alloc from inside into it, so that
// a host sees one kind of failure for every lack of memory
// (framework/Exceptions.h).
#pragma once

#include <new>

#include "framework/ErrorIds.h"
#include "framework/Exceptions.h"

namespace Quorl {

// Throws id 5 with the description, or without one when even that cannot be
// had.
[[noreturn]] inline void ThrowOutOfMemory(const char16_t* description) {
  try {
    throw BaseException(ErrorId::kNoMemory, description);
  } catch (const std::bad_alloc&) {
  }
  throw BaseException(ErrorId::kNoMemory);
}

}  // namespace Quorl
