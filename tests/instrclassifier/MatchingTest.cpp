// Matching one symbol text against the rules: the cases of each step, fuzzy
// finds and their threshold, highlight items, and a brute-force twin of the
// scan, the exact lookup and the scoring.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/instrclassifier/TestPeer.h"

using namespace Quorl;
using Peer = InstructionClassifierTestPeer;

namespace {

// One rule as the tests write it: relevance is in percent, and a phrase starting with "!" is a NOT
// phrase.
struct RuleSpec {
  uint32_t classId;
  int32_t relevance;
  std::vector<std::u16string> phrases;
  bool exact = false;
};

struct Item {
  float value;
  eResultType type;
  // Values are compared exactly, without a tolerance, so expected values must be computed with the
  // same float steps as the classifier's.
  bool operator==(const Item& o) const { return value == o.value && type == o.type; }
};

// Lets the test framework print readable items when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Item& i) { return os << "(" << i.value << ", " << i.type << ")"; }

// The items of class ids 1 to MaxClassId.
std::vector<Item> Items(const FullResult* r) {
  std::vector<Item> items;
  const auto& all = r->GetResults();
  // Index 0 is skipped because class 0 is not reported.
  for (size_t j = 1; j < all.size(); ++j) items.push_back({all[j].GetValue(), all[j].GetResType()});
  return items;
}

// Builds a new classifier from the rules, matches one text and returns the items. It works on
// symbols directly, without documents or Classify, so Rebuild has to be called by hand.
std::vector<Item> Score(const std::vector<RuleSpec>& rules, const std::u16string& text, bool fuzzy = false) {
  ClassifierHolder c;
  // Set before Rebuild, since that is when the dictionary is made or left out.
  c->SetFzyDictStatus(fuzzy);
  for (const RuleSpec& r : rules) AddRule(*c, r.classId, r.relevance, r.phrases, r.exact);
  Peer::Rebuild(*c);
  FullResult* result = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, text));
  std::vector<Item> items = Items(result);
  result->Release();
  return items;
}

const eResultType S = eResultScore, V = eResultVeto;

}  // namespace

// Without Rebuild there is no index and the answer is null. An index built from no rules is a
// different case, checked in the next test, and gives a result object.
TEST(Matching, NoIndexGivesNoResult) {
  ClassifierHolder c;
  EXPECT_EQ(Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"any text")), nullptr);
}

TEST(Matching, IndexOfNoRulesGivesAResultForNoClasses) {
  ClassifierHolder c;
  Peer::Rebuild(*c);
  FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"any text"));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(Items(r).empty());
  EXPECT_EQ(r->GetItemCount(), 1u);  // index 0 only, never set
  r->Release();
}

TEST(Matching, ExactCases) {
  struct Case {
    const char* name;
    std::vector<RuleSpec> rules;
    std::u16string text;
    std::vector<Item> expected;  // class ids 1 to MaxClassId
  };
  // Expected values are the relevances of the firing rules of a class, added up and divided by
  // 100. For example, three rules of -20 give -0.6, which is below -0.5 and a veto, while two give
  // -0.4 and stay a score. With 30 and -80 the sum is exactly -0.5, which is no veto by itself,
  // but the single rule below -50 makes it one.
  const Case cases[] = {
      {"one required phrase found", {{1, 20, {u"invoice"}}}, u"Your invoice, please", {{0.2f, S}}},
      {"not found", {{1, 20, {u"invoice"}}}, u"Your receipt", {{0.0f, S}}},
      {"inside a longer word is no find", {{1, 20, {u"voice"}}}, u"invoices", {{0.0f, S}}},
      {"case and punctuation do not matter", {{1, 20, {u"Total Amount"}}}, u"TOTAL -- amount:", {{0.2f, S}}},
      {"at the very start and end", {{1, 20, {u"alpha"}}, {1, 5, {u"omega"}}}, u"alpha beta omega", {{0.25f, S}}},
      {"relevance 150 is clamped", {{1, 150, {u"a"}}}, u"a", {{1.0f, S}}},
      {"two required, both present", {{1, 20, {u"net", u"gross"}}}, u"gross and net", {{0.2f, S}}},
      {"two required, one missing", {{1, 20, {u"net", u"gross"}}}, u"gross only", {{0.0f, S}}},
      {"found several times counts once", {{1, 20, {u"x"}}}, u"x x x x", {{0.2f, S}}},
      {"a found NOT phrase blocks", {{1, 20, {u"invoice", u"!reminder"}}}, u"invoice reminder", {{0.0f, S}}},
      {"an absent NOT phrase does not", {{1, 20, {u"invoice", u"!reminder"}}}, u"invoice", {{0.2f, S}}},
      {"only NOT phrases fire when absent", {{1, 20, {u"!spam"}}}, u"mail", {{0.2f, S}}},
      {"a rule without phrases always fires", {{1, 20, {}}}, u"anything", {{0.2f, S}}},
      {"veto below -50", {{1, -60, {u"a"}}}, u"a", {{-0.6f, V}}},
      {"exactly -50 is no veto", {{1, -50, {u"a"}}}, u"a", {{-0.5f, S}}},
      {"veto with score -0.5", {{1, 30, {u"a"}}, {1, -80, {u"b"}}}, u"a b", {{-0.5f, V}}},
      {"three times -20", {{1, -20, {u"a"}}, {1, -20, {u"b"}}, {1, -20, {u"c"}}}, u"a b c", {{-0.6f, V}}},
      {"two times -20", {{1, -20, {u"a"}}, {1, -20, {u"b"}}}, u"a b c", {{-0.4f, S}}},
      {"-150 is clamped", {{1, -150, {u"a"}}}, u"a", {{-1.0f, V}}},
      {"classes apart", {{1, 20, {u"a"}}, {3, 40, {u"b"}}}, u"b", {{0.0f, S}, {0.0f, S}, {0.4f, S}}},
      {"the longer phrase of a class wins the place",
       {{1, 20, {u"total"}}, {1, 30, {u"total amount"}}},
       u"the total amount",
       {{0.3f, S}}},
      {"the shorter still counts where it stands alone",
       {{1, 20, {u"total"}}, {1, 30, {u"total amount"}}},
       u"the total amount and the total",
       {{0.5f, S}}},
      {"overlap is resolved per class",
       {{1, 20, {u"total"}}, {2, 30, {u"total amount"}}},
       u"the total amount",
       {{0.2f, S}, {0.3f, S}}},
      {"equal length overlapping: the later survives", {{1, 20, {u"a b"}}, {1, 30, {u"b c"}}}, u"a b c", {{0.3f, S}}},
      {"a phrase that filters to nothing never fires", {{1, 20, {u"..."}}}, u"...", {{0.0f, S}}},
      {"and never blocks", {{1, 20, {u"a", u"!..."}}}, u"a ...", {{0.2f, S}}},
      {"class 0 rules are never reported", {{0, 20, {u"a"}}, {1, 10, {u"a"}}}, u"a", {{0.1f, S}}},
  };
  for (const Case& k : cases) EXPECT_EQ(Score(k.rules, k.text), k.expected) << k.name;
}

// The misspelt text is tried three ways: without a dictionary, with one, and with one but a rule
// marked exact. Only the second may find it.
TEST(Matching, ExactRulesAreNotFoundFuzzily) {
  const std::u16string text = u"please pay the outstanding invoise today";
  EXPECT_EQ(Score({{1, 20, {u"outstanding invoice"}}}, text, false), (std::vector<Item>{{0.0f, S}}));
  const std::vector<Item> fuzzy = Score({{1, 20, {u"outstanding invoice"}}}, text, true);
  ASSERT_EQ(fuzzy.size(), 1u);
  // The find must beat the threshold of 0.85 yet stay below the full 0.2 of an exact find.
  EXPECT_GT(fuzzy[0].value, 0.85f * 0.2f);
  EXPECT_LT(fuzzy[0].value, 0.2f);
  EXPECT_EQ(Score({{1, 20, {u"outstanding invoice"}, true}}, text, true), (std::vector<Item>{{0.0f, S}}));
}

// Asks the dictionary itself for the score of the misspelt phrase, then checks that the classifier
// uses just this score as weight and as the value to hold against the threshold.
TEST(Matching, FuzzyWeightAndThreshold) {
  ClassifierHolder c;
  // "payment" is found exactly and leaves the weight alone, so the rule is scaled by the score of
  // the other phrase only.
  AddRule(*c, 1, 20, {u"payment", u"outstanding invoice"});
  Peer::Rebuild(*c);
  const std::vector<uint8_t> text = Peer::Symbols(*c, u"payment of the outstanding invoise");
  // The score the dictionary gives the misspelt candidate.
  const std::vector<uint8_t> candidate = Peer::Symbols(*c, u"outstanding invoise");
  uint32_t tag = 0;
  float score = 0, pass = 0;
  ASSERT_EQ(Peer::Dict(*c)->Search(static_cast<uint32_t>(candidate.size()), candidate.data(), &tag, &score, &pass), 0);
  ASSERT_NE(tag, 0u);
  // The score must lie between the threshold and 1, or the checks below would not be about a fuzzy
  // find.
  ASSERT_GT(score, 0.85f);
  ASSERT_LT(score, 1.0f);

  FullResult* r = Peer::ClassifyBuffer(*c, text);
  // Repeats the classifier's order of arithmetic, a float product and then a division in double,
  // so that EXPECT_EQ can compare the results exactly.
  const float expected = static_cast<float>(static_cast<double>(score * 20.0f) / 100.0);
  EXPECT_EQ(r->GetResult(1), expected);
  r->Release();

  // The comparison is strict, so a score equal to the threshold is refused. No Rebuild is needed:
  // the threshold is read while matching.
  c->SetFzyThreshold(score);  // equal to the score: not a find
  r = Peer::ClassifyBuffer(*c, text);
  EXPECT_EQ(r->GetResult(1), 0.0f);
  r->Release();
}

TEST(Matching, HighlightItemsForEveryHitAsFound) {
  ClassifierHolder c;
  c->SetFzyDictStatus(false);
  AddRule(*c, 1, 20, {u"total"});
  AddRule(*c, 1, 30, {u"total amount"});
  AddRule(*c, 2, -7, {u"total"});
  Peer::Rebuild(*c);
  const std::vector<uint8_t> text = Peer::Symbols(*c, u"the total amount");
  // Symbol text: 0 t h e 0 t o t a l 0 a m o u n t 0; "total" starts at 4.
  TextHighlighting* h = TextHighlighting::Create();
  FullResult* r = Peer::ClassifyBuffer(*c, text, h);
  struct Expected {
    int32_t start, length;
    float weight;
    uint32_t classId;
  };
  // The word "total" with its two separators is 7 symbols, and "total amount" is 1 + 5 + 1 + 6 + 1
  // = 14. Both start at the separator at position 4. The shorter candidate comes first, with one
  // item for each rule that has the phrase.
  const Expected expected[] = {{4, 7, 20, 1}, {4, 7, -7, 2}, {4, 14, 30, 1}};
  ASSERT_EQ(h->GetItemCount(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const TextHighlightItem& item = h->GetHighlightItems()[k];
    EXPECT_EQ(item.start, expected[k].start) << k;
    EXPECT_EQ(item.length, expected[k].length) << k;
    EXPECT_EQ(item.weight, expected[k].weight) << k;
    EXPECT_EQ(item.classId, expected[k].classId) << k;
  }
  // "total" lost its place to "total amount" in class 1, but was highlighted.
  EXPECT_EQ(r->GetResult(1), 0.3f);
  r->Release();
  h->Release();

  // Limits the highlighting to class 2; the index and the scores stay as they were.
  c->SetDebuggingClass(2);
  h = TextHighlighting::Create();
  r = Peer::ClassifyBuffer(*c, text, h);
  ASSERT_EQ(h->GetItemCount(), 1u);
  EXPECT_EQ(h->GetHighlightItems()[0].classId, 2u);
  EXPECT_EQ(r->GetResult(1), 0.3f);  // scores are unaffected
  EXPECT_EQ(r->GetResultType(2), eResultScore);
  // -7 / 100 is not below -0.5, so this negative value is still a score and no veto.
  EXPECT_EQ(r->GetResult(2), -0.07f);
  r->Release();
  h->Release();
}

TEST(Matching, FuzzyHighlightWeightIsTruncated) {
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"outstanding invoice"});
  Peer::Rebuild(*c);
  const std::vector<uint8_t> candidate = Peer::Symbols(*c, u"outstanding invoise");
  uint32_t tag = 0;
  float score = 0, pass = 0;
  ASSERT_EQ(Peer::Dict(*c)->Search(static_cast<uint32_t>(candidate.size()), candidate.data(), &tag, &score, &pass), 0);
  // Without a fraction, cutting and keeping the product would look the same and the test would
  // show nothing.
  ASSERT_GT(20.0f * score, std::floor(20.0f * score));  // a fraction to cut
  TextHighlighting* h = TextHighlighting::Create();
  FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"the outstanding invoise"), h);
  ASSERT_GE(h->GetItemCount(), 1u);
  // For a positive product floor is the same as cutting toward zero.
  EXPECT_EQ(h->GetHighlightItems()[0].weight, std::floor(20.0f * score));
  r->Release();
  h->Release();
}

TEST(Matching, CandidatesAreBoundedByMaxFeatureLen) {
  // "total amount" is 14 symbols with its separators.
  for (uint16_t maxLen : {13, 14, 200}) {
    ClassifierHolder c;
    c->SetFzyDictStatus(false);
    AddRule(*c, 1, 20, {u"total amount"});
    Peer::SetMaxFeatureLen(*c, maxLen);
    Peer::Rebuild(*c);
    FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"the total amount"));
    EXPECT_EQ(r->GetResult(1), maxLen >= 14 ? 0.2f : 0.0f) << maxLen;
    r->Release();
  }
}

// A word counts only once its closing separator is there.
TEST(Matching, UnterminatedLastWordIsNotACandidate) {
  ClassifierHolder c;
  c->SetFzyDictStatus(false);
  AddRule(*c, 1, 20, {u"end"});
  Peer::Rebuild(*c);
  std::vector<uint8_t> text = Peer::Symbols(*c, u"the end");
  // Tries each prefix, from the empty one to the whole text. "the end" becomes 0 t h e 0 e n d 0,
  // so only the full 9 symbols close the last word. The shorter ones still give a result, with 0
  // for the class.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    const std::vector<uint8_t> prefix(text.begin(), text.begin() + cut);
    FullResult* r = Peer::ClassifyBuffer(*c, prefix);
    EXPECT_EQ(r->GetResult(1), cut == text.size() ? 0.2f : 0.0f) << cut;
    r->Release();
  }
}

// --- A brute-force twin of exact matching ----------------------------------------
//
// Candidates: every stretch from a separator through a later separator of at
// most MaxFeatureLen symbols (a candidate cut inside a word cannot equal a
// phrase, whose symbols end with a separator). Strings are identified by
// their hash, as the index identifies its nodes ("ab c ba" and "ba c ab"
// have the same one), each hashed from scratch. The index: one entry per
// distinct hash, pairs merged as the table merges them. Then collection, overlap resolution, grouping, firing
// and the result literally as described for the classifier.
namespace {

// A find in the symbol text: the hash of the phrase, the position of its opening separator and the
// length with both separators.
struct TwinHit {
  uint32_t key;
  int32_t position, length;
};

// Computes the expected items straight from the rules. From the classifier it borrows only the
// conversion to symbols and the hash function, so that a mistake in its scan or scoring is not
// repeated here.
std::vector<Item> Twin(const std::vector<RuleSpec>& rules, InstructionClassifier& c, const std::vector<uint8_t>& text,
                       uint32_t maxLen) {
  // The index.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> index;
  uint32_t maxClass = 0;
  for (uint32_t p = 0; p < rules.size(); ++p) {
    maxClass = std::max(maxClass, rules[p].classId);
    for (uint32_t i = 0; i < rules[p].phrases.size(); ++i) {
      std::u16string phrase = rules[p].phrases[i];
      if (!phrase.empty() && phrase[0] == u'!') phrase = phrase.substr(1);
      // Only the first 64 characters of a phrase count.
      const std::vector<uint8_t> s = Peer::Symbols(c, phrase.substr(0, 64));
      // A phrase of punctuation only leaves no word symbols and gets no entry, so it can never be
      // hit.
      if (s.size() <= 1) continue;
      auto& pairs = index[HashPTable::HashKey(static_cast<uint32_t>(s.size()), s.data())];
      bool merged = false;
      for (auto& pr : pairs)
        if (pr.first == p) pr.second += i, merged = true;
      if (!merged) pairs.emplace_back(p, i);
    }
  }
  // The hits.
  std::vector<TwinHit> hits;
  for (size_t s = 0; s < text.size(); ++s) {
    if (text[s] != 0) continue;
    // The length e - s + 1 includes both separators, and the limit is inclusive. Hits therefore
    // come ordered by start and, for the same start, by growing length, which the overlap steps
    // below rely on.
    for (size_t e = s + 1; e < text.size() && e - s + 1 <= maxLen; ++e) {
      if (text[e] != 0) continue;
      const uint32_t key = HashPTable::HashKey(static_cast<uint32_t>(e - s + 1), text.data() + s);
      // Uses count instead of the subscript, which would insert an empty entry for an unknown key.
      if (index.count(key)) hits.push_back({key, int32_t(s), int32_t(e - s + 1)});
    }
  }
  // One word for each rule, in which bit i will mean that phrase i was found.
  std::vector<uint32_t> bits(rules.size(), 0);
  // Collection and overlap are done anew for each class, so a phrase of one class cannot push out
  // a phrase of another.
  for (uint32_t j = 1; j <= maxClass; ++j) {
    auto relevant = [&](uint32_t key) {
      for (auto& pr : index[key])
        if (rules[pr.first].classId == j) return true;
      return false;
    };
    std::vector<TwinHit> list;
    for (const TwinHit& h : hits) {
      if (!relevant(h.key)) continue;
      // Neighbouring words share one separator, which is no overlap. For "a" in "a a" the hits are
      // at 0 and 2 with length 3, and 0 + 3 > 2 + 1 is false, so both stay. For "a b a" in "a b a
      // b a" the hits are at 0 and 4 with length 7, and 7 > 5 makes the second replace the first.
      if (!list.empty() && list.back().key == h.key && list.back().position + list.back().length > h.position + 1)
        list.pop_back();  // all weights are 1: the new hit replaces the last
      list.push_back(h);
    }
    std::vector<TwinHit> kept;
    // One past the last symbol of the hit kept last; not read before the first hit has been kept.
    long currentEnd = -1;
    for (const TwinHit& k : list) {
      // Starting on the closing separator of the kept hit is still no overlap, hence the - 1.
      if (kept.empty() || k.position >= currentEnd - 1) {
        kept.push_back(k);
      } else if (k.key == kept.back().key || kept.back().length <= k.length) {
        // On an overlap the longer hit wins, and of two equal ones the later. In "a b c" the hits
        // "a b" and "b c" both have 5 symbols, so "b c" survives.
        kept.back() = k;
      } else {
        // The kept hit is longer, so the new one is dropped, and skipping the line below leaves
        // currentEnd at the end of the kept one.
        continue;
      }
      currentEnd = k.position + k.length;
    }
    // Marks the phrases of the surviving hits, but only in rules of the class at hand: the same
    // phrase may also belong to rules of other classes, where it could have lost its place.
    for (const TwinHit& k : kept)
      for (auto& pr : index[k.key])
        if (rules[pr.first].classId == j) bits[pr.first] |= 1u << (pr.second % 32);
  }
  std::vector<float> score(maxClass + 1, 0.0f);
  std::vector<bool> veto(maxClass + 1, false);
  for (uint32_t p = 0; p < rules.size(); ++p) {
    uint32_t required = 0, forbidden = 0;
    for (uint32_t i = 0; i < rules[p].phrases.size(); ++i)
      (rules[p].phrases[i][0] == u'!' ? forbidden : required) |= 1u << i;
    // Fires when all required phrases were found and no forbidden one was. A rule without required
    // phrases passes the first test, so one without any phrases always fires.
    if ((bits[p] & required) != required || (bits[p] & forbidden) != 0) continue;
    score[rules[p].classId] += static_cast<float>(rules[p].relevance);
    // One firing rule below -50 is enough, even if other rules lift the sum.
    if (rules[p].relevance < -50) veto[rules[p].classId] = true;
  }
  std::vector<Item> items;
  for (uint32_t j = 1; j <= maxClass; ++j) {
    // The division is done in double and then cut to float, so that the exact comparison with the
    // classifier holds.
    const float v = static_cast<float>(score[j] / 100.0);
    // A veto is clamped on both sides, since positive rules may have lifted its sum above 1. A
    // score needs only the upper limit, as it is at least -0.5 here.
    if (v < -0.5f || veto[j])
      items.push_back({std::max(-1.0f, std::min(1.0f, v)), V});
    else
      items.push_back({std::min(v, 1.0f), S});
  }
  return items;
}

}  // namespace

// Compares classifier and twin on 400 random cases. The seed fixes a whole case, so the one
// printed on a failure can be run again by itself.
TEST(Matching, ExactMatchingAgreesWithTheBruteForceTwin) {
  // Few and similar words make repeats, overlaps and phrases within phrases frequent.
  const std::u16string words[] = {u"a", u"b", u"ab", u"ba", u"abc", u"c"};
  for (int seed = 0; seed < 400; ++seed) {
    std::mt19937 rng(seed);
    auto phrase = [&] {
      // About one phrase in five becomes a NOT phrase.
      std::u16string p = (rng() % 5 == 0) ? u"!" : u"";
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int w = 0; w < n; ++w) p += (w ? u" " : u"") + words[rng() % 6];
      return p;
    };
    std::vector<RuleSpec> rules;
    const int ruleCount = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < ruleCount; ++r) {
      // Classes run from 1 to 3 and relevances from -80 to 40, so single vetoes, vetoes by sum and
      // plain scores all occur.
      RuleSpec spec{1 + static_cast<uint32_t>(rng() % 3), static_cast<int32_t>(rng() % 121) - 80, {}};
      // Between 0 and 3 phrases, so rules that always fire are among them.
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) spec.phrases.push_back(phrase());
      rules.push_back(spec);
    }
    std::u16string text;
    const int textWords = static_cast<int>(rng() % 14);
    for (int w = 0; w < textWords; ++w) text += words[rng() % 6] + u" ";
    // Gives limits from 2 to 15. The longest possible phrase, "abc abc abc", has 1 + 3 * 4 = 13
    // symbols, so some limits cut phrases off and others do not.
    const uint16_t maxLen = static_cast<uint16_t>(2 + rng() % 14);

    ClassifierHolder c;
    c->SetFzyDictStatus(false);
    for (const RuleSpec& r : rules) AddRule(*c, r.classId, r.relevance, r.phrases);
    Peer::SetMaxFeatureLen(*c, maxLen);
    Peer::Rebuild(*c);
    const std::vector<uint8_t> symbols = Peer::Symbols(*c, text);
    FullResult* result = Peer::ClassifyBuffer(*c, symbols);
    EXPECT_EQ(Items(result), Twin(rules, *c, symbols, maxLen)) << "seed " << seed;

    result->Release();
  }
}

// Changes rules after Rebuild without rebuilding again, so the index names a class and a position
// that no longer fit.
TEST(Matching, RulesChangedBehindTheIndexDoNotBreakIt) {
  ClassifierHolder c;
  c->SetFzyDictStatus(false);
  Instruction* kept = AddRule(*c, 1, 20, {u"a"});
  AddRule(*c, 2, 30, {u"b"});
  Peer::Rebuild(*c);
  kept->SetClassId(9);  // above MaxClassId, unknown to the index
  FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"a b"));
  // The changed rule now belongs to class 9, for which the result has no item, and class 1 gets
  // nothing from it. The result keeps the two classes known at the rebuild.
  EXPECT_EQ(Items(r), (std::vector<Item>{{0.0f, S}, {0.3f, S}}));
  r->Release();
  c->DeleteInstruction(1);  // the index still names position 1
  r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"a b"));
  // The entry for the deleted rule has to be ignored instead of being read past the end of the
  // list.
  EXPECT_EQ(Items(r), (std::vector<Item>{{0.0f, S}, {0.0f, S}}));
  r->Release();
}

// A phrase whose node sits in bucket 0 has the fuzzy tag 0, which is also
// what a search without a hit answers; its score above 0 makes it a find.
TEST(Matching, FuzzyFindInBucketZero) {
  std::u16string phrase;
  for (uint32_t n = 0; phrase.empty(); ++n) {  // a two-word phrase whose node lands in bucket 0
    std::u16string candidate = u"invoice ";
    // Writes n as five letters in base 26, lowest digit first: 0 gives "aaaaa", 1 gives "baaaa"
    // and 27 gives "bbaaa". Successive candidates thus differ until one lands in the wanted
    // bucket.
    for (uint32_t k = n, i = 0; i < 5; ++i, k /= 26) candidate.push_back(static_cast<char16_t>(u'a' + k % 26));
    ClassifierHolder c;
    AddRule(*c, 1, 20, {candidate});
    Peer::Rebuild(*c);
    const HashPTable* index = Peer::Index(*c);
    // The index holds only this one phrase, so a filled bucket 0 must be its own.
    if (index->buckets[0] != nullptr) phrase = candidate;
  }
  std::u16string misspelt = phrase;
  // Replaces the third letter, turning "invoice" into "inqoice". The condition guarantees a real
  // change even if that letter were already a q.
  misspelt[2] = misspelt[2] == u'q' ? u'r' : u'q';
  const std::vector<Item> found =
      Score({{1, 20, {phrase}}, {2, 10, {u"unrelated words"}}}, u"the " + misspelt + u" came", true);
  // The second rule only adds another class with a phrase that is not in the text; the find is
  // expected in class 1.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GT(found[0].value, 0.0f);
}
