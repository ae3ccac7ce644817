// The stored form of the Instruction Classifier: the XML text of all rules
// and settings (ExportXMLText(0)), compressed with zlib, after a 12-byte
// header of three little-endian 32-bit words: the magic 0x00260001 (bytes
// 01 00 26 00), the length of the XML text and the number of compressed
// bytes that follow. Nothing follows the compressed bytes. Byte table and a
// worked example: doc/stored-rules.md.
//
// Load checks every announced length against what the stream can still
// hold before it allocates: the compressed bytes must be in the stream
// (ByteIO::BytesRemaining; a stream that cannot tell is read in pieces, so
// only what really arrives is held), and the text cannot be longer than
// zlib can expand them to (at most 1032 bytes per compressed byte). A stream
// that ends early or whose lengths do not add up fails with id 17; one that
// does not begin with the magic fails with id 18 before anything else is
// read.
//
// Tested in tests/instrxml/StoredRulesTest.cpp: hand-built header byte by
// byte, round trip, every truncated prefix, corrupted header fields.
#include <zlib.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"

namespace Quorl {

namespace {

constexpr uint32_t kStoredMagic = 0x00260001;
// zlib's deflate never expands a byte into more than 1032.
constexpr uint64_t kMaxExpansion = 1032;
// Compressed bytes are read in pieces of this size.
constexpr size_t kReadPiece = size_t{1} << 20;

[[noreturn]] void Damaged() { throw BaseException(17); }

}  // namespace

bool InstructionClassifier::Save(std::ostream* os) {
  if (os == nullptr) throw BaseException(1);
  std::string text;
  ExportXMLText(0, text);
  if (text.size() > UINT32_MAX) Damaged();
  const uLong textLength = static_cast<uLong>(text.size());

  // compressBound is what compress can need at most; the bytes written do
  // not depend on how much more room it gets.
  std::vector<Bytef> compressed;
  try {
    compressed.resize(compressBound(textLength));
  } catch (const std::bad_alloc&) {
    throw BaseException(5);
  }
  uLongf compressedLength = static_cast<uLongf>(compressed.size());
  if (compress(compressed.data(), &compressedLength, reinterpret_cast<const Bytef*>(text.data()), textLength) != Z_OK ||
      compressedLength > UINT32_MAX) {
    Damaged();
  }

  ByteIO::WriteU32(*os, kStoredMagic);
  ByteIO::WriteU32(*os, static_cast<uint32_t>(textLength));
  ByteIO::WriteU32(*os, static_cast<uint32_t>(compressedLength));
  ByteIO::WriteBytes(*os, compressed.data(), compressedLength);
  // A stream that failed while being written is not passed off as stored.
  return static_cast<bool>(*os);
}

bool InstructionClassifier::Load(std::istream* is) {
  if (is == nullptr) throw BaseException(1);
  uint32_t magic = 0;
  if (!ByteIO::ReadU32(*is, magic)) Damaged();
  if (magic != kStoredMagic) throw BaseException(18, u"Instruction Classifier");
  uint32_t textLength = 0, compressedLength = 0;
  if (!ByteIO::ReadU32(*is, textLength) || !ByteIO::ReadU32(*is, compressedLength)) Damaged();
  if (textLength == 0 || compressedLength == 0) Damaged();
  if (compressedLength > ByteIO::BytesRemaining(*is)) Damaged();
  if (textLength > kMaxExpansion * compressedLength) Damaged();

  std::string text;
  {
    std::vector<Bytef> compressed;
    try {
      for (size_t have = 0; have < compressedLength;) {
        const size_t piece = std::min(kReadPiece, compressedLength - have);
        compressed.resize(have + piece);
        if (!ByteIO::ReadBytes(*is, compressed.data() + have, piece)) Damaged();
        have += piece;
      }
      text.resize(textLength);
    } catch (const std::bad_alloc&) {
      throw BaseException(5);
    }
    uLongf expanded = textLength;
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &expanded, compressed.data(), compressedLength) != Z_OK ||
        expanded != textLength) {
      Damaged();
    }
  }
  ImportXMLText(text, 0);
  return true;
}

}  // namespace Quorl
