// HashPTable: the feature table, the store of byte-string keys that both
// classifiers learn and look up.
//
// Open addressing over `size` buckets (always a prime from NextPrime), probe
// start lprm mod size, fixed probe step `step` (71). A node is identified by
// its lprm alone: two keys with the same hash are one node. The load stays
// below one half; growth (Rehash) takes the bucket count to
// NextPrime(4 x count), at most `maxSize`.
//
// A bucket index is a handle: the fuzzy dictionary records it and the
// classifiers map its hits back through `buckets`. Indexes stay valid until
// the next growth or Read.
//
// The classifiers read `count`, `size`, `buckets`, `sortedNodes` and
// `storeStrings` directly; the usual walk goes over buckets 0 .. size - 1 and
// skips null ones.
//
// Ownership: the table owns every node in `buckets`, the bucket array and the
// `sortedNodes` array (not the nodes it points to). The nodes of a stored
// table that Read takes from memory (a stream that tells its length) lie in
// two blocks of the table, one of nodes and one of their pairs and keys, so
// that a load makes a handful of allocations and the table frees them as
// a whole: such nodes may be changed in place (merged into, their arrays
// released) like any other, but never deleted or moved to another table;
// nodes inserted later are the caller's allocations, as always, and the
// table deletes them one by one. Not copyable. Not thread-safe: one table
// belongs to one classifier and its thread (classifiers that share a loaded
// table only read it). Find and HashKey allocate nothing.
//
// Throws BaseException: id 1 (null or empty key, null stream), id 5 (growth
// beyond maxSize, no memory), id 18 (a stream that is not a readable table).
// The stored form is described in doc/feature-table.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include "featurestore/FeatureTableLayout.h"
#include "featurestore/HashMixTable.h"
#include "featurestore/HashNode.h"
#include "featurestore/ProbeFilter.h"

namespace Quorl {

class HashPTable {
 public:
  static constexpr uint32_t kDefaultMaxSize = 0x400000;  // 4,194,304
  static constexpr uint32_t kInitialSize = 16411;        // NextPrime(16384)
  static constexpr uint32_t kStep = 71;                  // NextPrime(67)
  static constexpr uint32_t kStreamVersion = FeatureTableLayout::kVersion;
  // Bytes before the first node record: version word and header block.
  static constexpr uint32_t kHeaderBytes = 4 + FeatureTableLayout::kHeaderBytesAfterVersion;

  explicit HashPTable(bool storeStrings);
  // A table for Read to fill next: it makes no bucket array first, since
  // Read makes the one the stream asks for (a failed Read leaves a new,
  // empty table as always). Nothing but Read, or its destruction, may come
  // before that.
  struct ToBeRead {};
  HashPTable(bool keepStrings, ToBeRead) : storeStrings(keepStrings ? 1 : 0) {}
  ~HashPTable();
  HashPTable(const HashPTable&) = delete;
  HashPTable& operator=(const HashPTable&) = delete;

  // The hash of length bytes; uses no table state. BaseException id 1 for
  // null bytes or length 0. Allocates nothing.
  static uint32_t HashKey(uint32_t length, const void* bytes);

  // Returns the node that holds the key after the call: the given node (now
  // owned by the table), or the node already in the table with the same
  // lprm, into which the given node's first pair was merged (the given node
  // is then deleted, its key dropped). A null node or one with lprm 0 gives
  // null and stays with the caller.
  // Growth beyond maxSize or without memory: BaseException id 5; the table
  // keeps its buckets and all its nodes, the given one included. A table that
  // cannot grow and has a single free bucket left refuses new keys: the given
  // node is deleted and BaseException id 5 thrown, so that every probe still
  // ends at a free bucket.
  HashNode* Insert(HashNode* node);

  // The node whose lprm equals the probe's, or null. Reads only probe->lprm;
  // allocates nothing and compares no key bytes.
  HashNode* Find(const HashNode* probe) const;

  // A filter of the stored hashes (ProbeFilter.h) to ask before Find: it
  // turns most hashes that no node has away without touching the buckets,
  // and never one that a node has. Built (allocated) by the first call after
  // the table last changed (Insert of a new key, Read, Clear); safe from several
  // threads at once while nobody changes the table (a thread that finds
  // another one building it gets a filter that passes every hash). Valid
  // until the table changes.
  const ProbeFilter& GetProbeFilter() const {
    if (m_probeFilterState.load(std::memory_order_acquire) == kProbeFilterReady) return m_probeFilter;
    return PrepareProbeFilter();
  }

  // Grows to NextPrime(4 x count) buckets, re-inserting every node in
  // ascending old bucket order; rebuilds the ordered list when sortedValid is
  // 1. Returns the recounted collisions. BaseException id 5 beyond maxSize or
  // without memory (the table is then unchanged), and id 5 when the ordered
  // list cannot be rebuilt after the growth (the table has grown, the list
  // is missing: string lookups would find nothing).
  int32_t Rehash();

  // Fills sortedNodes with all nodes in ascending CompareHashNodeKeys order
  // and sets sortedValid. Returns 0, or -5 without memory (no list then).
  int BuildSortedNodes();

  // Writes the stored form (version 2). Returns false when the stream
  // reports a failure.
  bool Write(std::ostream* stream) const;

  // Replaces the whole content with a stored table of version 1 or 2.
  // Returns true, or throws: id 18 for another version or a damaged or
  // truncated stream, id 5 without memory (also for the ordered node list
  // of a table with strings), id 1 for a null stream. Every
  // count and length is checked against what was read and what the stream
  // still holds before it is allocated. After a failure the table is empty
  // and usable, in the state of a new table with the same storeStrings.
  // With orderedList false, for an owner that does not search the ordered
  // list, a table with strings is read as one that has it (sortedValid 1,
  // and so written back) but the list itself is left out until
  // EnsureOrderedList builds it; growth does not build it either.
  bool Read(std::istream* stream, bool orderedList = true);

  // Builds the ordered list that Read left out, if it did. Returns 0, or -5
  // without memory (no list then).
  int EnsureOrderedList();

  uint32_t maxSize = kDefaultMaxSize;
  uint32_t size = kInitialSize;
  int32_t collisions = 0;
  uint32_t count = 0;
  uint32_t step = kStep;
  HashNode** buckets = nullptr;
  uint8_t sortedValid = 0;
  uint8_t storeStrings = 0;
  HashNode** sortedNodes = nullptr;

 private:
  // The lprm of the node in each bucket, 0 for an empty one (no stored node
  // has lprm 0): probes walk this dense array and touch a node only when
  // its hash matches. Kept in step with `buckets` by every change to them.
  uint32_t* m_lprms = nullptr;

  // The blocks of the nodes that Read took from memory (see the top):
  // m_blockCount nodes, and their pairs followed by their keys.
  struct NodeBlockDeleter {
    uint32_t count;  // the nodes to destroy (0 in an empty unique_ptr's deleter)
    void operator()(HashNode* nodes) const;
  };
  std::unique_ptr<HashNode[], NodeBlockDeleter> m_nodeBlock;
  uint32_t m_blockCount = 0;
  std::unique_ptr<ClassUtility[]> m_arrayBlock;
  // Read left the ordered list out (see Read).
  bool m_listLeftOut = false;
  // Nodes stored by Insert since the last Clear: only then does Clear look
  // for nodes outside the block among the buckets.
  uint32_t m_insertedNodes = 0;

  // The filter of GetProbeFilter and whether it is there: 0 not built, 1
  // being built, kProbeFilterReady built (HashPTableProbe.cpp).
  static constexpr uint8_t kProbeFilterReady = 2;
  mutable ProbeFilter m_probeFilter;
  mutable std::atomic<uint8_t> m_probeFilterState{0};
  // Builds the filter unless another thread is at it; the filter, or one
  // that passes every hash while another thread builds it.
  const ProbeFilter& PrepareProbeFilter() const;
  // Drops the filter; the next GetProbeFilter builds it anew. Called by
  // every change of the stored hashes (a new key stored, Clear).
  void DropProbeFilter();

  // Deletes every node, frees buckets, the lprm array, sortedNodes and the
  // blocks.
  void Clear();
  // Whether the node lies in m_nodeBlock.
  bool InBlock(const HashNode* node) const;
  // Insert without the null checks: stores the node or merges its first
  // pair into the node with its lprm. The given node is deleted when it is
  // merged or refused only when deleteDropped is set (Read's nodes from the
  // block are not).
  HashNode* Add(HashNode* node, bool deleteDropped);
  // Read's records in memory from `at` on, checked by HashNode::CheckRecord:
  // the nodes
  // made in m_nodeBlock, their pairs and keys in m_arrayBlock (pairTotal
  // pairs, keyTotal key bytes), and inserted.
  void AddBlock(const uint8_t* at, uint32_t version, uint32_t records, uint64_t pairTotal, uint64_t keyTotal);
  // Back to the state of a new, empty table (after a failed Read).
  void ResetEmpty(uint8_t keepStrings);
  // Stores a node with a new lprm at the end of its probe sequence.
  void Place(HashNode* node);
  // The next bucket of a probe sequence.
  uint32_t NextBucket(uint32_t i) const { return i >= size - step ? i - (size - step) : i + step; }
};

// The comparator of the ordered list, for q3sort, binsearchL and binsearchU:
// a and b point to HashNodes, bound is null or points to a u32 prefix length.
// Key bytes compare as signed 8-bit values (0x80 .. 0xFF before 0x00 .. 0x7F).
// Without a bound the first differing byte decides, then the shorter key
// comes first. With bound m, keys that agree on their first m bytes are
// equal; a key shorter than m that agrees as far as it goes comes first.
// A node without key bytes compares as an empty key.
int CompareHashNodeKeys(const void* a, const void* b, const void* bound);

}  // namespace Quorl
