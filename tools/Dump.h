// `quorl-afc dump`: prints any stored file of the system readably.
//
// Recognised by their first bytes:
//   "QAFM"            the tool's model file (class names, then the stream)
//   u32 1, 2 or 3     a bare Adaptive Feature Classifier stream: settings,
//                     the feature table's header, the class records, the
//                     strongest features of each class, the class text
//                     lengths
//   01 00 26 00       a stored Instruction Classifier: its rules as XML
//   01 00 24 00       a stored internal text: its symbols, word by word
// The layouts are the library's own (afclassifier/AFModelLayout.h,
// featurestore/FeatureTableLayout.h, internal/StoredBlock.h), read through
// the tool's ByteReader, which checks every length against what is left: a
// damaged file is printed up to the fault and then reported by FormatError
// with the offset where reading failed. The classifier stream's parts are
// in DumpStream.cpp. Not thread-safe (writes to the given stream).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

// Symbols are shown as their letters (tools/Symbols.h).
struct DumpOptions {
  // Features listed per class.
  uint32_t topFeatures = 10;
};

// Throws FormatError (after printing what was read).
void DumpFile(std::string_view bytes, std::ostream& out, const DumpOptions& options);

// Each part on its own, for the commands and tests. `names` may be empty.
void DumpClassifierStream(std::string_view stream, uint64_t baseOffset, const std::vector<std::string>& names,
                          std::ostream& out, const DumpOptions& options);
void DumpStoredRules(std::string_view bytes, std::ostream& out);
void DumpInternalText(std::string_view bytes, std::ostream& out);

// The XML text of a stored Instruction Classifier (its header checked and
// its block expanded). Throws FormatError.
std::string ExpandStoredRules(std::string_view bytes);

// The kind of stored file, by its first bytes: "model", "stream", "rules",
// "text", or "" when unknown.
std::string StoredKind(std::string_view bytes);

}  // namespace Quorl::Tool
