// Wide strings of the framework: names, file names, status texts and error
// descriptions are strings of 16-bit characters.
//
// Conversions to and from UTF-8 live in the base library. They never throw:
// malformed UTF-8 bytes become U+FFFD, unpaired surrogates become U+FFFD.
#pragma once

#include <string>

#include "framework/Export.h"

namespace Quorl {

using WString = std::u16string;

QUORL_EXPORT WString Utf8ToWide(const std::string& utf8);
QUORL_EXPORT std::string WideToUtf8(const WString& wide);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
QUORL_EXPORT bool IsValidUtf8(const char* data, size_t size);

// For well-formed UTF-8 (IsValidUtf8): its 16-bit text in `out`, and true,
// in one pass over the bytes; otherwise false, and `out` is left empty.
QUORL_EXPORT bool DecodeValidUtf8(const char* data, size_t size, WString& out);

}  // namespace Quorl
