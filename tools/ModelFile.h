// The tool's model file: the class names of a trained Adaptive Feature
// Classifier, optional sections, the classifier's own stored stream,
// unchanged, and a checksum. All integers little-endian.
//
// Format version 2 (written):
//   offset  size  field
//   0       4     magic "QAFM" (51 41 46 4D)
//   4       4     format version, u32, 2
//   8       4     K: number of classes, u32 (class ids 1 to K)
//   12      ...   K names, for class ids 1 to K in order: u32 byte length,
//                 then that many bytes of UTF-8 (no terminator)
//   then    4     N: number of sections, u32
//   then    ...   N sections in ascending tag order, each tag at most once:
//                 4-byte ASCII tag, u64 byte length, that many bytes
//   then    8     S: length of the classifier stream in bytes, u64
//   then    S     the stream exactly as AFTextClassifier::Save wrote it
//   then    4     CRC-32 (zlib's crc32) of every byte before it
// Format version 1 (read only) has no sections and no checksum: the stream
// ends the file. doc/model-file.md has a worked example.
//
// Class names are checked on both sides: K equals the stream's highest
// class id, and every name is not empty, valid UTF-8, free of control
// characters and unlike the others. A reader refuses a section tag it does
// not know, since a section may change what classification gives.
//
// A bare classifier stream (as `export-stream` writes it, and as hosts that
// call Load keep it) is accepted wherever a model file is: it starts with
// its stream version 1, 2 or 3, never with the magic; its classes are then
// named by their ids ("1" to K, K taken from the stream's settings block).
//
// Decoding checks every length against the bytes that are left and throws
// FormatError with the offset of the fault. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

inline constexpr char kModelMagic[4] = {'Q', 'A', 'F', 'M'};
inline constexpr uint32_t kModelFormatVersion = 2;

// The section tags this build knows: a class's calibration of its
// confidences, and the classification-time variants of the model.
inline constexpr const char* kSectionCalibration = "CALB";
inline constexpr const char* kSectionVariants = "VARI";
bool IsKnownSectionTag(std::string_view tag);

struct ModelFile {
  uint32_t version = 0;                         // 1 or 2; 0 for a bare stream
  std::vector<std::string> classNames;          // [0] names class id 1
  std::map<std::string, std::string> sections;  // tag -> payload
  std::string stream;                           // the classifier's stored stream
  uint64_t streamOffset = 0;                    // where the stream starts in the file
  bool bare = false;                            // read from a bare stream
  // Version 2: the stored CRC-32 and the one the bytes give.
  bool hasChecksum = false;
  uint32_t storedChecksum = 0;
  uint32_t computedChecksum = 0;
  // The CRC-32 of all the bytes decoded (for version 2: the computed one
  // continued over the stored checksum).
  uint32_t fileChecksum = 0;
  bool ChecksumHolds() const { return !hasChecksum || storedChecksum == computedChecksum; }
};

// names[i] names class id i + 1. Throws std::invalid_argument when a name
// or a section tag would make a file the reader refuses.
std::string EncodeModelFile(const std::vector<std::string>& names, std::string_view stream,
                            const std::map<std::string, std::string>& sections = {});

// Whether a checksum that does not hold is an error (FormatError) or only
// reported in ModelFile (for `dump`, which shows it).
enum class ChecksumCheck { Verify, Report };

// A model file or a bare classifier stream. Throws FormatError.
ModelFile DecodeModelFile(std::string_view bytes, ChecksumCheck check = ChecksumCheck::Verify);
// The same from bytes it takes: the classifier stream is cut out of them in
// place instead of copied.
ModelFile DecodeModelFile(std::string&& bytes, ChecksumCheck check = ChecksumCheck::Verify);
// The same, with the classifier stream left where it is: `stream` views it
// in `bytes`, and the result's stream stays empty.
ModelFile DecodeModelFile(std::string_view bytes, std::string_view& stream,
                          ChecksumCheck check = ChecksumCheck::Verify);

// True when the bytes start with the model file's magic.
bool IsModelFile(std::string_view bytes);

// The class names of a bare stream: "1" to maxClassId.
std::vector<std::string> NamesFromIds(uint32_t maxClassId);

// What is wrong with the class names (empty, not UTF-8, a control
// character, a repeated name), naming the class id, and in *index the
// name's index; "" when they are fine.
std::string ClassNamesProblem(const std::vector<std::string>& names, size_t* index = nullptr);

// zlib's CRC-32 of the bytes; with `before`, the CRC-32 of some bytes
// before them, that of both together.
uint32_t Crc32(std::string_view bytes, uint32_t before = 0);
// A checksum as messages and `dump` show it: "0x" and 8 hex digits.
std::string Hex32(uint32_t v);

}  // namespace Quorl::Tool
