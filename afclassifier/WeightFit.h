// WeightFit: the discriminative re-weighting of the learned utilities
// (AFVariants::discriminativeEpochs), internal to the plug-in.
//
// A class's score is a linear function of a document's matched features:
// feature N, matched at r positions, adds r len(N) ln(1 + u) to the sum of
// every class c whose utility there is u, and the class with the largest sum
// wins. Counting sets the weights w = ln(1 + u); FitWeights corrects them
// with an averaged multiclass margin perceptron (Crammer-Singer hinge loss,
// one step per document against its strongest wrong class) over the training
// documents' own matches, keeping every weight at 0 or above, started from
// the counted weights. QuantisedUtilities turns the fitted weights back into
// integer utilities, all scaled by one factor (which changes no decision), so
// that the rounding keeps the fitted differences.
//
// With a cost C (WeightFitSettings::svmCost above 0) the fit is instead a
// linear support vector machine per class, that class against the rest
// (L2-regularised squared hinge loss with cost C, no intercept), over the
// documents' values scaled to unit Euclidean length, solved by dual
// coordinate descent with `epochs` passes over the documents. Its weights
// are drawn towards the counted ones times svmPrior (the loss is taken
// against the squared distance from them; with 0, from zero, and the
// counted weights play no part), and start there. They may be negative:
// each feature's weights are then moved alike for every competing class
// (which changes no decision, since a document's value of the feature adds
// the same to every class's sum) so that the lowest is 0.
//
// Plain functions on caller-owned data; deterministic (a fixed shuffle of the
// documents per epoch, sums in one fixed order); std::bad_alloc when memory
// runs out.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Quorl {

// One training document: its class (1 .. classes - 1) and its features as
// (feature index, value) pairs with distinct indexes; the values are scaled
// to sum to 1 (the document's share of each feature's score terms).
struct FitDocument {
  uint32_t classId = 0;
  std::vector<std::pair<uint32_t, float>> features;
};

struct WeightFitSettings {
  uint32_t epochs = 0;
  // The score difference, in units of ln(1 + u), by which the true class
  // must lead before a document stops causing updates.
  double margin = 2.0;
  // The step: the document's values times rate are added to the true class
  // and taken from the wrong one.
  double rate = 2.0;
  uint64_t seed = 1;
  // Above 0: the support vector machine with this cost instead of the
  // perceptron (margin and rate unused).
  double svmCost = 0.0;
  // The machine's weights are drawn towards the counted weights times this.
  double svmPrior = 0.0;
};

// weights: row-major, features x classes (class 0 unused and left as it
// is); in: the counted weights, out: the average of the weights over every
// step of the fit (or the machine's weights, moved), each at 0 or above.
// Only classes that some document has compete (with the machine, the others
// get 0).
void FitWeights(std::vector<double>& weights, uint32_t classes, const std::vector<FitDocument>& documents,
                const WeightFitSettings& settings);

// The scale the fitted weights are multiplied by before they become
// utilities: the largest weight becomes `top` (1 when no weight is above 0).
double UtilityScale(const std::vector<double>& weights, double top);

// round(exp(scale w) - 1), at most UINT32_MAX.
uint32_t UtilityOfWeight(double weight, double scale);

}  // namespace Quorl
