// Classification of the Adaptive Feature Classifier.
//
// ClassifyBuffer examines a document's symbol text position by position (by
// default only at the 0 separators before words). At each position it looks
// up the longest learned feature starting there: by hash, growing the
// probe's hash one term at a time (HashKey is a sum of per-position terms),
// or with UseStrs by binary search in the table's ordered node list, which
// narrows the range of keys sharing the text's prefix as the prefix grows.
// Without an exact hit the fuzzy dictionary may supply one (UseFzyDict).
//
// Each distinct matched feature N, matched at r positions, lowers the score
// of every class c it carries (utility u) by 2 r ln(1 + u) len(N). Scores
// are divided by the number of examined positions; the lowest score wins.
// Each class's score divided by the winner's smallest training score,
// clamped to [0, 1] and sharpened three times with
// f(t) = 2 (cos(pi (1 - t) / 3) - 0.5), is its confidence.
//
// Cost: at most MaxFeatureLen - MinFeatureLen table probes per position,
// each one multiply-add and a hash probe; one probe node and one matched list
// per call, nothing allocated per position. Matched nodes are sorted by
// their hash (unique within a table), which fixes the order of the float
// subtractions, so results are the same from run to run.
//
// Tests: tests/afclassifier/ClassifyTest.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "framework/DocumentWalk.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Attach.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "framework/Sorting.h"
#include "framework/TextHighlighting.h"
#include "library/Library.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

namespace {

// Longest key a table node can hold.
constexpr uint32_t kMaxKeyLen = 255;

void ThrowIfCanceled(bool cancel) {
  if (cancel) throw UserCanceledException(20);
}

// The sharpening curve, applied three times to a clamped score ratio.
double Sharpen(double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); }

}  // namespace

void AFTextClassifier::Classify(DocumentNode* node, Cache* cache, bool recurse) {
  if (!m_features) return;
  CallBack* callBack = GetCallBack();
  if (callBack != nullptr && !m_training) {
    bool cancel = false;
    callBack->SetStatus(LibraryResMgr().GetString(104), &cancel);
    ThrowIfCanceled(cancel);
  }
  uint32_t maxClassId = 0;
  uint32_t documentCount = 0;
  CreateInternalRep(node, cache, recurse, maxClassId, documentCount);
  if (callBack != nullptr) {
    callBack->SetMaximum(documentCount);
    bool cancel = false;
    if (!m_training) callBack->SetStatus(LibraryResMgr().GetString(105), &cancel);
    ThrowIfCanceled(cancel);
    callBack->SetCurrent(0, &cancel);
    ThrowIfCanceled(cancel);
  }
  ClassifyDocTree(node, recurse);
}

void AFTextClassifier::ClassifyDocTree(DocumentNode* node, bool recurse) {
  const RepTag internalTag = GetInternalRepTag();
  const RepTag resultTag = GetClsResultRepTag();
  ForEachDocument(node, recurse, [&](DocumentNode* document) {
    auto* rep = dynamic_cast<TextIntRep*>(document->GetRepresentation(internalTag));
    if (rep == nullptr) return;
    // The text is released however this document's step ends.
    auto release = [](TextIntRep* r) { r->ReleaseIntText(); };
    std::unique_ptr<TextIntRep, decltype(release)> textGuard(rep, release);
    const char* text = reinterpret_cast<const char*>(rep->GetIntText());
    const uint32_t length = rep->GetIntTextLen();
    if (Node* old = document->RemoveRepresentation(resultTag)) old->Release();
    if (length > m_minFeatureLen) {
      TextHighlighting* highlighting = nullptr;
      if (m_debugging) {
        highlighting = TextHighlighting::Create();
        AttachUnderTag(document, highlighting, m_debuggingTag);
      }
      if (FullResult* result = ClassifyBuffer(text, length, document->GetClassId(), highlighting)) {
        AttachUnderTag(document, result, resultTag);
      }
      if (highlighting != nullptr) highlighting->AdjustCharOffsets(rep->GetCharMap());
    } else {
      AttachUnderTag(document, FullResult::Create(), resultTag);
    }
    textGuard.reset();
    if (CallBack* callBack = GetCallBack()) {
      bool cancel = false;
      callBack->Increment(1, &cancel);
      ThrowIfCanceled(cancel);
    }
  });
}

FullResult* AFTextClassifier::ClassifyBuffer(const char* text, uint32_t length, uint32_t classId,
                                             TextHighlighting* highlighting) {
  HashPTable* table = m_features.get();
  const uint32_t maxClassId = m_maxClassId;
  const auto* symbols = reinterpret_cast<const uint8_t*>(text);
  const uint64_t len = length;
  const uint64_t minLen = m_minFeatureLen;
  // Lookups never go beyond the longest key a node can hold, so lengths
  // stay within a node's 8-bit `len`; with MaxFeatureLen up to 256 this is
  // MaxFeatureLen itself.
  const uint64_t maxLen = std::min<uint64_t>(m_maxFeatureLen, kMaxKeyLen + 1);
  const uint32_t* mix = HashMixTable;

  std::vector<float> scores(static_cast<size_t>(maxClassId) + 1, 0.0f);
  // The node chosen at each matched position, with its hash as the sort key
  // (sorting needs no access to the nodes themselves).
  std::vector<std::pair<uint32_t, HashNode*>> matched;
  matched.reserve(std::min<uint64_t>(len + 1, 4096));
  uint32_t positions = 0;
  uint32_t bestClass = 0;

  // One probe for the whole text; per position its key, hash and length are
  // rewritten in place. It is made at the first examined position, whose
  // length k is the largest of all positions.
  std::unique_ptr<HashNode> probe;
  HashNode** sortedNodes = table != nullptr ? table->sortedNodes : nullptr;
  const int32_t sortedCount = table != nullptr ? static_cast<int32_t>(table->count) : 0;

  // Without a table nothing can be looked up, and no position is examined.
  const uint64_t limit = table != nullptr && len > minLen ? len - minLen : 0;
  for (uint64_t i = 0; i < limit; ++i) {
    if (m_wordsBegin && symbols[i] != 0) {
      while (i < limit && symbols[i] != 0) ++i;
    }
    const uint64_t k = std::min<uint64_t>(m_maxFeatureLen, len - i);
    if (k < minLen) continue;
    const uint32_t keyLen = static_cast<uint32_t>(std::min<uint64_t>(k, kMaxKeyLen));
    if (!probe) {
      probe = std::make_unique<HashNode>(0, 0, keyLen, text + i, true, table);
    } else if (probe->key != nullptr) {
      std::memcpy(probe->key, text + i, keyLen);
    }
    const char* p = text + i;
    uint32_t lprm = table->HashKey(m_minFeatureLen, p);
    uint64_t h = minLen;
    HashNode* exact = nullptr;
    HashNode* fuzzy = nullptr;
    int32_t sortedIndex = -1;

    if (!m_useStrs) {
      // Hash lookup.
      while (h < maxLen && i + h < len) {
        if (m_wordsEnd > 0) {
          bool stop = false;
          while (symbols[i + h] != 0) {
            lprm += static_cast<uint32_t>(2 * h + 1) * mix[symbols[i + h]];
            ++h;
            if (h + 1 >= maxLen || i + h >= len) {
              stop = true;
              break;
            }
          }
          if (stop) break;
          lprm += static_cast<uint32_t>(2 * h + 1) * mix[0];
          ++h;
        }
        probe->lprm = lprm;
        probe->len = static_cast<uint8_t>(h);
        if (HashNode* found = table->Find(probe.get())) exact = found;
        if (exact == nullptr && m_useFzyDict && m_fzyDict) {
          uint32_t tag = 0;
          float score = 0.0f;
          float passRatio = 0.0f;
          // Tag 0 is also bucket 0: a real hit there has a score above 0,
          // "no hit" has tag 0 and score 0.
          if (m_fzyDict->Search(static_cast<uint32_t>(h), p, &tag, &score, &passRatio) == 0 &&
              (tag != 0 || score > 0.0f) && m_fzyThreshold < score && tag < table->size &&
              table->buckets[tag] != nullptr) {
            fuzzy = table->buckets[tag];
            probe->Print(m_filter);
          }
        }
        if (m_wordsEnd == 0) {
          lprm += static_cast<uint32_t>(2 * h + 1) * mix[symbols[i + h]];
          ++h;
        }
      }
    } else if (sortedNodes != nullptr && probe->key != nullptr && sortedCount > 0) {
      // String lookup in the ordered node list.
      int32_t lo = 0;
      int32_t hi = sortedCount - 1;
      void* const* list = reinterpret_cast<void* const*>(sortedNodes);
      while (h < maxLen && i + h < len) {
        probe->len = static_cast<uint8_t>(h);
        const uint32_t bound = static_cast<uint32_t>(h);
        const int32_t first = binsearchL(list, lo, hi, probe.get(), &bound, CompareHashNodeKeys);
        if (first < 0) break;
        const uint32_t stored = sortedNodes[first]->len;
        const uint64_t diff = stored >= h ? stored - h : h - stored;
        if (m_fuzzyLen == 0 ? stored == h : diff <= stored / m_fuzzyLen) sortedIndex = first;
        hi = binsearchU(list, lo, hi, probe.get(), &bound, CompareHashNodeKeys);
        lo = first;
        ++h;
      }
    }

    HashNode* chosen = nullptr;
    if (m_useStrs) {
      chosen = sortedIndex >= 0 ? sortedNodes[sortedIndex] : nullptr;
    } else {
      chosen = fuzzy != nullptr && (exact == nullptr || fuzzy->len > exact->len) ? fuzzy : exact;
    }
    if (chosen != nullptr) {
      matched.emplace_back(chosen->lprm, chosen);
      if (highlighting != nullptr) {
        for (uint32_t j = 0; j < chosen->pairCount; ++j) {
          const uint32_t cls = chosen->pairs[j].classId;
          const uint32_t u = chosen->pairs[j].utility;
          if (m_debuggingClass == 0 || cls == m_debuggingClass || u > 1) {
            highlighting->AddHighlightItem(static_cast<int32_t>(i), chosen->len,
                                           static_cast<float>(static_cast<double>(chosen->len) * u), cls);
          }
        }
      }
    }
    ++positions;
  }
  const uint32_t hits = static_cast<uint32_t>(matched.size());

  // Scoring: equal nodes adjacent, in ascending hash order.
  std::sort(matched.begin(), matched.end(),
            [](const std::pair<uint32_t, HashNode*>& a, const std::pair<uint32_t, HashNode*>& b) {
              return a.first < b.first;
            });
  for (size_t a = 0; a < matched.size();) {
    size_t b = a;
    while (b < matched.size() && matched[b].second == matched[a].second) ++b;
    const HashNode* node = matched[a].second;
    const double r = static_cast<double>(b - a);
    for (uint32_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      if (cls > maxClassId) continue;  // a class the model has no slot for
      const double u = node->pairs[j].utility;
      const float decrement = static_cast<float>(2.0 * r * std::log(1.0 + u) * node->len);
      scores[cls] = scores[cls] - decrement;
    }
    a = b;
  }

  // Normalisation and the winner.
  if (positions > 0) {
    const float divisor = static_cast<float>(positions);
    for (uint32_t cls = 1; cls <= maxClassId; ++cls) scores[cls] = scores[cls] / divisor;
    if (!m_training) {
      double bound = 100000.0;
      for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
        if (scores[cls] < bound) {
          bound = scores[cls];
          bestClass = cls;
        }
      }
    }
  }

  if (m_training) {
    if (classId > 0 && classId < m_classData.size() && classId <= maxClassId) {
      AFClassData& r = m_classData[classId];
      // A text without an examined position has matched nothing: rate 0.
      const double rate = positions > 0 ? static_cast<double>(hits) / positions : 0.0;
      const float s = scores[classId];
      r.classId = classId;
      r.docCount += 1;
      r.minMatchRate = static_cast<float>(std::min<double>(r.minMatchRate, rate));
      // Summed in double, then stored as f32.
      r.meanMatchRate = static_cast<float>(r.meanMatchRate + (positions > 0 ? hits * 1.0 / positions : 0.0));
      r.minScore = std::min(r.minScore, s);
      r.maxScore = std::max(r.maxScore, s);
      r.meanScore += s;
      r.scoreVariance += s * s;
    }
    return nullptr;
  }

  const AFClassData* winner = ClassRecord(bestClass);
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
    const AFClassData* record = ClassRecord(cls);
    float confidence = 0.0f;
    if (record != nullptr && record->docCount != 0 && bestClass != 0 && hits != 0 && winner != nullptr &&
        winner->minScore != 0.0f) {
      const double x = static_cast<double>(scores[cls]) / winner->minScore;
      const double g = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
      confidence = static_cast<float>(Sharpen(Sharpen(Sharpen(g))));
    }
    scores[cls] = confidence;
  }
  FullResult* result = FullResult::Create();
  result->SetResults(scores);
  return result;
}

}  // namespace Quorl
