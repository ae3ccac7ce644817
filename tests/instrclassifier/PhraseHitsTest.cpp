// The per-class hit collection and overlap resolution against a literal
// version that walks a linked list with a current element and erases.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "instrclassifier/PhraseHits.h"

using namespace Quorl;

namespace {

// Checks AppendClassHit and ResolveOverlaps on fixed cases and on seeded random lists. Hits go one
// at a time through AppendClassHit, then ResolveOverlaps thins the collected list in place; the
// random test compares both stages with the plain reference versions here. The nodes are made-up
// addresses that this code only compares, never reads through.
const HashNode* FakeNode(uintptr_t n) { return reinterpret_cast<const HashNode*>(n * 16); }

std::vector<PhraseHit> ReferenceCollect(const std::vector<PhraseHit>& hits) {
  std::vector<PhraseHit> list;
  for (const PhraseHit& h : hits) {
    if (!list.empty()) {
      const PhraseHit& last = list.back();
      // One shared position is not an overlap: after a hit at 0 of length 6, a start at 5 gives 6
      // > 6 and both stay, while a start at 4 replaces or drops.
      if (last.node == h.node && last.position + last.length > h.position + 1) {
        // On equal weights the later hit replaces the earlier one.
        if (h.weight < last.weight) continue;  // drop h
        list.pop_back();                       // remove L, append h
      }
    }
    list.push_back(h);
  }
  return list;
}

std::vector<PhraseHit> ReferenceResolve(const std::vector<PhraseHit>& in) {
  std::list<PhraseHit> l(in.begin(), in.end());
  auto current = l.end();
  // Low enough that a first hit at position 0 or above becomes current before current is
  // dereferenced.
  long currentEnd = -1;
  for (auto k = l.begin(); k != l.end();) {
    if (k->position >= currentEnd - 1) {
      current = k;
      currentEnd = k->position + k->length;
      ++k;
      continue;
    }
    bool removeK;
    // Weight decides within a node, length between different nodes. A tie removes current: lengths
    // 6 and 6 keep the later hit, 9 and 4 the earlier.
    if (current->node == k->node)
      removeK = k->weight < current->weight;
    else
      removeK = current->length > k->length;
    if (removeK) {
      k = l.erase(k);
    } else {
      // Erasing from a std::list leaves k valid, so it can take over as current.
      l.erase(current);
      current = k;
      currentEnd = k->position + k->length;
      ++k;
    }
  }
  return {l.begin(), l.end()};
}

void ExpectSame(const std::vector<PhraseHit>& a, const std::vector<PhraseHit>& b, int seed) {
  // A size mismatch returns here, before the loop could index past the end of b.
  ASSERT_EQ(a.size(), b.size()) << "seed " << seed;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].node, b[i].node) << "seed " << seed << " item " << i;
    EXPECT_EQ(a[i].weight, b[i].weight) << "seed " << seed << " item " << i;
    EXPECT_EQ(a[i].position, b[i].position) << "seed " << seed << " item " << i;
    EXPECT_EQ(a[i].length, b[i].length) << "seed " << seed << " item " << i;
  }
}

}  // namespace

TEST(PhraseHits, HandCases) {
  const HashNode* a = FakeNode(1);
  const HashNode* b = FakeNode(2);
  struct Case {
    const char* name;
    std::vector<PhraseHit> hits, expected;
  };
  const Case cases[] = {
      {"a longer phrase at the same start wins", {{a, 1, 0, 5}, {b, 1, 0, 9}}, {{b, 1, 0, 9}}},
      {"equal length, overlapping: the later wins", {{a, 1, 0, 6}, {b, 1, 3, 6}}, {{b, 1, 3, 6}}},
      {"sharing only a separator is no overlap", {{a, 1, 0, 6}, {b, 1, 5, 4}}, {{a, 1, 0, 6}, {b, 1, 5, 4}}},
      {"same node, lower weight later goes", {{a, 1, 0, 6}, {a, 0.9f, 2, 6}}, {{a, 1, 0, 6}}},
      {"same node, higher weight later stays", {{a, 0.9f, 0, 6}, {a, 0.95f, 2, 6}}, {{a, 0.95f, 2, 6}}},
      {"a shorter different phrase inside goes", {{a, 1, 0, 9}, {b, 1, 3, 4}}, {{a, 1, 0, 9}}},
  };
  for (const Case& c : cases) {
    std::vector<PhraseHit> list;
    for (const PhraseHit& h : c.hits) AppendClassHit(list, h);
    ResolveOverlaps(list);
    SCOPED_TRACE(c.name);
    ExpectSame(list, c.expected, 0);
  }
}

TEST(PhraseHits, MatchesTheReferenceOnRandomLists) {
  const float weights[] = {1.0f, 0.9f, 0.95f, 0.86f};
  for (int seed = 0; seed < 3000; ++seed) {
    std::mt19937 rng(seed);
    const int n = static_cast<int>(rng() % 12);
    const bool ordered = seed % 4 != 0;  // hits come ordered by start; also try any order
    std::vector<PhraseHit> hits;
    int32_t position = 0;
    for (int i = 0; i < n; ++i) {
      position = ordered ? position + static_cast<int32_t>(rng() % 4) : static_cast<int32_t>(rng() % 20);
      // Braced initializers are evaluated left to right, so a seed always draws the same hits.
      hits.push_back({FakeNode(1 + rng() % 3), weights[rng() % 4], position, 2 + static_cast<int32_t>(rng() % 10)});
    }
    std::vector<PhraseHit> list;
    for (const PhraseHit& h : hits) AppendClassHit(list, h);
    // Must come before ResolveOverlaps, which changes the list.
    ExpectSame(list, ReferenceCollect(hits), seed);
    ResolveOverlaps(list);
    ExpectSame(list, ReferenceResolve(ReferenceCollect(hits)), seed);
  }
}
