// The rule by which both classifiers accept an answer of the fuzzy
// dictionary as a feature of their table.
//
// A search names a node by its tag, the node's bucket index in the table the
// dictionary was built over. Tag 0 is also bucket 0: a real hit there has a
// score above 0, "no hit" has tag 0 and score 0. A hit counts when the
// search ran, its score is strictly above the threshold and its tag names a
// filled bucket. Allocates nothing.
#pragma once

#include <cstdint>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"

namespace Quorl {

// The table node most like the len symbols at str, or null when the fuzzy
// dictionary finds none that counts; *score gets the hit's similarity.
inline HashNode* FindFuzzyHit(FzyDict& dictionary, const HashPTable& table, uint32_t len, const char* str,
                              float threshold, float* score) {
  uint32_t tag = 0;
  *score = 0.0f;
  float passRatio = 0.0f;
  if (dictionary.Search(len, str, &tag, score, &passRatio) != 0) return nullptr;
  if ((tag == 0 && !(*score > 0.0f)) || !(threshold < *score) || tag >= table.size) return nullptr;
  return table.buckets[tag];
}

}  // namespace Quorl
