// The stored form of the feature table: byte-exact writing, both record
// versions, round trips, and damaged streams (every truncated prefix and
// corrupted header and record fields, on seekable and non-seekable streams).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "featurestore/HashPTable.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"

using namespace Quorl;

namespace {

// Builds a byte stream by hand, little-endian.
struct Bytes {
  std::string s;
  Bytes& u8(uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(const std::string& b) {
    s += b;
    return *this;
  }
};

// Version word and header block with the stored mixing table.
Bytes Header(uint32_t version, uint32_t maxSize, uint32_t size, int32_t collisions, uint32_t count, uint32_t step,
             uint8_t sortedValid, uint8_t storeStrings) {
  Bytes b;
  b.u32(version).u32(maxSize).u32(size).u32(static_cast<uint32_t>(collisions)).u32(count).u32(step);
  b.u8(sortedValid).u8(storeStrings).u16(0);
  for (uint32_t w : HashMixTable) b.u32(w);
  return b;
}

// Content of a table, independent of bucket placement: lprm -> (pairs, key).
using Content = std::map<uint32_t, std::tuple<std::vector<std::pair<uint32_t, uint32_t>>, int, std::string>>;

Content ContentOf(const HashPTable& t) {
  Content c;
  for (uint32_t i = 0; i < t.size; ++i) {
    const HashNode* n = t.buckets[i];
    if (n == nullptr) continue;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t k = 0; k < n->pairCount; ++k) pairs.emplace_back(n->pairs[k].classId, n->pairs[k].utility);
    c[n->lprm] = {pairs, n->len, n->key ? std::string(reinterpret_cast<char*>(n->key), n->len) : std::string("-")};
  }
  return c;
}

std::string WriteTable(const HashPTable& t) {
  std::ostringstream os(std::ios::binary);
  EXPECT_TRUE(t.Write(&os));
  return os.str();
}

int ReadError(HashPTable& t, std::istream& is) {
  try {
    t.Read(&is);
  } catch (const BaseException& e) {
    return e.GetErrorId();
  }
  return 0;
}

int ReadError(HashPTable& t, const std::string& bytes) {
  std::istringstream is(bytes, std::ios::binary);
  return ReadError(t, is);
}

// A stream that cannot seek, so the reader cannot ask how much is left.
class ForwardOnlyBuf : public std::streambuf {
 public:
  explicit ForwardOnlyBuf(const std::string& s) : m_s(s) {
    char* p = m_s.data();
    setg(p, p, p + m_s.size());
  }

 private:
  std::string m_s;
};

// After a failed read the table must be an empty, working table.
void ExpectEmptyAndUsable(HashPTable& t) {
  EXPECT_EQ(t.count, 0u);
  ASSERT_NE(t.buckets, nullptr);
  EXPECT_EQ(t.size, 16411u);
  HashNode probe;
  probe.lprm = 77;
  EXPECT_EQ(t.Find(&probe), nullptr);
  const char k[] = "ab";
  HashNode* n = t.Insert(new HashNode(1, 1, 2, k, true, &t));
  probe.lprm = n->lprm;
  EXPECT_EQ(t.Find(&probe), n);
}

HashPTable* SampleTable(bool strings) {
  auto* t = new HashPTable(strings);
  const char* words[] = {"alpha", "beta", "gamma", "\x01\x02\x03", "delta", "e"};
  uint32_t cls = 1;
  for (const char* w : words) {
    t->Insert(new HashNode(cls, 10 * cls, static_cast<uint32_t>(std::strlen(w)), w, true, t));
    ++cls;
  }
  t->Insert(new HashNode(9, 4, 4, "beta", true, t));  // a second pair
  return t;
}

}  // namespace

TEST(FeatureTableStream, WriteIsByteExact) {
  HashPTable t(true);
  HashNode* a = t.Insert(new HashNode(3, 40, 2, "\x05\x06", true, &t));
  a->MergePair({0x12345678u, 1});
  HashNode* keyless = new HashNode(2, 7, 3, "xyz", false, &t);
  keyless->lprm = 16411 * 3 + 1;  // bucket 1, written first
  t.Insert(keyless);
  t.collisions = -2;  // written as it is
  const uint32_t aBucket = a->lprm % 16411;
  ASSERT_GT(aBucket, 1u);

  Bytes want = Header(2, 4194304, 16411, -2, 2, 71, 0, 1);
  want.u32(keyless->lprm).u16(1).u8(3).u8(0).u32(2).u32(7);
  want.u32(a->lprm).u16(2).u8(2).u8(1).u32(3).u32(40).u32(0x12345678u).u32(1).raw("\x05\x06");
  EXPECT_EQ(WriteTable(t), want.s);
  EXPECT_EQ(want.s.size(), 1052u + 16 + 26);
}

TEST(FeatureTableStream, WorkedExampleOfTheFormatPage) {
  HashPTable t(true);
  t.Insert(new HashNode(3, 40, 2, "\x01\x02", true, &t));
  const std::string bytes = WriteTable(t);
  ASSERT_EQ(bytes.size(), 1070u);
  EXPECT_EQ(t.buckets[375]->lprm, 0xCFA1F4E5u);
  EXPECT_EQ(bytes.substr(1052), std::string("\xe5\xf4\xa1\xcf\x01\x00\x02\x01\x03\0\0\0\x28\0\0\0\x01\x02", 18));
}

TEST(FeatureTableStream, ReadsVersion1WithShortClassIds) {
  Bytes v1 = Header(1, 4194304, 16411, 5, 2, 71, 1, 1);
  // 4 skipped bytes, header, pairs of (u16 class id, 2 ignored bytes, u32 utility).
  v1.u32(0xDEADBEEF).u32(1000).u16(2).u8(3).u8(1);
  v1.u16(0xFFFE).u16(0xABCD).u32(70000).u16(2).u16(0xFFFF).u32(5).raw("k\x01z");
  v1.u32(0).u32(2000).u16(1).u8(4).u8(0).u16(7).u16(0).u32(9);
  HashPTable t(false);
  std::istringstream is(v1.s, std::ios::binary);
  ASSERT_TRUE(t.Read(&is));
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.collisions, 0);
  EXPECT_EQ(t.storeStrings, 1);
  HashNode probe;
  probe.lprm = 1000;
  const HashNode* n = t.Find(&probe);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->pairCount, 2);
  EXPECT_EQ(n->pairs[0].classId, 0xFFFEu);
  EXPECT_EQ(n->pairs[0].utility, 70000u);
  EXPECT_EQ(n->pairs[1].classId, 2u);
  EXPECT_EQ(n->pairs[1].utility, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n->key), 3), "k\x01z");
  probe.lprm = 2000;
  n = t.Find(&probe);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->key, nullptr);
  EXPECT_EQ(n->len, 4);
  EXPECT_EQ(n->pairs[0].classId, 7u);
  // Written back as version 2.
  const std::string out = WriteTable(t);
  EXPECT_EQ(out.substr(0, 4), std::string("\x02\0\0\0", 4));
}

TEST(FeatureTableStream, RoundTripKeepsContent) {
  for (bool strings : {true, false}) {
    std::unique_ptr<HashPTable> t(SampleTable(strings));
    const std::string first = WriteTable(*t);
    HashPTable second(!strings);
    std::istringstream is(first, std::ios::binary);
    ASSERT_TRUE(second.Read(&is));
    EXPECT_EQ(ContentOf(second), ContentOf(*t));
    EXPECT_EQ(second.storeStrings, strings ? 1 : 0);
    const std::string secondBytes = WriteTable(second);
    HashPTable third(false);
    std::istringstream is2(secondBytes, std::ios::binary);
    ASSERT_TRUE(third.Read(&is2));
    EXPECT_EQ(WriteTable(third), secondBytes);
    EXPECT_EQ(ContentOf(third), ContentOf(*t));
  }
}

TEST(FeatureTableStream, RoundTripAfterGrowth) {
  HashPTable t(true);
  for (uint32_t i = 0; i < 9000; ++i) {
    const std::string k = "f" + std::to_string(i * 7919u);
    t.Insert(new HashNode(i % 5, i, static_cast<uint32_t>(k.size()), k.data(), true, &t));
  }
  ASSERT_GT(t.size, 16411u);
  const std::string bytes = WriteTable(t);
  HashPTable back(false);
  std::istringstream is(bytes, std::ios::binary);
  ASSERT_TRUE(back.Read(&is));
  EXPECT_EQ(back.size, t.size);
  EXPECT_EQ(ContentOf(back), ContentOf(t));
  EXPECT_EQ(WriteTable(back).size(), bytes.size());
}

TEST(FeatureTableStream, TableWithStringsGetsItsOrderedList) {
  std::unique_ptr<HashPTable> t(SampleTable(true));
  ASSERT_EQ(t->sortedValid, 0);
  HashPTable back(false);
  std::istringstream is(WriteTable(*t), std::ios::binary);
  ASSERT_TRUE(back.Read(&is));
  ASSERT_NE(back.sortedNodes, nullptr);
  EXPECT_EQ(back.sortedValid, 1);
  for (uint32_t i = 1; i < back.count; ++i)
    EXPECT_LT(CompareHashNodeKeys(back.sortedNodes[i - 1], back.sortedNodes[i], nullptr), 0);
  // An owner that does not search the list has it left out: the table
  // writes the same bytes, growth does not build the list, and
  // EnsureOrderedList builds it with every node.
  HashPTable left(false);
  std::istringstream again(WriteTable(*t), std::ios::binary);
  ASSERT_TRUE(left.Read(&again, false));
  EXPECT_EQ(left.sortedNodes, nullptr);
  EXPECT_EQ(WriteTable(left), WriteTable(back));
  for (uint32_t i = 0; left.size == back.size; ++i) {
    const std::string k = "grow" + std::to_string(i);
    left.Insert(new HashNode(1, 1, static_cast<uint32_t>(k.size()), k.data(), true, &left));
  }
  EXPECT_EQ(left.sortedNodes, nullptr);
  ASSERT_EQ(left.EnsureOrderedList(), 0);
  ASSERT_NE(left.sortedNodes, nullptr);
  for (uint32_t i = 1; i < left.count; ++i)
    EXPECT_LT(CompareHashNodeKeys(left.sortedNodes[i - 1], left.sortedNodes[i], nullptr), 0);
  EXPECT_EQ(back.EnsureOrderedList(), 0);  // nothing left out: the list stays
  // Without strings there is no list, whatever was stored.
  std::unique_ptr<HashPTable> bare(SampleTable(false));
  bare->sortedValid = 1;
  HashPTable back2(true);
  std::istringstream is2(WriteTable(*bare), std::ios::binary);
  ASSERT_TRUE(back2.Read(&is2));
  EXPECT_EQ(back2.sortedNodes, nullptr);
  EXPECT_EQ(back2.sortedValid, 0);
}

TEST(FeatureTableStream, OtherVersionsAreRefused) {
  for (uint32_t version : {0u, 3u, 0x02000000u}) {
    HashPTable t(true);
    EXPECT_EQ(ReadError(t, Header(version, 4194304, 16411, 0, 0, 71, 0, 1).s), 18);
    ExpectEmptyAndUsable(t);
  }
}

TEST(FeatureTableStream, EveryTruncatedPrefixFails) {
  std::unique_ptr<HashPTable> t(SampleTable(true));
  const std::string bytes = WriteTable(*t);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::string prefix = bytes.substr(0, cut);
    HashPTable r(true);
    ASSERT_EQ(ReadError(r, prefix), 18) << cut;
    ExpectEmptyAndUsable(r);
    ForwardOnlyBuf buf(prefix);
    std::istream forward(&buf);
    HashPTable f(true);
    ASSERT_EQ(ReadError(f, forward), 18) << cut;
    ExpectEmptyAndUsable(f);
  }
}

TEST(FeatureTableStream, CorruptFieldsFail) {
  std::unique_ptr<HashPTable> t(SampleTable(true));
  const std::string good = WriteTable(*t);
  const size_t rec = 1052;  // first node record
  struct Patch {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  };
  const Patch patches[] = {
      {"count beyond the stream", 16, 0xFFFFFFFFu, 4},
      {"count one more than records", 16, 7, 4},
      {"size zero", 8, 0, 4},
      {"size huge", 8, 0xFFFFFFF1u, 4},
      {"size above what the count allows", 8, NextPrime(70000), 4},
      {"size shares a factor with step", 8, 71 * 233, 4},
      {"maxSize below size", 4, 16000, 4},
      {"step zero", 20, 0, 4},
      {"step equal to size", 20, 16411, 4},
      {"pairCount past the end", rec + 4, 0xFFFF, 2},
      {"key length past the end", rec + 6, 255, 1},
      {"hash zero", rec, 0, 4},
  };
  for (const Patch& p : patches) {
    std::string bad = good;
    for (int b = 0; b < p.width; ++b) bad[p.offset + b] = static_cast<char>(p.value >> (8 * b));
    HashPTable r(false);
    EXPECT_EQ(ReadError(r, bad), 18) << p.what;
    ExpectEmptyAndUsable(r);
    ForwardOnlyBuf buf(bad);
    std::istream forward(&buf);
    HashPTable f(false);
    EXPECT_EQ(ReadError(f, forward), 18) << p.what << " (forward only)";
    ExpectEmptyAndUsable(f);
  }
}

TEST(FeatureTableStream, HugeHeaderOnForwardOnlyStreamFailsWithoutAllocating) {
  // Count 2^31 and a bucket count near maxSize, followed by nothing: the
  // reader may only hold what it really read.
  const std::string bytes = Header(2, 0xFFFFFFFFu, 0xFFFFFFFBu, 0, 0x7FFFFFFFu, 71, 0, 1).s;
  ForwardOnlyBuf buf(bytes);
  std::istream forward(&buf);
  HashPTable t(true);
  EXPECT_EQ(ReadError(t, forward), 18);
  ExpectEmptyAndUsable(t);
}

TEST(FeatureTableStream, DuplicateHashesInAStreamMerge) {
  Bytes b = Header(2, 4194304, 16411, 0, 2, 71, 0, 0);
  b.u32(500).u16(1).u8(2).u8(0).u32(1).u32(3);
  b.u32(500).u16(1).u8(2).u8(0).u32(1).u32(4);
  HashPTable t(false);
  std::istringstream is(b.s, std::ios::binary);
  ASSERT_TRUE(t.Read(&is));
  EXPECT_EQ(t.count, 1u);
  HashNode probe;
  probe.lprm = 500;
  EXPECT_EQ(t.Find(&probe)->pairs[0].utility, 7u);
}

// A table is read from memory in place (MemoryInput), from a copy of the
// rest of a stream that tells its length, or record by record (a stream
// that cannot seek): the first two keep the nodes in blocks of the table,
// the last one node by node. All three must give the same table, leave the
// stream right after it, and take the same changes afterwards: merges into
// loaded nodes (in place, and with a new class, which gives the node an
// array of its own), released arrays, a re-read node, new keys and the
// growth they cause. They then write the same bytes (and free everything:
// the sanitizer build checks).
TEST(FeatureTableStream, LoadedTablesTakeChangesAlikeWhateverTheStream) {
  HashPTable source(true);
  for (uint32_t i = 0; i < 3000; ++i) {
    const std::string k = "k" + std::to_string(i * 7919u);
    source.Insert(new HashNode(1 + i % 3, i, static_cast<uint32_t>(k.size()), k.data(), true, &source));
  }
  const std::string tail = "after the table";
  const std::string bytes = WriteTable(source) + tail;

  std::vector<std::string> written;
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    HashPTable t(true);
    ForwardOnlyBuf forwardBuf(bytes);
    std::istream forward(&forwardBuf);
    std::istringstream copied(bytes, std::ios::binary);
    ByteIO::MemoryInput inPlace(bytes);
    std::istream& is = way == 0 ? static_cast<std::istream&>(inPlace) : way == 1 ? copied : forward;
    ASSERT_TRUE(t.Read(&is));
    std::string rest(tail.size(), '\0');
    ASSERT_TRUE(ByteIO::ReadBytes(is, rest.data(), rest.size()));
    EXPECT_EQ(rest, tail);
    EXPECT_EQ(ContentOf(t), ContentOf(source));
    ASSERT_NE(t.sortedNodes, nullptr);

    const std::string known = "k0", other = "k7919";
    t.Insert(new HashNode(1, 5, 2, known.data(), true, &t));  // class 1 is there: added in place
    t.Insert(new HashNode(9, 6, 2, known.data(), true, &t));  // a new class: the pairs grow
    t.Insert(new HashNode(8, 1, 5, other.data(), true, &t));
    HashNode probe;
    probe.lprm = HashPTable::HashKey(5, other.data());
    t.Find(&probe)->ReleaseArrays();  // its key and pairs gone; it stays in the table
    t.Find(&probe)->pairCount = 0;
    probe.lprm = HashPTable::HashKey(2, known.data());
    HashNode* reread = t.Find(&probe);
    ASSERT_EQ(reread->pairCount, 2);
    EXPECT_EQ(reread->pairs[0].utility, 5u);
    EXPECT_EQ(reread->pairs[1].classId, 9u);
    // A loaded node read anew from a record owns what it reads.
    Bytes record;
    record.u32(reread->lprm).u16(1).u8(2).u8(1).u32(4).u32(44).raw(known);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(record.s.data());
    reread->Read(at, at + record.s.size(), 2);
    const uint32_t before = t.size;
    for (uint32_t i = 0; t.size == before; ++i) {
      const std::string k = "new" + std::to_string(i);
      t.Insert(new HashNode(2, 1, static_cast<uint32_t>(k.size()), k.data(), true, &t));
    }
    ASSERT_EQ(t.BuildSortedNodes(), 0);
    written.push_back(WriteTable(t));
  }
  EXPECT_EQ(written[0], written[2]);
  EXPECT_EQ(written[1], written[2]);
}
