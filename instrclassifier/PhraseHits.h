// PhraseHits: the hit records of rule matching and the two list operations
// that decide, per class, which finds of phrases count.
//
// Internal to the Instruction Classifier (used by its matcher and by the
// unit tests, which compare these operations with a plain reference version
// over random hit lists). The operations only compare node pointers and read
// the numbers of the records; nothing is owned.
#pragma once

#include <cstdint>
#include <vector>

namespace Quorl {

class HashNode;

// One stretch of a document's symbol text found in the phrase index.
struct PhraseHit {
  const HashNode* node;  // the phrase index's node
  float weight;          // 1.0 for an exact find, the fuzzy score otherwise
  int32_t position;      // offset of the stretch's first symbol (a separator)
  int32_t length;        // symbols, both separators included
};

// Appends a hit to a class's list, in the order the hits were found. When
// the list's last hit has the same node and shares more than a separator
// with the new one (last.position + last.length > hit.position + 1), only
// one of the two stays: the new hit is dropped if its weight is lower,
// otherwise it replaces the last one.
void AppendClassHit(std::vector<PhraseHit>& list, const PhraseHit& hit);

// Removes overlapping hits from a class's list, keeping the order of the
// rest. The list is walked with a current hit; a hit that starts before the
// current one's end minus one overlaps it: for the same node the one with
// the lower weight goes, for different nodes the shorter one goes; on a tie
// the later hit stays. The survivor becomes the current hit.
void ResolveOverlaps(std::vector<PhraseHit>& list);

}  // namespace Quorl
