#include "tools/ModelFile.h"

#include "tools/ByteReader.h"

namespace Quorl::Tool {

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string EncodeModelFile(const std::vector<std::string>& names, std::string_view stream) {
  std::string out(kModelMagic, 4);
  PutU32(out, kModelFormatVersion);
  PutU32(out, static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) {
    PutU32(out, static_cast<uint32_t>(name.size()));
    out += name;
  }
  PutU64(out, stream.size());
  out += stream;
  return out;
}

bool IsModelFile(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view(kModelMagic, 4); }

std::vector<std::string> NamesFromIds(uint32_t maxClassId) {
  std::vector<std::string> names;
  for (uint32_t id = 1; id <= maxClassId; ++id) names.push_back(std::to_string(id));
  return names;
}

ModelFile DecodeModelFile(std::string_view bytes) {
  ByteReader r(bytes);
  ModelFile model;
  if (!IsModelFile(bytes)) {
    // A bare stream: its version word, then the settings block whose first
    // word is the highest class id.
    const uint32_t version = r.U32("the stream version");
    if (version < 1 || version > 3) {
      throw FormatError(0, "neither a model file (magic QAFM) nor a classifier stream (version 1 to 3); first word " +
                               std::to_string(version));
    }
    const uint64_t idAt = r.Offset();
    const uint32_t maxClassId = r.U32("the highest class id");
    // A stream with classes holds a 48-byte record for each id 0 .. maxClassId.
    if (maxClassId != 0 && uint64_t{maxClassId} + 1 > bytes.size() / 48) {
      throw FormatError(idAt, "highest class id " + std::to_string(maxClassId) + " but the stream cannot hold " +
                                  "that many class records");
    }
    model.classNames = NamesFromIds(maxClassId);
    model.stream = std::string(bytes);
    model.bare = true;
    return model;
  }
  r.Skip(4, "the magic");
  const uint64_t versionOffset = r.Offset();
  const uint32_t version = r.U32("the format version");
  if (version != kModelFormatVersion) {
    throw FormatError(versionOffset, "model file format version " + std::to_string(version) + " is not supported");
  }
  const uint64_t countOffset = r.Offset();
  const uint32_t count = r.U32("the class count");
  // Each name takes at least its 4-byte length.
  if (count > r.Remaining() / 4) {
    throw FormatError(countOffset, "class count " + std::to_string(count) + " does not fit the file");
  }
  model.classNames.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t len = r.U32("the length of a class name");
    model.classNames.emplace_back(r.Bytes(len, "a class name"));
  }
  const uint64_t sizeOffset = r.Offset();
  const uint64_t size = r.U64("the stream length");
  if (size != r.Remaining()) {
    throw FormatError(sizeOffset, "stream length " + std::to_string(size) + " but " + std::to_string(r.Remaining()) +
                                      " bytes follow");
  }
  model.stream = std::string(r.Bytes(size, "the classifier stream"));
  return model;
}

}  // namespace Quorl::Tool
