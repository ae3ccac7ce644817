#include "framework/Strings.h"

namespace Quorl {

namespace {

// Decodes one UTF-8 sequence at data[i]; returns the code point or -1 when
// the sequence is malformed, and advances i past what was consumed.
int32_t DecodeOne(const unsigned char* data, size_t size, size_t& i) {
  const unsigned char c = data[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  int32_t cp;
  int32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return -1;
  }
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= size || (data[j] & 0xC0) != 0x80) {
      i = j;
      return -1;
    }
    cp = (cp << 6) | (data[j] & 0x3F);
  }
  i = j;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

bool IsValidUtf8(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    if (DecodeOne(bytes, size, i) < 0) return false;
  }
  return true;
}

// Both conversions write into a string sized for the longest possible
// result and cut it to what was written: a UTF-8 sequence of n bytes (or a
// malformed byte) gives at most n 16-bit units, a 16-bit unit at most three
// bytes (a surrogate pair four for its two units). Runs of ASCII are copied
// without decoding.
WString Utf8ToWide(const std::string& utf8) {
  const size_t size = utf8.size();
  WString out(size, u'\0');
  char16_t* o = out.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      *o++ = bytes[i++];
      continue;
    }
    int32_t cp = DecodeOne(bytes, size, i);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string WideToUtf8(const WString& wide) {
  std::string out(3 * wide.size(), '\0');
  char* o = out.data();
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = wide[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace Quorl
