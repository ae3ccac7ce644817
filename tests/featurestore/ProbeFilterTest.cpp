// The probe filter of the feature table: never "no" for a stored hash, so a
// lookup behind it answers as the table alone does, also while the table
// changes and after it is read anew.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "featurestore/HashPTable.h"
#include "featurestore/ProbeFilter.h"

using namespace Quorl;

namespace {

struct ProbeNode : HashNode {
  explicit ProbeNode(uint32_t hash) { lprm = hash; }
};

// Every hash the filter turns away is one the table does not hold.
void ExpectFilterAgreesWithFind(const HashPTable& t, const std::vector<uint32_t>& hashes) {
  const ProbeFilter& filter = t.GetProbeFilter();
  for (const uint32_t h : hashes) {
    ProbeNode p(h);
    if (!filter.MayHold(h)) {
      EXPECT_EQ(t.Find(&p), nullptr) << h;
    }
  }
}

}  // namespace

TEST(ProbeFilter, HoldsEveryAddedHashAndTurnsMostOthersAway) {
  std::mt19937 rng(5);
  std::set<uint32_t> added;
  while (added.size() < 20000) added.insert(static_cast<uint32_t>(rng()));
  ProbeFilter filter(added.size());
  EXPECT_GE(filter.WordCount() * 64, added.size() * 16);
  for (const uint32_t h : added) filter.Add(h);
  for (const uint32_t h : added) ASSERT_TRUE(filter.MayHold(h)) << h;
  // Hashes near the added ones (the filter's words come from a mix of all
  // 32 bits) and random ones: few pass.
  uint32_t passed = 0, asked = 0;
  for (const uint32_t h : added) {
    for (const uint32_t other : {h + 1, h ^ 0x80000000u, static_cast<uint32_t>(rng())}) {
      if (added.count(other) != 0) continue;
      ++asked;
      passed += filter.MayHold(other) ? 1 : 0;
    }
  }
  EXPECT_LT(passed, asked / 20) << passed << " of " << asked;
}

TEST(ProbeFilter, EmptyFilterPassesEveryHash) {
  ProbeFilter none;
  ProbeFilter moved(100);
  moved.Add(7);
  ProbeFilter taken(std::move(moved));
  EXPECT_TRUE(taken.MayHold(7));
  for (const uint32_t h : {0u, 1u, 7u, 0xFFFFFFFFu, 123456789u}) {
    EXPECT_TRUE(none.MayHold(h));
    EXPECT_TRUE(moved.MayHold(h));  // moved from: empty
  }
  EXPECT_EQ(none.WordCount(), 0u);
  EXPECT_EQ(moved.WordCount(), 0u);
}

// A table of keys of every length, some of them with forced hashes that
// differ in one bit or share their low or high half; the filter is asked
// for all stored hashes, their neighbours and random ones, as the table
// grows (its filter is dropped by each new key) and after a Read.
TEST(HashPTable, ProbeFilterNeverTurnsAwayAStoredHash) {
  HashPTable t(true);
  std::mt19937 rng(11);
  std::vector<uint32_t> stored, asked;
  auto add = [&](const std::string& key, uint32_t forced) {
    auto* n = new HashNode(1, 1, static_cast<uint32_t>(key.size()), key.data(), true, &t);
    if (forced != 0) n->lprm = forced;
    const uint32_t h = n->lprm;
    t.Insert(n);
    stored.push_back(h);
    asked.insert(asked.end(), {h, h + 1, h - 1, h ^ 1u, h ^ 0x80000000u, static_cast<uint32_t>(rng())});
  };
  for (uint32_t len = 1; len <= 255; ++len) add(std::string(len, static_cast<char>('a' + len % 26)), 0);
  for (uint32_t i = 1; i <= 300; ++i) add("x", i);                // small hashes
  for (uint32_t i = 1; i <= 300; ++i) add("x", i << 16);          // low half 0
  for (uint32_t i = 1; i <= 300; ++i) add("x", 0x5A5A0000u | i);  // one high half
  ExpectFilterAgreesWithFind(t, asked);
  for (const uint32_t h : stored) ASSERT_TRUE(t.GetProbeFilter().MayHold(h)) << h;

  // Through growths of the table, a new key is held as soon as it is in.
  for (uint32_t i = 0; i < 20000; ++i) {
    add("k" + std::to_string(i), 0);
    if (i % 500 == 0) {
      ASSERT_TRUE(t.GetProbeFilter().MayHold(stored.back())) << i;
    }
  }
  ExpectFilterAgreesWithFind(t, asked);
  for (const uint32_t h : stored) ASSERT_TRUE(t.GetProbeFilter().MayHold(h)) << h;

  // Read: the filter is the read table's.
  std::stringstream stream;
  HashPTable other(true);
  std::vector<uint32_t> otherStored;
  for (uint32_t i = 0; i < 50; ++i) {
    const std::string key = "other" + std::to_string(i);
    auto* n = new HashNode(2, 1, static_cast<uint32_t>(key.size()), key.data(), true, &other);
    otherStored.push_back(n->lprm);
    other.Insert(n);
  }
  ASSERT_TRUE(other.Write(&stream));
  ASSERT_TRUE(t.Read(&stream));
  ExpectFilterAgreesWithFind(t, asked);
  for (const uint32_t h : otherStored) {
    EXPECT_TRUE(t.GetProbeFilter().MayHold(h)) << h;
  }
}
