// HashNode: one entry of the feature table (HashPTable).
//
// A node holds a key (a run of 1 to 255 symbol bytes), its 32-bit hash
// `lprm`, and `pairCount` class/utility pairs. The table identifies nodes by
// `lprm` alone and never compares key bytes. Classifiers also use a node as a
// lookup probe: they make one and then set `lprm` (and `len`) themselves.
//
// Ownership: the node owns `pairs` and `key` (either may be null), except
// for the nodes of a table read from a stream: those, their pairs and keys
// lie in blocks of the table (HashPTable::Read), and the node only borrows
// its arrays. Such a node may still be changed in place (pairs merged, its
// arrays released or read anew: what it allocates then it owns), but it is
// never deleted on its own; it lives as long as its table. A node inserted
// into a table belongs to the table. Not copyable. Not thread-safe; a node
// is used by the thread that owns its table.
//
// Throws: the constructor BaseException id 1 (null bytes, length 0, null
// table) and id 5 (no memory); Read BaseException id 18 (damaged record) and
// id 5. The stored record is described in doc/feature-table.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "featurestore/ClassUtility.h"
#include "featurestore/FeatureTableLayout.h"
#include "framework/Diagnostics.h"

namespace Quorl {

class HashPTable;
class TextFilter;

class HashNode {
 public:
  // An empty node (lprm 0, no pairs, no key), ready for Read.
  HashNode() = default;
  // lprm = HashKey of the bytes, len = length, one pair (classId, utility).
  // The key bytes are copied only when keepKey is true and the table keeps
  // strings; otherwise `key` is null. Keys longer than 255 bytes are outside
  // the table's range (len keeps the low 8 bits); callers do not make them.
  HashNode(uint32_t classId, uint32_t utility, uint32_t length, const void* bytes, bool keepKey,
           const HashPTable* table);
  // Frees what the node owns (inline: a table's block holds many nodes
  // that own nothing).
  ~HashNode() {
    if ((pairs != nullptr && (m_borrows & kBorrowsPairs) == 0) || (key != nullptr && (m_borrows & kBorrowsKey) == 0)) {
      ReleaseArrays();
    }
  }
  HashNode(const HashNode&) = delete;
  HashNode& operator=(const HashNode&) = delete;

  // Frees key and pairs (those it owns) and nulls them.
  void ReleaseArrays();

  // -2 when other is null; else -1, 0 or 1 as this lprm is below, equal to
  // or above the other's (unsigned).
  int CompareLprm(const HashNode* other) const;

  // The pair with this classId, or null.
  ClassUtility* FindPair(uint32_t classId) const;
  // Adds utility to the pair of classId, or appends the pair when there is
  // none. BaseException id 5 when the node already holds 65,535 pairs or no
  // memory is left; the node is then unchanged.
  void MergePair(const ClassUtility& pair);

  // One node record (version 2). Returns the stream's state.
  bool Write(std::ostream& stream) const;
  // The same record at the end of a buffer.
  void AppendRecord(std::string& out) const;
  // Replaces the node's fields with one record of the given stream version
  // (1 or 2). Every length is checked against what the stream still holds
  // before anything is allocated; on failure the node is left empty and
  // BaseException id 18 is thrown. Returns this node.
  HashNode* Read(std::istream& stream, uint32_t version);
  // The same from bytes in memory: reads the record at data (nothing beyond
  // end) and moves data past it; "what the stream still holds" is then
  // end - data. HashPTable::Read uses it on the records it has read in one
  // piece.
  HashNode* Read(const uint8_t*& data, const uint8_t* end, uint32_t version);

  // The checks of Read(data, end, version) without reading: the header of
  // the record at data, whose pairs and key lie within end; data moves past
  // the record as Read would move it. Throws what Read throws.
  static FeatureTableLayout::NodeRecordHeader CheckRecord(const uint8_t*& data, const uint8_t* end, uint32_t version);
  // Fills the node from a record that CheckRecord accepted, with `header`
  // its result: the pairs go to `pairs` (header.pairCount entries), the key
  // bytes to `key` (header.len when it has a key). The node borrows both;
  // data moves past the record. Allocates nothing and throws nothing.
  void ReadBorrowing(const uint8_t*& data, uint32_t version, const FeatureTableLayout::NodeRecordHeader& header,
                     ClassUtility* pairs, uint8_t* key);

  // The debug line: "    Node: lprm=<lprm> len = <len> -> <key> -- class/utility
  // pairs (<classId>=<len*utility>) ...", followed by an empty line, written
  // to out and flushed. Key symbols are shown through the filter's
  // GetAlphaNum table ("_" for 0; the raw byte without a filter). A node with
  // len 0 prints only the header text.
  void Print(TextFilter* filter, std::ostream& out = DiagnosticOut()) const;

  uint32_t lprm = 0;
  ClassUtility* pairs = nullptr;
  uint16_t pairCount = 0;
  uint8_t len = 0;

 private:
  // Which arrays the node borrows (kBorrowsPairs, kBorrowsKey): those it
  // does not free. Declared here, in the padding after len, so that a node
  // stays 32 bytes.
  uint8_t m_borrows = 0;

 public:
  uint8_t* key = nullptr;

 private:
  static constexpr uint8_t kBorrowsPairs = 1;
  static constexpr uint8_t kBorrowsKey = 2;

  // CheckRecord's refusal: throws what Read throws for the record at data,
  // which CheckRecord found unknown, short or running past end, and moves
  // data as Read would.
  [[noreturn]] static void RefuseRecord(const uint8_t*& data, const uint8_t* end, uint32_t version);

  // Both Reads: one record from a ByteIO reader over the stream or the
  // bytes (HashNode.cpp).
  template <typename Reader>
  HashNode* ReadFrom(Reader& reader, uint32_t version);
};

// The two steps of a loaded table's records, inline: they run once per
// stored node.
inline FeatureTableLayout::NodeRecordHeader HashNode::CheckRecord(const uint8_t*& data, const uint8_t* end,
                                                                  uint32_t version) {
  namespace Layout = FeatureTableLayout;
  const size_t headerBytes = Layout::MinRecordBytes(version);
  const size_t left = static_cast<size_t>(end - data);
  if (!Layout::IsKnownVersion(version) || left < headerBytes) RefuseRecord(data, end, version);
  const Layout::NodeRecordHeader header = Layout::LoadNodeRecordHeader(data, version);
  const uint64_t body = Layout::RecordBodyBytes(header);
  if (body > left - headerBytes) RefuseRecord(data, end, version);
  data += headerBytes + static_cast<size_t>(body);
  return header;
}

inline void HashNode::ReadBorrowing(const uint8_t*& data, uint32_t version,
                                    const FeatureTableLayout::NodeRecordHeader& header, ClassUtility* pairStore,
                                    uint8_t* keyStore) {
  namespace Layout = FeatureTableLayout;
  if (pairs != nullptr || key != nullptr) ReleaseArrays();  // a node of a new block has none
  m_borrows = kBorrowsPairs | kBorrowsKey;
  const uint8_t* at = data + Layout::MinRecordBytes(version);
  lprm = header.lprm;
  pairCount = header.pairCount;
  len = header.len;
  pairs = header.pairCount > 0 ? pairStore : nullptr;
  for (uint32_t i = 0; i < header.pairCount; ++i, at += Layout::kPairBytes) {
    Layout::LoadPair(at, version, pairs[i].classId, pairs[i].utility);
  }
  if (header.hasKey) {
    key = keyStore;
    std::memcpy(key, at, header.len);
    at += header.len;
  }
  data = at;
}

}  // namespace Quorl
