// The opt-in variants of feature selection, weighting and ranking; see
// AFVariants.h. Tests: tests/afclassifier/VariantsTest.cpp.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "afclassifier/AFVariantSteps.h"
#include "featurestore/HashPTable.h"

namespace Quorl {

namespace {

// Maps 0 to 0 and 1 to 1 and raises what lies between: 0.5 becomes 2 (cos(pi/6) - 0.5), about
// 0.73. RelativeConfidences applies it three times, which takes 0.5 to about 0.99.
double Sharpen(double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); }

// Calls each(node, r) for each distinct matched node, in ascending hash
// order (a fixed order of the sums), with r its number of matches, or
// SublinearCount of it.
template <class Each>
void ForEachDistinctNode(std::vector<std::pair<uint32_t, HashNode*>>& matched, bool sublinear, Each&& each) {
  // Sorting brings the repeats of a node together, which the run search below depends on, and
  // reorders the caller's vector; the two callers therefore take theirs by value.
  std::sort(matched.begin(), matched.end(),
            [](const std::pair<uint32_t, HashNode*>& a, const std::pair<uint32_t, HashNode*>& b) {
              return a.first < b.first;
            });
  for (size_t a = 0; a < matched.size();) {
    // The run [a, b) holds one node's matches: hashes 5, 5, 9 of two nodes give r = 2 and then r =
    // 1.
    size_t b = a;
    while (b < matched.size() && matched[b].second == matched[a].second) ++b;
    each(static_cast<const HashNode*>(matched[a].second),
         sublinear ? SublinearCount(b - a) : static_cast<double>(b - a));
    a = b;
  }
}

// The confidence of the back-off's winner: far below a decision on weighted
// features, far above the confidence of no evidence.
constexpr double kBackOffTop = 0.01;

}  // namespace

uint32_t ClassTextFeatureCap(const AFVariants& variants, uint32_t maxFeatures) {
  // SelectFeatures stops after maxFeatures + 2 insertions: UINT32_MAX never.
  return variants.uncappedConcentration ? UINT32_MAX : maxFeatures;
}

void WeightByClassShare(HashPTable& table, const std::vector<uint32_t>& classTextLen) {
  std::vector<double> density;
  for (uint32_t b = 0; b < table.size; ++b) {
    HashNode* node = table.buckets[b];
    if (node == nullptr || node->pairCount < 2) continue;
    density.assign(node->pairCount, 0.0);
    double sum = 0.0;
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      const uint32_t textLen = cls < classTextLen.size() ? classTextLen[cls] : 0;
      // Avoids a division by zero; the density stays 0, so the pair ends with utility 0 if another
      // class of the node has a density.
      if (textLen == 0) continue;
      density[j] = static_cast<double>(node->pairs[j].utility) * node->len / textLen;
      sum += density[j];
    }
    if (!(sum > 0.0)) continue;  // weightless already
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      const double share = density[j] / sum;
      const double u = node->pairs[j].utility;
      const double weighted = std::pow(1.0 + u, share) - 1.0;
      // The cap at u keeps floating-point error in pow from raising a utility when the share is 1.
      node->pairs[j].utility = static_cast<uint32_t>(std::llround(std::min(weighted, u)));
    }
  }
}

// Only sets utilities to 0; the pairs stay in their nodes until WithoutWeightlessPairs removes
// them. The entries point into the nodes' pair arrays, so the table must not change while they are
// in use.
void KeepStrongestPerClass(HashPTable& table, uint64_t keep) {
  struct Entry {
    uint64_t score;
    uint32_t len;
    uint32_t lprm;
    ClassUtility* pair;
  };
  std::vector<std::vector<Entry>> perClass;
  for (uint32_t b = 0; b < table.size; ++b) {
    HashNode* node = table.buckets[b];
    if (node == nullptr) continue;
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      ClassUtility& p = node->pairs[j];
      if (p.utility == 0) continue;
      if (perClass.size() <= p.classId) perClass.resize(size_t{p.classId} + 1);
      // The product is formed in 64 bits because length times utility can exceed 32.
      perClass[p.classId].push_back({uint64_t{node->len} * p.utility, node->len, node->lprm, &p});
    }
  }
  for (std::vector<Entry>& entries : perClass) {
    if (entries.size() <= keep) continue;
    // The tie-breaks on length and hash keep the cut from depending on the order in which the
    // buckets were read.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.len != b.len) return a.len > b.len;
      return a.lprm < b.lprm;
    });
    for (size_t i = static_cast<size_t>(keep); i < entries.size(); ++i) entries[i].pair->utility = 0;
  }
}

std::unique_ptr<HashPTable> WithoutWeightlessPairs(HashPTable& table) {
  auto kept = std::make_unique<HashPTable>(table.storeStrings != 0);
  for (uint32_t b = 0; b < table.size; ++b) {
    HashNode* node = table.buckets[b];
    if (node == nullptr) continue;
    uint16_t n = 0;
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      // Compacts in place: n never passes j, so no pair is overwritten before it has been read.
      if (node->pairs[j].utility != 0) node->pairs[n++] = node->pairs[j];
    }
    node->pairCount = n;
    if (n == 0) continue;  // deleted with the old table
    // From here on the node belongs to the new table, also when Insert
    // throws; the old table, which is discarded, no longer holds it.
    table.buckets[b] = nullptr;
    kept->Insert(node);
  }
  return kept;
}

void RelativeConfidences(std::vector<float>& scores, const std::vector<AFClassData>& classData, uint32_t maxClassId,
                         uint32_t hits) {
  std::vector<double> ratio(size_t{maxClassId} + 1, 0.0);
  uint32_t best = 0;
  double bestRatio = 0.0;
  for (uint32_t cls = 1; cls <= maxClassId && cls < scores.size(); ++cls) {
    if (cls >= classData.size() || classData[cls].docCount == 0 || classData[cls].meanScore == 0.0f) continue;
    ratio[cls] = std::max(0.0, static_cast<double>(scores[cls]) / classData[cls].meanScore);
    // The strict comparison leaves the lower class id as winner among equals, and best stays 0
    // when no ratio is above 0.
    if (ratio[cls] > bestRatio) {
      bestRatio = ratio[cls];
      best = cls;
    }
  }
  // At least 1, so a winner below its class's usual score is not lifted to full confidence: a best
  // ratio of 0.5 stays 0.5 before sharpening, while ratios 2 and 1 become 1 and 0.5.
  const double scale = std::max(1.0, bestRatio);
  for (uint32_t cls = 1; cls <= maxClassId && cls < scores.size(); ++cls) {
    float confidence = 0.0f;
    if (best != 0 && hits != 0 && cls < classData.size() && classData[cls].docCount != 0) {
      const double g = std::min(1.0, ratio[cls] / scale);
      confidence = static_cast<float>(Sharpen(Sharpen(Sharpen(g))));
    }
    scores[cls] = confidence;
  }
}

bool LogOddsConfidences(std::vector<std::pair<uint32_t, HashNode*>> matched, const std::vector<AFClassData>& classData,
                        const std::vector<uint32_t>& classTextLen, uint32_t maxClassId, bool sublinear,
                        std::vector<float>& confidences) {
  // A class needs a text length above 0 as well as documents, because the length is a divisor
  // below.
  const auto scored = [&](uint32_t cls) {
    return cls < classData.size() && classData[cls].docCount != 0 && cls < classTextLen.size() &&
           classTextLen[cls] != 0;
  };
  std::vector<double> sum(size_t{maxClassId} + 1, 0.0);
  std::vector<uint32_t> utility(size_t{maxClassId} + 1, 0);
  bool evidence = false;
  ForEachDistinctNode(matched, sublinear, [&](const HashNode* node, double r) {
    // The buffer is shared by all nodes; without the reset a class would keep the utility of an
    // earlier feature.
    std::fill(utility.begin(), utility.end(), 0u);
    bool weighted = false;
    for (uint32_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      if (cls == 0 || cls > maxClassId) continue;
      utility[cls] = node->pairs[j].utility;
      weighted = weighted || node->pairs[j].utility != 0;
    }
    if (!weighted) return;
    evidence = true;
    for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
      // The 0.5 keeps the logarithm finite for a class without a pair. With one match, equal text
      // lengths and utilities 3 and 0, the sums differ by ln(3.5 / 0.5) = ln 7, giving confidences
      // 0.875 and 0.125.
      if (scored(cls)) sum[cls] += r * std::log((utility[cls] + 0.5) / classTextLen[cls]);
    }
  });
  double top = -std::numeric_limits<double>::infinity();
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
    if (scored(cls)) top = std::max(top, sum[cls]);
  }
  double total = 0.0;
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
    // Subtracting the highest sum makes the largest term exp(0) = 1, so long documents with very
    // negative sums do not underflow to a total of 0.
    sum[cls] = evidence && scored(cls) ? std::exp(sum[cls] - top) : 0.0;
    total += sum[cls];
  }
  for (uint32_t cls = 1; cls <= maxClassId && cls < confidences.size(); ++cls) {
    confidences[cls] = total > 0.0 ? static_cast<float>(sum[cls] / total) : 0.0f;
  }
  return evidence;
}

bool BackOffConfidences(std::vector<std::pair<uint32_t, HashNode*>> matched, const std::vector<AFClassData>& classData,
                        uint32_t maxClassId, bool sublinear, std::vector<float>& confidences) {
  const auto competes = [&](uint32_t cls) {
    return cls != 0 && cls <= maxClassId && cls < classData.size() && classData[cls].docCount != 0;
  };
  std::vector<double> sum(size_t{maxClassId} + 1, 0.0);
  ForEachDistinctNode(matched, sublinear, [&](const HashNode* node, double r) {
    uint32_t k = 0;
    for (uint32_t j = 0; j < node->pairCount; ++j) k += competes(node->pairs[j].classId) ? 1 : 0;
    if (k == 0) return;
    // The feature's share of the document, spread over the classes whose
    // texts repeat it.
    const double share = r * node->len / k;
    for (uint32_t j = 0; j < node->pairCount; ++j) {
      if (competes(node->pairs[j].classId)) sum[node->pairs[j].classId] += share;
    }
  });
  double top = 0.0;
  double bottom = std::numeric_limits<double>::infinity();
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
    if (!competes(cls)) continue;
    top = std::max(top, sum[cls]);
    // Classes that no matched feature carries take part with sum 0, so they usually set the
    // bottom.
    bottom = std::min(bottom, sum[cls]);
  }
  // Also false when no class competes (bottom is still infinite) or only one does (top equals
  // bottom), which keeps the division below from being by zero.
  if (!(top > bottom)) return false;
  for (uint32_t cls = 1; cls <= maxClassId && cls < confidences.size(); ++cls) {
    // Sums 6, 3 and 0 give 0.01, 0.005 and 0.
    confidences[cls] = competes(cls) ? static_cast<float>(kBackOffTop * (sum[cls] - bottom) / (top - bottom)) : 0.0f;
  }
  return true;
}

}  // namespace Quorl
