// HashNode: construction, pair merging, the node record and the debug print.
#include "featurestore/HashNode.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "featurestore/HashPTable.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "framework/TextFilter.h"

namespace Quorl {

namespace {

[[noreturn]] void ThrowDamagedRecord(const char* what) {
  throw BaseException(18, Utf8ToWide(std::string("feature table node record: ") + what));
}

}  // namespace

HashNode::HashNode(uint32_t classId, uint32_t utility, uint32_t length, const void* bytes, bool keepKey,
                   const HashPTable* table) {
  if (table == nullptr) throw BaseException(1, u"HashNode: no table");
  lprm = HashPTable::HashKey(length, bytes);  // id 1 for null bytes or length 0
  len = static_cast<uint8_t>(length);
  pairs = new (std::nothrow) ClassUtility[1];
  if (pairs == nullptr) throw BaseException(5);
  pairs[0] = ClassUtility{classId, utility};
  pairCount = 1;
  if (keepKey && table->storeStrings == 1 && len > 0) {
    key = new (std::nothrow) uint8_t[len];
    if (key == nullptr) {
      ReleaseArrays();
      throw BaseException(5);
    }
    std::memcpy(key, bytes, len);
  }
}

HashNode::~HashNode() { ReleaseArrays(); }

void HashNode::ReleaseArrays() {
  delete[] key;
  key = nullptr;
  delete[] pairs;
  pairs = nullptr;
}

int HashNode::CompareLprm(const HashNode* other) const {
  if (other == nullptr) return -2;
  if (lprm < other->lprm) return -1;
  return lprm > other->lprm ? 1 : 0;
}

ClassUtility* HashNode::FindPair(uint32_t classId) const {
  for (uint32_t i = 0; i < pairCount; ++i) {
    if (pairs[i].classId == classId) return &pairs[i];
  }
  return nullptr;
}

void HashNode::MergePair(const ClassUtility& pair) {
  if (ClassUtility* own = FindPair(pair.classId)) {
    own->utility += pair.utility;  // wraps modulo 2^32
    return;
  }
  // pairCount is 16 bits wide: a further pair would wrap it to 0.
  if (pairCount == UINT16_MAX) throw BaseException(5, u"feature table node holds 65535 pairs");
  ClassUtility* grown = new (std::nothrow) ClassUtility[pairCount + 1u];
  if (grown == nullptr) throw BaseException(5);
  if (pairCount > 0) std::memcpy(grown, pairs, sizeof(ClassUtility) * pairCount);
  grown[pairCount] = pair;
  delete[] pairs;
  pairs = grown;
  ++pairCount;
}

bool HashNode::Write(std::ostream& stream) const {
  const bool hasKey = key != nullptr && len > 0;
  ByteIO::WriteU32(stream, lprm);
  ByteIO::WriteU16(stream, pairCount);
  ByteIO::WriteU8(stream, len);
  ByteIO::WriteU8(stream, hasKey ? 1 : 0);
  for (uint32_t i = 0; i < pairCount; ++i) {
    ByteIO::WriteU32(stream, pairs[i].classId);
    ByteIO::WriteU32(stream, pairs[i].utility);
  }
  if (hasKey) ByteIO::WriteBytes(stream, key, len);
  return static_cast<bool>(stream);
}

namespace {

// Where node records come from: the stream itself, or bytes of it already
// in memory. Take copies n bytes or reports that fewer are left; Remaining
// is what is left (as ByteIO::BytesRemaining).
struct StreamRecordSource {
  std::istream& stream;
  bool Take(void* out, size_t n) { return ByteIO::ReadBytes(stream, out, n); }
  uint64_t Remaining() { return ByteIO::BytesRemaining(stream); }
};

struct MemoryRecordSource {
  const uint8_t*& at;
  const uint8_t* end;
  bool Take(void* out, size_t n) {
    if (n > static_cast<size_t>(end - at)) {
      at = end;
      return false;
    }
    std::memcpy(out, at, n);
    at += n;
    return true;
  }
  uint64_t Remaining() const { return static_cast<uint64_t>(end - at); }
};

}  // namespace

HashNode* HashNode::Read(std::istream& stream, uint32_t version) {
  StreamRecordSource source{stream};
  return ReadFrom(source, version);
}

HashNode* HashNode::Read(const uint8_t*& data, const uint8_t* end, uint32_t version) {
  MemoryRecordSource source{data, end};
  return ReadFrom(source, version);
}

template <typename Source>
HashNode* HashNode::ReadFrom(Source& source, uint32_t version) {
  ReleaseArrays();
  lprm = 0;
  pairCount = 0;
  len = 0;
  if (version != 1 && version != 2) throw BaseException(18, u"feature table node record: unknown version");
  // Version 1 records begin with 4 bytes that carry nothing.
  uint8_t header[12];
  const size_t headerBytes = version == 1 ? 12 : 8;
  if (!source.Take(header, headerBytes)) ThrowDamagedRecord("stream ends inside the header");
  const uint8_t* h = header + (headerBytes - 8);
  const uint32_t storedLprm = uint32_t{h[0]} | (uint32_t{h[1]} << 8) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 24);
  const uint16_t storedPairs = static_cast<uint16_t>(h[4] | (h[5] << 8));
  const uint8_t storedLen = h[6];
  const bool hasKey = h[7] == 1 && storedLen > 0;

  const uint64_t needed = uint64_t{storedPairs} * 8 + (hasKey ? storedLen : 0);
  if (needed > source.Remaining()) ThrowDamagedRecord("pairs or key run past the end of the stream");

  if (storedPairs > 0) {
    pairs = new (std::nothrow) ClassUtility[storedPairs];
    if (pairs == nullptr) throw BaseException(5);
    for (uint32_t i = 0; i < storedPairs; ++i) {
      uint8_t raw[8];
      if (!source.Take(raw, 8)) {
        ReleaseArrays();
        ThrowDamagedRecord("stream ends inside the pairs");
      }
      // Version 1 keeps a 16-bit class id in the first two bytes of the pair.
      const uint32_t lo = uint32_t{raw[0]} | (uint32_t{raw[1]} << 8);
      const uint32_t classId = version == 1 ? lo : lo | (uint32_t{raw[2]} << 16) | (uint32_t{raw[3]} << 24);
      const uint32_t utility =
          uint32_t{raw[4]} | (uint32_t{raw[5]} << 8) | (uint32_t{raw[6]} << 16) | (uint32_t{raw[7]} << 24);
      pairs[i] = ClassUtility{classId, utility};
    }
  }
  if (hasKey) {
    key = new (std::nothrow) uint8_t[storedLen];
    if (key == nullptr) {
      ReleaseArrays();
      throw BaseException(5);
    }
    if (!source.Take(key, storedLen)) {
      ReleaseArrays();
      ThrowDamagedRecord("stream ends inside the key");
    }
  }
  lprm = storedLprm;
  pairCount = storedPairs;
  len = storedLen;
  return this;
}

void HashNode::Print(TextFilter* filter, std::ostream& out) const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "    Node: lprm=%" PRIu32 " len = %d -> ", lprm, static_cast<int>(len));
  out << buffer;
  if (len == 0) {
    out.flush();
    return;
  }
  if (key != nullptr) {
    const uint8_t* alphaNum = filter != nullptr ? filter->GetAlphaNum() : nullptr;
    out << '<';
    for (uint32_t i = 0; i < len; ++i) {
      const uint8_t b = key[i];
      if (b == 0) {
        out << '_';
      } else {
        out << static_cast<char>(alphaNum != nullptr ? alphaNum[b] : b);
      }
    }
    out << '>';
  }
  out << " -- class/utility pairs";
  for (uint32_t i = 0; i < pairCount; ++i) {
    const uint32_t shown = uint32_t{len} * pairs[i].utility;  // 32-bit product, as stored counts are
    std::snprintf(buffer, sizeof buffer, " (%" PRIu32 "=%" PRIu32 ") ", pairs[i].classId, shown);
    out << buffer;
  }
  out << "\n\n";
  out.flush();
}

}  // namespace Quorl
