// The class feature learner: the worked cases, and a brute-force twin that
// enumerates every prefix of every suffix entry, compared on small alphabets
// and seeded random texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "afclassifier/ClassFeatures.h"

namespace Quorl {
namespace {

// A class text made of words: each preceded by a 0 byte and the last also
// followed by one, as the text filter writes them.
std::string Words(const std::vector<std::string>& words) {
  std::string t(1, '\0');
  for (const auto& w : words) {
    t += w;
    t += '\0';
  }
  return t;
}

struct Feature {
  std::string bytes;
  uint32_t frequency;
  uint32_t start;
  bool operator==(const Feature&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Feature& f) {
  os << "{\"";
  for (char c : f.bytes) {
    if (c == 0) {
      os << '_';
    } else if (c >= 32 && c < 127) {
      os << c;
    } else {
      os << "\\x" << std::hex << (int)(unsigned char)c << std::dec;
    }
  }
  return os << "\" f=" << f.frequency << " @" << f.start << "}";
}

std::vector<Feature> Learn(const std::string& text, const ClassFeatureSettings& s) {
  std::string buffer = text + kClassTextEndMarker;
  std::vector<Feature> out;
  for (const FeatureCandidate& c : LearnClassFeatures(buffer.data(), static_cast<uint32_t>(text.size()), s)) {
    out.push_back({text.substr(c.start, c.length), c.frequency, c.start});
  }
  return out;
}

ClassFeatureSettings Settings(uint16_t wordsEnd, uint32_t minLen = 3) {
  ClassFeatureSettings s;
  s.wordsEnd = wordsEnd;
  s.minFeatureLen = minLen;
  return s;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// ---------------------------------------------------------------------------
// The reference twin: what the learner finds, stated over sets of
// occurrences instead of a walk over sorted neighbours.
//
// Every entry has a span, the string it compares and shares. A string s of
// length l is shared by the entries whose span begins with s; that set of
// entries is the group of s. A group of two or more entries that does not
// contain the last entry in sorted order records its longest acceptable
// string. A candidate is dropped when another one has the same frequency and
// the same end and is longer. The best MaxFeatures + 2 remain.
std::vector<Feature> Reference(const std::string& text, const ClassFeatureSettings& s) {
  const size_t n = text.size();
  if (n < s.minFeatureLen) return {};
  struct Entry {
    uint32_t start;
    std::string span;
  };
  std::vector<Entry> entries;
  if (s.wordsBegin) {
    std::vector<uint32_t> starts;
    for (size_t j = 0; j + 1 < n; ++j) {
      if (text[j] == 0 && static_cast<signed char>(text[j + 1]) > 0) starts.push_back(static_cast<uint32_t>(j));
    }
    for (size_t k = 0; k < starts.size(); ++k) {
      std::string span;
      if (s.wordsEnd == 0) {
        span = text.substr(starts[k]) + kClassTextEndMarker;
      } else if (k + 1 == starts.size()) {
        span = text.substr(starts[k]);
      } else {
        const uint32_t to = starts[std::min(k + s.wordsEnd, starts.size() - 1)];
        span = text.substr(starts[k], to - starts[k] + 1);
      }
      entries.push_back({starts[k], span});
    }
  } else {
    for (size_t i = 0; i < n; ++i) entries.push_back({static_cast<uint32_t>(i), text.substr(i) + kClassTextEndMarker});
  }
  if (entries.size() < 2) return {};
  auto signedLess = [](char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.span != b.span) {
      return std::lexicographical_compare(a.span.begin(), a.span.end(), b.span.begin(), b.span.end(), signedLess);
    }
    return a.start < b.start;
  });

  const size_t longest = std::min<size_t>(s.maxFeatureLen, 255);
  std::map<std::pair<size_t, size_t>, size_t> best;  // group (first, last) -> longest acceptable length
  for (const Entry& e : entries) {
    for (size_t l = 1; l <= std::min(e.span.size(), longest); ++l) {
      const std::string prefix = e.span.substr(0, l);
      std::vector<size_t> group;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].span.compare(0, l, prefix) == 0 && entries[i].span.size() >= l) group.push_back(i);
      }
      EXPECT_EQ(group.back() - group.front() + 1, group.size()) << "a group is not contiguous";
      if (group.size() < 2 || group.back() == entries.size() - 1) continue;
      if (group.size() < s.minFreq || l < s.minFeatureLen) continue;
      if (s.wordsEnd != 0 && prefix.back() != 0) continue;
      size_t& b = best[{group.front(), group.back()}];
      b = std::max(b, l);
    }
  }
  struct Cand {
    Feature f;
    size_t length, end;
  };
  std::vector<Cand> cands;
  for (const auto& [group, l] : best) {
    const Entry& first = entries[group.first];
    cands.push_back({{first.span.substr(0, l), static_cast<uint32_t>(group.second - group.first + 1), first.start},
                     l,
                     first.start + l});
  }
  std::vector<Cand> kept;
  for (const Cand& c : cands) {
    const bool longer = std::any_of(cands.begin(), cands.end(), [&](const Cand& d) {
      return d.f.frequency == c.f.frequency && d.end == c.end && d.length > c.length;
    });
    if (!longer) kept.push_back(c);
  }
  std::sort(kept.begin(), kept.end(), [](const Cand& a, const Cand& b) {
    return std::make_tuple(-(int64_t)(a.f.frequency * a.length), -(int64_t)a.length, a.end) <
           std::make_tuple(-(int64_t)(b.f.frequency * b.length), -(int64_t)b.length, b.end);
  });
  std::vector<Feature> out;
  for (size_t i = 0; i < kept.size() && i < uint64_t{s.maxFeatures} + 2; ++i) out.push_back(kept[i].f);
  return out;
}

// ---------------------------------------------------------------------------
// Worked cases.

TEST(ClassFeaturesTest, FourWordsLearnTheRepeatedWordOnly) {
  const std::string text = Words({"ab", "cd", "ab", "ef"});
  // WordsEnd 0: the occurrence at 0 ("0ab0cd...") sorts before the one at 6
  // ("0ab0ef..."). WordsEnd 2: the one at 6 spans only "0ab0" (the word after
  // it is the last) and, being a prefix of the other span, sorts first.
  EXPECT_EQ(Learn(text, Settings(0)), (std::vector<Feature>{{Bytes({0, 'a', 'b', 0}), 2, 0}}));
  EXPECT_EQ(Learn(text, Settings(2)), (std::vector<Feature>{{Bytes({0, 'a', 'b', 0}), 2, 6}}));
}

TEST(ClassFeaturesTest, TwoWordPhraseSpansAsManyWordsAsWordsEndAllows) {
  // "ab cd" twice, followed by different words.
  const std::string text = Words({"ab", "cd", "ef", "ab", "cd", "gh", "ij"});
  const std::string phrase = Bytes({0, 'a', 'b', 0, 'c', 'd', 0});
  std::vector<Feature> two = Learn(text, Settings(2));
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two[0], (Feature{phrase, 2, 0}));

  std::vector<Feature> one = Learn(text, Settings(1));
  ASSERT_FALSE(one.empty());
  for (const Feature& f : one) EXPECT_LE(f.bytes.size(), 4u) << f;
  EXPECT_NE(std::find(one.begin(), one.end(), Feature{Bytes({0, 'a', 'b', 0}), 2, 0}), one.end());
  EXPECT_NE(std::find(one.begin(), one.end(), Feature{Bytes({0, 'c', 'd', 0}), 2, 3}), one.end());
}

TEST(ClassFeaturesTest, GroupStillOpenAtTheLastPairLearnsNothing) {
  // Two word starts that share "0 a b 0".
  for (uint16_t wordsEnd : {0, 1, 2}) {
    EXPECT_TRUE(Learn(Words({"ab", "ab"}), Settings(wordsEnd)).empty()) << wordsEnd;
  }
}

TEST(ClassFeaturesTest, OneSymbolWordNeedsMinFeatureLenThree) {
  // "a" sorts first, so its group closes before the last pair.
  const std::string text = Words({"a", "cd", "a", "ef"});
  const std::vector<Feature> three{{Bytes({0, 'a', 0}), 2, 5}};
  EXPECT_EQ(Learn(text, Settings(2, 3)), three);
  EXPECT_TRUE(Learn(text, Settings(2, 4)).empty());
}

TEST(ClassFeaturesTest, OfTwoCandidatesEndingAtOneIndexOnlyTheLongerIsInserted) {
  // "cd" always follows "ab": "0 c d 0" has the occurrences of "0 a b 0 c d 0"
  // shifted right, and in sorted order the same representative (the words
  // after them are "ef" < "gh" in text order).
  const std::string text = Words({"ab", "cd", "ef", "ab", "cd", "gh", "ij"});
  for (uint16_t wordsEnd : {0, 2}) {
    SCOPED_TRACE(wordsEnd);
    std::vector<Feature> f = Learn(text, Settings(wordsEnd));
    EXPECT_NE(std::find(f.begin(), f.end(), Feature{Bytes({0, 'a', 'b', 0, 'c', 'd', 0}), 2, 0}), f.end());
    for (const Feature& x : f) EXPECT_NE(x.bytes, Bytes({0, 'c', 'd', 0})) << x;
  }
}

TEST(ClassFeaturesTest, MaxFeaturesZeroStillInsertsTwo) {
  const std::string text = Words({"aa", "bb", "cc", "dd", "aa", "bb", "cc", "dd", "ee"});
  ClassFeatureSettings s = Settings(1);
  EXPECT_EQ(Learn(text, s).size(), 4u);
  s.maxFeatures = 0;
  EXPECT_EQ(Learn(text, s).size(), 2u);
  s.maxFeatures = 1;
  EXPECT_EQ(Learn(text, s).size(), 3u);
}

TEST(ClassFeaturesTest, TextsThatCannotHoldAFeatureAddNothing) {
  EXPECT_TRUE(Learn(Bytes({0, 'a'}), Settings(2)).empty());                        // shorter than MinFeatureLen
  EXPECT_TRUE(Learn(Bytes({'a', 'b', 'a', 'b', 'a', 'b'}), Settings(2)).empty());  // no word start
  EXPECT_TRUE(Learn(Words({"abc"}), Settings(0)).empty());                         // one entry
}

TEST(ClassFeaturesTest, WithoutWordsBeginEveryIndexIsAnEntry) {
  ClassFeatureSettings s = Settings(0);
  s.wordsBegin = false;
  // "abcabc": "abc" twice (the one at 3 is followed by the end marker).
  const std::vector<Feature> f = Learn("abcabcx", s);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0], (Feature{"abc", 2, 0}));
}

TEST(ClassFeaturesTest, MaxFeatureLenCapsTheLength) {
  // The repeated phrase is 7 bytes; MaxFeatureLen 6 keeps only single words.
  const std::string text = Words({"ab", "cd", "ef", "ab", "cd", "gh", "ij"});
  ClassFeatureSettings s = Settings(2);
  s.maxFeatureLen = 6;
  for (const Feature& f : Learn(text, s)) EXPECT_LE(f.bytes.size(), 6u) << f;
  s.maxFeatureLen = 300;  // above what a node holds: treated as 255
  EXPECT_EQ(Learn(text, s), Reference(text, s));
}

TEST(ClassFeaturesTest, LastWordStartSortsByItsBytes) {
  // The last word "ab" must group with the earlier ones instead of landing
  // anywhere in the order and splitting them.
  const std::string text = Words({"ab", "ab", "cd", "ab"});
  const std::vector<Feature> f = Learn(text, Settings(2));
  EXPECT_EQ(f, Reference(text, Settings(2)));
  bool found = false;
  for (const Feature& x : f) found |= x.bytes == Bytes({0, 'a', 'b', 0}) && x.frequency == 3;
  EXPECT_TRUE(found);
}

TEST(ClassFeaturesTest, LongSpansKeepTheirExactLimit) {
  // Two-word spans of 255 and more bytes: limits must not wrap.
  const std::string longWord(260, 'q');
  const std::string text = Words({longWord, "ab", "cd", longWord, "ab", "ef", "cd", "zz"});
  ClassFeatureSettings s = Settings(2);
  const std::vector<SuffixEntry> entries =
      BuildSuffixEntries((text + kClassTextEndMarker).data(), static_cast<uint32_t>(text.size()), s);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].limit, 261u + 3u + 1u);
  EXPECT_EQ(entries[7].limit, 4u);  // the last: its word and the final separator
  EXPECT_EQ(Learn(text, s), Reference(text, s));
}

TEST(ClassFeaturesTest, SortOrderIsStrictAndIgnoresTheInputOrder) {
  const std::string text = Words({"ab", "cd", "ab", "cd", "ab", "ef", "ab", "cd"}) + kClassTextEndMarker;
  const uint32_t n = static_cast<uint32_t>(text.size() - 1);
  std::vector<SuffixEntry> a = BuildSuffixEntries(text.data(), n, Settings(2));
  std::vector<SuffixEntry> b(a.rbegin(), a.rend());
  SortSuffixEntries(a, text.data(), n);
  SortSuffixEntries(b, text.data(), n);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].start, b[i].start) << i;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    EXPECT_LT(CompareSuffixEntries(a[i], a[i + 1], text.data(), n), 0);
    EXPECT_GT(CompareSuffixEntries(a[i + 1], a[i], text.data(), n), 0);
  }
}

TEST(ClassFeaturesTest, SignedBytesOrderHighBytesFirst) {
  const std::string text = Bytes({0x10, 0x20}) + Bytes({static_cast<char>(0x90), 0x20}) + kClassTextEndMarker;
  const SuffixEntry a{0, 2}, b{2, 2};
  EXPECT_GT(CompareSuffixEntries(a, b, text.data(), 4), 0);
}

// ---------------------------------------------------------------------------
// The learner against its twin.

std::string RandomWords(std::mt19937& rng, int words, int alphabet, int maxWordLen) {
  std::vector<std::string> w;
  for (int i = 0; i < words; ++i) {
    std::string word;
    const int len = 1 + static_cast<int>(rng() % maxWordLen);
    for (int k = 0; k < len; ++k) word += static_cast<char>('a' + rng() % alphabet);
    w.push_back(word);
  }
  return Words(w);
}

std::string RandomBytes(std::mt19937& rng, int n, const std::vector<char>& alphabet) {
  std::string s;
  for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

ClassFeatureSettings RandomSettings(std::mt19937& rng) {
  ClassFeatureSettings s;
  s.wordsBegin = rng() % 4 != 0;
  s.wordsEnd = static_cast<uint16_t>(rng() % 4);
  s.minFeatureLen = rng() % 5;
  s.maxFeatureLen = (rng() % 8 == 0) ? 300 : 2 + rng() % 14;
  s.minFreq = rng() % 4;
  s.maxFeatures = (rng() % 3 == 0) ? 5000 : rng() % 4;
  return s;
}

TEST(ClassFeaturesTest, MatchesTheTwinOnRandomWordTexts) {
  std::mt19937 rng(20240607);
  for (int round = 0; round < 1500; ++round) {
    const int alphabet = 1 + static_cast<int>(rng() % 3);
    const std::string text = RandomWords(rng, 2 + static_cast<int>(rng() % 24), alphabet, 3);
    const ClassFeatureSettings s = RandomSettings(rng);
    ASSERT_EQ(Learn(text, s), Reference(text, s))
        << "round " << round << " wordsBegin " << s.wordsBegin << " wordsEnd " << s.wordsEnd << " min "
        << s.minFeatureLen << " max " << s.maxFeatureLen << " minFreq " << s.minFreq;
  }
}

TEST(ClassFeaturesTest, MatchesTheTwinOnRandomByteStrings) {
  // Not what the filter writes: separators in a row, no leading 0, bytes that
  // are negative as signed values.
  std::mt19937 rng(7);
  const std::vector<char> alphabet{0, 0, 'a', 'b', static_cast<char>(0x90)};
  for (int round = 0; round < 1500; ++round) {
    const std::string text = RandomBytes(rng, static_cast<int>(rng() % 40), alphabet);
    const ClassFeatureSettings s = RandomSettings(rng);
    ASSERT_EQ(Learn(text, s), Reference(text, s)) << "round " << round;
  }
}

TEST(ClassFeaturesTest, MatchesTheTwinExhaustivelyOnTinyTexts) {
  // Every text of up to 9 bytes over {0, a, b}, default settings and WordsEnd 1.
  for (int len = 0; len <= 9; ++len) {
    int total = 1;
    for (int i = 0; i < len; ++i) total *= 3;
    for (int code = 0; code < total; ++code) {
      std::string text;
      for (int i = 0, c = code; i < len; ++i, c /= 3) text += "\0ab"[c % 3];
      for (uint16_t wordsEnd : {0, 1}) {
        ClassFeatureSettings s = Settings(wordsEnd, 2);
        ASSERT_EQ(Learn(text, s), Reference(text, s)) << len << "/" << code << " wordsEnd " << wordsEnd;
      }
    }
  }
}

}  // namespace
}  // namespace Quorl

namespace Quorl {
namespace {

// The radix sort of the learner against q3sortb with the entry comparison:
// the same order, entry for entry, from any input order.
void ExpectSameOrder(const std::string& text, const ClassFeatureSettings& s, std::mt19937& rng,
                     std::initializer_list<unsigned> threadCounts = {1}) {
  const std::string buffer = text + kClassTextEndMarker;
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<SuffixEntry> entries = BuildSuffixEntries(buffer.data(), n, s);
  std::shuffle(entries.begin(), entries.end(), rng);
  const std::vector<SuffixEntry> shuffled = entries;
  SortSuffixEntriesQ3(entries, buffer.data(), n);
  for (const unsigned threads : threadCounts) {
    std::vector<SuffixEntry> fast = shuffled;
    SortSuffixEntries(fast, buffer.data(), n, threads);
    ASSERT_EQ(fast.size(), entries.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].start, entries[i].start) << "position " << i << ", " << threads << " threads";
      ASSERT_EQ(fast[i].limit, entries[i].limit) << "position " << i << ", " << threads << " threads";
    }
  }
}

TEST(ClassFeaturesTest, RadixSortGivesTheOrderOfQ3sortb) {
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    ClassFeatureSettings s = RandomSettings(rng);
    // Long runs of one word and repeated phrases make deep common prefixes.
    const int alphabet = 1 + static_cast<int>(rng() % 4);
    const std::string text = RandomWords(rng, 2 + static_cast<int>(rng() % 300), alphabet, 1 + rng() % 12);
    ExpectSameOrder(text, s, rng);
    ExpectSameOrder(RandomBytes(rng, static_cast<int>(rng() % 200), {0, 'a', 'b', static_cast<char>(0x80)}), s, rng);
  }
  // A document joined with itself: common prefixes as long as the document.
  const std::string doc = RandomWords(rng, 400, 3, 6);
  ClassFeatureSettings s;
  for (uint16_t wordsEnd : {0, 2}) {
    s.wordsEnd = wordsEnd;
    ExpectSameOrder(doc + doc.substr(1) + doc.substr(1), s, rng);
  }
  // Enough entries to be sorted in buckets of their first two bytes, on one
  // and on several threads; with a repeated document and words that differ
  // only after their first bytes, and at every index (bytes that end a span
  // early share a bucket with the byte 0x80).
  const std::string many = RandomWords(rng, static_cast<int>(kBucketedSortEntries), 3, 8);
  const std::string part = RandomWords(rng, 20000, 4, 5);
  const std::string repeated = part + part.substr(1) + part.substr(1) + part.substr(1);
  const std::string bytes =
      RandomBytes(rng, static_cast<int>(kBucketedSortEntries) + 5000, {0, 'a', 'b', static_cast<char>(0x80)});
  s.wordsEnd = 0;
  ExpectSameOrder(many, s, rng, {1, 3});
  s.wordsEnd = 2;
  ExpectSameOrder(many, s, rng, {1, 3});
  ExpectSameOrder(repeated, s, rng, {1, 3});
  s.wordsBegin = false;
  ExpectSameOrder(bytes, s, rng, {1, 3});
}

}  // namespace
}  // namespace Quorl
