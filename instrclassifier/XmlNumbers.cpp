// The C-locale number forms of the XML rules; see XmlNumbers.h for the rules
// followed and the choices made. Tested in tests/instrxml/XmlNumbersTest.cpp
// against the C library's own printf and sscanf (run under the "C" locale).
#include "instrclassifier/XmlNumbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace Quorl::XmlNumbers {

namespace {

WString Widen(const char* begin, const char* end) { return WString(begin, end); }

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

const char16_t* SkipSpace(const char16_t* p, const char16_t* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// One "%ld" conversion at p; on kNumber, p is moved past the number.
ScanResult ScanLongAt(const char16_t*& p, const char16_t* end, int32_t& value) {
  const char16_t* q = SkipSpace(p, end);
  if (q == end) return ScanResult::kEmpty;
  bool negative = false;
  if (*q == u'+' || *q == u'-') {
    negative = *q == u'-';
    ++q;
  }
  if (q == end || !IsDigit(*q)) return ScanResult::kNoNumber;
  uint32_t magnitude = 0;  // modulo 2^32
  while (q < end && IsDigit(*q)) magnitude = magnitude * 10u + static_cast<uint32_t>(*q++ - u'0');
  if (negative) magnitude = 0u - magnitude;
  value = static_cast<int32_t>(magnitude);
  p = q;
  return ScanResult::kNumber;
}

}  // namespace

WString FormatInt(int32_t value) {
  char buffer[16];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, r.ptr);
}

WString FormatUnsigned(uint32_t value) {
  char buffer[16];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, r.ptr);
}

WString FormatFixed6(float value) {
  // The largest float has 39 integer digits; with sign, point and six
  // decimals that is 47 characters.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 6);
  return Widen(buffer, r.ptr);
}

ScanResult ScanLong(const WString& text, int32_t& value) {
  const char16_t* p = text.data();
  return ScanLongAt(p, p + text.size(), value);
}

ScanResult ScanFloat(const WString& text, float& value) {
  const char16_t* p = SkipSpace(text.data(), text.data() + text.size());
  const char16_t* const end = text.data() + text.size();
  if (p == end) return ScanResult::kEmpty;

  // The number: [sign] digits [. digits] [e [sign] digits], at least one
  // digit before the exponent. An 'e' without digits after it is not part
  // of the number ("0.5e" reads 0.5, as "12ab" reads 12).
  std::string item;
  const char16_t* q = p;
  if (*q == u'+' || *q == u'-') {
    if (*q == u'-') item.push_back('-');
    ++q;
  }
  // Decimal exponent of the first non-zero digit: decides, for a value out
  // of a float's range, whether it overflowed or underflowed.
  uint32_t mantissaDigits = 0;
  int64_t leadExponent = 0;
  bool seenSignificant = false;
  int64_t integerDigits = 0;
  int64_t leadIndex = 0;
  while (q < end && IsDigit(*q)) {
    if (*q != u'0' && !seenSignificant) seenSignificant = true, leadIndex = integerDigits;
    item.push_back(static_cast<char>(*q++));
    ++mantissaDigits, ++integerDigits;
  }
  if (seenSignificant) leadExponent = integerDigits - 1 - leadIndex;
  if (q < end && *q == u'.') {
    item.push_back('.');
    ++q;
    int64_t fractionDigits = 0;
    while (q < end && IsDigit(*q)) {
      ++fractionDigits;
      if (*q != u'0' && !seenSignificant) seenSignificant = true, leadExponent = -fractionDigits;
      item.push_back(static_cast<char>(*q++));
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return ScanResult::kNoNumber;

  int64_t exponent = 0;
  if (q < end && (*q == u'e' || *q == u'E')) {
    const char16_t* r = q + 1;
    bool negative = false;
    if (r < end && (*r == u'+' || *r == u'-')) negative = *r++ == u'-';
    if (r < end && IsDigit(*r)) {
      item.push_back('e');
      if (negative) item.push_back('-');
      while (r < end && IsDigit(*r)) {
        item.push_back(static_cast<char>(*r));
        if (exponent < 1000000000) exponent = exponent * 10 + (*r - u'0');
        ++r;
      }
      if (negative) exponent = -exponent;
    }
  }

  float parsed = 0.0f;
  const auto result = std::from_chars(item.data(), item.data() + item.size(), parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: infinity or 0, as strtof gives.
    // The decimal exponent of the leading digit decides which.
    parsed = leadExponent + exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    if (!item.empty() && item[0] == '-') parsed = -parsed;
  } else if (result.ec != std::errc()) {
    return ScanResult::kNoNumber;  // cannot happen for the item built above
  }
  value = parsed;
  return ScanResult::kNumber;
}

void ScanVersion(const WString& text, int32_t& major, int32_t& minor) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  if (ScanLongAt(p, end, major) != ScanResult::kNumber) return;
  if (p == end || *p != u'.') return;
  ++p;
  ScanLongAt(p, end, minor);
}

}  // namespace Quorl::XmlNumbers
