#include "tools/ModelFile.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORL_CRC32_FOLDING 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "afclassifier/AFModelLayout.h"
#include "framework/ByteIO.h"
#include "framework/Strings.h"
#include "internal/ProcessorFeatures.h"
#include "tools/ByteReader.h"
#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

using ByteIO::AppendU32;
using ByteIO::AppendU64;

// The highest class id of a classifier stream (the first word of its
// settings block), or a FormatError at `at` when the stream is too short or
// of an unknown version.
uint32_t StreamMaxClassId(std::string_view stream, uint64_t at) {
  ByteReader r(stream, at);
  const uint32_t version = r.U32("the stream version");
  if (!AFModelLayout::IsKnownVersion(version)) {
    throw FormatError(at, "the classifier stream has version " + std::to_string(version) + ", not 1 to 3");
  }
  return r.U32("the highest class id");
}

}  // namespace

std::string Hex32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", v);
  return buffer;
}

bool IsKnownSectionTag(std::string_view tag) { return tag == kSectionCalibration || tag == kSectionVariants; }

namespace {

#ifdef QUORL_CRC32_FOLDING

// zlib's CRC-32 of `len` bytes (a multiple of 16, at least 64) by folding
// with carry-less multiplication (PCLMULQDQ): four 128-bit lanes are folded
// forward over 64 bytes at a time, then into one lane, then 16 bytes at a
// time, and the last 128 bits are reduced to 32 (Barrett). `crc` is the
// running register, inverted as zlib keeps it inside (~ of its value). The
// constants are powers of x modulo the polynomial, for the reflected
// polynomial 0xEDB88320: x^(4*128+32) and x^(4*128-32) (k1, k2), x^(128+32)
// and x^(128-32) (k3, k4), x^64 (k5), and the polynomial with its Barrett
// quotient.
#define QUORL_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

QUORL_FOLDING_TARGET inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded forward by the distance of k, added to the next bytes.
QUORL_FOLDING_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

QUORL_FOLDING_TARGET uint32_t FoldCrc32(const uint8_t* buf, size_t len, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load128(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load128(buf + 16), x3 = Load128(buf + 32), x4 = Load128(buf + 48);
  buf += 64;
  len -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; len >= 64; buf += 64, len -= 64) {
    x1 = Fold(x1, k, Load128(buf));
    x2 = Fold(x2, k, Load128(buf + 16));
    x3 = Fold(x3, k, Load128(buf + 32));
    x4 = Fold(x4, k, Load128(buf + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; len >= 16; buf += 16, len -= 16) x1 = Fold(x1, k, Load128(buf));
  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2r);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
  static const bool can = QUORL_CPU_HAS(PCLMULQDQ) && QUORL_CPU_HAS(SSE4_1);
  return can;
}
#endif

}  // namespace

uint32_t Crc32(std::string_view bytes, uint32_t before) {
  uLong crc = before;
#ifdef QUORL_CRC32_FOLDING
  // The whole 16-byte blocks by folding, the rest by zlib.
  if (bytes.size() >= 64 && CanFold()) {
    const size_t blocks = bytes.size() & ~size_t{15};
    crc = ~FoldCrc32(reinterpret_cast<const uint8_t*>(bytes.data()), blocks, ~static_cast<uint32_t>(crc));
    bytes.remove_prefix(blocks);
  }
#endif
  // zlib takes lengths as uInt: feed it in pieces.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

std::string ClassNamesProblem(const std::vector<std::string>& names, size_t* index) {
  std::set<std::string_view> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    if (index != nullptr) *index = i;
    const std::string& name = names[i];
    const std::string which = "class " + std::to_string(i + 1);
    if (name.empty()) return which + " has an empty name";
    if (!IsValidUtf8(name.data(), name.size())) return which + ": the name " + EscapeText(name) + " is not UTF-8";
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) return which + ": the name " + EscapeText(name) + " holds a control character";
    }
    if (!seen.insert(name).second) return which + ": the name " + EscapeText(name) + " is taken by another class";
  }
  return "";
}

std::string EncodeModelFile(const std::vector<std::string>& names, std::string_view stream,
                            const std::map<std::string, std::string>& sections) {
  const std::string problem = ClassNamesProblem(names, nullptr);
  if (!problem.empty()) throw std::invalid_argument("model file: " + problem);
  std::string out(kModelMagic, 4);
  AppendU32(out, kModelFormatVersion);
  AppendU32(out, static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) {
    AppendU32(out, static_cast<uint32_t>(name.size()));
    out += name;
  }
  AppendU32(out, static_cast<uint32_t>(sections.size()));
  // std::map keeps the tags in ascending byte order, each once.
  for (const auto& [tag, payload] : sections) {
    if (tag.size() != 4 || !IsKnownSectionTag(tag)) {
      throw std::invalid_argument("model file: unknown section tag " + EscapeText(tag));
    }
    out += tag;
    AppendU64(out, payload.size());
    out += payload;
  }
  AppendU64(out, stream.size());
  out += stream;
  AppendU32(out, Crc32(out));
  return out;
}

bool IsModelFile(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view(kModelMagic, 4);
}

std::vector<std::string> NamesFromIds(uint32_t maxClassId) {
  std::vector<std::string> names;
  for (uint32_t id = 1; id <= maxClassId; ++id) names.push_back(std::to_string(id));
  return names;
}

namespace {

// DecodeModelFile without taking the classifier stream out: `stream` is
// left where it is in `bytes`.
ModelFile DecodeInPlace(std::string_view bytes, ChecksumCheck check, std::string_view& stream) {
  ByteReader r(bytes);
  ModelFile model;
  if (!IsModelFile(bytes)) {
    // A bare stream: its version word, then the settings block whose first
    // word is the highest class id.
    const uint32_t version = r.U32("the stream version");
    if (!AFModelLayout::IsKnownVersion(version)) {
      throw FormatError(0, "neither a model file (magic QAFM) nor a classifier stream (version 1 to 3); first word " +
                               std::to_string(version));
    }
    const uint64_t idAt = r.Offset();
    const uint32_t maxClassId = r.U32("the highest class id");
    // A stream with classes holds a 48-byte record for each id 0 .. maxClassId.
    if (maxClassId != 0 && uint64_t{maxClassId} + 1 > bytes.size() / AFModelLayout::kClassRecordBytes) {
      throw FormatError(idAt, "highest class id " + std::to_string(maxClassId) + " but the stream cannot hold " +
                                  "that many class records");
    }
    model.classNames = NamesFromIds(maxClassId);
    stream = bytes;
    model.bare = true;
    model.fileChecksum = Crc32(bytes);
    return model;
  }
  r.Skip(4, "the magic");
  const uint64_t versionOffset = r.Offset();
  model.version = r.U32("the format version");
  if (model.version != 1 && model.version != 2) {
    throw FormatError(versionOffset, "model file format version " + std::to_string(model.version) +
                                         " is not supported (this build reads 1 and 2)");
  }
  // Version 2 ends with its checksum; every length is checked against the
  // bytes before it.
  const size_t trailer = model.version == 2 ? 4 : 0;
  const uint64_t countOffset = r.Offset();
  const uint32_t count = r.U32("the class count");
  // Each name takes at least its 4-byte length.
  if (count > r.Remaining() / 4) {
    throw FormatError(countOffset, "class count " + std::to_string(count) + " does not fit the file");
  }
  std::vector<uint64_t> nameOffsets;
  model.classNames.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    nameOffsets.push_back(r.Offset());
    const uint32_t len = r.U32("the length of a class name");
    model.classNames.emplace_back(r.Bytes(len, "a class name"));
  }
  std::map<std::string, uint64_t> sectionOffsets;
  if (model.version == 2) {
    const uint64_t sectionsOffset = r.Offset();
    const uint32_t sections = r.U32("the section count");
    // Each section takes at least its 12-byte tag and length.
    if (sections > r.Remaining() / 12) {
      throw FormatError(sectionsOffset, "section count " + std::to_string(sections) + " does not fit the file");
    }
    std::string previous;
    for (uint32_t i = 0; i < sections; ++i) {
      const uint64_t at = r.Offset();
      std::string tag(r.Bytes(4, "a section tag"));
      const uint64_t len = r.U64("the length of a section");
      if (len > r.Remaining()) {
        throw FormatError(at + 4, "section length " + std::to_string(len) + " but only " +
                                      std::to_string(r.Remaining()) + " bytes follow");
      }
      if (i > 0 && tag <= previous) {
        throw FormatError(at, "section " + EscapeText(tag) + " after " + EscapeText(previous) +
                                  " (sections are in ascending tag order, each once)");
      }
      previous = tag;
      sectionOffsets[tag] = at;
      model.sections[tag] = std::string(r.Bytes(len, "a section"));
    }
  }
  const uint64_t sizeOffset = r.Offset();
  const uint64_t size = r.U64("the stream length");
  if (r.Remaining() < trailer || size != r.Remaining() - trailer) {
    throw FormatError(sizeOffset, "stream length " + std::to_string(size) + " but " +
                                      std::to_string(r.Remaining() < trailer ? 0 : r.Remaining() - trailer) +
                                      " bytes follow" + (trailer != 0 ? " before the checksum" : ""));
  }
  model.streamOffset = r.Offset();
  stream = r.Bytes(size, "the classifier stream");
  if (model.version == 2) {
    const uint64_t crcOffset = r.Offset();
    model.hasChecksum = true;
    model.storedChecksum = r.U32("the checksum");
    model.computedChecksum = Crc32(bytes.substr(0, static_cast<size_t>(crcOffset)));
    model.fileChecksum = Crc32(bytes.substr(static_cast<size_t>(crcOffset)), model.computedChecksum);
    if (!model.ChecksumHolds() && check == ChecksumCheck::Verify) {
      throw FormatError(crcOffset, "the checksum does not hold (stored " + Hex32(model.storedChecksum) +
                                       ", the bytes before it give " + Hex32(model.computedChecksum) + ")");
    }
  } else {
    model.fileChecksum = Crc32(bytes);
  }
  // The bytes are as written; now what they say must make sense.
  for (const auto& [tag, at] : sectionOffsets) {
    if (!IsKnownSectionTag(tag)) {
      throw FormatError(at, "section " + EscapeText(tag) +
                                " is not known to this build (it may change what "
                                "classification gives, so the model is not used without it)");
    }
  }
  size_t bad = 0;
  const std::string problem = ClassNamesProblem(model.classNames, &bad);
  if (!problem.empty()) throw FormatError(nameOffsets[bad], problem);
  const uint32_t maxClassId = StreamMaxClassId(stream, model.streamOffset);
  if (maxClassId != count) {
    throw FormatError(countOffset, CountText(count, "class name", "class names") + " but the classifier stream has " +
                                       CountText(maxClassId, "class", "classes"));
  }
  return model;
}

}  // namespace

ModelFile DecodeModelFile(std::string_view bytes, ChecksumCheck check) {
  std::string_view stream;
  ModelFile model = DecodeInPlace(bytes, check, stream);
  model.stream = std::string(stream);
  return model;
}

ModelFile DecodeModelFile(std::string_view bytes, std::string_view& stream, ChecksumCheck check) {
  return DecodeInPlace(bytes, check, stream);
}

ModelFile DecodeModelFile(std::string&& bytes, ChecksumCheck check) {
  std::string_view stream;
  ModelFile model = DecodeInPlace(bytes, check, stream);
  // The stream cut out of the bytes where they are: no second buffer.
  const size_t at = static_cast<size_t>(stream.data() - bytes.data());
  bytes.resize(at + stream.size());
  bytes.erase(0, at);
  model.stream = std::move(bytes);
  return model;
}

}  // namespace Quorl::Tool
