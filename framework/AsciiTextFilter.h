// AsciiTextFilter: the framework's text filter (base library). Turns 8-bit
// and 16-bit text into symbol text for the classifiers.
//
// Output, with or without a character map:
//   - byte 0 stands before the first word, between words and after the last
//     word; a text without words gives the single byte 0;
//   - every other byte is a symbol from 1 to 126 (never 0x7F);
//   - never more bytes than the capacity: a word that does not fit together
//     with its closing 0 is left out, and so is everything after it, so the
//     output always ends with 0 (capacity 0 gives no output at all);
//   - words of fewer than MinWordLen symbols are dropped (MinWordLen 0 acts
//     like 1);
//   - with a character map, the map is resized to the number of bytes
//     written and holds, for each byte, the offset of the character it came
//     from (a byte for 8-bit text, a 16-bit unit for 16-bit text), or -1 for
//     a separator.
//
// Which character gives which symbol is in doc/text-filter.md. In short:
// letters in either case give the same symbol; Latin letters with a
// diacritic keep a symbol of their own where the letter is one of its
// alphabet (ä ö ü ß é è ê à ç ñ á í ó ú ã õ å æ ø š ž č ł ą ę ś ż ı ş ă) and
// otherwise fold to the base letter; Greek (24) and Cyrillic (36) letters have
// symbols of their own; digits give symbols only with UseDigits; combining
// marks compose with the letter before them; the soft hyphen and the
// zero-width joiners are skipped; everything else separates words. 8-bit
// text is ISO 8859-1, with 0x80 to 0x9F read as Windows-1252 (those bytes are
// control characters in ISO 8859-1 and never occur in real text).
//
// Symbols are numbered without gaps from GetMinSymbol() (1): the letters
// first (1 to 116), then the digits 0 to 9 (117 to 126), so a letter has the
// same symbol whether digits are used or not. GetSymbolCount() is the number
// of symbols the filter can write: 116 without digits, 126 with.
//
// Reference counted (TextFilter); Create hands out one reference and raises
// BaseException id 5 when memory runs out, as does filtering with a map when
// the map cannot grow. The filtering operations do not
// change the filter, so several threads may filter with one filter at once
// as long as none of them changes its settings.
#pragma once

#include <cstdint>

#include "framework/Export.h"
#include "framework/TextFilter.h"

namespace Quorl {

class QUORL_EXPORT AsciiTextFilter : public TextFilter {
 public:
  static constexpr uint32_t kMinSymbol = 1;
  static constexpr uint32_t kLetterCount = 116;
  static constexpr uint32_t kFirstDigitSymbol = kMinSymbol + kLetterCount;  // the symbol of '0'
  static constexpr uint32_t kDigitCount = 10;

  // A new filter holding one reference.
  static AsciiTextFilter* Create(uint8_t minWordLen, bool useDigits);
  // A copy of the source (settings and tables) holding one reference.
  static AsciiTextFilter* Create(const AsciiTextFilter& source);

  // Sets up the character tables for the flag, stores the flag and returns
  // the symbol count.
  uint32_t InitFilter(bool useDigits);

  uint32_t FilterTextA(const char* text, uint32_t count, uint8_t* out, uint32_t capacity, CharacterMap& map) override;
  uint32_t FilterTextA(const char* text, uint32_t count, uint8_t* out, uint32_t capacity) override;
  uint32_t FilterTextW(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity,
                       CharacterMap& map) override;
  uint32_t FilterTextW(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity) override;
  using TextFilter::FilterText;

  uint32_t GetSymbolCount() override { return m_symbolCount; }
  // For each symbol a printable character (Windows-1252 byte), distinct for
  // distinct symbols; '_' for 0 and '?' for bytes that are no symbol.
  const uint8_t* GetAlphaNum() override { return m_alphaNum; }
  uint32_t GetMinSymbol() const { return m_minSymbol; }

  bool GetUseDigits() const { return m_useDigits; }
  // Stores the flag and sets the symbol count to InitFilter(flag).
  void SetUseDigits(bool useDigits);
  uint8_t GetMinWordLen() const { return m_minWordLen; }
  void SetMinWordLen(uint8_t minWordLen) { m_minWordLen = minWordLen; }

  // Copies every setting and table (not the reference count).
  AsciiTextFilter& operator=(const AsciiTextFilter& other);

 protected:
  AsciiTextFilter(uint8_t minWordLen, bool useDigits);
  AsciiTextFilter(const AsciiTextFilter& other);
  ~AsciiTextFilter() override;

 private:
  template <class Char, bool kWithMap>
  uint32_t Filter(const Char* text, uint32_t count, uint8_t* out, uint32_t capacity, CharacterMap* map) const;
  // Filter for a buffer that the text cannot fill (kRoomy: no check per
  // symbol), or one it may fill.
  template <class Char, bool kWithMap, bool kRoomy>
  uint32_t FilterInto(const Char* text, uint32_t count, uint8_t* out, uint32_t capacity, CharacterMap* map) const;

  // Class of each byte of 8-bit text and of each 16-bit unit: 0 separator,
  // 1 to 126 a symbol, 0x7F skipped, 0x80 + i the expansion i (several
  // symbols), 0xC0 + k a combining mark of kind k.
  uint8_t m_firstTable[256];
  uint8_t m_alphaNum[256];
  uint32_t m_symbolCount;
  uint32_t m_minSymbol;
  // Kept for the base library's own use; zero.
  uint32_t m_reserved[5];
  bool m_useDigits;
  uint8_t m_minWordLen;
  uint8_t m_wideTable[65536];
};

}  // namespace Quorl
