// The steps of the opt-in variants of the Adaptive Feature Classifier
// (AFVariants.h says what each variant does), internal to the plug-in.
// Plain functions on caller-owned tables; nothing shared; they throw
// BaseException id 5 (through the table) or std::bad_alloc when memory runs
// out.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "afclassifier/AFClassData.h"
#include "afclassifier/AFVariants.h"

namespace Quorl {

class HashNode;
class HashPTable;

// The cap on the candidates taken from one class text: MaxFeatures, or no
// cap with uncappedConcentration.
uint32_t ClassTextFeatureCap(const AFVariants& variants, uint32_t maxFeatures);

// shareWeighting: rescales the pairs of every feature that still has a
// utility above 0 by its classes' density shares (classTextLen as in
// ClassConcentration).
void WeightByClassShare(HashPTable& table, const std::vector<uint32_t>& classTextLen);

// uncappedConcentration: keeps, per class, the `keep` pairs with the
// highest length x utility (equal: the longer feature, then the lower hash)
// among those with a utility above 0, and sets the utility of every other
// pair to 0.
void KeepStrongestPerClass(HashPTable& table, uint64_t keep);

// Drops every pair with utility 0 and every feature left without a pair:
// returns a table holding the remaining nodes (moved, not copied), in the
// order of their old buckets. The given table is emptied of them (the
// caller discards it).
std::unique_ptr<HashPTable> WithoutWeightlessPairs(HashPTable& table);

// relativeRanking: turns the normalised scores (ids 1 .. maxClassId) into
// confidences as described above; hits is the number of matched positions
// (0: every confidence is 0).
void RelativeConfidences(std::vector<float>& scores, const std::vector<AFClassData>& classData, uint32_t maxClassId,
                         uint32_t hits);

// logOddsScoring: the confidences of a document from its matched nodes
// (with their hashes), in any order; with `sublinear` a node matched r times
// counts SublinearCount(r) times. Returns whether a weighted feature matched
// (otherwise every confidence is 0).
bool LogOddsConfidences(std::vector<std::pair<uint32_t, HashNode*>> matched, const std::vector<AFClassData>& classData,
                        const std::vector<uint32_t>& classTextLen, uint32_t maxClassId, bool sublinear,
                        std::vector<float>& confidences);

// backOff: the confidences of a document whose matched nodes (with their
// hashes, in any order) all have utility 0 everywhere, into confidences[1 ..
// maxClassId]; returns false, leaving them as they are, when the nodes give
// no class an advantage (none, or all carry the same classes).
bool BackOffConfidences(std::vector<std::pair<uint32_t, HashNode*>> matched, const std::vector<AFClassData>& classData,
                        uint32_t maxClassId, bool sublinear, std::vector<float>& confidences);

// sublinearCounts: how often a feature matched at r > 0 positions counts,
// 1 + ln r.
inline double SublinearCount(size_t r) { return 1.0 + std::log(static_cast<double>(r)); }

}  // namespace Quorl
