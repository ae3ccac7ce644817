/*
 * Recognises a stored file by its first bytes and prints its contents as readable text. DumpFile
 * asks StoredKind for the kind and hands the bytes to the matching printer; a model file gets its
 * names, sections and checksum printed around the dump of the classifier stream inside it. Stored
 * rules and internal texts share Expand, which validates the block header before it allocates and
 * decompresses. Damage surfaces as a FormatError carrying an offset, and bytes left over after a
 * compressed block count as damage too.
 */
#include "tools/Dump.h"

#include <string>

#include "afclassifier/AFModelLayout.h"
#include "internal/StoredBlock.h"
#include "tools/ByteReader.h"
#include "tools/ModelFile.h"
#include "tools/Output.h"
#include "tools/Symbols.h"

namespace Quorl::Tool {

namespace {

// The same constants serve recognition in StoredKind and the header check in Expand, so the two
// cannot disagree about a tag.
constexpr uint32_t kRulesMagic = StoredBlock::kInstructionClassifierTag;
constexpr uint32_t kTextMagic = StoredBlock::kInternalTextTag;

// Input shorter than four bytes gives 0 instead of an error, which lets StoredKind answer
// "unknown" for a tiny or empty file.
uint32_t FirstWord(std::string_view bytes) {
  if (bytes.size() < 4) return 0;
  ByteReader r(bytes);
  return r.U32("the first word");
}

// Checks the 12-byte header of a stored block and expands it.
std::string Expand(ByteReader& r, uint32_t tag, const char* kind) {
  using StoredBlock::Status;
  // Kept from before the header is read, because the messages point at single fields: the tag at
  // +0, the text length at +4 and the compressed length at +8.
  const uint64_t at = r.Offset();
  r.Within("the stored block's header");
  StoredBlock::Header header;
  switch (StoredBlock::ReadHeader(r, tag, header)) {
    case Status::kOk:
      break;
    // An empty block is valid and gives an empty text. Callers still check that nothing follows
    // it.
    case Status::kEmpty:
      return {};
    case Status::kWrongTag:
      throw FormatError(at, std::string("not a ") + kind);
    case Status::kBlockTooLong:
      throw FormatError(at + 8, "compressed length " + std::to_string(header.blockLength) + " but only " +
                                    std::to_string(r.Remaining()) + " bytes follow");
    // An implausible text length is refused here, before it is used as the size of the allocation
    // below.
    default:
      throw FormatError(at + 4, "text length " + std::to_string(header.textLength) + " cannot come from " +
                                    std::to_string(header.blockLength) + " compressed bytes");
  }
  // Taken before ReadText moves the reader, so a failed expansion is reported at the start of the
  // compressed data.
  const uint64_t dataAt = r.Offset();
  std::string text(header.textLength, '\0');
  r.Within("the compressed block");
  if (StoredBlock::ReadText(r, header, reinterpret_cast<uint8_t*>(text.data())) != Status::kOk) {
    throw FormatError(dataAt,
                      "the compressed block does not expand to " + std::to_string(header.textLength) + " bytes");
  }
  return text;
}

}  // namespace

// ReadRules and DumpFile compare these strings literally, so a renamed or added kind has to be
// changed there as well.
std::string StoredKind(std::string_view bytes) {
  if (IsModelFile(bytes)) return "model";
  const uint32_t w = FirstWord(bytes);
  if (AFModelLayout::IsKnownVersion(w)) return "stream";
  if (w == kRulesMagic) return "rules";
  if (w == kTextMagic) return "text";
  return "";
}

std::string ExpandStoredRules(std::string_view bytes) {
  ByteReader r(bytes);
  std::string xml = Expand(r, kRulesMagic, "stored Instruction Classifier");
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the compressed block");
  return xml;
}

void DumpStoredRules(std::string_view bytes, std::ostream& out) {
  // Expansion finishes before the first output, so a damaged block prints no heading. The size in
  // the heading is that of the XML itself, without the newline that may be added after it.
  const std::string xml = ExpandStoredRules(bytes);
  out << "stored Instruction Classifier, " << xml.size() << " bytes of XML\n" << xml;
  if (!xml.empty() && xml.back() != '\n') out << "\n";
}

void DumpInternalText(std::string_view bytes, std::ostream& out) {
  ByteReader r(bytes);
  const std::string text = Expand(r, kTextMagic, "stored internal text");
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the compressed block");
  size_t words = 0;
  // A word is counted where a zero is followed by a non-zero symbol: 0 a b 0 0 c 0 gives 2.
  // Writing the bound as i + 1 < size avoids the wrap-around that size() - 1 would have on an
  // empty text.
  for (size_t i = 0; i + 1 < text.size(); ++i) words += text[i] == 0 && text[i + 1] != 0;
  out << "stored internal text, " << text.size() << " symbols, " << words << " words\n";
  // Words (separators shown as spaces), wrapped at about 100 columns.
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    // A last word without a closing zero runs to the end of the text. Runs of zeros give end ==
    // start and add nothing.
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::string word = SymbolsToText(std::string_view(text).substr(start, end - start));
      // The 1 is the joining space: a line of 95 takes a word of 4 (exactly 100), while a word of
      // 5 starts a new line. A word longer than 100 is not split but gets a line to itself.
      if (!line.empty() && line.size() + 1 + word.size() > 100) {
        out << line << "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    start = end + 1;
  }
  if (!line.empty()) out << line << "\n";
}

void DumpFile(std::string_view bytes, std::ostream& out, const DumpOptions& options) {
  const std::string kind = StoredKind(bytes);
  if (kind == "model") {
    // In Report mode a wrong checksum does not stop decoding, so the contents can still be shown;
    // the mismatch is thrown at the end of this branch, after everything has been printed.
    const ModelFile model = DecodeModelFile(bytes, ChecksumCheck::Report);
    out << "model file, format version " << model.version << ", " << model.classNames.size()
        << (model.classNames.size() == 1 ? " class\n" : " classes\n");
    for (size_t i = 0; i < model.classNames.size(); ++i) {
      out << "  class " << i + 1 << ": " << EscapeText(model.classNames[i]) << "\n";
    }
    if (model.version >= 2) {
      out << "sections: " << (model.sections.empty() ? "none" : std::to_string(model.sections.size())) << "\n";
      for (const auto& [tag, payload] : model.sections) out << "  " << tag << ": " << payload.size() << " bytes\n";
    }
    const uint64_t streamAt = model.streamOffset;
    out << "classifier stream at offset " << streamAt << ", " << model.stream.size() << " bytes\n";
    if (model.hasChecksum) {
      out << "checksum " << Hex32(model.storedChecksum)
          << (model.ChecksumHolds() ? " (holds)\n"
                                    : " (does not hold: the bytes give " + Hex32(model.computedChecksum) + ")\n");
    } else {
      out << "checksum: none (format version 1)\n";
    }
    // Passing streamAt as the base makes offsets in the stream's dump count from the start of the
    // file, not of the stream.
    DumpClassifierStream(model.stream, streamAt, model.classNames, out, options);
    if (!model.ChecksumHolds()) {
      throw FormatError(streamAt + model.stream.size(), "the checksum does not hold; the file is damaged");
    }
  } else if (kind == "stream") {
    DumpClassifierStream(bytes, 0, {}, out, options);
  } else if (kind == "rules") {
    DumpStoredRules(bytes, out);
  } else if (kind == "text") {
    DumpInternalText(bytes, out);
  } else {
    throw FormatError(0, "not a stored file of this system (no known format tag at the start)");
  }
}

}  // namespace Quorl::Tool
