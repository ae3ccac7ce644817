// The stored block: the compressed form that the internal text and the
// Instruction Classifier are stored in (and that `dump` expands).
//
//   offset  size  field
//   0       4     format tag (the owner's; 0x00240001 internal text,
//                 0x00260001 Instruction Classifier)
//   4       4     text length in bytes
//   8       4     block length: the number of compressed bytes that follow
//   12      n     the text compressed with zlib (compress / uncompress)
// All words little-endian. A text of length 0 is written as tag, 0, 0.
//
// Reading checks both lengths before anything is allocated: the block must
// be in what the reader still holds (a stream that cannot tell is read in
// pieces, so that only what really arrives is held), and the text cannot be
// longer than zlib can expand the block to (kMaxExpansion bytes per
// compressed byte). Each owner maps a Status to its own error.
//
// Reader is a ByteIO::MemoryReader, a ByteIO::StreamReader or any cursor with
// their Take / Remaining / U32 interface. Allocates only the compressed
// block (the caller provides the text's room); std::bad_alloc is reported as
// kNoMemory. Thread-safe (no state).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <ostream>
#include <vector>

#include "framework/ByteIO.h"

namespace Quorl::StoredBlock {

// The format tags of the system's stored blocks.
constexpr uint32_t kInternalTextTag = 0x00240001;
constexpr uint32_t kInstructionClassifierTag = 0x00260001;

// zlib's deflate never expands a byte into more than 1032.
constexpr uint64_t kMaxExpansion = 1032;
constexpr uint32_t kHeaderBytes = 12;
// A stream's compressed block is read in pieces of this size.
constexpr size_t kReadPiece = size_t{1} << 20;

enum class Status {
  kOk,
  kEmpty,         // text length or block length 0: no text (the owner decides what that means)
  kEnded,         // the bytes end inside the header or the block
  kWrongTag,      // the first word is not the expected format tag
  kBlockTooLong,  // the block length is more than the bytes that follow
  kTextTooLong,   // the text length is more than the block can expand to
  kBadBlock,      // the block does not expand to exactly the text length
  kTooLarge,      // writing: the text or its block does not fit a 32-bit length
  kNoMemory,      // the compressed block could not be allocated
  kWriteFailed,   // writing: the stream failed
};

struct Header {
  uint32_t tag = 0;
  uint32_t textLength = 0;
  uint32_t blockLength = 0;
};

// Compresses `length` bytes of text and writes the block under the tag.
inline Status Write(std::ostream& os, uint32_t tag, const void* text, size_t length) {
  if (length == 0) {
    ByteIO::WriteU32(os, tag);
    ByteIO::WriteU32(os, 0);
    return ByteIO::WriteU32(os, 0) ? Status::kOk : Status::kWriteFailed;
  }
  if (length > UINT32_MAX) return Status::kTooLarge;
  const uLong textLength = static_cast<uLong>(length);
  // compressBound is what compress can need at most; the bytes written do
  // not depend on how much more room it gets.
  std::vector<Bytef> block;
  try {
    block.resize(compressBound(textLength));
  } catch (const std::bad_alloc&) {
    return Status::kNoMemory;
  }
  uLongf blockLength = static_cast<uLongf>(block.size());
  const int rc = compress(block.data(), &blockLength, static_cast<const Bytef*>(text), textLength);
  if (rc == Z_MEM_ERROR) return Status::kNoMemory;
  if (rc != Z_OK) return Status::kBadBlock;
  if (blockLength > UINT32_MAX) return Status::kTooLarge;
  ByteIO::WriteU32(os, tag);
  ByteIO::WriteU32(os, static_cast<uint32_t>(textLength));
  ByteIO::WriteU32(os, static_cast<uint32_t>(blockLength));
  return ByteIO::WriteBytes(os, block.data(), blockLength) ? Status::kOk : Status::kWriteFailed;
}

// Reads the header and checks its lengths; kOk means ReadText may follow.
template <class Reader>
Status ReadHeader(Reader& reader, uint32_t tag, Header& header) {
  if (!reader.U32(header.tag)) return Status::kEnded;
  if (header.tag != tag) return Status::kWrongTag;
  if (!reader.U32(header.textLength) || !reader.U32(header.blockLength)) return Status::kEnded;
  if (header.textLength == 0 || header.blockLength == 0) return Status::kEmpty;
  if (header.blockLength > reader.Remaining()) return Status::kBlockTooLong;
  if (header.textLength > kMaxExpansion * header.blockLength) return Status::kTextTooLong;
  return Status::kOk;
}

// Reads the block of a checked header and expands it into `text`, which has
// room for header.textLength bytes.
template <class Reader>
Status ReadText(Reader& reader, const Header& header, uint8_t* text) {
  std::vector<Bytef> block;
  try {
    for (size_t have = 0; have < header.blockLength;) {
      const size_t piece = std::min<size_t>(kReadPiece, header.blockLength - have);
      block.resize(have + piece);
      if (!reader.Take(block.data() + have, piece)) return Status::kEnded;
      have += piece;
    }
  } catch (const std::bad_alloc&) {
    return Status::kNoMemory;
  }
  uLongf produced = header.textLength;
  const int rc = uncompress(text, &produced, block.data(), header.blockLength);
  if (rc == Z_MEM_ERROR) return Status::kNoMemory;
  return rc == Z_OK && produced == header.textLength ? Status::kOk : Status::kBadBlock;
}

}  // namespace Quorl::StoredBlock
