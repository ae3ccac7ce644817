// Rule matching: one document's symbol text against the phrase index.
//
// Scan. Every separator (symbol 0) before the last symbol starts
//    candidates; from each start they grow word by word (a candidate runs
//    from the separator through the separator that ends its last word),
//    shortest first, up to MaxFeatureLen symbols (bounded by
//    kMaxCandidateLen), where a candidate may end inside a word. The hash of
//    each candidate extends the previous one by one symbol, so the scan costs
//    at most MaxFeatureLen symbol steps and probes per separator.
// Lookup. An exact find is a probe of the index by hash (weight 1.0);
//    without one, and with UseFzyDict and a dictionary, a fuzzy find whose
//    score is strictly above FzyThreshold (weight = score). Each find is a
//    hit, highlighted at once when a highlighting is given.
// Per class: the hits whose node speaks for the class are collected and
//    their overlaps resolved (PhraseHits.h); the survivors are grouped by
//    node and each group sets the phrase bits of the class's rules and
//    multiplies their weights by the group's best weight. Groups are taken
//    in ascending lprm order, so the float products do not depend on where
//    the nodes sit in memory.
// Firing: a rule fires when all its required phrases and none of its NOT phrases
//    were found; its weight times its relevance adds to its class, in rule
//    order, and a relevance below -50 vetoes the class.
// Result: one FullResult item per class id 1 to MaxClassId: score / 100, clamped
//    to [-1, 1] with type 4 when below -0.5 or vetoed, else at most 1 with
//    type 2.
//
// A text that does not end with a separator (the internal text always
// does) has its last, unterminated candidate dropped: candidates always end
// at a separator unless they are cut at MaxFeatureLen. No symbol beyond the
// text is read.
//
// Tests: tests/instrclassifier/MatchingTest.cpp (the cases of each step and
// a brute-force twin of scan and exact lookup).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"
#include "instrclassifier/InstructionClassifier.h"
#include "instrclassifier/PhraseHits.h"
#include "internal/Released.h"

namespace Quorl {

FullResult* InstructionClassifier::ClassifyBuffer(const uint8_t* text, uint32_t length,
                                                  TextHighlighting* highlighting) const {
  if (m_phraseIndex == nullptr) return nullptr;
  const uint32_t ruleCount = static_cast<uint32_t>(m_instructions.size());
  const uint32_t maxClassId = m_maxClassId;

  // --- Scan and lookup -------------------------------------------------------
  std::vector<PhraseHit> hits;
  static const uint8_t kSeparator = 0;
  HashNode probe(0, 0, 1, &kSeparator, false, m_phraseIndex.get());
  const uint32_t minLen = m_minCandidateLen;
  const uint32_t maxLen = std::min<uint32_t>(m_maxFeatureLen, kMaxCandidateLen);
  const bool fuzzy = m_useFzyDict && m_fzyDict != nullptr;

  auto addHit = [&](const HashNode* node, float weight, uint32_t start, uint32_t len) {
    hits.push_back({node, weight, static_cast<int32_t>(start), static_cast<int32_t>(len)});
    if (highlighting == nullptr) return;
    for (uint32_t k = 0; k < node->pairCount; ++k) {
      const uint32_t p = node->pairs[k].classId;
      if (p >= ruleCount) continue;
      const Instruction* rule = m_instructions[p];
      if (m_debuggingClass != 0 && rule->GetClassId() != m_debuggingClass) continue;
      // Cut toward zero; a product of 2^31 (a relevance near the top of the
      // range) has no 32-bit value and is kept at the largest one.
      const float product = static_cast<float>(rule->GetRelevance()) * weight;
      const int32_t itemWeight = product >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(product);
      highlighting->AddHighlightItem(static_cast<int32_t>(start), node->len, static_cast<float>(itemWeight),
                                     rule->GetClassId());
    }
  };
  auto lookup = [&](uint32_t start, uint32_t len, uint32_t hash) {
    probe.lprm = hash;
    probe.len = static_cast<uint8_t>(len);
    if (const HashNode* node = m_phraseIndex->Find(&probe)) {
      addHit(node, 1.0f, start, len);
      return;
    }
    if (!fuzzy) return;
    float score = 0.0f;
    if (const HashNode* node = FindFuzzyHit(*m_fzyDict, *m_phraseIndex, len,
                                            reinterpret_cast<const char*>(text + start), m_fzyThreshold, &score)) {
      addHit(node, score, start, len);
    }
  };

  if (length > minLen) {
    const uint32_t limit = length - minLen;
    for (uint32_t s = 0; s < limit; ++s) {
      if (text[s] != 0) {
        const uint8_t* next = std::find(text + s, text + limit, uint8_t{0});
        if (next == text + limit) break;
        s = static_cast<uint32_t>(next - text);
      }
      if (std::min(maxLen, length - s) < minLen) continue;
      uint32_t hash = 0;
      for (uint32_t k = 0; k < minLen; ++k) hash += HashExtend(k, text[s + k]);
      uint32_t i = minLen;
      // Adds the symbol at s + i as the (i + 1)-th of the candidate.
      auto extend = [&] {
        hash += HashExtend(i, text[s + i]);
        ++i;
      };
      while (i < maxLen) {
        if (s + i >= length) break;
        while (s + i < length && text[s + i] != 0 && i < maxLen - 1) extend();
        if (s + i >= length) break;  // unterminated last word: dropped
        extend();                    // the separator (or the last symbol before the cut)
        lookup(s, i, hash);
        if (s + i >= length) break;
        extend();  // the next word's first symbol, not tested for a separator
      }
    }
  }

  // --- Per class ----------------------------------------------------------------
  std::vector<uint32_t> phraseBits(ruleCount, 0);
  std::vector<float> ruleWeight(ruleCount, 1.0f);
  if (!hits.empty() && maxClassId > 0) {
    std::vector<std::vector<PhraseHit>> classHits(maxClassId + 1);
    std::vector<uint32_t> lastHitOfClass(maxClassId + 1, UINT32_MAX);
    std::vector<uint32_t> classesWithHits;
    // For every class at once: a hit joins, in hit order, the list of
    // every class one of its node's rules belongs to.
    for (uint32_t t = 0; t < hits.size(); ++t) {
      const HashNode* node = hits[t].node;
      for (uint32_t k = 0; k < node->pairCount; ++k) {
        const uint32_t p = node->pairs[k].classId;
        if (p >= ruleCount) continue;
        const uint32_t c = m_instructions[p]->GetClassId();
        if (c == 0 || c > maxClassId || lastHitOfClass[c] == t) continue;
        lastHitOfClass[c] = t;
        if (classHits[c].empty()) classesWithHits.push_back(c);
        AppendClassHit(classHits[c], hits[t]);
      }
    }
    for (const uint32_t c : classesWithHits) {
      std::vector<PhraseHit>& list = classHits[c];
      ResolveOverlaps(list);  // overlapping hits leave their survivors
      // Group by node, in ascending lprm order.
      std::stable_sort(list.begin(), list.end(),
                       [](const PhraseHit& a, const PhraseHit& b) { return a.node->lprm < b.node->lprm; });
      for (size_t g = 0; g < list.size();) {
        const HashNode* node = list[g].node;
        float best = list[g].weight;
        size_t e = g + 1;
        for (; e < list.size() && list[e].node == node; ++e) best = std::max(best, list[e].weight);
        // The group sets the phrase bits of the class's rules its node speaks
        // for, and multiplies their weights by its best weight.
        for (uint32_t k = 0; k < node->pairCount; ++k) {
          const uint32_t p = node->pairs[k].classId;
          if (p >= ruleCount || m_instructions[p]->GetClassId() != c) continue;
          phraseBits[p] |= 1u << (node->pairs[k].utility % 32);
          ruleWeight[p] *= best;
        }
        g = e;
      }
    }
  }

  // --- Firing ---------------------------------------------------------------------
  std::vector<float> score(maxClassId + 1, 0.0f);
  std::vector<bool> veto(maxClassId + 1, false);
  for (uint32_t p = 0; p < ruleCount; ++p) {
    const Instruction* rule = m_instructions[p];
    const uint32_t c = rule->GetClassId();
    if (c > maxClassId) continue;  // changed behind the index's back
    const uint32_t required = rule->GetPhraseMask(), forbidden = rule->GetPhraseNotMask();
    if ((phraseBits[p] & required) != required || (phraseBits[p] & forbidden) != 0) continue;
    score[c] += ruleWeight[p] * static_cast<float>(rule->GetRelevance());
    if (rule->GetRelevance() < kVetoRelevance) veto[c] = true;
  }

  // --- Result -----------------------------------------------------------------------
  Released<FullResult> result(FullResult::Create());
  result->Initialize(maxClassId);
  for (uint32_t j = 1; j <= maxClassId; ++j) {
    const float v = static_cast<float>(static_cast<double>(score[j]) / 100.0);
    if (v < -0.5f || veto[j])
      result->SetResultItem(j, std::clamp(v, -1.0f, 1.0f), eResultVeto);
    else
      result->SetResultItem(j, std::min(v, 1.0f), eResultScore);
  }
  return result.release();
}

}  // namespace Quorl
