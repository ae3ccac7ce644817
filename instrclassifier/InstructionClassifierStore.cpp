// The stored form of the Instruction Classifier: the XML text of all rules
// and settings (ExportXMLText(0)), compressed with zlib, after a 12-byte
// header of three little-endian 32-bit words: the magic 0x00260001 (bytes
// 01 00 26 00), the length of the XML text and the number of compressed
// bytes that follow. Nothing follows the compressed bytes. Byte table and a
// worked example: doc/stored-rules.md.
//
// The header and the block are a stored block (internal/StoredBlock.h),
// whose reader checks every announced length against what the stream can
// still hold before anything is allocated. A stream that ends early or
// whose lengths do not add up fails with id 17; one that does not begin
// with the magic fails with id 18 before anything else is read.
//
// Tested in tests/instrxml/StoredRulesTest.cpp: hand-built header byte by
// byte, round trip, every truncated prefix, corrupted header fields.
#include <new>
#include <string>

#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "framework/Xml.h"
#include "instrclassifier/InstructionClassifier.h"
#include "internal/OutOfMemory.h"
#include "internal/StoredBlock.h"

namespace Quorl {

namespace {

constexpr uint32_t kStoredMagic = StoredBlock::kInstructionClassifierTag;

// The rules text of a stored form is at most what the XML reader accepts
// from a file: a longer one is refused before anything is expanded (a small
// block can expand a thousandfold), and never written.
void CheckTextLength(uint64_t length) {
  if (length <= XmlTree::kMaxFileSize) return;
  throw BaseException(ErrorId::kNotSupported, u"stored rules: a rules text of " + Utf8ToWide(std::to_string(length)) +
                                                  u" bytes is longer than the " +
                                                  Utf8ToWide(std::to_string(XmlTree::kMaxFileSize)) + u" supported");
}

[[noreturn]] void Damaged() { throw BaseException(ErrorId::kCompressedFormDamaged); }

}  // namespace

bool InstructionClassifier::Save(std::ostream* os) try {
  if (os == nullptr) throw BaseException(ErrorId::kMissingArgument);
  std::string text;
  ExportXMLText(0, text);
  CheckTextLength(text.size());
  switch (StoredBlock::Write(*os, kStoredMagic, text.data(), text.size())) {
    case StoredBlock::Status::kOk:
      return true;
    case StoredBlock::Status::kNoMemory:
      throw BaseException(ErrorId::kNoMemory);
    case StoredBlock::Status::kWriteFailed:
      // A stream that failed while being written is not passed off as stored.
      return false;
    default:
      Damaged();
  }
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while storing the rules");
}

bool InstructionClassifier::Load(std::istream* is) try {
  if (is == nullptr) throw BaseException(ErrorId::kMissingArgument);
  ByteIO::StreamReader reader(*is);
  StoredBlock::Header header;
  const StoredBlock::Status status = StoredBlock::ReadHeader(reader, kStoredMagic, header);
  if (status == StoredBlock::Status::kWrongTag)
    throw BaseException(ErrorId::kStoredFormRefused, u"Instruction Classifier");
  if (status != StoredBlock::Status::kOk) Damaged();  // an empty block included: a stored form always has rules text
  CheckTextLength(header.textLength);
  std::string text;
  text.resize(header.textLength);
  switch (StoredBlock::ReadText(reader, header, reinterpret_cast<uint8_t*>(text.data()))) {
    case StoredBlock::Status::kOk:
      break;
    case StoredBlock::Status::kNoMemory:
      throw BaseException(ErrorId::kNoMemory);
    default:
      Damaged();
  }
  ImportXMLText(text, 0);
  return true;
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while loading the stored rules");
}

}  // namespace Quorl
