// Class concentration and the concepts text format.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "afclassifier/GlobalFeatures.h"

namespace Quorl {
namespace {

struct Pair {
  uint32_t classId;
  uint32_t utility;
};

double X(const std::vector<Pair>& pairs, uint32_t len, const std::vector<uint32_t>& textLen, uint32_t k) {
  return ClassConcentration(pairs.data(), pairs.size(), len, textLen, k);
}

TEST(GlobalFeaturesTest, ConcentrationOfTheWorkedCases) {
  // Densities utility x 10 / 1000.
  const std::vector<uint32_t> textLen{0, 1000, 1000};
  EXPECT_NEAR(X({{1, 2}, {2, 2}}, 10, textLen, 2), 0.0, 1e-12);   // 0.02 and 0.02
  EXPECT_NEAR(X({{1, 2}}, 10, textLen, 2), 1.0, 1e-12);           // 0.02 in class 1 only
  EXPECT_NEAR(X({{1, 3}, {2, 1}}, 10, textLen, 2), 0.25, 1e-12);  // 0.03 and 0.01
  EXPECT_TRUE(LosesWeight(X({{1, 2}, {2, 2}}, 10, textLen, 2), 0.6));
  EXPECT_FALSE(LosesWeight(X({{1, 2}}, 10, textLen, 2), 0.6));
  EXPECT_TRUE(LosesWeight(X({{1, 3}, {2, 1}}, 10, textLen, 2), 0.6));
  EXPECT_FALSE(LosesWeight(X({{1, 3}, {2, 1}}, 10, textLen, 2), 0.2));
}

TEST(GlobalFeaturesTest, ConcentrationEqualToTheThresholdLosesWeight) {
  // Densities 3/128 and 1/128 are exact in binary: X is exactly 0.25.
  const std::vector<uint32_t> textLen{0, 1024, 1024};
  const double x = X({{1, 3}, {2, 1}}, 8, textLen, 2);
  EXPECT_EQ(x, 0.25);
  EXPECT_TRUE(LosesWeight(x, 0.25));
}

TEST(GlobalFeaturesTest, OneClassAndEmptyTexts) {
  const std::vector<uint32_t> textLen{500, 1000};
  // K = 1, a single pair: 0 x infinity, left alone.
  EXPECT_TRUE(std::isnan(X({{1, 4}}, 5, textLen, 1)));
  EXPECT_FALSE(LosesWeight(X({{1, 4}}, 5, textLen, 1), 0.6));
  // K = 1, classes 0 and 1: minus infinity, zeroed.
  const double both = X({{0, 4}, {1, 4}}, 5, textLen, 1);
  EXPECT_TRUE(std::isinf(both) && both < 0);
  EXPECT_TRUE(LosesWeight(both, 0.6));
  // S1 = 0: every class text length is 0 (or unknown).
  EXPECT_TRUE(std::isnan(X({{2, 4}, {3, 1}}, 5, {0, 0, 0}, 3)));
  EXPECT_FALSE(LosesWeight(X({{7, 4}}, 5, textLen, 3), 0.6));
}

TEST(GlobalFeaturesTest, ClassesWithoutTheFeatureCountAsDensityZero) {
  // One class of three: X = (1 - 1/3) x 3/2 = 1.
  EXPECT_NEAR(X({{2, 1}}, 4, {0, 10, 10, 10}, 3), 1.0, 1e-12);
}

// A printable table: symbol code c prints as 'a' + c - 1 (codes 1 to 26),
// '#' above; 0 has no character.
std::vector<uint8_t> AlphaNum() {
  std::vector<uint8_t> t(256, '#');
  t[0] = 0;
  for (int c = 1; c <= 26; ++c) t[c] = static_cast<uint8_t>('a' + c - 1);
  return t;
}

std::vector<uint8_t> Key(const std::string& letters) {
  // "he llo" -> 0 h e 0 l l o 0
  std::vector<uint8_t> k{0};
  for (char c : letters) k.push_back(c == ' ' ? 0 : static_cast<uint8_t>(c - 'a' + 1));
  k.push_back(0);
  return k;
}

TEST(GlobalFeaturesTest, ConceptsLineOfTheWorkedExample) {
  const std::vector<uint8_t> alpha = AlphaNum();
  const std::vector<uint8_t> key = Key("hello");  // 7 bytes, utility 4: score 28
  std::string text;
  AppendConceptsLine(text, {28, 7, key.data()}, alpha.data());
  EXPECT_EQ(text, "hello 28 \r\n");
}

TEST(GlobalFeaturesTest, ConceptsLineMarksWordBoundariesAndSkipsShortKeys) {
  const std::vector<uint8_t> alpha = AlphaNum();
  const std::vector<uint8_t> two = Key("ab cd");
  std::string text;
  AppendConceptsLine(text, {18, 7, two.data()}, alpha.data());
  EXPECT_EQ(text, "ab_cd 18 \r\n");
  const uint8_t shortKey[2] = {0, 0};
  text.clear();
  AppendConceptsLine(text, {4294967295u, 2, shortKey}, alpha.data());
  EXPECT_EQ(text, " 4294967295 \r\n");
  text.clear();
  AppendConceptsLine(text, {6, 3, nullptr}, alpha.data());
  EXPECT_EQ(text, " 6 \r\n");
}

TEST(GlobalFeaturesTest, ConceptsTextListsTheBestFirstUpToTheCount) {
  const std::vector<uint8_t> alpha = AlphaNum();
  const std::vector<uint8_t> a = Key("abc"), b = Key("hello"), c = Key("xy"), d = Key("zz");
  std::vector<ConceptEntry> entries{{15, 5, a.data()}, {28, 7, b.data()}, {0, 4, c.data()}, {15, 4, d.data()}};
  EXPECT_EQ(MakeConceptsText(entries, 2, alpha.data()), "hello 28 \r\nabc 15 \r\n");
  // Equal scores keep the order given; zeroed features come last.
  std::vector<ConceptEntry> again{{15, 5, a.data()}, {0, 4, c.data()}, {15, 4, d.data()}, {28, 7, b.data()}};
  EXPECT_EQ(MakeConceptsText(again, 10, alpha.data()), "hello 28 \r\nabc 15 \r\nzz 15 \r\nxy 0 \r\n");
  std::vector<ConceptEntry> none;
  EXPECT_EQ(MakeConceptsText(none, 10, alpha.data()), "");
}

}  // namespace
}  // namespace Quorl
