// The discriminative re-weighting step of training
// (AFVariants::discriminativeEpochs): the training documents' own matches,
// found as classification finds them, refit the weights of the counted
// utilities (WeightFit.h), which then become the table's utilities again.
// Tests: tests/afclassifier/WeightFitTest.cpp.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/AFVariantSteps.h"
#include "afclassifier/OrderedParallel.h"
#include "afclassifier/WeightFit.h"
#include "featurestore/HashPTable.h"
#include "framework/Exceptions.h"
#include "internal/DocumentWalk.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

namespace {

// The largest fitted weight becomes this: utilities up to e^21 (within a
// u32), so that the rounding to whole utilities moves every weight above a
// seventh of the largest by less than 1 %.
constexpr double kTopWeight = 21.0;

// Weights of more entries (features x classes) than this (512 MiB of
// weights and sums) are refused rather than allocated: training fails with
// BaseException id 25.
constexpr uint64_t kMaxWeights = uint64_t{1} << 25;

}  // namespace

void AFTextClassifier::FitDiscriminativeWeights(DocumentNode* root) {
  HashPTable& table = *m_features;
  const uint32_t classes = m_maxClassId + 1;

  // The documents' matches, found on the training threads (the texts are
  // taken on this thread), kept in document order: each distinct matched
  // node with the positions it matched at.
  std::vector<DocumentNode*> documents;
  const RepTag internalTag = GetInternalRepTag();
  ForEachDocument(root, true, [&](DocumentNode* document) {
    const uint32_t cls = document->GetClassId();
    if (cls != 0 && cls < classes && dynamic_cast<TextIntRep*>(document->GetRepresentation(internalTag)) != nullptr) {
      documents.push_back(document);
    }
  });
  struct Item {
    const char* text = nullptr;
    uint32_t length = 0;
    std::vector<std::pair<HashNode*, uint32_t>> matches;
  };
  std::vector<Item> items(documents.size());
  const unsigned threads = TrainingThreadCount();
  const ItemRuns runs(documents.size(), threads);
  RunInOrder(
      runs.Count(), threads, size_t{4} * threads,
      [&](size_t r) {
        runs.ForEach(r, [&](size_t i) {
          auto* rep = dynamic_cast<TextIntRep*>(documents[i]->GetRepresentation(internalTag));
          items[i].text = reinterpret_cast<const char*>(rep->GetIntText());
          items[i].length = rep->GetIntTextLen();
        });
      },
      [&](size_t r, unsigned) {
        runs.ForEach(r, [&](size_t i) {
          Item& item = items[i];
          if (item.text == nullptr || item.length <= m_minFeatureLen) return;
          std::vector<std::pair<uint32_t, HashNode*>> matched;
          MatchFeatures(item.text, item.length, nullptr, matched);
          std::sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          for (size_t a = 0; a < matched.size();) {
            size_t b = a;
            while (b < matched.size() && matched[b].second == matched[a].second) ++b;
            item.matches.emplace_back(matched[a].second, static_cast<uint32_t>(b - a));
            a = b;
          }
        });
      },
      [](size_t) {});

  // The matched nodes get indexes, in bucket order; only they are fit.
  std::unordered_map<const HashNode*, uint32_t> index;
  for (const Item& item : items) {
    for (const auto& m : item.matches) index.emplace(m.first, 0);
  }
  std::vector<HashNode*> nodes;
  nodes.reserve(index.size());
  for (uint32_t b = 0; b < table.size; ++b) {
    HashNode* node = table.buckets[b];
    if (node == nullptr) continue;
    const auto it = index.find(node);
    if (it == index.end()) continue;
    it->second = static_cast<uint32_t>(nodes.size());
    nodes.push_back(node);
  }
  if (uint64_t{nodes.size()} * classes > kMaxWeights) {
    throw BaseException(ErrorId::kNotSupported, u"too many features and classes for discriminative weights");
  }
  std::vector<double> weights(nodes.size() * classes, 0.0);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const HashNode* node = nodes[i];
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      if (cls < classes) weights[i * classes + cls] = std::log1p(static_cast<double>(node->pairs[j].utility));
    }
  }
  // A document's value of a feature matched at r positions is its score
  // term r len, scaled so that the document's values sum to 1.
  std::vector<FitDocument> fit(documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    FitDocument& d = fit[i];
    d.classId = documents[i]->GetClassId();
    const auto count = [this](uint32_t r) {
      return m_variants.sublinearCounts ? SublinearCount(r) : static_cast<double>(r);
    };
    double total = 0.0;
    for (const auto& [node, r] : items[i].matches) total += count(r) * node->len;
    for (const auto& [node, r] : items[i].matches) {
      d.features.emplace_back(index.at(node), static_cast<float>(count(r) * node->len / total));
    }
    items[i] = Item{};
  }
  items = {};

  WeightFitSettings settings;
  settings.epochs = m_variants.discriminativeEpochs;
  settings.rate = m_variants.discriminativeRate;
  settings.svmCost = m_variants.discriminativeSvm;
  settings.svmPrior = m_variants.discriminativePrior;
  FitWeights(weights, classes, fit, settings);
  fit = {};

  // Back to utilities, all scaled alike (the counted weights of the nodes no
  // document matched too, with the support vector machines times their
  // prior); a class that gained weight where it had no pair gets one.
  const double unmatched = settings.svmCost > 0.0 ? settings.svmPrior : 1.0;
  double largest = 0.0;
  for (uint32_t b = 0; b < table.size; ++b) {
    const HashNode* node = table.buckets[b];
    if (node == nullptr || index.count(node) != 0) continue;
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      if (node->pairs[j].classId < classes) {
        largest = std::max(largest, unmatched * std::log1p(static_cast<double>(node->pairs[j].utility)));
      }
    }
  }
  weights.push_back(largest);
  const double scale = UtilityScale(weights, kTopWeight);
  weights.pop_back();
  for (uint32_t b = 0; b < table.size; ++b) {
    HashNode* node = table.buckets[b];
    if (node == nullptr) continue;
    const auto it = index.find(node);
    if (it == index.end()) {
      for (uint16_t j = 0; j < node->pairCount; ++j) {
        ClassUtility& pair = node->pairs[j];
        if (pair.classId < classes)
          pair.utility = UtilityOfWeight(unmatched * std::log1p(static_cast<double>(pair.utility)), scale);
      }
      continue;
    }
    const size_t row = size_t{it->second} * classes;
    for (uint32_t cls = 0; cls < classes; ++cls) {
      const uint32_t u = UtilityOfWeight(weights[row + cls], scale);
      if (ClassUtility* pair = node->FindPair(cls)) {
        pair->utility = u;
      } else if (u != 0) {
        node->MergePair(ClassUtility{cls, u});
      }
    }
  }
}

}  // namespace Quorl
