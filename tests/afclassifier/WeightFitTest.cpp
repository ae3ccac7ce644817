// The discriminative re-weighting (WeightFit.h) on hand-built weights; its
// effect on a trained model through the tool is in
// tests/tools/QualityTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "afclassifier/WeightFit.h"

using namespace Quorl;

namespace {

// Class scores of a document: the sum of value x weight, classes 1 and 2.
std::vector<double> Scores(const std::vector<double>& w, const FitDocument& d) {
  std::vector<double> s(3, 0.0);
  for (const auto& [f, x] : d.features) {
    for (uint32_t c = 1; c < 3; ++c) s[c] += x * w[f * 3 + c];
  }
  return s;
}

}  // namespace

TEST(WeightFit, CorrectsWhatCountingGetsWrongAndKeepsWeightsAtZeroOrAbove) {
  // Feature 0 belongs to class 1, feature 1 leans to class 1 too; the class 2
  // document that has only feature 1 is scored for class 1 by the counted
  // weights.
  const std::vector<double> counted = {0.0, 3.0, 0.0,   // feature 0
                                       0.0, 2.0, 1.0};  // feature 1
  const std::vector<FitDocument> docs = {{1, {{0, 0.5f}, {1, 0.5f}}}, {1, {{0, 1.0f}}}, {2, {{1, 1.0f}}}};
  EXPECT_GT(Scores(counted, docs[2])[1], Scores(counted, docs[2])[2]);

  std::vector<double> w = counted;
  WeightFitSettings settings;
  settings.epochs = 0;
  FitWeights(w, 3, docs, settings);
  EXPECT_EQ(w, counted);  // no epochs: unchanged

  settings.epochs = 20;
  FitWeights(w, 3, docs, settings);
  EXPECT_NE(w, counted);
  for (const FitDocument& d : docs) {
    const std::vector<double> s = Scores(w, d);
    EXPECT_GT(s[d.classId], s[3 - d.classId]) << "document of class " << d.classId;
  }
  for (const double x : w) EXPECT_GE(x, 0.0);
  EXPECT_EQ(w[0], 0.0);  // class 0 is left as it is
  EXPECT_EQ(w[3], 0.0);

  // Deterministic: the same data and seed give the same weights.
  std::vector<double> again = counted;
  FitWeights(again, 3, docs, settings);
  EXPECT_EQ(again, w);
}

TEST(WeightFit, SupportVectorMachinesSeparateTheDocumentsWithEachFeatureLowestAtZero) {
  // The documents of the test above, and a class 3 without documents; the
  // counted weights play no part.
  const std::vector<FitDocument> docs = {{1, {{0, 0.5f}, {1, 0.5f}}}, {1, {{0, 1.0f}}}, {2, {{1, 1.0f}}}};
  WeightFitSettings settings;
  settings.epochs = 50;
  settings.svmCost = 1.0;
  std::vector<double> w = {7.0, 3.0, 0.0, 5.0,  // feature 0
                           7.0, 2.0, 1.0, 5.0};
  FitWeights(w, 4, docs, settings);
  for (const FitDocument& d : docs) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (const auto& [f, x] : d.features) {
      for (uint32_t c = 1; c < 4; ++c) s[c] += x * w[f * 4 + c];
    }
    EXPECT_GT(s[d.classId], s[3 - d.classId]) << "document of class " << d.classId;
  }
  for (uint32_t f = 0; f < 2; ++f) {
    EXPECT_EQ(w[f * 4], 7.0);      // class 0 is left as it is
    EXPECT_EQ(w[f * 4 + 3], 0.0);  // no documents: no weight
    EXPECT_GE(w[f * 4 + 1], 0.0);
    EXPECT_GE(w[f * 4 + 2], 0.0);
    EXPECT_EQ(std::min(w[f * 4 + 1], w[f * 4 + 2]), 0.0);
  }
  std::vector<double> again(8, 1.0);
  again[0] = again[4] = 7.0;
  FitWeights(again, 4, docs, settings);
  EXPECT_EQ(again, w);  // the same from any start

  // Drawn towards the counted weights times the prior: a feature no
  // document has keeps them, moved so that the lowest is 0.
  settings.svmPrior = 0.5;
  std::vector<double> prior = {7.0, 3.0, 0.0, 5.0, 7.0, 2.0, 1.0, 5.0, 7.0, 4.0, 1.0, 5.0};
  FitWeights(prior, 4, docs, settings);
  EXPECT_EQ(std::vector<double>(prior.begin() + 8, prior.end()), (std::vector<double>{7.0, 1.5, 0.0, 0.0}));
  EXPECT_NE(std::vector<double>(prior.begin(), prior.begin() + 8), w);
}

TEST(WeightFit, UtilitiesScaleTheLargestWeightToTheTopAndRoundTheRest) {
  const std::vector<double> w = {0.0, 0.5, 2.0, 1.0};
  const double scale = UtilityScale(w, 21.0);
  EXPECT_DOUBLE_EQ(scale, 10.5);
  EXPECT_EQ(UtilityOfWeight(2.0, scale), static_cast<uint32_t>(std::llround(std::expm1(21.0))));
  EXPECT_EQ(UtilityOfWeight(1.0, scale), static_cast<uint32_t>(std::llround(std::expm1(10.5))));
  EXPECT_EQ(UtilityOfWeight(0.0, scale), 0u);
  EXPECT_EQ(UtilityOfWeight(0.03, scale), 0u);  // e^0.315 - 1 rounds to 0
  EXPECT_EQ(UtilityOfWeight(0.1, scale), 2u);   // e^1.05 - 1 = 1.86
  EXPECT_EQ(UtilityOfWeight(3.0, scale), UINT32_MAX);
  EXPECT_EQ(UtilityScale({0.0, 0.0}, 21.0), 1.0);
}
