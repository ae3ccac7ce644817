// AsciiTextFilter over arbitrary 8-bit and 16-bit text, with and without the
// character map. The first bytes choose the width, UseDigits, MinWordLen and
// the output capacity (the classifiers' 4n + 2, the text's length, or a
// small value); the output buffer is exactly the capacity, so a byte written
// past it shows. The output must keep the filter's rules: at most the
// capacity, 0 at both ends and between words and never twice in a row,
// symbols 1 to 126, words of at least MinWordLen symbols, the same bytes
// with and without a map, and a map with one entry per byte, -1 exactly at
// the separators and otherwise the offset of a character of the text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/AsciiTextFilter.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr size_t kMaxInput = 1 << 15;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "text filter: %s\n", what);
  std::abort();
}

void CheckOutput(const uint8_t* out, uint32_t written, uint32_t capacity, uint32_t minWordLen) {
  if (written > capacity) Fail("more bytes than the capacity");
  if (capacity == 0) return;
  if (written == 0) Fail("no output for a capacity above 0");
  if (out[0] != 0 || out[written - 1] != 0) Fail("the output does not start and end with 0");
  uint32_t word = 0;
  for (uint32_t i = 1; i < written; ++i) {
    if (out[i] == 0) {
      if (word == 0) Fail("two separators in a row");
      if (word < minWordLen) Fail("a word shorter than MinWordLen");
      word = 0;
    } else {
      if (out[i] > 126) Fail("a symbol above 126");
      ++word;
    }
  }
}

void CheckMap(const Quorl::CharacterMap& map, const uint8_t* out, uint32_t written, uint32_t count) {
  if (map.size() != written) Fail("the map has another length than the output");
  for (uint32_t i = 0; i < written; ++i) {
    if ((out[i] == 0) != (map[i] == -1)) Fail("the map's -1 entries are not the separators");
    if (map[i] != -1 && (map[i] < 0 || static_cast<uint32_t>(map[i]) >= count)) Fail("a map entry outside the text");
  }
}

}  // namespace

QUORL_FUZZ_TARGET(text_filter) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  const bool wide = (options & 1) != 0;
  const bool useDigits = (options & 2) != 0;
  const uint8_t minWordLen = static_cast<uint8_t>((options >> 2) & 7);
  const size_t capacityChoice = input.Choice(4);
  const uint8_t smallCapacity = input.U8();
  const std::string bytes = input.Rest();

  std::u16string wideText;
  for (size_t i = 0; wide && i + 1 < bytes.size(); i += 2) {
    wideText.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  const uint32_t count = static_cast<uint32_t>(wide ? wideText.size() : bytes.size());
  const uint32_t capacities[] = {4 * count + 2, count, smallCapacity, 0};
  const uint32_t capacity = capacities[capacityChoice];

  Quorl::AsciiTextFilter* filter = Quorl::AsciiTextFilter::Create(minWordLen, useDigits);
  auto plain = std::make_unique<uint8_t[]>(capacity);
  auto mapped = std::make_unique<uint8_t[]>(capacity);
  Quorl::CharacterMap map(3, 7);  // the filter replaces whatever the map held
  uint32_t plainWritten, mappedWritten;
  if (wide) {
    plainWritten = filter->FilterTextW(wideText.data(), count, plain.get(), capacity);
    mappedWritten = filter->FilterTextW(wideText.data(), count, mapped.get(), capacity, map);
  } else {
    plainWritten = filter->FilterTextA(bytes.data(), count, plain.get(), capacity);
    mappedWritten = filter->FilterTextA(bytes.data(), count, mapped.get(), capacity, map);
  }
  CheckOutput(plain.get(), plainWritten, capacity, minWordLen == 0 ? 1 : minWordLen);
  if (mappedWritten != plainWritten || std::memcmp(plain.get(), mapped.get(), plainWritten) != 0) {
    Fail("the output differs with a map");
  }
  CheckMap(map, mapped.get(), mappedWritten, count);
  filter->Release();
  return 0;
}
