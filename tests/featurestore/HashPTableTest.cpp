// The feature table in memory: hashing, primes, insertion with merging,
// growth, lookup, the ordered list and the debug print.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "featurestore/HashPTable.h"
#include "framework/Exceptions.h"
#include "framework/Sorting.h"
#include "framework/TextFilter.h"

using namespace Quorl;

namespace {

// A node for key bytes, with an optional forced lprm.
HashNode* MakeNode(HashPTable& t, const std::string& key, uint32_t cls, uint32_t util, uint32_t lprm = 0) {
  auto* n = new HashNode(cls, util, static_cast<uint32_t>(key.size()), key.data(), true, &t);
  // Zero stands for "keep the computed hash". A test that needs a node with hash 0 has to set lprm
  // itself.
  if (lprm != 0) n->lprm = lprm;
  return n;
}

// A lookup probe: only its lprm is read.
struct ProbeNode : HashNode {
  explicit ProbeNode(uint32_t hash) { lprm = hash; }
};

// Returns 0 when nothing was thrown, so only non-zero ids can be told from success. An exception
// of another type passes through and fails the test.
int ExpectThrowId(const std::function<void()>& f) {
  try {
    f();
  } catch (const BaseException& e) {
    return e.GetErrorId();
  }
  return 0;
}

// Plain trial division up to the square root, as an independent reference. The numbers checked
// stay near 5000, so d * d is far from overflowing.
bool IsPrimeSlow(uint32_t x) {
  if (x < 2) return false;
  for (uint32_t d = 2; d * d <= x; ++d)
    if (x % d == 0) return false;
  return true;
}

}  // namespace

TEST(HashKey, WeightsOddMultiplesOfTheMixingWords) {
  const uint8_t one[] = {0x41};
  EXPECT_EQ(HashPTable::HashKey(1, one), HashMixTable[0x41]);
  // Byte i has the weight 2i + 1, so these three count 1, 3 and 5 times, with the sum wrapping at
  // 32 bits. 0xFF would show a byte read as a negative index.
  const uint8_t three[] = {0, 0xFF, 7};
  EXPECT_EQ(HashPTable::HashKey(3, three), HashMixTable[0] + 3u * HashMixTable[0xFF] + 5u * HashMixTable[7]);
  EXPECT_EQ(HashMixTable[0], 0xCC657BC9u);
  EXPECT_EQ(HashMixTable[127], 0x4190DE18u);
  EXPECT_EQ(HashMixTable[255], 0xEF2A5962u);
}

TEST(HashKey, ExtendingByOneByteAddsOneTerm) {
  const std::string text = "\x01\x05\x7e\x00\x33\x80\x11 incremental";
  uint32_t h = 0;
  for (uint32_t n = 0; n < text.size(); ++n) {
    // The term depends only on the position and the byte, so the running sum after n + 1 terms
    // must equal the hash of the first n + 1 bytes.
    h += HashExtend(n, static_cast<uint8_t>(text[n]));
    EXPECT_EQ(h, HashPTable::HashKey(n + 1, text.data())) << n;
  }
}

TEST(HashKey, NullOrEmptyIsAnInvalidArgument) {
  const char b = 1;
  // Each of these calls has just one bad argument, so one check cannot cover for another that is
  // missing.
  EXPECT_EQ(ExpectThrowId([] { HashPTable::HashKey(3, nullptr); }), 1);
  EXPECT_EQ(ExpectThrowId([&] { HashPTable::HashKey(0, &b); }), 1);
  HashPTable t(true);
  EXPECT_EQ(ExpectThrowId([&] { HashNode n(1, 1, 0, &b, true, &t); }), 1);
  EXPECT_EQ(ExpectThrowId([&] { HashNode n(1, 1, 1, &b, true, nullptr); }), 1);
}

TEST(NextPrime, SmallTableAndSmallestGreaterPrime) {
  // The entry for 0 is the exception to the rule: it answers 1, which is no prime. The comparison
  // with the slow search therefore starts at 1.
  const uint32_t small[11] = {1, 2, 3, 5, 5, 7, 7, 11, 11, 11, 11};
  for (uint32_t n = 0; n <= 10; ++n) EXPECT_EQ(NextPrime(n), small[n]) << n;
  EXPECT_EQ(NextPrime(11), 13u);
  // The results 71, 16411 and 32831 come back in the table tests as the probe step, the first size
  // and the size after one growth.
  EXPECT_EQ(NextPrime(67), 71u);
  EXPECT_EQ(NextPrime(16384), 16411u);
  EXPECT_EQ(NextPrime(4 * 8205), 32831u);
  // 4294967291 is the largest prime below 2^32. From there on no greater one fits, and 0 says so.
  EXPECT_EQ(NextPrime(4294967290u), 4294967291u);
  EXPECT_EQ(NextPrime(4294967291u), 0u);
  for (uint32_t n = 1; n < 5000; ++n) {
    uint32_t want = n + 1;
    while (!IsPrimeSlow(want)) ++want;
    ASSERT_EQ(NextPrime(n), want) << n;
  }
}

TEST(HashPTable, NewTableState) {
  HashPTable t(false);
  EXPECT_EQ(t.maxSize, 4194304u);
  EXPECT_EQ(t.size, 16411u);
  // The size is prime, so repeated steps of 71 visit every bucket before they return to the first
  // one.
  EXPECT_EQ(t.step, 71u);
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.collisions, 0);
  EXPECT_EQ(t.sortedValid, 0);
  EXPECT_EQ(t.storeStrings, 0);
  EXPECT_EQ(t.sortedNodes, nullptr);
  for (uint32_t i = 0; i < t.size; ++i) ASSERT_EQ(t.buckets[i], nullptr);
  EXPECT_EQ(HashPTable(true).storeStrings, 1);
}

TEST(HashPTable, NodeKeepsKeyOnlyWhenAskedAndTableStoresStrings) {
  HashPTable keep(true), drop(false);
  const char k[] = "abc";
  // The key stays only if both the node's flag and the table's storeStrings ask for it; b lacks
  // the first and c the second.
  HashNode a(1, 2, 3, k, true, &keep), b(1, 2, 3, k, false, &keep), c(1, 2, 3, k, true, &drop);
  ASSERT_NE(a.key, nullptr);
  EXPECT_EQ(std::memcmp(a.key, k, 3), 0);
  EXPECT_EQ(b.key, nullptr);
  EXPECT_EQ(c.key, nullptr);
  EXPECT_EQ(a.lprm, HashPTable::HashKey(3, k));
  EXPECT_EQ(a.len, 3);
  ASSERT_EQ(a.pairCount, 1);
  EXPECT_EQ(a.pairs[0].classId, 1u);
  EXPECT_EQ(a.pairs[0].utility, 2u);
}

TEST(HashPTable, CompareLprmIsUnsignedAndFlagsNull) {
  // As a signed number 0x80000000 would be negative and sort before 1, which would turn both
  // results round.
  ProbeNode a(1), b(0x80000000u);
  // A null argument gets -2, so that it differs from the ordinary "less" of -1.
  EXPECT_EQ(a.CompareLprm(nullptr), -2);
  EXPECT_EQ(a.CompareLprm(&b), -1);
  EXPECT_EQ(b.CompareLprm(&a), 1);
  EXPECT_EQ(a.CompareLprm(&a), 0);
}

TEST(HashPTable, InsertMergesByHash) {
  HashPTable t(true);
  // Insert returns the node that now holds the entry: the new node when the hash was absent,
  // otherwise the one already stored. The pointer first therefore stays the answer through all the
  // merges below.
  HashNode* first = MakeNode(t, "word", 1, 5);
  EXPECT_EQ(t.Insert(first), first);
  // Same key, same class: the utility adds up.
  EXPECT_EQ(t.Insert(MakeNode(t, "word", 1, 5)), first);
  ASSERT_EQ(first->pairCount, 1);
  EXPECT_EQ(first->pairs[0].utility, 10u);
  // Same key, other class: a second pair.
  EXPECT_EQ(t.Insert(MakeNode(t, "word", 3, 7)), first);
  ASSERT_EQ(first->pairCount, 2);
  EXPECT_EQ(first->pairs[1].classId, 3u);
  EXPECT_EQ(first->pairs[1].utility, 7u);
  // Utilities wrap.
  EXPECT_EQ(t.Insert(MakeNode(t, "word", 3, 0xFFFFFFFFu)), first);
  // 7 + 0xFFFFFFFF is 2^32 + 6, which leaves 6 in 32 bits.
  EXPECT_EQ(first->pairs[1].utility, 6u);
  // Another key with the same hash is the same entry: its key is dropped.
  EXPECT_EQ(t.Insert(MakeNode(t, "other", 9, 1, first->lprm)), first);
  ASSERT_EQ(first->pairCount, 3);
  EXPECT_EQ(first->pairs[2].classId, 9u);
  EXPECT_EQ(first->len, 4);
  EXPECT_EQ(std::memcmp(first->key, "word", 4), 0);
  EXPECT_EQ(t.count, 1u);
  ProbeNode probe(first->lprm);
  EXPECT_EQ(t.Find(&probe), first);
}

TEST(HashPTable, InsertRefusesNullAndZeroHash) {
  HashPTable t(false);
  EXPECT_EQ(t.Insert(nullptr), nullptr);
  HashNode* zero = MakeNode(t, "x", 1, 1);
  zero->lprm = 0;
  EXPECT_EQ(t.Insert(zero), nullptr);  // still ours
  delete zero;
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.Find(nullptr), nullptr);
  ProbeNode p0(0);
  // Hash 0 can never be stored, so looking it up finds nothing.
  EXPECT_EQ(t.Find(&p0), nullptr);
}

TEST(HashPTable, ProbingStepsPastOccupiedBucketsAndCountsCollisions) {
  HashPTable t(false);
  const uint32_t base = 5 * 16411 + 100;  // all land on bucket 100 first
  for (uint32_t k = 0; k < 4; ++k) t.Insert(MakeNode(t, "k", k, 1, base + k * 16411));
  // The k-th node, counted from 0, meets k occupied buckets on its way, which adds up to 6.
  EXPECT_EQ(t.collisions, 0 + 1 + 2 + 3);
  for (uint32_t k = 0; k < 4; ++k) {
    // The step is 71, so the four nodes sit in buckets 100, 171, 242 and 313.
    ASSERT_NE(t.buckets[100 + 71 * k], nullptr);
    EXPECT_EQ(t.buckets[100 + 71 * k]->lprm, base + k * 16411);
  }
  // A merge counts the steps that found the entry too.
  t.Insert(MakeNode(t, "k", 0, 1, base + 3 * 16411));
  // The entry in bucket 313 is reached after three more steps: 6 + 3 = 9.
  EXPECT_EQ(t.collisions, 9);
  // Wrapping past the last bucket.
  HashPTable w(false);
  w.Insert(MakeNode(w, "a", 1, 1, 16410));
  // This hash also starts at bucket 16410, which is taken. 16410 + 71 = 16481, less the size
  // 16411, gives bucket 70.
  w.Insert(MakeNode(w, "b", 1, 1, 2 * 16411 + 16410));
  EXPECT_NE(w.buckets[70], nullptr);
}

TEST(HashPTable, GrowsAtThe8205thDistinctInsertion) {
  HashPTable t(false);
  // The multiplication binds before the "| 1", which keeps each hash from being 0. The utility i
  // marks the node, so that the lookups after the growth can tell whether each hash still leads to
  // its own entry.
  for (uint32_t i = 1; i <= 8204; ++i) t.Insert(MakeNode(t, "k", 1, i, i * 2654435761u | 1));
  EXPECT_EQ(t.size, 16411u);
  EXPECT_EQ(t.count, 8204u);
  t.Insert(MakeNode(t, "k", 1, 8205, 8205 * 2654435761u | 1));
  // Half of 16411, rounded down, is 8205, the count reached by this insertion. The new size is the
  // next prime after 4 * 8205 = 32820.
  EXPECT_EQ(t.size, 32831u);
  EXPECT_EQ(t.count, 8205u);
  for (uint32_t i = 1; i <= 8205; ++i) {
    ProbeNode p(i * 2654435761u | 1);
    const HashNode* n = t.Find(&p);
    ASSERT_NE(n, nullptr) << i;
    EXPECT_EQ(n->pairs[0].utility, i);
  }
  ProbeNode missing(12345);
  EXPECT_EQ(t.Find(&missing), nullptr);
}

TEST(HashPTable, GrowthBeyondMaxSizeKeepsNodesAndNeverFillsTheLastBucket) {
  HashPTable t(false);
  // With the limit at the current size the table has no room to grow, so the insertion that asks
  // for growth must fail.
  t.maxSize = 16411;
  for (uint32_t i = 1; i <= 8204; ++i) t.Insert(MakeNode(t, "k", 1, 1, i));
  HashNode* over = MakeNode(t, "k", 1, 1, 8205);
  try {
    t.Insert(over);
    FAIL() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 5);
  }
  ProbeNode p(8205);
  EXPECT_EQ(t.Find(&p), over);  // kept, owned by the table
  EXPECT_EQ(t.size, 16411u);
  // Every further new key is stored too (with id 5) until one free bucket is
  // left; then new keys are refused.
  uint32_t next = 8206;
  // Only the count shows whether a key went in, since stored and refused keys both end with id 5.
  // The loop stops with 16410 of the 16411 buckets in use.
  for (; t.count < 16410; ++next) {
    EXPECT_EQ(ExpectThrowId([&] { t.Insert(MakeNode(t, "k", 1, 1, next)); }), 5);
  }
  EXPECT_EQ(ExpectThrowId([&] { t.Insert(MakeNode(t, "k", 1, 1, next)); }), 5);
  // The count is unchanged, so this last key was refused and not stored.
  EXPECT_EQ(t.count, 16410u);
  ProbeNode absent(next);
  EXPECT_EQ(t.Find(&absent), nullptr);  // ends at the free bucket
  // Existing keys still merge.
  HashNode* one = MakeNode(t, "k", 2, 1, 1);
  // A merge takes no bucket, so it works even when new keys are refused.
  EXPECT_NE(t.Insert(one), nullptr);
}

TEST(CompareHashNodeKeys, BoundsAndSignedBytes) {
  HashPTable t(true);
  auto node = [&](std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return std::make_unique<HashNode>(1, 1, static_cast<uint32_t>(v.size()), v.data(), true, &t);
  };
  auto a = node({1, 2, 3, 0x10}), b = node({1, 2, 3, 0x20});
  const uint32_t three = 3, ten = 10, zero = 0;
  // The bound of 3 hides the fourth byte, the only one that differs. Without a bound that byte
  // decides.
  EXPECT_EQ(CompareHashNodeKeys(a.get(), b.get(), &three), 0);
  EXPECT_EQ(CompareHashNodeKeys(a.get(), b.get(), nullptr), -1);
  EXPECT_EQ(CompareHashNodeKeys(b.get(), a.get(), nullptr), 1);
  EXPECT_EQ(CompareHashNodeKeys(a.get(), a.get(), nullptr), 0);
  auto two = node({1, 2}), threeBytes = node({1, 2, 3});
  // When all shared bytes are equal and the bound reaches past the shorter key, the shorter one
  // comes first.
  EXPECT_EQ(CompareHashNodeKeys(two.get(), threeBytes.get(), &three), -1);
  EXPECT_EQ(CompareHashNodeKeys(threeBytes.get(), two.get(), &three), 1);
  EXPECT_EQ(CompareHashNodeKeys(two.get(), threeBytes.get(), nullptr), -1);
  // A bound longer than both keys must not lead to reads past their ends.
  EXPECT_EQ(CompareHashNodeKeys(threeBytes.get(), threeBytes.get(), &ten), 0);
  EXPECT_EQ(CompareHashNodeKeys(a.get(), two.get(), &zero), 0);
  // Bytes compare as signed: 0x90 is -112 and so comes before 0x10, which is 16.
  auto high = node({0x90}), low = node({0x10});
  EXPECT_EQ(CompareHashNodeKeys(high.get(), low.get(), nullptr), -1);
  EXPECT_EQ(CompareHashNodeKeys(low.get(), high.get(), nullptr), 1);
  auto ff = node({0xFF, 5}), x80 = node({0x80, 5});
  // 0x80 is -128 and 0xFF is -1, so the order among the high bytes is still ascending.
  EXPECT_EQ(CompareHashNodeKeys(x80.get(), ff.get(), nullptr), -1);
  // A node without key bytes orders as an empty key.
  ProbeNode bare(7);
  // The length claims four bytes that are not there, so the comparison has to go by the null key
  // and not by len.
  bare.len = 4;
  EXPECT_EQ(CompareHashNodeKeys(&bare, a.get(), nullptr), -1);
  EXPECT_EQ(CompareHashNodeKeys(&bare, &bare, nullptr), 0);
}

TEST(HashPTable, SortedNodesOrderAndRebuildOnGrowth) {
  HashPTable t(true);
  const std::vector<std::string> keys = {"pear", "apple", "app", "\x90zz", "banana", "ap"};
  for (size_t i = 0; i < keys.size(); ++i) t.Insert(MakeNode(t, keys[i], 1, static_cast<uint32_t>(i + 1)));
  ASSERT_EQ(t.BuildSortedNodes(), 0);
  EXPECT_EQ(t.sortedValid, 1);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < t.count; ++i)
    got.emplace_back(reinterpret_cast<const char*>(t.sortedNodes[i]->key), t.sortedNodes[i]->len);
  // 0x90 is negative as a signed byte and leads the list; "ap", "app" and "apple" follow by length
  // because each is a prefix of the next.
  EXPECT_EQ(got, (std::vector<std::string>{"\x90zz", "ap", "app", "apple", "banana", "pear"}));
  // Growth rebuilds the list with every node.
  // (short keys over few symbols share hashes now and then, so count up to the growth)
  for (uint32_t i = 1; t.size == 16411u; ++i) t.Insert(MakeNode(t, "k" + std::to_string(i), 2, 1));
  // BuildSortedNodes is not called again here; the growth inside Insert has to leave a usable
  // list.
  ASSERT_NE(t.sortedNodes, nullptr);
  for (uint32_t i = 1; i < t.count; ++i)
    ASSERT_LE(CompareHashNodeKeys(t.sortedNodes[i - 1], t.sortedNodes[i], nullptr), 0);
}

// The ordered list against q3sort with CompareHashNodeKeys over seeded random
// keys that share long prefixes and use the bytes 0x00, 0x7F, 0x80 and 0xFF.
TEST(HashPTable, SortedNodesMatchAStableSortByTheComparator) {
  std::mt19937 rng(71);
  const uint8_t alphabet[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0x81, 0xFF};
  for (int round = 0; round < 20; ++round) {
    HashPTable t(true);
    const int n = 50 + static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      // Odd rounds put 0 to 11 equal bytes in front, so that keys differ only late; even rounds
      // start with random bytes at once.
      std::string key = round % 2 ? std::string(rng() % 12, '\x41') : std::string();
      // At least one byte is added, because a HashNode with an empty key throws.
      for (uint32_t l = 1 + rng() % 12; l > 0; --l) key += static_cast<char>(alphabet[rng() % sizeof alphabet]);
      t.Insert(MakeNode(t, key, 1, 1));
    }
    // The reference is gathered from the buckets and not from the generated keys, since keys that
    // repeat or share a hash have merged into one node.
    std::vector<void*> expected;
    for (uint32_t b = 0; b < t.size; ++b) {
      if (t.buckets[b] != nullptr) expected.push_back(t.buckets[b]);
    }
    q3sort(expected.data(), static_cast<uint32_t>(expected.size()), nullptr, CompareHashNodeKeys);
    ASSERT_EQ(t.BuildSortedNodes(), 0);
    // Checked before the loop, which indexes expected up to the table's count.
    ASSERT_EQ(expected.size(), t.count);
    for (uint32_t i = 0; i < t.count; ++i) ASSERT_EQ(t.sortedNodes[i], expected[i]) << "round " << round << " at " << i;
  }
}

namespace {
class LetterFilter : public TextFilter {
 public:
  LetterFilter() {
    // Symbols 1 to 26 become 'a' to 'z' and 27 starts again at 'a'. Symbol 0 gets the character
    // before 'a', because -1 % 26 is -1, so the underscore expected for it in the print does not
    // come from this table.
    for (int i = 0; i < 256; ++i) m_alpha[i] = static_cast<uint8_t>('a' + (i - 1) % 26);
  }
  ~LetterFilter() override = default;
  uint32_t FilterTextA(const char*, uint32_t, uint8_t*, uint32_t, CharacterMap&) override { return 0; }
  uint32_t FilterTextA(const char*, uint32_t, uint8_t*, uint32_t) override { return 0; }
  uint32_t FilterTextW(const char16_t*, uint32_t, uint8_t*, uint32_t, CharacterMap&) override { return 0; }
  uint32_t FilterTextW(const char16_t*, uint32_t, uint8_t*, uint32_t) override { return 0; }
  uint32_t GetSymbolCount() override { return 27; }
  const uint8_t* GetAlphaNum() override { return m_alpha; }

 private:
  uint8_t m_alpha[256];
};
}  // namespace

TEST(HashNode, PrintText) {
  HashPTable t(true);
  LetterFilter filter;
  const uint8_t key[] = {1, 2, 0};
  HashNode n(1, 2, 3, key, true, &t);
  // Above the signed 32-bit range, so a signed print would show a negative number.
  n.lprm = 4000000000u;
  n.MergePair({7, 10});
  std::ostringstream out;
  n.Print(&filter, out);
  // The print shows each utility times the key length: 2 * 3 = 6 and 10 * 3 = 30.
  EXPECT_EQ(out.str(), "    Node: lprm=4000000000 len = 3 -> <ab_> -- class/utility pairs (1=6)  (7=30) \n\n");

  // Without key bytes the brackets are left out too, but the length still counts in the utility: 5
  // * 3 = 15.
  HashNode keyless(4, 5, 3, key, false, &t);
  keyless.lprm = 9;
  std::ostringstream out2;
  keyless.Print(&filter, out2);
  EXPECT_EQ(out2.str(), "    Node: lprm=9 len = 3 ->  -- class/utility pairs (4=15) \n\n");

  HashNode empty;
  std::ostringstream out3;
  empty.Print(&filter, out3);
  // With no pairs the line ends after the arrow, without the pair heading or the line breaks.
  EXPECT_EQ(out3.str(), "    Node: lprm=0 len = 0 -> ");
}
