// The opt-in variants of selection, weighting and ranking (AFVariants.h) on
// hand-built tables and models; the end-to-end effects through the tool are
// in tests/tools/QualityTest.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "AFTestClassifier.h"
#include "afclassifier/AFVariantSteps.h"

using namespace Quorl;
using namespace Quorl::Testing;

namespace {

double Curve(double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); }
double Confidence(double g) { return Curve(Curve(Curve(g))); }

std::unique_ptr<HashPTable> Table(
    const std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, uint32_t>>>>& f) {
  auto t = std::make_unique<HashPTable>(true);
  for (const auto& [readable, pairs] : f) {
    const std::string key = Sym(readable);
    for (const auto& [cls, u] : pairs) {
      t->Insert(new HashNode(cls, u, static_cast<uint32_t>(key.size()), key.data(), true, t.get()));
    }
  }
  return t;
}

const HashNode* Find(const HashPTable& t, const std::string& readable) {
  const std::string key = Sym(readable);
  HashNode probe(0, 0, static_cast<uint32_t>(key.size()), key.data(), false, &t);
  return t.Find(&probe);
}

uint32_t Utility(const HashPTable& t, const std::string& readable, uint32_t cls) {
  const HashNode* n = Find(t, readable);
  const ClassUtility* p = n != nullptr ? n->FindPair(cls) : nullptr;
  return p != nullptr ? p->utility : 0;
}

}  // namespace

TEST(Variants, AllOffByDefaultAndNotInTheStream) {
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  EXPECT_EQ(c->GetVariants(), AFVariants{});
  EXPECT_EQ(ClassTextFeatureCap(AFVariants{}, 5000), 5000u);
  AFVariants uncapped;
  uncapped.uncappedConcentration = true;
  EXPECT_EQ(ClassTextFeatureCap(uncapped, 5000), UINT32_MAX);

  // A classification variant changes nothing that Save writes.
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 3}});
  std::ostringstream off, on;
  c->Save(&off);
  AFVariants relative;
  relative.relativeRanking = true;
  c->SetVariants(relative);
  c->Save(&on);
  EXPECT_EQ(off.str(), on.str());
}

TEST(Variants, ShareWeightingScalesTheScoreTermByTheClassShare) {
  auto t =
      Table({{"_ab_", {{1, 8}, {2, 8}}}, {"_cd_", {{1, 24}, {2, 8}}}, {"_ef_", {{1, 5}}}, {"_gh_", {{1, 0}, {2, 0}}}});
  // Equal class text lengths: the shares are the utilities' shares.
  WeightByClassShare(*t, {0, 100, 100});
  EXPECT_EQ(Utility(*t, "_ab_", 1), 2u);  // round(9^0.5 - 1)
  EXPECT_EQ(Utility(*t, "_ab_", 2), 2u);
  EXPECT_EQ(Utility(*t, "_cd_", 1), 10u);  // round(25^0.75 - 1) = round(10.18)
  EXPECT_EQ(Utility(*t, "_cd_", 2), 1u);   // round(9^0.25 - 1) = round(0.73)
  EXPECT_EQ(Utility(*t, "_ef_", 1), 5u);   // one class: unchanged
  EXPECT_EQ(Utility(*t, "_gh_", 1), 0u);   // weightless stays weightless
  // Longer class texts make a class's share smaller.
  auto u = Table({{"_ab_", {{1, 8}, {2, 8}}}});
  WeightByClassShare(*u, {0, 100, 300});
  EXPECT_EQ(Utility(*u, "_ab_", 1), 4u);  // share 0.75: round(9^0.75 - 1) = round(4.20)
  EXPECT_EQ(Utility(*u, "_ab_", 2), 1u);  // share 0.25: round(0.73)
}

TEST(Variants, KeepStrongestPerClassThenDropWeightless) {
  auto t = Table({{"_ab_", {{1, 10}, {2, 1}}},  // score 40 in class 1
                  {"_abc_", {{1, 10}}},         // 50
                  {"_abcd_", {{1, 2}}},         // 12
                  {"_xy_", {{1, 0}, {2, 0}}},   // weightless
                  {"_xyz_", {{2, 3}}}});        // 15 in class 2
  KeepStrongestPerClass(*t, 2);
  EXPECT_EQ(Utility(*t, "_abc_", 1), 10u);
  EXPECT_EQ(Utility(*t, "_ab_", 1), 10u);
  EXPECT_EQ(Utility(*t, "_abcd_", 1), 0u);  // third of class 1
  EXPECT_EQ(Utility(*t, "_ab_", 2), 1u);    // class 2 has only two
  EXPECT_EQ(Utility(*t, "_xyz_", 2), 3u);

  std::unique_ptr<HashPTable> kept = WithoutWeightlessPairs(*t);
  t.reset();  // the emptied table
  EXPECT_EQ(kept->count, 3u);
  EXPECT_EQ(Find(*kept, "_abcd_"), nullptr);
  EXPECT_EQ(Find(*kept, "_xy_"), nullptr);
  ASSERT_NE(Find(*kept, "_ab_"), nullptr);
  EXPECT_EQ(Find(*kept, "_ab_")->pairCount, 2u);
  EXPECT_EQ(Utility(*kept, "_xyz_", 2), 3u);
}

TEST(Variants, LogOddsScoringIsTheSoftmaxOfTheClassRates) {
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  c->StartModel(3);
  c->m_classTextLen = {0, 100, 50, 100};
  c->AddFeature("_ab_", {{1, 9}, {2, 1}});
  c->AddFeature("_cd_", {{1, 0}, {2, 0}});  // weightless: no evidence
  c->m_classData[3].docCount = 0;           // no training documents: 0
  AFVariants v;
  v.logOddsScoring = true;
  v.relativeRanking = true;  // log-odds takes precedence
  c->SetVariants(v);
  // _ab_ matched twice: class 1 sums 2 ln(9.5 / 100), class 2 2 ln(1.5 / 50).
  const std::vector<float> r = c->Score("_ab_ab_");
  ASSERT_EQ(r.size(), 4u);
  const double e1 = (9.5 / 100) * (9.5 / 100);
  const double e2 = (1.5 / 50) * (1.5 / 50);
  EXPECT_NEAR(r[1], e1 / (e1 + e2), 1e-6);
  EXPECT_NEAR(r[2], e2 / (e1 + e2), 1e-6);
  EXPECT_EQ(r[3], 0.0f);
  EXPECT_EQ(c->Score("_cd_cd_"), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(c->Score("_zz_yy_"), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(Variants, RelativeRankingComparesEachClassWithItsOwnMeanScore) {
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  c->StartModel(2);
  c->AddFeature("_ab_", {{1, 7}, {2, 1}});
  // "_ab_cd_" has two examined positions; _ab_ matches at the first:
  // class 1 scores -2 ln 8 x 4 / 2, class 2 -2 ln 2 x 4 / 2.
  const double s1 = -4.0 * std::log(8.0);
  const double s2 = -4.0 * std::log(2.0);
  c->m_classData[1].meanScore = -100.0f;
  c->m_classData[2].meanScore = -2.0f;
  const std::vector<float> standard = c->Score("_ab_cd_");
  ASSERT_EQ(standard.size(), 3u);
  EXPECT_EQ(standard[1], 1.0f);  // the lowest score wins

  AFVariants relative;
  relative.relativeRanking = true;
  c->SetVariants(relative);
  const std::vector<float> r = c->Score("_ab_cd_");
  ASSERT_EQ(r.size(), 3u);
  const double r1 = s1 / -100.0;
  const double r2 = s2 / -2.0;  // 1.386: the winner
  EXPECT_FLOAT_EQ(r[2], 1.0f);
  EXPECT_NEAR(r[1], Confidence(r1 / r2), 1e-6);
  EXPECT_GT(r[2], r[1]);

  // No match: nothing to rank; a class without training documents: 0.
  EXPECT_EQ(c->Score("_zz_yy_"), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  c->m_classData[1].docCount = 0;
  EXPECT_EQ(c->Score("_ab_cd_")[1], 0.0f);
}

TEST(Variants, SublinearCountsWeighARepeatedFeatureOnePlusTheLogOfItsRepeats) {
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  c->StartModel(2);
  c->m_classTextLen = {0, 100, 100};
  c->AddFeature("_ab_", {{1, 1}});   // ln 2 a match
  c->AddFeature("_cd_", {{2, 15}});  // ln 16 = 4 ln 2
  // _ab_ eight times against _cd_ once: 8 ln 2 beats 4 ln 2 when counted,
  // (1 + ln 8) ln 2 = 3.08 ln 2 does not.
  // (Training scores far below, so that no confidence reaches 1.)
  c->m_classData[1].minScore = c->m_classData[2].minScore = -1000.0f;
  const std::string text = "_ab_ab_ab_ab_ab_ab_ab_ab_cd_";
  const std::vector<float> counted = c->Score(text);
  EXPECT_GT(counted[1], counted[2]);
  AFVariants v;
  v.sublinearCounts = true;
  c->SetVariants(v);
  const std::vector<float> sublinear = c->Score(text);
  EXPECT_GT(sublinear[2], sublinear[1]);
  EXPECT_EQ(sublinear[2], counted[2]);  // one match counts once either way

  // The log-odds sums count the same way.
  v.logOddsScoring = true;
  c->SetVariants(v);
  const std::vector<float> r = c->Score(text);
  const double times = 1.0 + std::log(8.0);
  const double s1 = times * std::log(1.5 / 100) + std::log(0.5 / 100);
  const double s2 = times * std::log(0.5 / 100) + std::log(15.5 / 100);
  EXPECT_NEAR(r[1], 1.0 / (1.0 + std::exp(s2 - s1)), 1e-6);
}

TEST(Variants, BackOffDecidesFromTheClassesOfWeightlessFeaturesOnly) {
  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  c->StartModel(4);
  c->AddFeature("_ab_", {{1, 0}, {2, 0}});
  c->AddFeature("_cd_", {{1, 0}, {2, 0}, {3, 0}});
  c->AddFeature("_gh_", {{2, 0}, {3, 0}, {4, 0}});
  c->AddFeature("_ef_", {{1, 5}});
  c->m_classData[4].docCount = 0;  // no training documents: never decided for
  const std::vector<float> plainWeightless = c->Score("_ab_cd_gh_");
  const std::vector<float> plainShared = c->Score("_cd_");
  const std::vector<float> plainNone = c->Score("_zz_");
  const std::vector<float> plainWeighted = c->Score("_ef_ab_");
  AFVariants v;
  v.backOff = true;
  for (const bool logOdds : {false, true}) {
    v.logOddsScoring = logOdds;
    c->SetVariants(v);
    // Each feature's length is spread over its competing classes: class 1
    // gets 4/2 + 4/3, class 2 4/2 + 4/3 + 4/2, class 3 4/3 + 4/2; scaled
    // between the lowest and the highest sum.
    EXPECT_EQ(c->Score("_ab_cd_gh_"), (std::vector<float>{0.0f, 0.0f, 0.01f, 0.0f, 0.0f})) << logOdds;
    if (logOdds) continue;
    // Features of every class, or none: no decision, as without it; a
    // weighted match decides as without it.
    EXPECT_EQ(c->Score("_cd_"), plainShared);
    EXPECT_EQ(c->Score("_zz_"), plainNone);
    EXPECT_EQ(c->Score("_ef_ab_"), plainWeighted);
    EXPECT_NE(c->Score("_ab_cd_gh_"), plainWeightless);
  }
}
