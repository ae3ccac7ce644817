// HashNode: construction, pair merging, the node record and the debug print.
// A node of a loaded table borrows its arrays from the table's block
// (ReadBorrowing); m_borrows says which, and only the others are freed.
#include "featurestore/HashNode.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "featurestore/FeatureTableLayout.h"
#include "featurestore/HashPTable.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "framework/TextFilter.h"

namespace Quorl {

namespace {

// Raises the same error id as the unknown-version throws, so a caller sees one id for each kind of
// refused record and only the text differs.
[[noreturn]] void ThrowDamagedRecord(const char* what) {
  throw BaseException(ErrorId::kStoredFormRefused, Utf8ToWide(std::string("feature table node record: ") + what));
}

}  // namespace

// Builds a node with exactly one class/utility pair. The key bytes are copied only if the caller
// asks for it, the table stores strings and the key is not empty; otherwise key stays null and the
// node is known by lprm and len alone.
HashNode::HashNode(uint32_t classId, uint32_t utility, uint32_t length, const void* bytes, bool keepKey,
                   const HashPTable* table) {
  if (table == nullptr) throw BaseException(ErrorId::kMissingArgument, u"HashNode: no table");
  lprm = HashPTable::HashKey(length, bytes);  // id 1 for null bytes or length 0
  len = static_cast<uint8_t>(length);
  pairs = new (std::nothrow) ClassUtility[1];
  if (pairs == nullptr) throw BaseException(ErrorId::kNoMemory);
  pairs[0] = ClassUtility{classId, utility};
  pairCount = 1;
  if (keepKey && table->storeStrings == 1 && len > 0) {
    key = new (std::nothrow) uint8_t[len];
    if (key == nullptr) {
      // A constructor that throws never gets its destructor run, so the pairs array must be freed
      // here by hand.
      ReleaseArrays();
      throw BaseException(ErrorId::kNoMemory);
    }
    std::memcpy(key, bytes, len);
  }
}

// Clearing m_borrows along with the pointers matters: arrays allocated afterwards are then owned
// and will be freed. A second call does nothing, since deleting null is harmless.
void HashNode::ReleaseArrays() {
  if ((m_borrows & kBorrowsKey) == 0) delete[] key;
  key = nullptr;
  if ((m_borrows & kBorrowsPairs) == 0) delete[] pairs;
  pairs = nullptr;
  m_borrows = 0;
}

// Orders nodes by hash only, so 0 means equal lprm, not equal keys. The result -2 is kept apart
// for a null argument. Comparing instead of subtracting avoids unsigned wrap: 1 against 4294967295
// gives -1.
int HashNode::CompareLprm(const HashNode* other) const {
  if (other == nullptr) return -2;
  if (lprm < other->lprm) return -1;
  return lprm > other->lprm ? 1 : 0;
}

// Linear scan in insertion order. The returned pointer goes stale once MergePair adds a new class,
// because that replaces the array.
ClassUtility* HashNode::FindPair(uint32_t classId) const {
  for (uint32_t i = 0; i < pairCount; ++i) {
    if (pairs[i].classId == classId) return &pairs[i];
  }
  return nullptr;
}

// Adds to the utility of a class already present, in place, even when the array is borrowed; a new
// class reallocates the array one larger. With pairs (7=2), merging (7=3) gives (7=5), and merging
// (9=1) then gives (7=5)(9=1).
void HashNode::MergePair(const ClassUtility& pair) {
  if (ClassUtility* own = FindPair(pair.classId)) {
    own->utility += pair.utility;  // wraps modulo 2^32
    return;
  }
  // pairCount is 16 bits wide: a further pair would wrap it to 0.
  if (pairCount == UINT16_MAX) throw BaseException(ErrorId::kNoMemory, u"feature table node holds 65535 pairs");
  // Nothing in the node changes until this allocation has succeeded, so a failed merge leaves the
  // old pairs intact.
  ClassUtility* grown = new (std::nothrow) ClassUtility[pairCount + 1u];
  if (grown == nullptr) throw BaseException(ErrorId::kNoMemory);
  if (pairCount > 0) std::memcpy(grown, pairs, sizeof(ClassUtility) * pairCount);
  grown[pairCount] = pair;
  if ((m_borrows & kBorrowsPairs) == 0) delete[] pairs;
  // Only the pairs bit is dropped, as the new array is owned; a borrowed key stays borrowed.
  m_borrows &= static_cast<uint8_t>(~kBorrowsPairs);
  pairs = grown;
  ++pairCount;
}

bool HashNode::Write(std::ostream& stream) const {
  std::string record;
  AppendRecord(record);
  return ByteIO::WriteBytes(stream, record.data(), record.size());
}

void HashNode::AppendRecord(std::string& out) const {
  FeatureTableLayout::NodeRecordHeader header;
  header.lprm = lprm;
  header.pairCount = pairCount;
  header.len = len;
  // The flag must agree with the bytes appended at the end, because a reader uses it to decide
  // whether len key bytes follow the pairs.
  header.hasKey = key != nullptr && len > 0;
  FeatureTableLayout::AppendNodeRecordHeader(out, header);
  for (uint32_t i = 0; i < pairCount; ++i) FeatureTableLayout::AppendPair(out, pairs[i].classId, pairs[i].utility);
  if (header.hasKey) out.append(reinterpret_cast<const char*>(key), len);
}

HashNode* HashNode::Read(std::istream& stream, uint32_t version) {
  ByteIO::StreamReader reader(stream);
  return ReadFrom(reader, version);
}

HashNode* HashNode::Read(const uint8_t*& data, const uint8_t* end, uint32_t version) {
  ByteIO::MemoryReader reader(data, static_cast<size_t>(end - data));
  // `data` follows the reader however the read ends.
  struct Advance {
    const uint8_t*& data;
    const ByteIO::MemoryReader& reader;
    // Runs on return and during unwinding alike. The reader is declared before this guard, so it
    // is still alive here.
    ~Advance() { data = reader.Current(); }
  } advance{data, reader};
  return ReadFrom(reader, version);
}

// Never returns: it repeats the header checks in order to pick the matching error, and leaves data
// at end for a short header or just past the header otherwise.
void HashNode::RefuseRecord(const uint8_t*& data, const uint8_t* end, uint32_t version) {
  namespace Layout = FeatureTableLayout;
  if (!Layout::IsKnownVersion(version))
    throw BaseException(ErrorId::kStoredFormRefused, u"feature table node record: unknown version");
  const size_t headerBytes = Layout::MinRecordBytes(version);
  if (static_cast<size_t>(end - data) < headerBytes) {
    data = end;
    ThrowDamagedRecord("stream ends inside the header");
  }
  data += headerBytes;
  ThrowDamagedRecord("pairs or key run past the end of the stream");
}

// Refills this node from one record: header, pairs, then key. Old arrays are released first, so a
// failed read leaves an empty node, not the previous contents.
template <typename Reader>
HashNode* HashNode::ReadFrom(Reader& reader, uint32_t version) {
  namespace Layout = FeatureTableLayout;
  ReleaseArrays();
  lprm = 0;
  pairCount = 0;
  len = 0;
  if (!Layout::IsKnownVersion(version))
    throw BaseException(ErrorId::kStoredFormRefused, u"feature table node record: unknown version");
  Layout::NodeRecordHeader header;
  if (!Layout::ReadNodeRecordHeader(reader, version, header)) ThrowDamagedRecord("stream ends inside the header");
  // Checked before allocating, so a damaged count or length cannot request memory for more data
  // than the reader still has.
  if (Layout::RecordBodyBytes(header) > reader.Remaining()) {
    ThrowDamagedRecord("pairs or key run past the end of the stream");
  }

  if (header.pairCount > 0) {
    pairs = new (std::nothrow) ClassUtility[header.pairCount];
    if (pairs == nullptr) throw BaseException(ErrorId::kNoMemory);
    for (uint32_t i = 0; i < header.pairCount; ++i) {
      if (!Layout::ReadPair(reader, version, pairs[i].classId, pairs[i].utility)) {
        ReleaseArrays();
        ThrowDamagedRecord("stream ends inside the pairs");
      }
    }
  }
  if (header.hasKey) {
    key = new (std::nothrow) uint8_t[header.len];
    if (key == nullptr) {
      ReleaseArrays();
      throw BaseException(ErrorId::kNoMemory);
    }
    if (!reader.Bytes(key, header.len)) {
      ReleaseArrays();
      ThrowDamagedRecord("stream ends inside the key");
    }
  }
  // The fields are set only once all arrays are filled; on any earlier throw pairCount is still 0
  // and matches the null pairs.
  lprm = header.lprm;
  pairCount = header.pairCount;
  len = header.len;
  return this;
}

void HashNode::Print(TextFilter* filter, std::ostream& out) const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "    Node: lprm=%" PRIu32 " len = %d -> ", lprm, static_cast<int>(len));
  out << buffer;
  // A node of length 0 ends here, without its pairs and without a line break.
  if (len == 0) {
    out.flush();
    return;
  }
  if (key != nullptr) {
    // With a filter, each nonzero key byte is shown through its table; without one, the raw byte
    // is written.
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
    // The printed figure is utility times key length, not the stored utility: len 5 and utility 3
    // print as 15.
    const uint32_t shown = uint32_t{len} * pairs[i].utility;  // 32-bit product, as stored counts are
    std::snprintf(buffer, sizeof buffer, " (%" PRIu32 "=%" PRIu32 ") ", pairs[i].classId, shown);
    out << buffer;
  }
  out << "\n\n";
  out.flush();
}

}  // namespace Quorl
