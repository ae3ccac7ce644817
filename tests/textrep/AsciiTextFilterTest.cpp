// The text filter: symbol assignment, output rules, capacity, character map.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/AsciiTextFilter.h"
#include "framework/Strings.h"

using namespace Quorl;

namespace {

// The symbol letters in symbol order (1 to 126), as doc/text-filter.md lists
// them.
const WString kLetters =
    u"abcdefghijklmnopqrstuvwxyz"
    u"äöüßéèêàçñáíóúãõåæøšžčłąęśżışă"
    u"αβγδεζηθικλμνξοπρστυφχψω"
    u"абвгдежзийклмнопрстуфхцчшщъыьэюяіїєј"
    u"0123456789";

// The symbol text of words written with symbol letters, separated by
// spaces: 0, then each word followed by 0.
std::vector<uint8_t> Expected(const WString& words) {
  // An empty string gives {0}, and "ab cd" gives {0, 1, 2, 0, 3, 4, 0}. The words must be
  // separated by single spaces, as two in a row would produce an empty word.
  std::vector<uint8_t> out{0};
  for (char16_t c : words) {
    if (c == u' ') {
      out.push_back(0);
    } else {
      // Symbol 0 is the separator, so a letter's symbol is its index plus one: 'a' at index 0 is
      // 1, and '0' at index 116 is 117. A letter missing from the table is a mistake in the test
      // data and fails here.
      const size_t i = kLetters.find(c);
      EXPECT_NE(i, WString::npos) << "not a symbol letter";
      out.push_back(static_cast<uint8_t>(i + 1));
    }
  }
  if (!words.empty()) out.push_back(0);
  return out;
}

struct FilterDeleter {
  // The filter is given back through Release, so the smart pointer needs this in place of the
  // default delete.
  void operator()(AsciiTextFilter* f) const { f->Release(); }
};
using FilterPtr = std::unique_ptr<AsciiTextFilter, FilterDeleter>;

FilterPtr MakeFilter(uint8_t minWordLen, bool useDigits) {
  return FilterPtr(AsciiTextFilter::Create(minWordLen, useDigits));
}

std::vector<uint8_t> RunW(AsciiTextFilter& f, const WString& text, uint32_t capacity, CharacterMap* map = nullptr) {
  // The eight bytes behind the capacity are guards. 0xEE is 238, above the highest symbol 126, so
  // a symbol written past the end shows up as a changed guard.
  std::vector<uint8_t> out(capacity + 8, 0xEE);
  // The overloads with and without a map are separate calls, and the tests compare their outputs
  // with each other.
  const uint32_t n = map != nullptr
                         ? f.FilterTextW(text.data(), static_cast<uint32_t>(text.size()), out.data(), capacity, *map)
                         : f.FilterTextW(text.data(), static_cast<uint32_t>(text.size()), out.data(), capacity);
  EXPECT_LE(n, capacity);
  for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the capacity";
  out.resize(n);
  return out;
}

// The 8-bit twin of RunW, with the same guard bytes; map offsets then count bytes.
std::vector<uint8_t> RunA(AsciiTextFilter& f, const std::string& text, uint32_t capacity, CharacterMap* map = nullptr) {
  std::vector<uint8_t> out(capacity + 8, 0xEE);
  const uint32_t n = map != nullptr
                         ? f.FilterTextA(text.data(), static_cast<uint32_t>(text.size()), out.data(), capacity, *map)
                         : f.FilterTextA(text.data(), static_cast<uint32_t>(text.size()), out.data(), capacity);
  EXPECT_LE(n, capacity);
  for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the capacity";
  out.resize(n);
  return out;
}

// A character gives at most three symbols and a closing 0, which makes four bytes, and the text
// starts with one more 0. For n = 3 the result is 14, one more than the 13 bytes that can be
// needed.
uint32_t Roomy(size_t n) { return static_cast<uint32_t>(4 * n + 2); }

// The text as Windows-1252 bytes, or false when it has characters outside.
bool ToCp1252(const WString& text, std::string& out) {
  // Entry i is the character of byte 0x80 + i, and 0 marks a byte without a character. For example
  // œ (U+0153) is entry 28 and becomes byte 0x9C.
  static const char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  out.clear();
  for (char16_t c : text) {
    // In these two ranges the byte equals the Unicode value, so no lookup is needed.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    bool found = false;
    for (int i = 0; i < 32 && !found; ++i)
      if (high[i] == c && c != 0) out.push_back(static_cast<char>(0x80 + i)), found = true;
    // The output holds the characters converted so far at this point, so a caller must not use it
    // after false.
    if (!found) return false;
  }
  return true;
}

// Checks the output rules and the map convention on one output.
void CheckWellFormed(const std::vector<uint8_t>& out, const CharacterMap* map, size_t count) {
  // Empty output is what a capacity of 0 gives; a text without words still gives a single 0.
  if (out.empty()) return;
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_LE(out[i], 126);
    // Two zeros in a row would enclose an empty word. A lone 0 has no neighbour and passes.
    if (i > 0 && out.size() > 1) {
      EXPECT_FALSE(out[i] == 0 && out[i - 1] == 0) << "empty word at " << i;
    }
  }
  if (map == nullptr) return;
  // Fatal, unlike the other checks, because the loop below indexes the map by output position.
  ASSERT_EQ(map->size(), out.size());
  int32_t previous = -1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0) {
      EXPECT_EQ((*map)[i], -1);
    } else {
      // Equal offsets are allowed, since the symbols of one expanded character share its offset:
      // both letters of ﬁ point at the same place.
      EXPECT_GE((*map)[i], previous);
      EXPECT_LT((*map)[i], static_cast<int32_t>(count));
      previous = (*map)[i];
    }
  }
}

struct Case {
  const char* name;
  const char16_t* text;
  uint8_t minWordLen;
  bool useDigits;
  const char16_t* expected;  // words of symbol letters
};

// The expected words are spelled in symbol letters after folding, so ô appears as o while ê stays
// itself. The minimum length counts symbols: with digits on and a minimum of 3, "a1" has two and
// is dropped while "b22" stays. Names become test names, so they must be unique and consist of
// ASCII letters, digits and underscores.
const Case kCases[] = {
    {"english", u"The quick brown fox, jumps over 2 lazy dogs!", 3, false, u"the quick brown fox jumps over lazy dogs"},
    {"min_len_1", u"I am a cat.", 1, false, u"i am a cat"},
    {"min_len_3", u"I am a cat.", 3, false, u"cat"},
    {"min_len_0_acts_as_1", u"I am", 0, false, u"i am"},
    {"german", u"Größe, ÜBERMÄßIG; STRASSE straße ẞ", 1, false, u"größe übermäßig strasse straße ß"},
    {"french", u"Élève à l'école: garçon, où, Noël, naïve, cœur, Œuvre", 1, false,
     u"élève à l école garçon ou noel naive coeur oeuvre"},
    {"french_circumflex", u"fenêtre hôtel île", 1, false, u"fenêtre hotel ile"},
    {"spanish", u"¿Año señor? ¡Sí!", 1, false, u"año señor sí"},
    {"portuguese", u"Não, irmãos: lições", 1, false, u"não irmãos lições"},
    {"nordic", u"Blåbærsyltetøy", 1, false, u"blåbærsyltetøy"},
    {"polish", u"Zażółć gęślą jaźń ŁÓDŹ", 1, false, u"zażółc gęślą jazn łódz"},
    {"czech", u"Příliš žluťoučký kůň", 1, false, u"príliš žlutoučky kun"},
    {"turkish", u"Işık İstanbul ağaç Şeker", 1, false, u"işık istanbul agaç şeker"},
    {"romanian", u"Știință țară Ştefan", 1, false, u"ştiintă tară ştefan"},
    {"russian", u"Съешь же ещё этих мягких французских булок", 1, false, u"съешь же еще этих мягких французских булок"},
    {"russian_upper", u"ЁЛКА Й", 1, false, u"елка й"},
    {"ukrainian", u"Їжак і ґанок, Європа", 1, false, u"їжак і ганок європа"},
    {"serbian", u"Љубав њега џеп ђак ћерка ја", 1, false, u"лјубав нјега джеп дак черка ја"},
    {"greek", u"Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", 1, false, u"ξεσκεπαζω την ψυχοφθορα βδελυγμια"},
    {"greek_final_sigma", u"ΟΔΟΣ οδός Ϊ", 1, false, u"οδοσ οδοσ ι"},
    {"greek_polytonic", u"ἄνθρωπος", 1, false, u"ανθρωποσ"},
    {"scripts_apart", u"PAPA ПАПА ΡΑΡΑ", 1, false, u"papa папа ραρα"},
    {"digits_off", u"Room 101, year 2024abc", 1, false, u"room year abc"},
    {"digits_on", u"Room 101, year 2024abc", 1, true, u"room 101 year 2024abc"},
    {"digits_count_for_length", u"a1 b22", 3, true, u"b22"},
    {"fullwidth", u"ＡＢＣ１２", 1, true, u"abc12"},
    {"empty", u"", 1, false, u""},
    {"punctuation_only", u"... !!! --- ?¿ «»", 1, false, u""},
    {"all_words_too_short", u"a b c", 2, false, u""},
    {"combining_marks", u"cafe\u0301 nai\u0308ve и\u0306од s\u030Ckola", 1, false, u"café naive йод škola"},
    {"mark_after_separator", u"\u0301abc \u0308", 1, false, u"abc"},
    {"soft_hyphen_and_joiner", u"Silben\u00ADtrennung a\u200Db", 1, false, u"silbentrennung ab"},
    {"zero_width_space_separates", u"ab\u200Bcd", 1, false, u"ab cd"},
    {"ligatures", u"ﬁnal ﬄ", 1, false, u"final ffl"},
    {"other_scripts_separate", u"abc漢字def שלום xyz", 1, false, u"abc def xyz"},
    {"apostrophe_and_hyphen", u"don't e-mail", 1, false, u"don t e mail"},
    {"surrogates_separate", u"ab\U0001F600cd", 1, false, u"ab cd"},
    {"micro_sign", u"µm", 1, false, u"μm"},
};

class FilterCases : public ::testing::TestWithParam<Case> {};

TEST_P(FilterCases, WideText) {
  const Case& c = GetParam();
  auto f = MakeFilter(c.minWordLen, c.useDigits);
  const WString text = c.text;
  const auto out = RunW(*f, text, Roomy(text.size()));
  EXPECT_EQ(out, Expected(c.expected));
  CheckWellFormed(out, nullptr, text.size());
  // Starts with stale entries to show that the filter replaces the map's contents. If it appended,
  // the size check would fail.
  CharacterMap map{7, 7, 7};
  EXPECT_EQ(RunW(*f, text, Roomy(text.size()), &map), out);
  CheckWellFormed(out, &map, text.size());
}

TEST_P(FilterCases, EightBitTextGivesTheSameSymbols) {
  const Case& c = GetParam();
  std::string bytes;
  // Rows such as the Russian ones end here and count as passed; their text is covered by the wide
  // test alone.
  if (!ToCp1252(c.text, bytes)) return;  // not Windows-1252 text
  auto f = MakeFilter(c.minWordLen, c.useDigits);
  const auto out = RunA(*f, bytes, Roomy(bytes.size()));
  EXPECT_EQ(out, Expected(c.expected));
  CharacterMap map;
  EXPECT_EQ(RunA(*f, bytes, Roomy(bytes.size()), &map), out);
  CheckWellFormed(out, &map, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, FilterCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AsciiTextFilter, CharacterMapLeadsBackToTheCharacters) {
  auto f = MakeFilter(1, false);
  const WString text = u"Ab, ﬁx e\u0301";
  CharacterMap map;
  const auto out = RunW(*f, text, Roomy(text.size()), &map);
  EXPECT_EQ(out, Expected(u"ab fix é"));
  // The comma and the space at 2 and 3 collapse into one separator. The ligature at 4 gives f and
  // i, both with offset 4, and the combined é points at its base letter at 7, not at the accent at
  // 8.
  EXPECT_EQ(map, (CharacterMap{-1, 0, 1, -1, 4, 4, 5, -1, 7, -1}));
  // The 8-bit offsets are byte offsets.
  std::string bytes = "  \xC4\x9C!";  // Ä œ
  const auto outA = RunA(*f, bytes, Roomy(bytes.size()), &map);
  EXPECT_EQ(outA, Expected(u"äoe"));
  EXPECT_EQ(map, (CharacterMap{-1, 2, 3, 3, -1}));
}

TEST(AsciiTextFilter, EightBitHighHalfIsWindows1252) {
  auto f = MakeFilter(1, false);
  EXPECT_EQ(RunA(*f, "\x8A\x9A \x8E\x9E \x9F\xFF \x83", 20), Expected(u"šš žž yy f"));
  // The literal is split because b, c and d are hex digits: written together, "\x81b" would be
  // read as one escape. The three high bytes act as separators.
  EXPECT_EQ(RunA(*f,
                 "a\x81"
                 "b\x80"
                 "c\x95"
                 "d",
                 20),
            Expected(u"a b c d"));
  EXPECT_EQ(RunA(*f, "Silben\xADtrennung", 40), Expected(u"silbentrennung"));
}

// The capacity: exact fit, one byte short, and every smaller capacity.
TEST(AsciiTextFilter, CapacityCutsAtWholeWords) {
  auto f = MakeFilter(1, false);
  const WString text = u"ab cd ef";
  // The leading 0 takes one byte and each word three with its closing 0, so the sizes that hold
  // whole words are 1, 4, 7 and 10. Any capacity between two of them gives the smaller output.
  EXPECT_EQ(RunW(*f, text, 10), Expected(u"ab cd ef"));  // fills the capacity exactly
  EXPECT_EQ(RunW(*f, text, 9), Expected(u"ab cd"));
  EXPECT_EQ(RunW(*f, text, 7), Expected(u"ab cd"));
  EXPECT_EQ(RunW(*f, text, 6), Expected(u"ab"));
  EXPECT_EQ(RunW(*f, text, 4), Expected(u"ab"));
  EXPECT_EQ(RunW(*f, text, 3), Expected(u""));
  EXPECT_EQ(RunW(*f, text, 1), Expected(u""));
  // Without room for the leading 0 nothing is written, and the map is emptied as well.
  EXPECT_TRUE(RunW(*f, text, 0).empty());
  CharacterMap map{1, 2};
  EXPECT_TRUE(RunW(*f, text, 0, &map).empty());
  EXPECT_TRUE(map.empty());
  // An expansion that does not fit drops its whole word.
  EXPECT_EQ(RunW(*f, u"ab ﬃ", 6), Expected(u"ab"));
  // The leading part takes 4 bytes, then ffi and its closing 0 take 4 more, so 8 is an exact fit.
  EXPECT_EQ(RunW(*f, u"ab ﬃ", 8), Expected(u"ab ffi"));
}

TEST(AsciiTextFilter, WorstCaseFitsTheInternalTextCapacity) {
  auto f = MakeFilter(1, false);
  // One-character words of three symbols each: 4 bytes per character + 1.
  const WString text = u"ﬃ ﬃ ﬃ";
  const std::vector<uint8_t> out = RunW(*f, text, Roomy(text.size()));
  EXPECT_EQ(out, Expected(u"ffi ffi ffi"));
  // Without separators the three characters give nine symbols in one word, 11 bytes with the
  // zeros, against a capacity of 14.
  const WString dense = u"ﬃﬃﬃ";
  EXPECT_EQ(RunW(*f, dense, Roomy(dense.size())), Expected(u"ffiffiffi"));
}

// Every 16-bit unit and every byte alone: output "0" or "0 s.. 0" with
// symbols 1 to 126 (at most three), digits only with UseDigits.
TEST(AsciiTextFilter, EverySingleCharacterGivesWellFormedOutput) {
  for (bool digits : {false, true}) {
    auto f = MakeFilter(1, digits);
    // The ten digits are the last symbols, 117 to 126, so without them the highest one is 116.
    const uint32_t top = digits ? 126 : 116;
    // The counter is wider than char16_t, which would wrap to 0 after 0xFFFF and keep the loop
    // running. Lone surrogates are part of the range.
    for (uint32_t u = 0; u < 0x10000; ++u) {
      const char16_t c = static_cast<char16_t>(u);
      uint8_t out[8];
      const uint32_t n = f->FilterTextW(&c, 1, out, 8);
      // Length 1 is a separator or skipped character, and 3 to 5 is one to three symbols between
      // zeros. Length 2 would be an empty word.
      ASSERT_TRUE(n == 1 || (n >= 3 && n <= 5)) << std::hex << u;
      ASSERT_EQ(out[0], 0);
      ASSERT_EQ(out[n - 1], 0);
      for (uint32_t k = 1; k + 1 < n; ++k) ASSERT_TRUE(out[k] >= 1 && out[k] <= top) << std::hex << u;
    }
    for (uint32_t b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      uint8_t out[8];
      const uint32_t n = f->FilterTextA(&c, 1, out, 8);
      // A single byte gives at most two symbols, as œ does with oe, hence 4 here and not 5.
      ASSERT_TRUE(n == 1 || (n >= 3 && n <= 4)) << b;
      for (uint32_t k = 1; k + 1 < n; ++k) ASSERT_TRUE(out[k] >= 1 && out[k] <= top) << b;
    }
  }
}

TEST(AsciiTextFilter, SettingsAndSymbolTable) {
  auto f = MakeFilter(3, false);
  EXPECT_EQ(f->GetMinWordLen(), 3);
  EXPECT_FALSE(f->GetUseDigits());
  EXPECT_EQ(f->GetSymbolCount(), 116u);
  EXPECT_EQ(f->GetMinSymbol(), 1u);
  f->SetUseDigits(true);
  EXPECT_TRUE(f->GetUseDigits());
  EXPECT_EQ(f->GetSymbolCount(), 126u);
  // InitFilter applies the digit setting and returns the resulting symbol count, which the getter
  // must then agree with.
  EXPECT_EQ(f->InitFilter(false), 116u);
  EXPECT_EQ(f->GetSymbolCount(), 116u);
  f->SetMinWordLen(1);
  EXPECT_EQ(f->GetMinWordLen(), 1);

  // A printable, distinct character for every symbol; '_' only for 0.
  const uint8_t* alpha = f->GetAlphaNum();
  EXPECT_EQ(alpha[0], '_');
  std::set<uint8_t> seen;
  // Digits are switched off at this point, yet the table must still have print characters for 117
  // to 126.
  for (uint32_t s = 1; s <= 126; ++s) {
    const uint8_t c = alpha[s];
    EXPECT_TRUE((c > 0x20 && c < 0x7F) || c >= 0x80) << s;
    EXPECT_NE(c, '_');
    // In Windows-1252, 0xA0 is the no-break space and 0xAD the soft hyphen, neither of which would
    // be visible in print.
    EXPECT_NE(c, 0xA0);
    EXPECT_NE(c, 0xAD);
    EXPECT_TRUE(seen.insert(c).second) << "duplicate print character for symbol " << s;
  }
  EXPECT_EQ(alpha['a' - 'a' + 1], 'a');
  EXPECT_EQ(alpha[117], '0');
}

TEST(AsciiTextFilter, CopyKeepsSettingsAndTablesApart) {
  auto f = MakeFilter(2, true);
  FilterPtr copy(AsciiTextFilter::Create(*f));
  EXPECT_EQ(copy->GetMinWordLen(), 2);
  EXPECT_TRUE(copy->GetUseDigits());
  EXPECT_EQ(copy->GetSymbolCount(), 126u);
  const WString text = u"x 12 über";
  EXPECT_EQ(RunW(*copy, text, 40), RunW(*f, text, 40));
  // Changes the copy alone. "12" turns into a separator there, while the original must still
  // return it, so the two cannot share their tables. "x" is missing from both because the minimum
  // length is 2.
  copy->SetUseDigits(false);
  EXPECT_EQ(RunW(*copy, text, 40), Expected(u"über"));
  EXPECT_EQ(RunW(*f, text, 40), Expected(u"12 über"));
  auto other = MakeFilter(1, false);
  *other = *f;
  EXPECT_EQ(RunW(*other, text, 40), Expected(u"12 über"));
  EXPECT_EQ(other->GetMinWordLen(), 2);
}

// Reference: words as lists of (symbol, offset), built from each character
// alone; short words dropped; whole words emitted while they fit with their
// closing 0.
std::vector<uint8_t> Reference(AsciiTextFilter& f, const WString& text, uint32_t capacity, uint8_t minLen,
                               CharacterMap& map) {
  map.clear();
  if (capacity == 0) return {};
  // Starts with one open word, so that a text without a leading separator has somewhere to put its
  // first symbols.
  std::vector<std::vector<std::pair<uint8_t, int32_t>>> words(1);
  // Uses minimum length 1, as a longer one would drop the single characters it is fed. Probing one
  // by one misses combining marks, so texts passed here must not contain any.
  auto probe = MakeFilter(1, f.GetUseDigits());
  for (size_t i = 0; i < text.size(); ++i) {
    // Must come before the probe: alone it gives just 0, as a separator does, and would wrongly
    // split the word.
    if (text[i] == u'\u00AD') continue;  // skipped
    uint8_t out[8];
    const uint32_t n = probe->FilterTextW(&text[i], 1, out, 8);
    if (n == 1) {
      words.emplace_back();
      continue;
    }
    for (uint32_t k = 1; k + 1 < n; ++k) words.back().push_back({out[k], static_cast<int32_t>(i)});
  }
  std::vector<uint8_t> result{0};
  map.push_back(-1);
  const size_t need = minLen == 0 ? 1 : minLen;
  for (const auto& w : words) {
    if (w.empty() || w.size() < need) continue;
    // The 1 is for the closing 0. With capacity 7, "ab cd ef" grows from 1 to 4 to 7, and the
    // third word would need 10. Output stops there, so a shorter word further on is not taken even
    // if it would fit.
    if (result.size() + w.size() + 1 > capacity) break;
    // Symbols and offsets are added in step, which keeps both lists the same length.
    for (const auto& [s, o] : w) result.push_back(s), map.push_back(o);
    result.push_back(0);
    map.push_back(-1);
  }
  return result;
}

TEST(AsciiTextFilter, MatchesTheReferenceOnRandomTexts) {
  const char16_t alphabet[] = u"abZ ,1äßﬁ\u00ADΩж";
  // The fixed seed repeats the same texts on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(20240817);
  for (int round = 0; round < 3000; ++round) {
    // Covers 0 to 4, including 0, which must act as 1.
    const uint8_t minLen = static_cast<uint8_t>(rng() % 5);
    auto f = MakeFilter(minLen, rng() % 2 == 0);
    WString text;
    const size_t len = rng() % 24;
    // The size of the literal counts its terminating null, which the subtraction keeps out of the
    // texts.
    for (size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % (std::size(alphabet) - 1)]);
    // Mostly capacities the text may fill; every fourth one it cannot (the
    // internal text's 4n + 2, filtered without a check per symbol).
    const uint32_t capacity = static_cast<uint32_t>(round % 4 == 0 ? 4 * len + 2 + rng() % 8 : rng() % (2 * len + 4));
    CharacterMap expectedMap, map;
    const auto expected = Reference(*f, text, capacity, minLen, expectedMap);
    ASSERT_EQ(RunW(*f, text, capacity, &map), expected) << "round " << round;
    ASSERT_EQ(map, expectedMap) << "round " << round;
    // Runs the overload without a map on the same input, as its symbols must not depend on whether
    // offsets are recorded.
    ASSERT_EQ(RunW(*f, text, capacity), expected) << "round " << round;
  }
}

}  // namespace
