#include "framework/Strings.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quorl {

namespace {

// The number of bytes from the start that are ASCII, taken eight at a time
// (fewer than eight at the end, or before the first other byte, are left to
// the caller).
size_t AsciiRun(const unsigned char* data, size_t size) {
  size_t i = 0;
  while (i + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  return i;
}

// Copies n ASCII bytes into 16-bit units (eight at a time with SSE2).
void WidenAscii(const unsigned char* data, size_t n, char16_t* out) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; k + 8 <= n; k += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(bytes, zero));
  }
#endif
  for (; k < n; ++k) out[k] = data[k];
}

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
  size_t i = AsciiRun(bytes, size);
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
  size_t i = AsciiRun(bytes, size);
  WidenAscii(bytes, i, o);
  o += i;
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

bool DecodeValidUtf8(const char* data, size_t size, WString& out) {
  out.resize(size);
  char16_t* o = out.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      // A run of ASCII, eight bytes at a time while they are.
      const size_t run = AsciiRun(bytes + i, size - i);
      if (run == 0) {
        *o++ = c;
        ++i;
      } else {
        WidenAscii(bytes + i, run, o);
        o += run;
        i += run;
      }
      continue;
    }
    // Two bytes (U+0080 to U+07FF, the letters of most alphabets), at once.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
      *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    int32_t cp = DecodeOne(bytes, size, i);
    if (cp < 0) {
      WString().swap(out);
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}

std::string WideToUtf8(const WString& wide) {
  // ASCII from the start (most names and paths are ASCII) goes as it is.
  size_t ascii = 0;
  while (ascii < wide.size() && wide[ascii] < 0x80) ++ascii;
  if (ascii == wide.size()) return std::string(wide.begin(), wide.end());
  std::string out(3 * wide.size(), '\0');
  char* o = out.data();
  for (size_t i = 0; i < ascii; ++i) *o++ = static_cast<char>(wide[i]);
  for (size_t i = ascii; i < wide.size(); ++i) {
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
