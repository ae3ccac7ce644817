// HashPTable::Read over arbitrary bytes. The first byte chooses the new
// table's storeStrings (bit 0) and whether the rest is a whole stored table
// or one without the 1024 ignored bytes of the mixing table (bit 1), which
// the target then puts back as zeros, so that mutations land on bytes that
// matter. A table that reads must keep its invariants (every node findable,
// distinct non-zero hashes, an ordered list when it keeps strings), write
// and read back to the same content, and take further insertions; a table
// that fails to read must be empty and usable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "featurestore/HashPTable.h"
#include "framework/Exceptions.h"
#include "fuzz/FuzzTarget.h"

namespace {

using Quorl::HashNode;
using Quorl::HashPTable;

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kMixTableOffset = 28;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "feature table: %s\n", what);
  std::abort();
}

void CheckInvariants(const HashPTable& table) {
  uint32_t nodes = 0;
  for (uint32_t i = 0; i < table.size; ++i) {
    const HashNode* n = table.buckets[i];
    if (n == nullptr) continue;
    ++nodes;
    if (n->lprm == 0) Fail("a node with hash 0");
    if (table.Find(n) != n) Fail("a node that Find does not reach");
    if ((n->pairCount == 0) != (n->pairs == nullptr)) Fail("pairs and pairCount disagree");
  }
  if (nodes != table.count) Fail("count differs from the nodes in the buckets");
  if (table.count >= table.size) Fail("no free bucket left");
  if (table.storeStrings == 1) {
    if (table.sortedNodes == nullptr) Fail("a table with strings has no ordered list");
    for (uint32_t k = 1; k < table.count; ++k) {
      if (Quorl::CompareHashNodeKeys(table.sortedNodes[k - 1], table.sortedNodes[k], nullptr) > 0) {
        Fail("ordered list out of order");
      }
    }
  }
}

void CheckSameContent(const HashPTable& a, const HashPTable& b) {
  if (a.count != b.count || a.storeStrings != b.storeStrings) Fail("read back with another count");
  for (uint32_t i = 0; i < a.size; ++i) {
    const HashNode* n = a.buckets[i];
    if (n == nullptr) continue;
    const HashNode* m = b.Find(n);
    if (m == nullptr || m->pairCount != n->pairCount || m->len != n->len) Fail("a node read back differently");
    for (uint32_t p = 0; p < n->pairCount; ++p) {
      if (m->pairs[p].classId != n->pairs[p].classId || m->pairs[p].utility != n->pairs[p].utility) {
        Fail("a pair read back differently");
      }
    }
    const bool nKey = n->key != nullptr && n->len > 0;
    const bool mKey = m->key != nullptr && m->len > 0;
    if (nKey != mKey || (nKey && std::memcmp(n->key, m->key, n->len) != 0)) Fail("a key read back differently");
  }
}

}  // namespace

QUORL_FUZZ_TARGET(hash_ptable_read) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  std::string stream = input.Rest();
  if ((options & 2) != 0 && stream.size() >= kMixTableOffset) stream.insert(kMixTableOffset, 1024, '\0');

  HashPTable table((options & 1) != 0);
  std::istringstream is(stream);
  bool read = false;
  try {
    read = table.Read(&is);
  } catch (const Quorl::BaseException&) {
  }
  if (!read) {
    if (table.count != 0 || table.buckets == nullptr) Fail("a failed read left content or no buckets");
  } else {
    CheckInvariants(table);
    std::ostringstream os;
    if (!table.Write(&os)) Fail("a table that was read does not write");
    HashPTable again(false);
    std::istringstream back(os.str());
    if (!again.Read(&back)) Fail("the written table does not read back");
    CheckSameContent(table, again);
  }
  // Either way the table takes new keys (or refuses them with id 5 at its
  // maximum size).
  for (size_t k = 0; k < stream.size() && k < 64; ++k) {
    const uint32_t length = 1 + (static_cast<uint8_t>(stream[k]) & 7);
    if (k + length > stream.size()) break;
    try {
      table.Insert(new HashNode(static_cast<uint8_t>(stream[k]), 1, length, stream.data() + k, true, &table));
    } catch (const Quorl::BaseException&) {
    }
  }
  // Insertions do not maintain the ordered list; the owner rebuilds it.
  if (table.storeStrings == 1 && table.BuildSortedNodes() != 0) Fail("no ordered list");
  CheckInvariants(table);
  return 0;
}
