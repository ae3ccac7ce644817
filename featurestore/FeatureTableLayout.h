// The stored feature table, field by field: the one description of its
// layout, used by HashPTable and HashNode (from a stream or from memory) and
// by `dump`. The byte tables are in doc/feature-table.md.
//
// Reader is a ByteIO::MemoryReader, a ByteIO::StreamReader or any cursor with
// their interface; every reading function returns false when the reader
// ends inside what it reads (a cursor may throw instead), every writing one
// returns the stream's state. Nothing is allocated.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/ByteIO.h"

namespace Quorl::FeatureTableLayout {

// Versions a reader takes; writers write the newest.
constexpr uint32_t kOldestVersion = 1;
constexpr uint32_t kVersion = 2;
// The header after its version word: five words, two flags, two reserved
// bytes and the 256 words of HashMixTable (written, never read back).
constexpr uint32_t kHeaderBytesAfterVersion = 5 * 4 + 2 + 2 + 1024;
// Offset of the node count in the table block (after the version word,
// maxSize, size and collisions).
constexpr uint32_t kCountOffset = 16;
// A pair: class id and utility.
constexpr uint32_t kPairBytes = 8;

inline bool IsKnownVersion(uint32_t version) { return version >= kOldestVersion && version <= kVersion; }

// The smallest node record: its header (version 1 begins with 4 bytes that
// carry nothing).
inline uint32_t MinRecordBytes(uint32_t version) { return version == 1 ? 12 : 8; }

struct TableHeader {
  uint32_t maxSize = 0;
  uint32_t size = 0;
  int32_t collisions = 0;
  uint32_t count = 0;
  uint32_t step = 0;
  uint8_t sortedValid = 0;
  uint8_t storeStrings = 0;
};

// The header fields after the version word, and the bytes after them.
template <class Reader>
bool ReadTableHeader(Reader& r, TableHeader& h) {
  uint8_t ignored[2 + 1024];
  return r.U32(h.maxSize) && r.U32(h.size) && r.I32(h.collisions) && r.U32(h.count) && r.U32(h.step) &&
         r.U8(h.sortedValid) && r.U8(h.storeStrings) && r.Bytes(ignored, sizeof ignored);
}

// Writes the version word (kVersion), the header fields, the two reserved
// bytes and the 256 hash words.
inline bool WriteTableHeader(std::ostream& os, const TableHeader& h, const uint32_t (&hashWords)[256]) {
  using namespace ByteIO;
  WriteU32(os, kVersion);
  WriteU32(os, h.maxSize);
  WriteU32(os, h.size);
  WriteI32(os, h.collisions);
  WriteU32(os, h.count);
  WriteU32(os, h.step);
  WriteU8(os, h.sortedValid);
  WriteU8(os, h.storeStrings);
  WriteU16(os, 0);
  for (uint32_t w : hashWords) WriteU32(os, w);
  return static_cast<bool>(os);
}

struct NodeRecordHeader {
  uint32_t lprm = 0;
  uint16_t pairCount = 0;
  uint8_t len = 0;
  // Key bytes follow the pairs: the key flag is 1 and len is not 0.
  bool hasKey = false;
};

// A node record's header from the MinRecordBytes(version) bytes at b, or in
// one read.
inline NodeRecordHeader LoadNodeRecordHeader(const uint8_t* b, uint32_t version) {
  b += MinRecordBytes(version) - 8;
  NodeRecordHeader h;
  h.lprm = ByteIO::LoadU32(b);
  h.pairCount = ByteIO::LoadU16(b + 4);
  h.len = b[6];
  h.hasKey = b[7] == 1 && h.len > 0;
  return h;
}
template <class Reader>
bool ReadNodeRecordHeader(Reader& r, uint32_t version, NodeRecordHeader& h) {
  uint8_t bytes[12];
  if (!r.Bytes(bytes, MinRecordBytes(version))) return false;
  h = LoadNodeRecordHeader(bytes, version);
  return true;
}

// A node record's header as the current version writes it: the key flag is
// 1 exactly when key bytes follow.
inline bool WriteNodeRecordHeader(std::ostream& os, const NodeRecordHeader& h) {
  using namespace ByteIO;
  WriteU32(os, h.lprm);
  WriteU16(os, h.pairCount);
  WriteU8(os, h.len);
  return WriteU8(os, h.hasKey ? 1 : 0);
}

// The same, and a pair as WritePair writes it, at the end of a buffer.
inline void AppendNodeRecordHeader(std::string& out, const NodeRecordHeader& h) {
  uint8_t b[8];
  ByteIO::StoreU32(b, h.lprm);
  ByteIO::StoreU16(b + 4, h.pairCount);
  b[6] = h.len;
  b[7] = h.hasKey ? 1 : 0;
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void AppendPair(std::string& out, uint32_t classId, uint32_t utility) {
  uint8_t b[kPairBytes];
  ByteIO::StoreU32(b, classId);
  ByteIO::StoreU32(b + 4, utility);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// The bytes that follow a record's header: its pairs and its key.
inline uint64_t RecordBodyBytes(const NodeRecordHeader& h) {
  return uint64_t{h.pairCount} * kPairBytes + (h.hasKey ? h.len : 0);
}

// One pair, from the bytes at b or in one read. Version 1 keeps a 16-bit
// class id in the first two bytes of the pair.
inline void LoadPair(const uint8_t* b, uint32_t version, uint32_t& classId, uint32_t& utility) {
  classId = version == 1 ? ByteIO::LoadU16(b) : ByteIO::LoadU32(b);
  utility = ByteIO::LoadU32(b + 4);
}
template <class Reader>
bool ReadPair(Reader& r, uint32_t version, uint32_t& classId, uint32_t& utility) {
  uint8_t b[kPairBytes];
  if (!r.Bytes(b, kPairBytes)) return false;
  LoadPair(b, version, classId, utility);
  return true;
}

// One pair as the current version writes it.
inline bool WritePair(std::ostream& os, uint32_t classId, uint32_t utility) {
  ByteIO::WriteU32(os, classId);
  return ByteIO::WriteU32(os, utility);
}

}  // namespace Quorl::FeatureTableLayout
