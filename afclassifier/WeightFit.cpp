// The discriminative re-weighting of the learned utilities; see WeightFit.h.
// Tests: tests/afclassifier/WeightFitTest.cpp.
#include "afclassifier/WeightFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Quorl {

namespace {

// splitmix64: a small portable generator, the same sequence everywhere.
class Shuffler {
 public:
  explicit Shuffler(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Fisher-Yates with an unbiased draw below i + 1.
  void Shuffle(std::vector<size_t>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      const uint64_t n = i;
      // The largest multiple of n that fits, so below it every remainder is equally likely. For n
      // = 10 it ends in 610, and the six values from there to UINT64_MAX are drawn again.
      const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
      uint64_t v = Next();
      while (v >= limit) v = Next();
      std::swap(items[i - 1], items[static_cast<size_t>(v % n)]);
    }
  }

 private:
  uint64_t m_state;
};

// The support vector machines of FitWeights with settings.svmCost above 0.
void FitMachines(std::vector<double>& weights, uint32_t classes, const std::vector<FitDocument>& documents,
                 const std::vector<char>& competes, const WeightFitSettings& settings) {
  // The documents' values scaled to unit length, and their squared lengths
  // (1, or 0 for a document without values).
  std::vector<std::vector<std::pair<uint32_t, double>>> x(documents.size());
  std::vector<double> q(documents.size(), 0.0);
  for (size_t i = 0; i < documents.size(); ++i) {
    const FitDocument& d = documents[i];
    if (d.classId == 0 || d.classId >= classes) continue;
    double n = 0.0;
    for (const auto& [f, v] : d.features) n += static_cast<double>(v) * v;
    // Written as a negation so that a NaN length is skipped too; x[i] then stays empty and the
    // epochs pass over the document.
    if (!(n > 0.0)) continue;
    n = std::sqrt(n);
    for (const auto& [f, v] : d.features) x[i].emplace_back(f, v / n);
    for (const auto& [f, v] : x[i]) q[i] += v * v;
  }
  const size_t features = weights.size() / classes;
  std::vector<double> w(features);
  std::vector<double> alpha(documents.size());
  std::vector<size_t> order(documents.size());
  // The squared hinge loss as a term of the dual's diagonal.
  const double diagonal = 0.5 / settings.svmCost;
  for (uint32_t c = 1; c < classes; ++c) {
    // With every alpha at 0 this is the matching start: w stays the prior plus the sum of alpha y
    // x throughout the fit.
    for (size_t f = 0; f < features; ++f) w[f] = settings.svmPrior * weights[f * classes + c];
    if (competes[c]) {
      std::fill(alpha.begin(), alpha.end(), 0.0);
      std::iota(order.begin(), order.end(), size_t{0});
      // Each class restarts from the identity order with its own seed, so its result does not
      // depend on the classes fitted before it.
      Shuffler shuffler(settings.seed + c);
      for (uint32_t epoch = 0; epoch < settings.epochs; ++epoch) {
        shuffler.Shuffle(order);
        for (const size_t i : order) {
          if (x[i].empty()) continue;
          const double y = documents[i].classId == c ? 1.0 : -1.0;
          double margin = 0.0;
          for (const auto& [f, v] : x[i]) margin += w[f] * v;
          const double gradient = y * margin - 1.0 + diagonal * alpha[i];
          // The exact minimum along this one alpha, cut off at 0. With svmCost 0.5 (diagonal 1), q
          // = 1, alpha 0 and margin 0, the gradient is -1 and alpha becomes 0.5; the margin is
          // then 0.5 and the gradient 0.
          const double next = std::max(0.0, alpha[i] - gradient / (q[i] + diagonal));
          const double step = (next - alpha[i]) * y;
          alpha[i] = next;
          if (step == 0.0) continue;
          // Updating w at once keeps the next margin a sum over one document's features instead of
          // over all documents.
          for (const auto& [f, v] : x[i]) w[f] += step * v;
        }
      }
    }
    for (size_t f = 0; f < features; ++f) weights[f * classes + c] = w[f];
  }
  for (size_t f = 0; f < features; ++f) {
    double* row = &weights[f * classes];
    double lowest = std::numeric_limits<double>::infinity();
    for (uint32_t c = 1; c < classes; ++c) {
      if (competes[c]) lowest = std::min(lowest, row[c]);
    }
    // Weights 0.5 and -0.3 become 0.8 and 0. If no class competes, lowest stays infinite but is
    // not used.
    for (uint32_t c = 1; c < classes; ++c) row[c] = competes[c] ? row[c] - lowest : 0.0;
  }
}

}  // namespace

void FitWeights(std::vector<double>& weights, uint32_t classes, const std::vector<FitDocument>& documents,
                const WeightFitSettings& settings) {
  if (settings.epochs == 0 || documents.empty() || classes < 2) return;
  std::vector<char> competes(classes, 0);
  for (const FitDocument& d : documents) {
    if (d.classId != 0 && d.classId < classes) competes[d.classId] = 1;
  }
  if (settings.svmCost > 0.0) {
    FitMachines(weights, classes, documents, competes, settings);
    return;
  }
  // The average over the steps is w - sum / steps, with sum adding each
  // change of a weight times the step it was made at.
  std::vector<double> sum(weights.size(), 0.0);
  double step = 1.0;
  std::vector<size_t> order(documents.size());
  std::iota(order.begin(), order.end(), size_t{0});
  Shuffler shuffler(settings.seed);
  std::vector<double> score(classes);
  for (uint32_t epoch = 0; epoch < settings.epochs; ++epoch) {
    shuffler.Shuffle(order);
    for (const size_t i : order) {
      const FitDocument& d = documents[i];
      const uint32_t y = d.classId;
      if (y == 0 || y >= classes || d.features.empty()) {
        // A skipped document still counts as a step, since the average covers the unchanged
        // weights too.
        step += 1.0;
        continue;
      }
      std::fill(score.begin(), score.end(), 0.0);
      for (const auto& [feature, x] : d.features) {
        const double* row = &weights[size_t{feature} * classes];
        for (uint32_t c = 1; c < classes; ++c) score[c] += x * row[c];
      }
      uint32_t wrong = 0;
      for (uint32_t c = 1; c < classes; ++c) {
        // Class 0 stands for "none found yet"; on a tie the lower class stays. With a single
        // competing class wrong remains 0 and nothing is updated.
        if (c != y && competes[c] && (wrong == 0 || score[c] > score[wrong])) wrong = c;
      }
      // A correct decision can still cause an update: with margin 2, scores of 5 and 3.5 differ by
      // only 1.5.
      if (wrong != 0 && score[y] - score[wrong] < settings.margin) {
        for (const auto& [feature, x] : d.features) {
          const size_t row = size_t{feature} * classes;
          const double delta = settings.rate * x;
          weights[row + y] += delta;
          sum[row + y] += step * delta;
          const double lowered = std::max(0.0, weights[row + wrong] - delta);
          // Records the change really made: a weight of 0.1 lowered by 0.4 stops at 0 and counts
          // as -0.1, otherwise the average would be off.
          sum[row + wrong] += step * (lowered - weights[row + wrong]);
          weights[row + wrong] = lowered;
        }
      }
      step += 1.0;
    }
  }
  // The starting weights count as one step. A weight of 1 raised by 0.4 at step 1 of two documents
  // gives 1.4 - 0.4 / 3, the mean of 1, 1.4 and 1.4.
  for (size_t k = 0; k < weights.size(); ++k) weights[k] = std::max(0.0, weights[k] - sum[k] / step);
}

double UtilityScale(const std::vector<double>& weights, double top) {
  double largest = 0.0;
  for (const double w : weights) largest = std::max(largest, w);
  return largest > 0.0 ? top / largest : 1.0;
}

uint32_t UtilityOfWeight(double weight, double scale) {
  // expm1 inverts ln(1 + u) and stays accurate for small weights, where exp(x) - 1 loses digits.
  const double u = std::expm1(weight * scale);
  if (!(u > 0.0)) return 0;
  // Tested before the cast, because a value beyond the range, or infinity from a large exponent,
  // has no defined conversion.
  if (u >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(std::llround(u));
}

}  // namespace Quorl
