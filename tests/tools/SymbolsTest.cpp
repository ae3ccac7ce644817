// The tool's glyphs of the filter's symbols, checked against the filter
// itself: each glyph filters back to its symbol, and a concepts text in
// the filter's print characters reads as the words it came from.
#include <gtest/gtest.h>

#include "framework/AsciiTextFilter.h"
#include "framework/Strings.h"
#include "tools/Symbols.h"

using namespace Quorl;
using namespace Quorl::Tool;

namespace {

struct Filter {
  AsciiTextFilter* f = AsciiTextFilter::Create(1, true);
  ~Filter() { f->Release(); }
};

}  // namespace

TEST(Symbols, EveryGlyphFiltersBackToItsSymbol) {
  Filter filter;
  for (uint32_t s = 1; s <= 126; ++s) {
    const WString glyph = Utf8ToWide(SymbolGlyph(static_cast<uint8_t>(s)));
    uint8_t out[8] = {};
    const uint32_t n = filter.f->FilterTextW(glyph.data(), static_cast<uint32_t>(glyph.size()), out, sizeof out);
    ASSERT_EQ(n, 3u) << "symbol " << s;
    EXPECT_EQ(out[1], s) << "symbol " << s << " glyph " << SymbolGlyph(static_cast<uint8_t>(s));
  }
  EXPECT_EQ(SymbolGlyph(0), "_");
  EXPECT_EQ(SymbolGlyph(127), "<127>");
  EXPECT_EQ(SymbolsToText(std::string("\0\x01\x51\x1b", 4)), "_aаä");
}

TEST(Symbols, ConceptsTextReadsAsWords) {
  Filter filter;
  // "když что" as the filter's symbols, then as its print characters.
  const WString words = u"když что";
  uint8_t symbols[32] = {};
  const uint32_t n = filter.f->FilterTextW(words.data(), static_cast<uint32_t>(words.size()), symbols, sizeof symbols);
  const uint8_t* printed = filter.f->GetAlphaNum();
  std::string concepts;
  for (uint32_t i = 1; i + 1 < n; ++i) concepts += static_cast<char>(symbols[i] == 0 ? '_' : printed[symbols[i]]);
  concepts += " 42 \r\nab 7 \r\n";
  EXPECT_EQ(ConceptsToText(concepts, printed), "když_что 42\nab 7\n");
}
