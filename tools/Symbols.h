// How the tool shows the text filter's symbols to people: each symbol as
// the lower-case letter (or digit) it stands for, in UTF-8, so that stored
// features, internal texts and concepts texts read as words ("_když_",
// "_что_") instead of the filter's one-byte print characters.
//
// The letters keep their symbols whether the filter uses digits or not, so
// one table serves both settings. tests/tools checks that the filter turns
// each glyph back into its symbol. Thread-safe (constant tables).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quorl::Tool {

// The glyph of a symbol: "_" for the separator 0, the letter or digit for
// 1 to 126, "<n>" for a byte that is no symbol.
std::string SymbolGlyph(uint8_t symbol);

// A run of symbol text as glyphs.
std::string SymbolsToText(std::string_view symbols);

// A concepts text (the filter's print characters, "_" for 0, then a score,
// one feature per CR LF line) with each feature's characters turned into
// glyphs and the line ends into LF. `alphaNum` is the filter's
// GetAlphaNum() table (with digits); bytes that are no print character of
// a symbol stay as they are.
std::string ConceptsToText(std::string_view concepts, const uint8_t* alphaNum);

}  // namespace Quorl::Tool
