// The tool's model file: the class names of a trained Adaptive Feature
// Classifier followed by the classifier's own stored stream, unchanged.
//
//   offset  size  field
//   0       4     magic "QAFM" (51 41 46 4D)
//   4       4     format version, u32, 1
//   8       4     K: number of classes, u32 (class ids 1 to K)
//   12      ...   K names, for class ids 1 to K in order: u32 byte length,
//                 then that many bytes of UTF-8 (no terminator)
//   then    8     S: length of the classifier stream in bytes, u64
//   then    S     the stream exactly as AFTextClassifier::Save wrote it
//
// Nothing follows the stream. doc/model-file.md has a worked example.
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
#include <string>
#include <string_view>
#include <vector>

namespace Quorl::Tool {

inline constexpr char kModelMagic[4] = {'Q', 'A', 'F', 'M'};
inline constexpr uint32_t kModelFormatVersion = 1;

struct ModelFile {
  std::vector<std::string> classNames;  // [0] names class id 1
  std::string stream;                   // the classifier's stored stream
  bool bare = false;                    // read from a bare stream
};

// names[i] names class id i + 1.
std::string EncodeModelFile(const std::vector<std::string>& names, std::string_view stream);

// A model file or a bare classifier stream. Throws FormatError.
ModelFile DecodeModelFile(std::string_view bytes);

// True when the bytes start with the model file's magic.
bool IsModelFile(std::string_view bytes);

// The class names of a bare stream: "1" to maxClassId.
std::vector<std::string> NamesFromIds(uint32_t maxClassId);

}  // namespace Quorl::Tool
