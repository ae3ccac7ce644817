// The UTF-8 conversions against a plain reference over seeded random text:
// random code points (ASCII runs, two-, three- and four-byte forms), random
// 16-bit strings with unpaired surrogates, and random bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framework/Strings.h"

namespace {

using namespace Quorl;

// The lead byte carries the top bits and each following byte six more: U+20AC gives 0xE2, 0x82,
// 0xAC. Surrogates are not checked here, so callers must keep them out or the reference text is
// itself malformed.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Above 0xFFFF the offset from 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600,
// which gives 0xD83D and 0xDE00.
void AppendUtf16(WString& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

// The UTF-8 length is drawn first and then a value within it. A uniform draw over all code points
// would hardly ever give one- or two-byte forms.
uint32_t RandomCodePoint(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return rng() % 0x80;
    case 1:
      return 0x80 + rng() % (0x800 - 0x80);
    case 2: {
      const uint32_t cp = 0x800 + rng() % (0x10000 - 0x800);
      // Surrogates are not characters, so they are moved down by 0x800 to 0xD000..0xD7FF, which
      // still take three bytes.
      return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x800 : cp;
    }
    default:
      return 0x10000 + rng() % (0x110000 - 0x10000);
  }
}

TEST(Strings, ConversionsMatchAReferenceOnRandomText) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(2008);
  for (int round = 0; round < 2000; ++round) {
    std::string utf8;
    WString wide;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      // Runs of ASCII between other characters.
      const uint32_t cp = rng() % 3 == 0 ? 'a' + rng() % 26 : RandomCodePoint(rng);
      AppendUtf8(utf8, cp);
      AppendUtf16(wide, cp);
    }
    ASSERT_TRUE(IsValidUtf8(utf8.data(), utf8.size()));
    ASSERT_EQ(Utf8ToWide(utf8), wide);
    ASSERT_EQ(WideToUtf8(wide), utf8);
    // The old content shows that decoding replaces the output and does not append to it.
    WString decoded = u"old";
    ASSERT_TRUE(DecodeValidUtf8(utf8.data(), utf8.size(), decoded));
    ASSERT_EQ(decoded, wide);
  }
}

// DecodeValidUtf8 is IsValidUtf8 and Utf8ToWide in one pass: long runs of
// ASCII (taken eight bytes at a time) with a malformed or multi-byte
// sequence at every offset around a word's end, and random bytes.
TEST(Strings, DecodeValidUtf8IsValidityAndConversion) {
  std::vector<std::string> cases;
  const std::string inserts[] = {"\xC3\xA9",         "\xC3", "\xC0\x80", "\xE2\x82\xAC", "\xED\xA0\x80",
                                 "\xF0\x9F\x98\x80", "\xFF", "\x80"};
  for (const std::string& insert : inserts) {
    // The filler is 19 characters in total, so the insert starts at each offset around the word
    // ends at 8 and 16. At least one 'b' always follows it, so a sequence cut off by the end of
    // the text comes only from the random cases.
    for (size_t at = 0; at <= 18; ++at) cases.push_back(std::string(at, 'a') + insert + std::string(19 - at, 'b'));
  }
  std::mt19937 rng(13);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
      bytes += rng() % 2 ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng() % 256);
    }
    cases.push_back(bytes);
  }
  for (const std::string& bytes : cases) {
    WString decoded = u"old";
    const bool valid = IsValidUtf8(bytes.data(), bytes.size());
    ASSERT_EQ(DecodeValidUtf8(bytes.data(), bytes.size(), decoded), valid) << bytes;
    // On malformed input the output must be empty: neither the old content nor the part decoded
    // before the error may remain.
    ASSERT_EQ(decoded, valid ? Utf8ToWide(bytes) : WString()) << bytes;
  }
}

TEST(Strings, UnpairedSurrogatesAndMalformedBytes) {
  std::mt19937 rng(80);
  for (int round = 0; round < 2000; ++round) {
    WString wide;
    std::string expected;
    const int n = static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) {
      // Half of the draws are surrogates, so that both joined pairs and unpaired halves turn up
      // often in strings of at most 19 units.
      const char16_t unit = static_cast<char16_t>(rng() % 2 ? 0xD800 + rng() % 0x800 : rng() % 0x10000);
      wide += unit;
    }
    // Reference: pairs join, any other surrogate is U+FFFD.
    for (size_t i = 0; i < wide.size(); ++i) {
      uint32_t cp = wide[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i keeps the
        // low half from being read again as an unpaired one.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      AppendUtf8(expected, cp);
    }
    ASSERT_EQ(WideToUtf8(wide), expected);

    std::string bytes;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) bytes += static_cast<char>(rng() % 256);
    const WString decoded = Utf8ToWide(bytes);
    // No byte may yield more than one 16-bit unit. Even a four-byte form gives just two, so the
    // input length bounds the output size.
    ASSERT_LE(decoded.size(), bytes.size());
    // What comes out is always well-formed again.
    const std::string again = WideToUtf8(decoded);
    ASSERT_TRUE(IsValidUtf8(again.data(), again.size()));
    if (IsValidUtf8(bytes.data(), bytes.size())) {
      // Only valid input has to survive unchanged, since malformed bytes cannot be recovered after
      // decoding.
      ASSERT_EQ(again, bytes);
    }
  }
}

}  // namespace
