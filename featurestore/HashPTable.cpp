// HashPTable: insertion with merging, growth, lookup, the ordered list and
// the stored form.
//
// Probe sequence: i = lprm mod size, then i = (i + step) mod size past every
// occupied bucket with another lprm. size is prime and larger than step, so
// the sequence visits every bucket; the load stays below one half, and a
// table that cannot grow still keeps one free bucket, so every probe ends.
//
// Reading a stored table (doc/feature-table.md) first checks all node
// records, every stored count and length against the bytes the stream still
// holds. Only then is the bucket array allocated, and its stored size must
// be one a table with that many nodes can have (at most max(16411,
// NextPrime(4 x count)) and at most maxSize). So a damaged header cannot
// make the reader allocate more than a small multiple of what the stream
// really holds. The records of a stream that tells its length are in memory
// for this: in place when the stream is a ByteIO::MemoryInput, else read in
// one piece. The nodes are then made in one block, their pairs and keys in
// another, sized by the check (a load makes a handful of allocations, and
// the table frees them as a whole). A stream that cannot tell its length is
// read record by record into nodes of their own.
//
// The ordered list is a stable sort of the nodes by their key bytes: a radix
// sort on the first eight of them, and the full comparison for the few runs
// of keys that share those.
// Covered by tests/featurestore/HashPTableTest.cpp and FeatureTableStreamTest.cpp.
#include "featurestore/HashPTable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "featurestore/FeatureTableLayout.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"

namespace Quorl {

namespace {

[[noreturn]] void ThrowMalformed(const std::string& what) {
  throw BaseException(ErrorId::kStoredFormRefused, Utf8ToWide("feature table stream: " + what));
}

// Makes the memory pages of a large new block in one call, before it is
// first written, instead of one page fault at a time as it is (a loaded
// table's blocks are megabytes). Only a hint: where the system does not
// take it, the pages come as they are written.
void MakePages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  if (bytes < 16 * kPage) return;
  const auto at = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (at + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (at + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

HashNode** NewBucketArray(uint32_t n) {
  HashNode** array = new (std::nothrow) HashNode*[n];
  if (array == nullptr) throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
  MakePages(array, sizeof(HashNode*) * n);
  std::memset(array, 0, sizeof(HashNode*) * n);  // all null, in one go
  return array;
}

uint32_t* NewLprmArray(uint32_t n) {
  uint32_t* array = new (std::nothrow) uint32_t[n];
  if (array == nullptr) throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
  MakePages(array, sizeof(uint32_t) * n);
  std::memset(array, 0, sizeof(uint32_t) * n);
  return array;
}

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

HashPTable::HashPTable(bool keepStrings) : storeStrings(keepStrings ? 1 : 0) {
  buckets = NewBucketArray(size);
  m_lprms = new (std::nothrow) uint32_t[size]();
  if (m_lprms == nullptr) {
    delete[] buckets;
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
  }
}

HashPTable::~HashPTable() { Clear(); }

void HashPTable::NodeBlockDeleter::operator()(HashNode* nodes) const {
  std::destroy_n(nodes, count);
  ::operator delete(nodes);
}

bool HashPTable::InBlock(const HashNode* node) const {
  const auto at = reinterpret_cast<uintptr_t>(node);
  const auto first = reinterpret_cast<uintptr_t>(m_nodeBlock.get());
  return at >= first && at < first + uintptr_t{m_blockCount} * sizeof(HashNode);
}

void HashPTable::Clear() {
  DropProbeFilter();
  if (buckets != nullptr) {
    if (m_nodeBlock == nullptr) {
      for (uint32_t i = 0; i < size; ++i) delete buckets[i];
    } else if (m_insertedNodes > 0) {
      for (uint32_t i = 0; i < size; ++i) {
        if (buckets[i] != nullptr && !InBlock(buckets[i])) delete buckets[i];
      }
    }
    delete[] buckets;
    buckets = nullptr;
  }
  m_listLeftOut = false;
  m_insertedNodes = 0;
  m_nodeBlock.reset();  // frees what its nodes allocated since
  m_blockCount = 0;
  m_arrayBlock.reset();
  delete[] m_lprms;
  m_lprms = nullptr;
  delete[] sortedNodes;
  sortedNodes = nullptr;
  count = 0;
  collisions = 0;
}

void HashPTable::ResetEmpty(uint8_t keepStrings) {
  Clear();
  maxSize = kDefaultMaxSize;
  size = kInitialSize;
  step = kStep;
  sortedValid = 0;
  storeStrings = keepStrings;
  buckets = new (std::nothrow) HashNode*[size]();
  m_lprms = new (std::nothrow) uint32_t[size]();
  if (buckets == nullptr || m_lprms == nullptr) {  // Find then answers null and Insert id 5
    delete[] buckets;
    delete[] m_lprms;
    buckets = nullptr;
    m_lprms = nullptr;
    size = 0;
  }
}

uint32_t HashPTable::HashKey(uint32_t length, const void* bytes) {
  if (bytes == nullptr || length == 0) throw BaseException(ErrorId::kMissingArgument, u"HashKey: no key bytes");
  const uint8_t* s = static_cast<const uint8_t*>(bytes);
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) h += HashExtend(i, s[i]);
  return h;
}

void HashPTable::Place(HashNode* node) {
  uint32_t i = node->lprm % size;
  while (m_lprms[i] != 0) {
    ++collisions;
    i = NextBucket(i);
  }
  buckets[i] = node;
  m_lprms[i] = node->lprm;
  ++count;
}

HashNode* HashPTable::Insert(HashNode* node) {
  if (node == nullptr || node->lprm == 0) return nullptr;
  return Add(node, true);
}

HashNode* HashPTable::Add(HashNode* node, bool deleteDropped) {
  // Deletes the given node on every way out that does not store it.
  std::unique_ptr<HashNode> dropped(deleteDropped ? node : nullptr);
  if (buckets == nullptr) throw BaseException(ErrorId::kNoMemory, u"feature table has no bucket array");
  uint32_t i = node->lprm % size;
  while (m_lprms[i] != 0) {
    if (m_lprms[i] == node->lprm) {
      // Same lprm: one entry. The incoming node's first pair joins it.
      HashNode* existing = buckets[i];
      if (node->pairCount > 0) existing->MergePair(node->pairs[0]);
      return existing;
    }
    ++collisions;
    i = NextBucket(i);
  }
  // Only reachable when growth has failed at maxSize: storing this node
  // would leave no free bucket to end a probe at.
  if (count >= size - 1) throw BaseException(ErrorId::kNoMemory, u"feature table is full");
  dropped.release();  // the table's from here on, also when growth throws
  if (deleteDropped) ++m_insertedNodes;
  DropProbeFilter();
  buckets[i] = node;
  m_lprms[i] = node->lprm;
  ++count;
  if (count >= size / 2) Rehash();
  return node;
}

HashNode* HashPTable::Find(const HashNode* probe) const {
  if (probe == nullptr || probe->lprm == 0 || buckets == nullptr) return nullptr;
  const uint32_t wanted = probe->lprm;
  uint32_t i = wanted % size;
  while (const uint32_t lprm = m_lprms[i]) {
    if (lprm == wanted) return buckets[i];
    i = NextBucket(i);
  }
  return nullptr;
}

int32_t HashPTable::Rehash() {
  const uint64_t target = uint64_t{count} * 4;
  const uint32_t newSize = target < maxSize ? NextPrime(static_cast<uint32_t>(target)) : 0;
  if (newSize == 0 || newSize > maxSize)
    throw BaseException(ErrorId::kNoMemory, u"feature table reached its maximum size");
  HashNode** fresh = NewBucketArray(newSize);
  uint32_t* freshLprms = new (std::nothrow) uint32_t[newSize]();
  if (freshLprms == nullptr) {
    delete[] fresh;
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
  }
  HashNode** old = buckets;
  const uint32_t oldSize = size;
  delete[] m_lprms;
  m_lprms = freshLprms;
  buckets = fresh;
  size = newSize;
  collisions = 0;
  count = 0;
  delete[] sortedNodes;
  sortedNodes = nullptr;
  for (uint32_t i = 0; i < oldSize; ++i) {
    if (old[i] != nullptr) Place(old[i]);
  }
  delete[] old;
  if (sortedValid == 1 && !m_listLeftOut && BuildSortedNodes() != 0) {
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the ordered node list");
  }
  return collisions;
}

namespace {

// The first eight key bytes as one number that orders as CompareHashNodeKeys
// orders them: each byte with its sign bit flipped (signed order becomes
// unsigned order), most significant first, missing bytes 0. Two keys whose
// numbers differ are ordered by them; equal numbers leave it to the full
// comparison (a byte 0x80 reads as 0, like a missing one).
uint64_t SortPrefix(const HashNode* n) {
  const uint32_t l = n->key != nullptr ? n->len : 0;
  if (l >= 8) return ByteIO::LoadU64Big(n->key) ^ 0x8080808080808080u;
  uint64_t v = 0;
  for (uint32_t i = 0; i < l; ++i) v |= uint64_t{static_cast<uint8_t>(n->key[i] ^ 0x80u)} << (56 - 8 * i);
  return v;
}

struct SortEntry {
  uint64_t prefix;
  HashNode* node;
  // Byte d of the prefix (0 the least significant).
  uint8_t Digit(uint32_t d) const { return static_cast<uint8_t>(prefix >> (8 * d)); }
};

// Sorts by prefix, stably: a least-significant-digit radix sort, one pass
// per byte, skipping the bytes in which all prefixes agree. `spare` has as
// many entries as `entries`; the result is in `entries`.
void RadixSortByPrefix(std::vector<SortEntry>& entries, std::vector<SortEntry>& spare) {
  const size_t n = entries.size();
  uint32_t histogram[8][256] = {};
  for (const SortEntry& e : entries) {
    const uint64_t p = e.prefix;
    ++histogram[0][p & 0xFF];
    ++histogram[1][(p >> 8) & 0xFF];
    ++histogram[2][(p >> 16) & 0xFF];
    ++histogram[3][(p >> 24) & 0xFF];
    ++histogram[4][(p >> 32) & 0xFF];
    ++histogram[5][(p >> 40) & 0xFF];
    ++histogram[6][(p >> 48) & 0xFF];
    ++histogram[7][p >> 56];
  }
  for (uint32_t d = 0; d < 8; ++d) {
    uint32_t* counts = histogram[d];
    if (counts[entries[0].Digit(d)] == n) continue;  // one value: no change of order
    uint32_t sum = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t c = counts[v];
      counts[v] = sum;
      sum += c;
    }
    const uint32_t shift = 8 * d;
    for (const SortEntry& e : entries) spare[counts[(e.prefix >> shift) & 0xFF]++] = e;
    entries.swap(spare);
  }
}

}  // namespace

// The order is that of q3sort with CompareHashNodeKeys (a stable sort by the
// same comparison gives the same list, ties in bucket order). It is computed
// on (prefix, node) entries, sorted by the prefix alone first; only runs of
// equal prefixes are then ordered by the full comparison.
int HashPTable::BuildSortedNodes() {
  delete[] sortedNodes;
  sortedNodes = new (std::nothrow) HashNode*[count > 0 ? count : 1];
  if (sortedNodes == nullptr) return -5;
  try {
    std::vector<SortEntry> order;
    order.reserve(count);
    for (uint32_t i = 0; i < size && order.size() < count; ++i) {
      if (buckets[i] != nullptr) order.push_back({SortPrefix(buckets[i]), buckets[i]});
    }
    if (!order.empty()) {
      std::vector<SortEntry> spare(order.size());
      RadixSortByPrefix(order, spare);
    }
    for (size_t first = 0; first < order.size();) {
      size_t last = first + 1;
      while (last < order.size() && order[last].prefix == order[first].prefix) ++last;
      const auto keyOrder = [](const SortEntry& a, const SortEntry& b) {
        return CompareHashNodeKeys(a.node, b.node, nullptr) < 0;
      };
      SortEntry* const run = order.data() + first;
      const size_t length = last - first;
      if (length > 16) {
        std::stable_sort(run, run + length, keyOrder);
      } else {
        // Insertion sort, stable: a short run needs no buffer.
        for (size_t k = 1; k < length; ++k) {
          const SortEntry moving = run[k];
          size_t j = k;
          for (; j > 0 && keyOrder(moving, run[j - 1]); --j) run[j] = run[j - 1];
          run[j] = moving;
        }
      }
      first = last;
    }
    for (size_t k = 0; k < order.size(); ++k) sortedNodes[k] = order[k].node;
  } catch (const std::bad_alloc&) {
    delete[] sortedNodes;
    sortedNodes = nullptr;
    return -5;
  }
  sortedValid = 1;
  m_listLeftOut = false;
  return 0;
}

int HashPTable::EnsureOrderedList() { return m_listLeftOut ? BuildSortedNodes() : 0; }

bool HashPTable::Write(std::ostream* stream) const {
  if (stream == nullptr) throw BaseException(ErrorId::kMissingArgument, u"feature table: no stream to write to");
  std::ostream& os = *stream;
  FeatureTableLayout::TableHeader header;
  header.maxSize = maxSize;
  header.size = size;
  header.collisions = collisions;
  header.count = count;
  header.step = step;
  header.sortedValid = sortedValid;
  header.storeStrings = storeStrings;
  FeatureTableLayout::WriteTableHeader(os, header, HashMixTable);
  // The records in bucket order, gathered in pieces of about 64 KiB.
  constexpr size_t kPiece = size_t{1} << 16;
  std::string piece;
  piece.reserve(2 * kPiece);
  for (uint32_t i = 0; buckets != nullptr && i < size; ++i) {
    if (buckets[i] == nullptr) continue;
    buckets[i]->AppendRecord(piece);
    if (piece.size() >= kPiece) {
      ByteIO::WriteBytes(os, piece.data(), piece.size());
      piece.clear();
    }
  }
  ByteIO::WriteBytes(os, piece.data(), piece.size());
  return static_cast<bool>(os);
}

bool HashPTable::Read(std::istream* stream, bool orderedList) {
  if (stream == nullptr) throw BaseException(ErrorId::kMissingArgument, u"feature table: no stream to read from");
  std::istream& is = *stream;
  const uint8_t keepStrings = storeStrings;
  Clear();

  // Records read one by one (a stream that cannot tell its length); owned
  // here until they are in the buckets.
  std::vector<std::unique_ptr<HashNode>> records;
  std::vector<uint8_t> rest;
  try {
    ByteIO::StreamReader reader(is);
    uint32_t version = 0;
    if (!reader.U32(version)) ThrowMalformed("ends before the version word");
    if (!FeatureTableLayout::IsKnownVersion(version)) {
      ThrowMalformed("version " + std::to_string(version) + " is not 1 or 2");
    }
    FeatureTableLayout::TableHeader header;
    if (!FeatureTableLayout::ReadTableHeader(reader, header)) ThrowMalformed("ends inside the header");
    const uint32_t storedMax = header.maxSize, storedSize = header.size, storedCount = header.count;
    const uint32_t storedStep = header.step;
    const uint8_t storedStrings = header.storeStrings;
    const uint64_t minRecord = FeatureTableLayout::MinRecordBytes(version);
    if (uint64_t{storedCount} * minRecord > ByteIO::BytesRemaining(is)) {
      ThrowMalformed("holds fewer bytes than " + std::to_string(storedCount) + " node records need");
    }
    if (storedStep == 0 || storedSize <= storedStep || Gcd(storedSize, storedStep) != 1 || storedSize > storedMax) {
      ThrowMalformed("bucket count " + std::to_string(storedSize) + ", step " + std::to_string(storedStep) +
                     " and maximum " + std::to_string(storedMax) + " do not make a table");
    }
    if (storedCount >= storedSize - 1) {
      ThrowMalformed(std::to_string(storedCount) + " nodes do not fit " + std::to_string(storedSize) + " buckets");
    }

    const uint64_t remaining = ByteIO::BytesRemaining(is);
    // The records in memory: in place in the stream's own bytes, or the
    // rest of a stream that tells its length in one read. They are checked
    // first, then made in the table's blocks, and the stream is put back
    // right after the last record (a table is followed by its owner's other
    // data). The checks are the same as for records read one by one: "what
    // the stream still holds" is what is left of the bytes in memory.
    const uint8_t* from = nullptr;
    const uint8_t* end = nullptr;
    uint64_t pairTotal = 0, keyTotal = 0;
    const std::streampos start = is.tellg();
    if (storedCount > 0 && remaining != std::numeric_limits<uint64_t>::max() && remaining <= SIZE_MAX &&
        start != std::streampos(-1)) {
      if (const auto* memory = dynamic_cast<const ByteIO::MemoryStreamBuf*>(is.rdbuf());
          memory != nullptr && memory->Left() == remaining) {
        from = memory->Current();
      } else {
        rest.resize(static_cast<size_t>(remaining));
        if (!ByteIO::ReadBytes(is, rest.data(), rest.size())) ThrowMalformed("cannot be read to its end");
        from = rest.data();
      }
      end = from + remaining;
      const uint8_t* at = from;
      try {
        for (uint32_t r = 0; r < storedCount; ++r) {
          const FeatureTableLayout::NodeRecordHeader record = HashNode::CheckRecord(at, end, version);
          if (record.lprm == 0) ThrowMalformed("node record " + std::to_string(r) + " has hash 0");
          pairTotal += record.pairCount;
          if (record.hasKey) keyTotal += record.len;
        }
      } catch (...) {
        is.clear();
        is.seekg(start + static_cast<std::streamoff>(at - from));
        throw;
      }
      is.seekg(start + static_cast<std::streamoff>(at - from));
    } else {
      records.reserve(std::min<uint64_t>({storedCount, remaining / minRecord, uint64_t{1} << 20}));
      for (uint32_t r = 0; r < storedCount; ++r) {
        auto node = std::make_unique<HashNode>();
        node->Read(is, version);
        if (node->lprm == 0) ThrowMalformed("node record " + std::to_string(r) + " has hash 0");
        records.push_back(std::move(node));
      }
    }

    // A table gets its bucket count from NextPrime(4 x count) when it grows,
    // so a genuine stream never holds more buckets than this.
    const uint32_t grown = NextPrime(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{storedCount} * 4, UINT32_MAX)));
    const uint32_t sizeBound = std::max(kInitialSize, grown == 0 ? UINT32_MAX : grown);
    if (storedSize > sizeBound) {
      ThrowMalformed("bucket count " + std::to_string(storedSize) + " is too large for " + std::to_string(storedCount) +
                     " nodes");
    }

    maxSize = storedMax;
    size = storedSize;
    step = storedStep;
    storeStrings = storedStrings;
    sortedValid = 0;
    buckets = NewBucketArray(size);
    m_lprms = NewLprmArray(size);
    collisions = 0;
    count = 0;
    if (from != nullptr) {
      AddBlock(from, version, storedCount, pairTotal, keyTotal);
    } else {
      for (auto& node : records) Insert(node.release());
    }
  } catch (...) {
    records.clear();
    ResetEmpty(keepStrings);
    throw;
  }
  if (storeStrings == 1 && !orderedList) {
    sortedValid = 1;  // as written back: the list is the table's, made when it is needed
    m_listLeftOut = true;
  } else if (storeStrings == 1 && BuildSortedNodes() != 0) {
    ResetEmpty(keepStrings);
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the ordered node list");
  }
  return true;
}

void HashPTable::AddBlock(const uint8_t* at, uint32_t version, uint32_t records, uint64_t pairTotal,
                          uint64_t keyTotal) {
  // The totals are bounded by the bytes the records took, which are in
  // memory already.
  const uint64_t keyWords = (keyTotal + sizeof(ClassUtility) - 1) / sizeof(ClassUtility);
  // Made in memory whose pages come at once, then constructed in place.
  if (void* raw = ::operator new (sizeof(HashNode) * size_t{records}, std::nothrow)) {
    MakePages(raw, sizeof(HashNode) * size_t{records});
    HashNode* nodes = static_cast<HashNode*>(raw);
    std::uninitialized_default_construct_n(nodes, records);
    m_nodeBlock = std::unique_ptr<HashNode[], NodeBlockDeleter>(nodes, NodeBlockDeleter{records});
  }
  const size_t arrayWords = static_cast<size_t>(pairTotal + keyWords > 0 ? pairTotal + keyWords : 1);
  m_arrayBlock.reset(new (std::nothrow) ClassUtility[arrayWords]);
  if (m_nodeBlock == nullptr || m_arrayBlock == nullptr) {
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the nodes");
  }
  MakePages(m_arrayBlock.get(), arrayWords * sizeof(ClassUtility));
  m_blockCount = records;
  ClassUtility* pairAt = m_arrayBlock.get();
  uint8_t* keyAt = reinterpret_cast<uint8_t*>(pairAt + pairTotal);
  for (uint32_t r = 0; r < records; ++r) {
    const FeatureTableLayout::NodeRecordHeader header = FeatureTableLayout::LoadNodeRecordHeader(at, version);
    m_nodeBlock[r].ReadBorrowing(at, version, header, pairAt, keyAt);
    pairAt += header.pairCount;
    if (header.hasKey) keyAt += header.len;
  }
  for (uint32_t r = 0; r < records; ++r) Add(&m_nodeBlock[r], false);
}

int CompareHashNodeKeys(const void* a, const void* b, const void* bound) {
  const HashNode* na = static_cast<const HashNode*>(a);
  const HashNode* nb = static_cast<const HashNode*>(b);
  // A node without key bytes orders as an empty key.
  const uint32_t la = na->key != nullptr ? na->len : 0;
  const uint32_t lb = nb->key != nullptr ? nb->len : 0;
  uint32_t k = la < lb ? la : lb;
  const uint32_t* m = static_cast<const uint32_t*>(bound);
  if (m != nullptr && *m < k) k = *m;
  for (uint32_t i = 0; i < k; ++i) {
    const int8_t ca = static_cast<int8_t>(na->key[i]);
    const int8_t cb = static_cast<int8_t>(nb->key[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (m != nullptr && k >= *m) return 0;
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

}  // namespace Quorl
