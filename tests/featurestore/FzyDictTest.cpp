// The fuzzy dictionary's structure: defaults, construction from a table,
// node storage with its ceiling, ordering by length and signatures.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Diagnostics.h"
#include "tests/featurestore/FzyDictTestPeer.h"

using namespace Quorl;

namespace {

// Captures the diagnostic error stream for the life of the object.
struct CapturedErr {
  std::ostringstream err;
  CapturedErr() { SetDiagnosticStreams(nullptr, &err); }
  ~CapturedErr() { SetDiagnosticStreams(nullptr, nullptr); }
};

// Puts a node with the given key into the given bucket of a new table.
void PutInBucket(HashPTable& t, uint32_t bucket, const std::vector<uint8_t>& key) {
  auto* n = new HashNode(1, 1, static_cast<uint32_t>(key.size()), key.data(), true, &t);
  // Set before Insert, which places the node by this value; with it the tests choose the bucket,
  // and so the tag, themselves.
  n->lprm = bucket + t.size;  // lprm mod size = bucket
  ASSERT_EQ(t.Insert(n), n);
  ASSERT_EQ(t.buckets[bucket], n);
}

}  // namespace

TEST(FzyDict, Defaults) {
  FzyDict d;
  FzyDictTestPeer peer(d);
  EXPECT_EQ(peer.defaults(),
            (std::vector<double>{4, 3, 4, 5, double(0.01f), 7, 6, 2, 6, 6, 6, 14, 11, 14, 4, 9, 1048576, 47662}));
  EXPECT_EQ(peer.symbolRows(), 256u);
  EXPECT_EQ(peer.lenLimit(), 128u);
  EXPECT_TRUE(peer.arraysReady());
  EXPECT_FALSE(peer.prepared());
  EXPECT_EQ(peer.nodeCount(), 0);
  EXPECT_EQ(peer.fDictStoreStringsFlag(), 0);
  // Asking for 64 and 64 does not make the arrays smaller than the defaults of 256 and 128.
  FzyDict sized(64, 64);
  FzyDictTestPeer sizedPeer(sized);
  EXPECT_EQ(sizedPeer.symbolRows(), 256u);
  EXPECT_EQ(sizedPeer.lenLimit(), 128u);
}

TEST(FzyDict, CannotInitializeWithoutATableWithStrings) {
  for (bool withTable : {false, true}) {
    CapturedErr captured;
    // A table made without strings fails in the same way as no table at all, although it holds a
    // node.
    HashPTable bare(false);
    PutInBucket(bare, 5, {1, 2, 3, 4, 5});
    FzyDict d(withTable ? &bare : nullptr, 64, 64);
    EXPECT_EQ(captured.err.str(), "cannot initialize FzyDict!\n");
    FzyDictTestPeer peer(d);
    EXPECT_FALSE(peer.arraysReady());
    EXPECT_EQ(peer.nodeCount(), 0);
    EXPECT_EQ(d.addNodeTofDict(3, "abc", 1, true), 2);
    // Leaves the dictionary unprepared, so the search below aborts with 1. The text compared after
    // it holds one message of the constructor and one of the search: adding and preparing print
    // nothing.
    d.PreparefDictForSearch();
    uint32_t tag = 77;
    float score = 5, ratio = 6;
    const uint8_t q[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(d.Search(5, q, &tag, &score, &ratio), 1);
    EXPECT_EQ(captured.err.str(), "cannot initialize FzyDict!\nABORT in Search\n");
    EXPECT_EQ(tag, 77u);
    EXPECT_EQ(score, 5.0f);
    EXPECT_EQ(ratio, 6.0f);
  }
}

TEST(FzyDict, NodesInBucketOrderSortedByLength) {
  HashPTable t(true);
  // Inserted out of bucket order, so that the order of the nodes shows that the buckets were
  // walked from low to high. The tag of a node is its bucket number.
  PutInBucket(t, 7, {1, 2, 3, 4, 5});
  PutInBucket(t, 2, {6, 7, 8});
  PutInBucket(t, 9, {9, 10, 11, 12, 13});
  HashNode* keyless = new HashNode(1, 1, 4, "\x01\x02\x03\x04", false, &t);  // no key: not taken
  keyless->lprm = 12;
  t.Insert(keyless);
  FzyDict d(&t, 64, 64);
  FzyDictTestPeer peer(d);
  ASSERT_EQ(peer.nodeCount(), 3);
  EXPECT_EQ(peer.node(0)->tag, 2u);
  EXPECT_EQ(peer.node(1)->tag, 7u);
  EXPECT_EQ(peer.node(2)->tag, 9u);
  EXPECT_EQ(peer.node(0)->str, reinterpret_cast<const char*>(t.buckets[2]->key));  // not copied
  EXPECT_EQ(peer.node(0)->ownsStr, 0);
  EXPECT_EQ(peer.fDictStoreStringsFlag(), 1);
  ASSERT_EQ(d.PreparefDictForSearch(), 0);
  EXPECT_TRUE(peer.prepared());
  EXPECT_EQ(peer.order(0), 0u);
  EXPECT_EQ(peer.order(1), 1u);
  EXPECT_EQ(peer.order(2), 2u);
  // lenStart(L) is the number of nodes shorter than L, so the nodes of length L run from
  // lenStart(L) up to, not including, lenStart(L + 1): for 5 that is 1 and 2.
  EXPECT_EQ(peer.lenStart(3), 0u);
  EXPECT_EQ(peer.lenStart(4), 1u);
  EXPECT_EQ(peer.lenStart(5), 1u);
  EXPECT_EQ(peer.lenStart(6), 3u);
  EXPECT_EQ(peer.lenStart(128), 3u);
  for (int L = 0; L <= 128; ++L) EXPECT_EQ(peer.sigStart(L), 2 * peer.lenStart(L)) << L;
  // The signature of the k-th node in order is at words 2k, 2k + 1.
  uint32_t w1, w2;
  peer.setXSS({9, 10, 11, 12, 13}, &w1, &w2);
  EXPECT_EQ(peer.signature(4), w1);
  EXPECT_EQ(peer.signature(5), w2);
}

TEST(FzyDict, LongKeyIsCutTo127AndSearchable) {
  HashPTable t(true);
  std::vector<uint8_t> key(200);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(1 + i % 126);
  PutInBucket(t, 40, key);
  FzyDict d(&t, 64, 255);
  FzyDictTestPeer peer(d);
  ASSERT_EQ(peer.nodeCount(), 1);
  EXPECT_EQ(peer.node(0)->len, 127);
  ASSERT_EQ(d.PreparefDictForSearch(), 0);
  EXPECT_EQ(peer.lenStart(127), 0u);
  // The entry at 128 is the end of the range for length 127, the longest a node can have.
  EXPECT_EQ(peer.lenStart(128), 1u);
  uint32_t tag = 0;
  float score = 0, ratio = 0;
  // The query is the cut key itself, so one chain scores 7 * 127 + 12 = 901, the perfect value for
  // 127 symbols.
  ASSERT_EQ(d.Search(127, key.data(), &tag, &score, &ratio), 0);
  EXPECT_EQ(tag, 40u);
  EXPECT_EQ(score, 1.0f);
  EXPECT_EQ(ratio, 1.0f);
}

TEST(FzyDict, SignatureBits) {
  FzyDict d;
  FzyDictTestPeer peer(d);
  uint32_t w1, w2;
  // Symbols 1 and 3 set bits 1 and 3, together 10; their difference of 2 sets bit 2 + 32 = 34,
  // which is bit 2 of the second word, so 4.
  peer.setXSS({1, 3}, &w1, &w2);
  EXPECT_EQ(w1, 10u);
  EXPECT_EQ(w2, 4u);
  // 62 wraps to bit 1; the difference of 1 and 62 is (61 + 32) mod 61 = 32.
  peer.setXSS({1, 62}, &w1, &w2);
  EXPECT_EQ(w1, 0x2u);
  EXPECT_EQ(w2, 0x1u);
  // Symbols above 0x7F are negative: -128 mod 61 = -6 sets bit 26 of the
  // second word, -1 bit 31; |-128 - (-1)| + 32 = 159 -> bit 37.
  peer.setXSS({0x80, 0xFF}, &w1, &w2);
  EXPECT_EQ(w1, 0u);
  EXPECT_EQ(w2, (1u << 26) | (1u << 31) | (1u << 5));
  uint32_t a1, a2;
  peer.setXSS({1, 2, 3, 4, 5}, &a1, &a2);
  EXPECT_EQ(peer.compXSS(a1, a2, a1, a2), 6);  // 1..5 and the difference 1 (bit 33)
  // Only bits set in both signatures are counted, so a signature and its complement share none.
  EXPECT_EQ(peer.compXSS(a1, a2, ~a1, ~a2), 0);
  EXPECT_EQ(peer.compXSS(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1FFFFFFFu), 61);
}

TEST(FzyDict, SetBit2AndTestBit) {
  uint32_t w[2] = {0, 0};
  FzyDictTestPeer::SetBit2(w, 0);
  FzyDictTestPeer::SetBit2(w, 31);
  FzyDictTestPeer::SetBit2(w, 32);
  FzyDictTestPeer::SetBit2(w, 60);
  EXPECT_EQ(w[0], 0x80000001u);
  EXPECT_EQ(w[1], 0x10000001u);
  EXPECT_TRUE(FzyDictTestPeer::TestBit(w[1], 28));
  EXPECT_TRUE(FzyDictTestPeer::TestBit(w[1], 60));  // bit mod 32
  EXPECT_FALSE(FzyDictTestPeer::TestBit(w[0], 1));
}

TEST(FzyDict, AddNodeCopiesOrPointsAndRefusesEmpty) {
  FzyDict d;
  FzyDictTestPeer peer(d);
  char text[] = "abcdef";
  // Code 2 means refused input and leaves the node count alone, as the count of 2 at the end
  // shows; a full dictionary answers 1.
  EXPECT_EQ(d.addNodeTofDict(0, text, 1, true), 2);
  EXPECT_EQ(d.addNodeTofDict(3, nullptr, 1, true), 2);
  EXPECT_EQ(d.addNodeTofDict(3, text, 1, true), 0);
  EXPECT_EQ(d.addNodeTofDict(6, text, 2, false), 0);
  // Changing the text after adding tells the copy from the pointer: the first node keeps abc, the
  // second sees the change.
  text[0] = 'z';
  EXPECT_EQ(std::string(peer.node(0)->str, 3), "abc");
  EXPECT_EQ(peer.node(0)->ownsStr, 1);
  EXPECT_EQ(peer.node(1)->str, text);
  EXPECT_EQ(peer.nodeCount(), 2);
}

TEST(FzyDict, CapacityGrowsToTheCeilingAndStopsOneShort) {
  FzyDict d;
  FzyDictTestPeer peer(d);
  // The peer gives references to the limits, so the test can shrink them and reach the ceiling
  // with a few nodes. Doubling goes from 4 to 8 and would give 16, which is cut to 10.
  peer.fDictAllocNodes() = 4;
  peer.fDictMaxNodes() = 10;
  int added = 0, code = 0;
  while ((code = d.addNodeTofDict(2, "ab", static_cast<uint32_t>(added + 1), true)) == 0) ++added;
  EXPECT_EQ(code, 1);
  EXPECT_EQ(added, 9);                     // fDictMaxNodes - 1
  EXPECT_EQ(peer.fDictAllocNodes(), 10u);  // 4, 8, then the ceiling
  EXPECT_EQ(peer.resize(), 1);
}

TEST(FzyDict, GrowingAfterPreparationKeepsTheDictionarySearchable) {
  FzyDict d;
  FzyDictTestPeer peer(d);
  // Small enough that the twenty additions below make the storage grow several times after the
  // preparation.
  peer.fDictAllocNodes() = 2;
  const uint8_t word[] = {5, 6, 7, 8, 9, 10};
  EXPECT_EQ(d.addNodeTofDict(6, reinterpret_cast<const char*>(word), 3, false), 0);
  ASSERT_EQ(d.PreparefDictForSearch(), 0);
  for (uint32_t i = 0; i < 20; ++i) d.addNodeTofDict(5, "\x01\x02\x03\x04\x05", 10 + i, true);
  uint32_t tag = 0;
  float score = 0, ratio = 0;
  ASSERT_EQ(d.Search(6, word, &tag, &score, &ratio), 0);  // still the prepared set
  EXPECT_EQ(tag, 3u);
  ASSERT_EQ(d.PreparefDictForSearch(), 0);
  const uint8_t q[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(d.Search(5, q, &tag, &score, &ratio), 0);
  // All twenty added strings are equal, so the first one met, tag 10, wins; the six-symbol word
  // lies outside the band of a five-symbol query.
  EXPECT_EQ(tag, 10u);
  EXPECT_EQ(score, 1.0f);
}
