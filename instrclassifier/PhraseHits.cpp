// Overlap resolution of rule matching. Both operations run in one pass: the
// survivors of ResolveOverlaps form a stack whose top is the current hit,
// since every hit between the current one and the hit examined has been
// removed. Compared with a literal list-walking version in
// tests/instrclassifier/PhraseHitsTest.cpp.
#include "instrclassifier/PhraseHits.h"

#include <cstddef>

namespace Quorl {

void AppendClassHit(std::vector<PhraseHit>& list, const PhraseHit& hit) {
  if (!list.empty()) {
    PhraseHit& last = list.back();
    if (last.node == hit.node && last.position + last.length > hit.position + 1) {
      if (hit.weight >= last.weight) last = hit;
      return;
    }
  }
  list.push_back(hit);
}

void ResolveOverlaps(std::vector<PhraseHit>& list) {
  std::size_t kept = 0;     // list[0 .. kept) survive; list[kept - 1] is current
  int64_t currentEnd = -1;  // 64 bits: position + length cannot wrap
  for (std::size_t k = 0; k < list.size(); ++k) {
    const PhraseHit hit = list[k];
    const int64_t hitEnd = int64_t{hit.position} + hit.length;
    if (kept == 0 || hit.position >= currentEnd - 1) {
      list[kept++] = hit;
      currentEnd = hitEnd;
      continue;
    }
    const PhraseHit& current = list[kept - 1];
    const bool hitLoses = current.node == hit.node ? hit.weight < current.weight : current.length > hit.length;
    if (hitLoses) continue;
    list[kept - 1] = hit;
    currentEnd = hitEnd;
  }
  list.resize(kept);
}

}  // namespace Quorl
