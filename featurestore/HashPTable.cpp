// HashPTable: insertion with merging, growth, lookup, the ordered list and
// the stored form.
//
// Probe sequence: i = lprm mod size, then i = (i + step) mod size past every
// occupied bucket with another lprm. size is prime and larger than step, so
// the sequence visits every bucket; the load stays below one half, and a
// table that cannot grow still keeps one free bucket, so every probe ends.
//
// Reading a stored table (doc/feature-table.md) first reads all node records
// into a list that grows only with records actually read, checking every
// stored count and length against the bytes the stream still holds. Only
// then is the bucket array allocated, and its stored size must be one a
// table with that many nodes can have (at most max(16411, NextPrime(4 x
// count)) and at most maxSize). So a damaged header cannot make the reader
// allocate more than a small multiple of what the stream really holds.
// Covered by tests/featurestore/HashPTableTest.cpp and FeatureTableStreamTest.cpp.
#include "featurestore/HashPTable.h"

#include <algorithm>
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

HashNode** NewBucketArray(uint32_t n) {
  HashNode** array = new (std::nothrow) HashNode*[n]();
  if (array == nullptr) throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
  return array;
}

uint32_t* NewLprmArray(uint32_t n) {
  uint32_t* array = new (std::nothrow) uint32_t[n]();
  if (array == nullptr) throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the bucket array");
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

void HashPTable::Clear() {
  if (buckets != nullptr) {
    for (uint32_t i = 0; i < size; ++i) delete buckets[i];
    delete[] buckets;
    buckets = nullptr;
  }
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
  if (buckets == nullptr) {
    delete node;
    throw BaseException(ErrorId::kNoMemory, u"feature table has no bucket array");
  }
  uint32_t i = node->lprm % size;
  while (m_lprms[i] != 0) {
    if (m_lprms[i] == node->lprm) {
      // Same lprm: one entry. The incoming node's first pair joins it.
      HashNode* existing = buckets[i];
      std::unique_ptr<HashNode> incoming(node);
      if (incoming->pairCount > 0) existing->MergePair(incoming->pairs[0]);
      return existing;
    }
    ++collisions;
    i = NextBucket(i);
  }
  if (count >= size - 1) {
    // Only reachable when growth has failed at maxSize: storing this node
    // would leave no free bucket to end a probe at.
    delete node;
    throw BaseException(ErrorId::kNoMemory, u"feature table is full");
  }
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
  if (sortedValid == 1 && BuildSortedNodes() != 0) {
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
  uint64_t v = 0;
  const uint32_t l = n->key != nullptr ? n->len : 0;
  for (uint32_t i = 0; i < 8; ++i) v = (v << 8) | (i < l ? static_cast<uint8_t>(n->key[i] ^ 0x80u) : 0u);
  return v;
}

}  // namespace

// The order is that of q3sort with CompareHashNodeKeys (a stable sort by the
// same comparison gives the same list, ties in bucket order), computed on
// (prefix, node) pairs so that most comparisons touch no key bytes.
int HashPTable::BuildSortedNodes() {
  delete[] sortedNodes;
  sortedNodes = new (std::nothrow) HashNode*[count > 0 ? count : 1];
  if (sortedNodes == nullptr) return -5;
  try {
    std::vector<std::pair<uint64_t, HashNode*>> order;
    order.reserve(count);
    for (uint32_t i = 0; i < size && order.size() < count; ++i) {
      if (buckets[i] != nullptr) order.emplace_back(SortPrefix(buckets[i]), buckets[i]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const std::pair<uint64_t, HashNode*>& a, const std::pair<uint64_t, HashNode*>& b) {
                       if (a.first != b.first) return a.first < b.first;
                       return CompareHashNodeKeys(a.second, b.second, nullptr) < 0;
                     });
    for (size_t k = 0; k < order.size(); ++k) sortedNodes[k] = order[k].second;
  } catch (const std::bad_alloc&) {
    delete[] sortedNodes;
    sortedNodes = nullptr;
    return -5;
  }
  sortedValid = 1;
  return 0;
}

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
  for (uint32_t i = 0; buckets != nullptr && i < size; ++i) {
    if (buckets[i] != nullptr) buckets[i]->Write(os);
  }
  return static_cast<bool>(os);
}

bool HashPTable::Read(std::istream* stream) {
  if (stream == nullptr) throw BaseException(ErrorId::kMissingArgument, u"feature table: no stream to read from");
  std::istream& is = *stream;
  const uint8_t keepStrings = storeStrings;
  Clear();

  // Records read so far; owned here until they are in the buckets.
  std::vector<std::unique_ptr<HashNode>> records;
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
    records.reserve(std::min<uint64_t>({storedCount, remaining / minRecord, uint64_t{1} << 20}));
    auto add = [&](std::unique_ptr<HashNode> node, uint32_t r) {
      if (node->lprm == 0) ThrowMalformed("node record " + std::to_string(r) + " has hash 0");
      records.push_back(std::move(node));
    };
    const std::streampos start = is.tellg();
    if (storedCount > 0 && remaining != std::numeric_limits<uint64_t>::max() && remaining <= SIZE_MAX &&
        start != std::streampos(-1)) {
      // A stream that tells its length: the rest of it in one read, the
      // records taken from memory, and the stream put back right after the
      // last record (a table is followed by its owner's other data). The
      // checks are the same: "what the stream still holds" is what is left
      // of the bytes read.
      std::vector<uint8_t> rest(static_cast<size_t>(remaining));
      if (!ByteIO::ReadBytes(is, rest.data(), rest.size())) ThrowMalformed("cannot be read to its end");
      const uint8_t* at = rest.data();
      const uint8_t* const end = at + rest.size();
      try {
        for (uint32_t r = 0; r < storedCount; ++r) {
          auto node = std::make_unique<HashNode>();
          node->Read(at, end, version);
          add(std::move(node), r);
        }
      } catch (...) {
        is.clear();
        is.seekg(start + static_cast<std::streamoff>(at - rest.data()));
        throw;
      }
      is.seekg(start + static_cast<std::streamoff>(at - rest.data()));
    } else {
      for (uint32_t r = 0; r < storedCount; ++r) {
        auto node = std::make_unique<HashNode>();
        node->Read(is, version);
        add(std::move(node), r);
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
    for (auto& node : records) Insert(node.release());
  } catch (...) {
    records.clear();
    ResetEmpty(keepStrings);
    throw;
  }
  if (storeStrings == 1 && BuildSortedNodes() != 0) {
    ResetEmpty(keepStrings);
    throw BaseException(ErrorId::kNoMemory, u"feature table: no memory for the ordered node list");
  }
  return true;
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
