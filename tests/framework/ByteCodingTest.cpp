// The byte coding and the stored block: the memory and stream readers read
// the same fields the same way and fail where the bytes end; a stored block
// reads back, and every damaged header gets its own status (the owners map
// them to their errors: tests/textrep, tests/instrxml, tests/tools).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/ByteIO.h"
#include "internal/StoredBlock.h"

namespace Quorl {
namespace {

// Writes one fixed set of fields and reads it back through a memory reader and a stream reader
// with the same checks, so the two must agree on the format. The block tests go through Stored and
// ReadBack, which write a tagged block and then read its header before its text. Damaged blocks
// are made from one good block by cutting it, overwriting a header word or flipping bits, and each
// must give the status listed beside it.
std::string SomeFields() {
  std::ostringstream os;
  ByteIO::WriteU8(os, 0xAB);
  ByteIO::WriteU16(os, 0x1234);
  ByteIO::WriteU32(os, 0xDEADBEEF);
  ByteIO::WriteI32(os, -2);
  ByteIO::WriteU64(os, 0x0102030405060708ull);
  ByteIO::WriteF32(os, 0.9f);
  ByteIO::WriteF64(os, -1.5);
  return os.str();
}

// Reads in exactly the order in which SomeFields writes, so the two have to change together.
template <class Reader>
void ExpectFields(Reader& r) {
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  // The chain stops at the first failed read, and the assertion then leaves the function before
  // unread values are compared.
  ASSERT_TRUE(r.U8(u8) && r.U16(u16) && r.U32(u32) && r.I32(i32) && r.U64(u64) && r.F32(f32) && r.F64(f64));
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(f32, 0.9f);
  EXPECT_EQ(f64, -1.5);
  EXPECT_FALSE(r.U8(u8));  // nothing left
}

TEST(ByteIO, LittleEndianOnStreamsAndInMemory) {
  const std::string bytes = SomeFields();
  // The lowest byte comes first, so 0x1234 is stored as 34 12. The first three fields fill 1 + 2 +
  // 4 = 7 bytes.
  EXPECT_EQ(bytes.substr(0, 7), std::string("\xAB\x34\x12\xEF\xBE\xAD\xDE", 7));
  ByteIO::MemoryReader memory(bytes.data(), bytes.size());
  ExpectFields(memory);
  std::istringstream is(bytes);
  ByteIO::StreamReader stream(is);
  ExpectFields(stream);
  std::string appended;
  ByteIO::AppendU32(appended, 0xDEADBEEF);
  EXPECT_EQ(appended, bytes.substr(3, 4));
}

TEST(ByteIO, AShortReadTakesNothingAndEndsTheMemoryReader) {
  const uint8_t bytes[3] = {1, 2, 3};
  ByteIO::MemoryReader r(bytes, sizeof bytes);
  uint32_t v = 7;
  // Four bytes are needed and three are left. The failed read moves the reader to its end, so a
  // smaller read cannot pick up the rest.
  EXPECT_FALSE(r.U32(v));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(r.Remaining(), 0u);
}

std::string Stored(const std::string& text, uint32_t tag = StoredBlock::kInternalTextTag) {
  std::ostringstream os;
  EXPECT_EQ(StoredBlock::Write(os, tag, text.data(), text.size()), StoredBlock::Status::kOk);
  return os.str();
}

StoredBlock::Status ReadBack(const std::string& bytes, std::string* text = nullptr) {
  std::istringstream is(bytes);
  ByteIO::StreamReader r(is);
  StoredBlock::Header h;
  const StoredBlock::Status status = StoredBlock::ReadHeader(r, StoredBlock::kInternalTextTag, h);
  if (status != StoredBlock::Status::kOk) return status;
  // The buffer takes its size from the header, so it can be made only after the header was
  // accepted.
  std::string out(h.textLength, '\0');
  const StoredBlock::Status read = StoredBlock::ReadText(r, h, reinterpret_cast<uint8_t*>(out.data()));
  // The text is handed over even when reading it failed; only the returned status tells whether it
  // counts.
  if (text != nullptr) *text = out;
  return read;
}

void SetU32(std::string& bytes, size_t at, uint32_t v) {
  // The word is always four bytes, so the replacement keeps the length and the offsets of
  // everything behind it.
  std::string word;
  ByteIO::AppendU32(word, v);
  bytes.replace(at, 4, word);
}

TEST(StoredBlock, RoundTripAndEveryDamagedHeader) {
  const std::string text(5000, 'a');
  const std::string good = Stored(text);
  std::string back;
  EXPECT_EQ(ReadBack(good, &back), StoredBlock::Status::kOk);
  EXPECT_EQ(back, text);
  // An empty text is stored as a bare header: the tag, then eight zero bytes for the two lengths.
  EXPECT_EQ(Stored(""), std::string(12, '\0').replace(0, 4, good.substr(0, 4)));
  EXPECT_EQ(ReadBack(Stored("")), StoredBlock::Status::kEmpty);

  const uint32_t blockLength = static_cast<uint32_t>(good.size() - StoredBlock::kHeaderBytes);
  struct Case {
    const char* what;
    std::string bytes;
    StoredBlock::Status status;
  };
  // Ten bytes end within the 12-byte header. Dropping only the last byte leaves the header whole,
  // but its block length then promises more than the stream holds.
  std::vector<Case> cases = {
      {"cut inside the header", good.substr(0, 10), StoredBlock::Status::kEnded},
      {"cut inside the block", good.substr(0, good.size() - 1), StoredBlock::Status::kBlockTooLong},
      {"another tag", Stored(text, StoredBlock::kInstructionClassifierTag), StoredBlock::Status::kWrongTag},
  };
  std::string tooLong = good;
  // The text length follows the four-byte tag, hence offset 4. One above the bound is the smallest
  // length that must be rejected as too long.
  SetU32(tooLong, 4, static_cast<uint32_t>(StoredBlock::kMaxExpansion * blockLength + 1));
  cases.push_back({"text longer than the block can expand to", tooLong, StoredBlock::Status::kTextTooLong});
  std::string atBound = good;
  // Exactly at the bound the length check passes, so the mismatch with the 5000 bytes in the block
  // shows only when the block is read.
  SetU32(atBound, 4, static_cast<uint32_t>(StoredBlock::kMaxExpansion * blockLength));
  cases.push_back({"text length at the bound, not what the block holds", atBound, StoredBlock::Status::kBadBlock});
  std::string flipped = good;
  flipped[StoredBlock::kHeaderBytes + 2] ^= 0x55;
  cases.push_back({"a damaged block", flipped, StoredBlock::Status::kBadBlock});
  for (const Case& c : cases) EXPECT_EQ(ReadBack(c.bytes), c.status) << c.what;
}

}  // namespace
}  // namespace Quorl
