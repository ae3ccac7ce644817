// How both classifiers use the fuzzy dictionary: they build one ready for
// search with MakeSearchableDictionary, and accept its answers by one rule,
// FindFuzzyHit.
//
// A dictionary that could not be prepared would abort every search, and
// fuzzy matching would be off while every call reports success; so a failed
// preparation is an error (kNoMemory: the preparation fails only when its
// arrays cannot be allocated), never a dictionary that finds nothing.
//
// A search names a node by its tag, the node's bucket index in the table the
// dictionary was built over. Tag 0 is also bucket 0: a real hit there has a
// score above 0, "no hit" has tag 0 and score 0. A hit counts when the
// search ran, its score is strictly above the threshold and its tag names a
// filled bucket. Allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Exceptions.h"

namespace Quorl {

// A fuzzy dictionary over the keys of the table, prepared for search.
// BaseException kNoMemory when it cannot be made or prepared.
inline std::unique_ptr<FzyDict> MakeSearchableDictionary(HashPTable* table, uint16_t symbols, uint16_t lengthBound) {
  std::unique_ptr<FzyDict> dictionary(new (std::nothrow) FzyDict(table, symbols, lengthBound));
  if (dictionary == nullptr) throw BaseException(ErrorId::kNoMemory);
  if (dictionary->PreparefDictForSearch() != 0) {
    throw BaseException(ErrorId::kNoMemory, u"fuzzy dictionary: no memory to prepare it for search");
  }
  return dictionary;
}

// The table node most like the len symbols at str, or null when the fuzzy
// dictionary finds none that counts; *score gets the hit's similarity (and
// without a hit a value at most the threshold, or 0). The
// search uses the dictionary's own working arrays, or the workspace when one
// is given (a thread searching a dictionary that others search too).
inline HashNode* FindFuzzyHit(FzyDict& dictionary, const HashPTable& table, uint32_t len, const char* str,
                              float threshold, float* score, FzyWorkspace* workspace = nullptr) {
  uint32_t tag = 0;
  *score = 0.0f;
  float passRatio = 0.0f;
  // Strings that cannot score above the threshold are not scored.
  const int status = workspace != nullptr ? dictionary.Search(*workspace, len, str, &tag, score, &passRatio, threshold)
                                          : dictionary.Search(len, str, &tag, score, &passRatio, threshold);
  if (status != 0) return nullptr;
  if ((tag == 0 && !(*score > 0.0f)) || !(threshold < *score) || tag >= table.size) return nullptr;
  return table.buckets[tag];
}

}  // namespace Quorl
