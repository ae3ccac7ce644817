#include "tools/Symbols.h"

#include <array>

namespace Quorl::Tool {

namespace {

// The letters in symbol order (1 to 116), then the digits (117 to 126).
constexpr const char* kGlyphs[] = {
    // 1-26: the Latin alphabet
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z",
    // 27-56: Latin letters with a symbol of their own
    "ä", "ö", "ü", "ß", "é", "è", "ê", "à", "ç", "ñ", "á", "í", "ó", "ú", "ã", "õ", "å", "æ", "ø", "š", "ž", "č", "ł",
    "ą", "ę", "ś", "ż", "ı", "ş", "ă",
    // 57-80: Greek
    "α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ", "ν", "ξ", "ο", "π", "ρ", "σ", "τ", "υ", "φ", "χ", "ψ",
    "ω",
    // 81-116: Cyrillic
    "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п", "р", "с", "т", "у", "ф", "х", "ц",
    "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я", "і", "ї", "є", "ј",
    // 117-126: digits
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr size_t kSymbolCount = sizeof kGlyphs / sizeof kGlyphs[0];
static_assert(kSymbolCount == 126);

}  // namespace

std::string SymbolGlyph(uint8_t symbol) {
  if (symbol == 0) return "_";
  if (symbol <= kSymbolCount) return kGlyphs[symbol - 1];
  return "<" + std::to_string(symbol) + ">";
}

std::string SymbolsToText(std::string_view symbols) {
  std::string out;
  for (const char c : symbols) out += SymbolGlyph(static_cast<uint8_t>(c));
  return out;
}

std::string ConceptsToText(std::string_view concepts, const uint8_t* alphaNum) {
  // The symbol of each print character (0: none).
  std::array<uint8_t, 256> symbolOf{};
  for (uint32_t s = 1; s <= kSymbolCount; ++s) symbolOf[alphaNum[s]] = static_cast<uint8_t>(s);
  std::string out;
  bool inFeature = true;  // the characters run up to the first space of a line
  bool space = false;     // a space is written only when more follows on its line
  for (const char c : concepts) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (c == '\r') continue;
    if (c == '\n') {
      out += '\n';
      inFeature = true;
      space = false;
      continue;
    }
    if (c == ' ') {
      space = true;
      inFeature = false;
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (inFeature && c != '_' && symbolOf[b] != 0) {
      out += kGlyphs[symbolOf[b] - 1];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace Quorl::Tool
