// Damaged stored feature tables (HashPTable::Read): every truncation and
// byte change of real tables ends in id 18 (or 5) with an empty, usable
// table, or in a table that keeps its invariants and answers lookups.
//
// Allocation bound: 16 bytes per stream byte plus 1 MB. Read holds what it
// read (a node of about 40 bytes and its arrays per record of at least 8
// stream bytes), and a bucket array of at most max(16411, NextPrime(4 x
// count)) pointers, which is 131 KB or 4 bytes per stream byte; the constant
// covers the fresh bucket arrays of the new, the refused and the grown table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Damage.h"
#include "featurestore/HashPTable.h"

namespace {

using Quorl::HashNode;
using Quorl::HashPTable;

constexpr Corruption::AllocationBound kTableBound{16, 1 << 20};

std::string TableStream(bool storeStrings, uint32_t keys, uint32_t classes) {
  HashPTable table(storeStrings);
  for (uint32_t k = 0; k < keys; ++k) {
    uint8_t key[8];
    const uint32_t length = 1 + k % 8;
    for (uint32_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(i == 0 ? 0 : 1 + (k * 7 + i * 13) % 90);
    for (uint32_t c = 1; c <= 1 + k % classes; ++c) table.Insert(new HashNode(c, k + 1, length, key, true, &table));
  }
  std::ostringstream os;
  table.Write(&os);
  return os.str();
}

// Reads every damaged copy into one table (Read replaces the whole content)
// and uses it: every node must be found, and a new key must go in.
Corruption::DamageSummary ExpectCleanOnEveryDamagedTable(const std::string& stream,
                                                         const Corruption::DamageDensity& density) {
  HashPTable table(true);
  const auto read = [&table](const std::string& bytes) {
    std::istringstream is(bytes);
    bool read = false;
    try {
      read = table.Read(&is);
    } catch (const Quorl::BaseException&) {
      EXPECT_EQ(table.count, 0u);  // empty (a walk over its buckets would find nothing)
    }
    if (read) {
      uint32_t nodes = 0;
      for (uint32_t i = 0; i < table.size; ++i) {
        if (table.buckets[i] == nullptr) continue;
        ++nodes;
        EXPECT_EQ(table.Find(table.buckets[i]), table.buckets[i]);
      }
      EXPECT_EQ(nodes, table.count);
      EXPECT_TRUE(table.storeStrings != 1 || table.sortedNodes != nullptr);
    }
    const uint8_t key[3] = {0, 5, 0};
    try {
      EXPECT_NE(table.Insert(new HashNode(1, 1, 3, key, true, &table)), nullptr);
    } catch (const Quorl::BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 5);  // a table read with a small maximum size can be full
    }
    return read;
  };
  return Corruption::ExpectCleanOnEveryDamage(stream, kTableBound, read, density);
}

// The table with strings gets every truncation and every byte changed; the
// other every truncation and change of its first 128 bytes and a sample of
// the rest (the 1024 bytes of the mixing table at offset 28 are not read).
TEST(FeatureTableCorruption, TablesWithAndWithoutStrings) {
  for (const bool strings : {true, false}) {
    SCOPED_TRACE(strings ? "with strings" : "without strings");
    const Corruption::DamageDensity density = strings ? Corruption::DamageDensity{} : Corruption::DamageDensity{512, 7};
    const Corruption::DamageSummary s = ExpectCleanOnEveryDamagedTable(TableStream(strings, 24, 3), density);
    EXPECT_GT(s.refused, 0u);
    EXPECT_GT(s.loaded, 0u);
  }
}

TEST(FeatureTableCorruption, EmptyTable) {
  const std::string stream = TableStream(true, 0, 1);
  ASSERT_EQ(stream.size(), HashPTable::kHeaderBytes);
  ExpectCleanOnEveryDamagedTable(stream, {256, 16});
}

}  // namespace
