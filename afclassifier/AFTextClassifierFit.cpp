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

// Weights of more entries (features x classes) than this are refused rather
// than allocated.
constexpr uint64_t kMaxWeights = uint64_t{1} << 27;

}  // namespace

void AFTextClassifier::FitDiscriminativeWeights(DocumentNode* root) {
  HashPTable& table = *m_features;
  const uint32_t classes = m_maxClassId + 1;
  // Every node gets an index, in bucket order.
  std::vector<HashNode*> nodes;
  for (uint32_t b = 0; b < table.size; ++b) {
    if (table.buckets[b] != nullptr) nodes.push_back(table.buckets[b]);
  }
  if (uint64_t{nodes.size()} * classes > kMaxWeights) {
    throw BaseException(ErrorId::kNotSupported, u"too many features and classes for discriminative weights");
  }
  std::unordered_map<const HashNode*, uint32_t> index;
  index.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i], static_cast<uint32_t>(i));
  std::vector<double> weights(nodes.size() * classes, 0.0);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const HashNode* node = nodes[i];
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      if (cls < classes) weights[i * classes + cls] = std::log1p(static_cast<double>(node->pairs[j].utility));
    }
  }

  // The documents' matches, found on the training threads (the texts are
  // taken on this thread), kept in document order.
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
  };
  std::vector<Item> items(documents.size());
  std::vector<FitDocument> fit(documents.size());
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
          const Item& item = items[i];
          FitDocument& d = fit[i];
          d.classId = documents[i]->GetClassId();
          if (item.text == nullptr || item.length <= m_minFeatureLen) return;
          std::vector<std::pair<uint32_t, HashNode*>> matched;
          MatchFeatures(item.text, item.length, nullptr, matched);
          std::sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          double total = 0.0;
          for (size_t a = 0; a < matched.size();) {
            size_t b = a;
            while (b < matched.size() && matched[b].second == matched[a].second) ++b;
            const double x = static_cast<double>(b - a) * matched[a].second->len;
            d.features.emplace_back(index.at(matched[a].second), static_cast<float>(x));
            total += x;
            a = b;
          }
          for (auto& f : d.features) f.second = static_cast<float>(f.second / total);
        });
      },
      [](size_t) {});
  items = {};

  WeightFitSettings settings;
  settings.epochs = m_variants.discriminativeEpochs;
  FitWeights(weights, classes, fit, settings);
  fit = {};

  // Back to utilities, all scaled alike; a class that gained weight where it
  // had no pair gets one.
  const double scale = UtilityScale(weights, kTopWeight);
  for (size_t i = 0; i < nodes.size(); ++i) {
    HashNode* node = nodes[i];
    for (uint32_t cls = 0; cls < classes; ++cls) {
      const uint32_t u = UtilityOfWeight(weights[i * classes + cls], scale);
      if (ClassUtility* pair = node->FindPair(cls)) {
        pair->utility = u;
      } else if (u != 0) {
        node->MergePair(ClassUtility{cls, u});
      }
    }
  }
}

}  // namespace Quorl
