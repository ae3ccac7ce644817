// XmlNumbers: the numbers of the Instruction Classifier's XML form, written
// and read the way printf "%d", "%u", "%f" and scanf "%ld", "%f" do under
// the "C" locale, on wide text.
//
// Nothing here looks at the process locale, and nothing switches it: the
// digits are produced by std::to_chars and read by hand (std::from_chars for
// the float's value), so the text is the same whatever locale the host or
// another thread has set, and no other thread sees a locale change.
//
// Reading follows scanf's rules for one conversion: leading white space
// (space, tab, newline, vertical tab, form feed, carriage return) is
// skipped; the number is the longest stretch that can begin a number; what
// follows it is ignored ("12ab" reads 12). The result tells apart "a number
// was read" (kNumber), "nothing but white space" (kEmpty, scanf's EOF) and
// "characters that do not begin a number" (kNoNumber, scanf's 0). Choices
// made where scanf's own behaviour is undefined or differs between runtimes:
//  - an integer with more digits than fit is kept modulo 2^32 (its low 32
//    bits), as a 32-bit `long` of the original platform accumulates them;
//  - a float is read in decimal notation only (digits, an optional point,
//    an optional exponent); "inf", "nan" and hexadecimal forms do not begin
//    a number ("0x1p3" reads 0), so a threshold can never become NaN;
//  - a float too large for its type reads as infinity, one too small as 0.
//
// Stateless free functions; thread-safe. They throw nothing but
// std::bad_alloc.
#pragma once

#include <cstdint>

#include "framework/Strings.h"

namespace Quorl::XmlNumbers {

enum class ScanResult {
  kNumber,    // one number was read
  kEmpty,     // the text is empty or only white space
  kNoNumber,  // the text holds characters that do not begin a number
};

// "%d" of a signed 32-bit value.
WString FormatInt(int32_t value);
// "%u" of an unsigned 32-bit value.
WString FormatUnsigned(uint32_t value);
// "%f" of a float (promoted to double): six decimals, a point as separator;
// 0.85f gives "0.850000".
WString FormatFixed6(float value);

// "%ld" into a 32-bit value; value is written only when kNumber.
ScanResult ScanLong(const WString& text, int32_t& value);
// "%f" into a float; value is written only when kNumber.
ScanResult ScanFloat(const WString& text, float& value);
// "%ld.%ld": major and minor are written only as far as they were read, so a
// caller that sets both to -1 beforehand sees -1 for what is missing ("1"
// gives major 1 and leaves minor).
void ScanVersion(const WString& text, int32_t& major, int32_t& minor);

}  // namespace Quorl::XmlNumbers
