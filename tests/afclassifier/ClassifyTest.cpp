// Scoring of symbol texts against hand-built models, and the classification
// of document trees.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "AFTestClassifier.h"
#include "framework/Diagnostics.h"

using namespace Quorl;
using namespace Quorl::Testing;

namespace {

double Curve(double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); }
double Confidence(double g) { return Curve(Curve(Curve(g))); }

class ClassifyBufferTest : public ::testing::Test {
 protected:
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
};

}  // namespace

TEST(ConfidenceCurve, WorkedValues) {
  EXPECT_NEAR(Confidence(1.0), 1.0, 1e-12);
  EXPECT_NEAR(Confidence(0.4), 0.9727, 5e-5);
  EXPECT_NEAR(Confidence(0.5), 0.9933, 5e-5);
  EXPECT_NEAR(Confidence(0.25), 0.8559, 5e-5);
  EXPECT_LT(std::fabs(Confidence(0.0)), 1e-12);
}

// "_ab_cd_" is examined at two positions (0 and 3); "_ab_" matches at 0.
// With pairs (1, 7) and (2, 1) class 1 scores 3 times as low as class 2;
// class 1 wins and its smallest training score is set so that x1 = 1.2, and
// so x2 = 0.4.
TEST_F(ClassifyBufferTest, WinnerGetsOneAndTheOtherClassItsCurve) {
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 7}, {2, 1}});
  const float s1 = static_cast<float>(-2.0 * std::log(8.0) * 4) / 2.0f;
  c->m_classData[1].minScore = s1 / 1.2f;
  const std::vector<float> r = c->Score("_ab_cd_");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_FLOAT_EQ(r[1], 1.0f);
  EXPECT_NEAR(r[2], 0.9727, 1e-4);
}

// The ratio g of class 2's score to the winner's smallest score, made by the
// utilities of one feature: ln(1 + u2) / ln(1 + u1).
TEST_F(ClassifyBufferTest, RatioTable) {
  struct Case {
    uint32_t u1, u2;
    double g;
  } cases[] = {{3, 1, 0.5}, {15, 1, 0.25}, {7, 0, 0.0}};
  for (const Case& k : cases) {
    c->StartModel(2);
    c->AddFeature("_ab_", {{1, k.u1}, {2, k.u2}});
    c->m_classData[1].minScore = static_cast<float>(-2.0 * std::log(1.0 + k.u1) * 4) / 2.0f;
    const std::vector<float> r = c->Score("_ab_cd_");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FLOAT_EQ(r[1], 1.0f);
    EXPECT_NEAR(r[2], Confidence(k.g), 1e-5) << "g = " << k.g;
  }
}

TEST_F(ClassifyBufferTest, NoMatchGivesZeroForEveryClass) {
  c->StartModel(2);
  c->AddFeature("_xy_", {{1, 3}, {2, 1}});
  EXPECT_EQ(c->Score("_ab_cd_"), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST_F(ClassifyBufferTest, ClassWithoutTrainingDocumentsGetsZero) {
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 3}, {2, 3}});
  c->m_classData[2].docCount = 0;
  const std::vector<float> r = c->Score("_ab_cd_");
  EXPECT_FLOAT_EQ(r[1], 1.0f);
  EXPECT_EQ(r[2], 0.0f);
}

// With WordsBegin a text without a separator is examined at one position
// only, limit itself, where no lookup fits: "def" is not found even though
// it is a feature, and without WordsBegin "bcd" at position 1 is.
TEST_F(ClassifyBufferTest, TextWithoutSeparator) {
  c->StartModel(1);
  c->AddFeature("bcd", {{1, 3}});
  c->AddFeature("def", {{1, 3}});
  EXPECT_EQ(c->Score("abcdef"), (std::vector<float>{0.0f, 0.0f}));
  c->SetWordsBegin(false);
  c->SetWordsEnd(0);
  EXPECT_FLOAT_EQ(c->Score("abcdef")[1], 1.0f);
}

// A feature matched at 3 of 4 examined positions with pairs (1, 4) and
// (2, 1) and length 6: the decrements 2 x 3 x ln 5 x 6 and 36 ln 2, divided
// by the 4 positions, as the training pass records them.
TEST_F(ClassifyBufferTest, DecrementsAndTrainingStatistics) {
  c->StartModel(2, 100000.0f);
  c->AddFeature("_abcd_", {{1, 4}, {2, 1}});
  c->m_training = true;
  const std::string text = Sym("_abcd_abcd_abcd_");
  for (uint32_t cls : {1u, 2u}) {
    EXPECT_EQ(c->ClassifyBuffer(text.data(), static_cast<uint32_t>(text.size()), cls, nullptr), nullptr);
  }
  const AFClassData& r1 = c->m_classData[1];
  const AFClassData& r2 = c->m_classData[2];
  EXPECT_NEAR(r1.meanScore * 4, -57.94, 0.01);
  EXPECT_NEAR(r2.meanScore * 4, -24.95, 0.01);
  EXPECT_EQ(r1.meanScore, static_cast<float>(-2.0 * 3 * std::log(5.0) * 6) / 4.0f);
  EXPECT_EQ(r1.docCount, 2u);  // one from StartModel, one from the pass
  EXPECT_EQ(r1.classId, 1u);
  EXPECT_FLOAT_EQ(r1.minMatchRate, 0.75f);
  EXPECT_FLOAT_EQ(r1.meanMatchRate, 0.75f);
  EXPECT_EQ(r1.minScore, r1.meanScore);
  EXPECT_EQ(r1.maxScore, r1.meanScore);
  EXPECT_FLOAT_EQ(r1.scoreVariance, r1.meanScore * r1.meanScore);
}

// The string lookup accepts a stored feature somewhat longer than the
// matched prefix: with FuzzyLen 5 a stored length 7 takes a prefix of 6
// (|7 - 6| = 1 <= 7 / 5) but not one of 5.
TEST_F(ClassifyBufferTest, FuzzyLenOfTheStringLookup) {
  c->SetUseStrs(true);
  c->StartModel(1);
  c->AddFeature("_abcde_", {{1, 3}});
  ASSERT_EQ(c->m_features->BuildSortedNodes(), 0);
  EXPECT_FLOAT_EQ(c->Score("_abcdey_")[1], 1.0f);  // prefix 6
  EXPECT_EQ(c->Score("_abcdyy_")[1], 0.0f);        // prefix 5
  c->SetFuzzyLen(0);                               // exact length only
  EXPECT_EQ(c->Score("_abcdey_")[1], 0.0f);
  EXPECT_FLOAT_EQ(c->Score("_abcde_x_")[1], 1.0f);
}

// At the first of "_ab_cd_ef_"'s three positions "_ab_", "_ab_c" and
// "_ab_cd_" are found: the longest counts, or with allLengths each does
// (shortest first, each once), by hash and by string; with WordsEnd the
// hash lookup does not probe "_ab_c".
TEST_F(ClassifyBufferTest, AllLengthsCountsEveryFindAtAPosition) {
  c->StartModel(1);
  c->AddFeature("_ab_", {{1, 3}});
  c->AddFeature("_ab_c", {{1, 3}});
  c->AddFeature("_ab_cd_", {{1, 3}});
  ASSERT_EQ(c->m_features->BuildSortedNodes(), 0);
  const std::string text = Sym("_ab_cd_ef_");
  const auto matched = [&](bool useStrs, bool allLengths) {
    c->SetUseStrs(useStrs);
    AFVariants variants;
    variants.allLengths = allLengths;
    c->SetVariants(variants);
    std::vector<std::pair<uint32_t, HashNode*>> found;
    EXPECT_EQ(c->MatchFeatures(text.data(), static_cast<uint32_t>(text.size()), nullptr, found), 3u);
    std::vector<uint32_t> lengths;
    for (const auto& m : found) lengths.push_back(m.second->len);
    return lengths;
  };
  c->SetWordsEnd(0);  // every length is probed
  EXPECT_EQ(matched(false, false), (std::vector<uint32_t>{7}));
  EXPECT_EQ(matched(false, true), (std::vector<uint32_t>{4, 5, 7}));
  c->SetWordsEnd(2);  // only lengths ending after a separator
  EXPECT_EQ(matched(false, true), (std::vector<uint32_t>{4, 7}));
  EXPECT_EQ(matched(true, false), (std::vector<uint32_t>{7}));
  EXPECT_EQ(matched(true, true), (std::vector<uint32_t>{4, 5, 7}));
}

TEST_F(ClassifyBufferTest, StringLookupWithoutOrderedListFindsNothing) {
  c->StartModel(1);
  c->AddFeature("_ab_", {{1, 3}});
  c->SetUseStrs(true);
  EXPECT_EQ(c->Score("_ab_cd_")[1], 0.0f);
}

// With WordsEnd a one-symbol word's 3-byte feature is never probed by the
// hash lookup (the lookup extends into the next word first); the string
// lookup finds it.
TEST_F(ClassifyBufferTest, OneSymbolWordOnlyByStrings) {
  c->StartModel(1);
  c->AddFeature("_a_", {{1, 3}});
  EXPECT_EQ(c->Score("_a_bc_")[1], 0.0f);
  c->SetUseStrs(true);
  ASSERT_EQ(c->m_features->BuildSortedNodes(), 0);
  EXPECT_FLOAT_EQ(c->Score("_a_bc_")[1], 1.0f);
}

// With WordsEnd the last word of the text is found; without it a feature
// ending at the last symbol is not.
TEST_F(ClassifyBufferTest, LastWord) {
  c->StartModel(1);
  c->AddFeature("_cd_", {{1, 3}});
  EXPECT_FLOAT_EQ(c->Score("_ab_cd_")[1], 1.0f);
  c->SetWordsEnd(0);
  EXPECT_EQ(c->Score("_ab_cd_")[1], 0.0f);
  EXPECT_FLOAT_EQ(c->Score("_ab_cd_e")[1], 1.0f);
}

// The longer find at a position replaces the shorter one: "_ab_cd_" wins
// over "_ab_" and only its pairs count.
TEST_F(ClassifyBufferTest, LongestFeatureAtAPosition) {
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 3}});
  c->AddFeature("_ab_cd_", {{2, 3}});
  const std::vector<float> r = c->Score("_ab_cd_ef_");
  EXPECT_NEAR(r[1], 0.0f, 1e-9);  // g = 0
  EXPECT_FLOAT_EQ(r[2], 1.0f);
}

// DebuggingClass 2 marks pairs of class 2, and pairs of other classes whose
// occurrence count is 2 or more.
TEST_F(ClassifyBufferTest, HighlightsFollowTheDebuggingClass) {
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 2}, {2, 1}});
  c->AddFeature("_cd_", {{1, 1}});
  c->SetDebuggingClass(2);
  Ref<TextHighlighting> h(TextHighlighting::Create());
  c->Score("_ab_cd_", h.get());
  const auto& items = h->GetHighlightItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].start, 0);
  EXPECT_EQ(items[0].length, 4);
  EXPECT_EQ(items[0].weight, 8.0f);
  EXPECT_EQ(items[0].classId, 1u);
  EXPECT_EQ(items[1].classId, 2u);
  EXPECT_EQ(items[1].weight, 4.0f);
  c->SetDebuggingClass(0);
  Ref<TextHighlighting> all(TextHighlighting::Create());
  c->Score("_ab_cd_", all.get());
  ASSERT_EQ(all->GetItemCount(), 3u);
  EXPECT_EQ(all->GetHighlightItems()[2].start, 3);
}

// Without an examined position (MaxFeatureLen below MinFeatureLen) nothing
// is normalised and every confidence is 0.
TEST_F(ClassifyBufferTest, NoExaminedPosition) {
  c->StartModel(1);
  c->AddFeature("_ab_", {{1, 3}});
  c->SetMaxFeatureLen(2);
  EXPECT_EQ(c->Score("_ab_cd_"), (std::vector<float>{0.0f, 0.0f}));
}

// A fuzzy hit stands in where no exact feature is found, and the accepted
// query is printed.
TEST_F(ClassifyBufferTest, FuzzyDictionaryHit) {
  c->SetUseFzyDict(true);
  c->StartModel(1);
  c->AddFeature("_abcdefgh_", {{1, 3}});
  c->AddFeature("_zzzzzzzz_", {{1, 1}});  // so that the first key is not the only one
  c->m_fzyDict = std::make_unique<FzyDict>(c->m_features.get(), 64, 64);
  c->SetFzyThreshold(0.5);
  ASSERT_EQ(c->m_fzyDict->PreparefDictForSearch(), 0);
  std::ostringstream out;
  SetDiagnosticStreams(&out, nullptr);
  const std::vector<float> r = c->Score("_abcdefgx_yy_");
  SetDiagnosticStreams(nullptr, nullptr);
  EXPECT_FLOAT_EQ(r[1], 1.0f);
  EXPECT_NE(out.str().find("Node: lprm="), std::string::npos);
  c->SetFzyThreshold(1.0);  // a score must exceed the threshold strictly
  EXPECT_EQ(c->Score("_abcdefgx_yy_")[1], 0.0f);
}

// A feature whose node sits in bucket 0 has the fuzzy tag 0, which is also
// what a search without a hit answers; its score above 0 makes it a hit.
TEST_F(ClassifyBufferTest, FuzzyHitInBucketZero) {
  c->SetUseFzyDict(true);
  c->StartModel(1);
  std::string key;
  for (uint32_t n = 0;; ++n) {  // find an 8-letter word whose node lands in bucket 0
    std::string word = "_abc";
    for (uint32_t k = n, i = 0; i < 5; ++i, k /= 26) word.push_back(static_cast<char>('a' + k % 26));
    word += "_";
    const std::string sym = Sym(word);
    if (HashPTable::HashKey(static_cast<uint32_t>(sym.size()), sym.data()) % c->m_features->size == 0) {
      key = word;
      break;
    }
  }
  c->AddFeature(key, {{1, 3}});
  c->AddFeature("_zzzzzzzz_", {{1, 1}});
  ASSERT_NE(c->m_features->buckets[0], nullptr);
  c->m_fzyDict = std::make_unique<FzyDict>(c->m_features.get(), 64, 64);
  c->SetFzyThreshold(0.5);
  ASSERT_EQ(c->m_fzyDict->PreparefDictForSearch(), 0);
  std::string misspelt = key;
  misspelt[misspelt.size() - 2] = misspelt[misspelt.size() - 2] == 'q' ? 'r' : 'q';
  SetDiagnosticStreams(&NullDiagnosticStream(), nullptr);
  const std::vector<float> r = c->Score(misspelt + "yy_");
  SetDiagnosticStreams(nullptr, nullptr);
  EXPECT_FLOAT_EQ(r[1], 1.0f);
}
