// Little-endian coding of fixed-width values on byte streams.
//
// Every stored form of the libraries is written and read field by field
// through these helpers; no code writes a struct or a bare int to a stream.
// Writers return the stream's state after writing; readers return false when
// the stream ended early (the value is then unspecified and must not be
// used).
//
// Readers that take a length from a stream check it against
// `BytesRemaining` before they allocate, so that a damaged stream cannot make
// them allocate more than the stream can really hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace Quorl::ByteIO {

inline bool WriteBytes(std::ostream& os, const void* data, size_t size) {
  if (size != 0) os.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(os);
}

inline bool WriteU8(std::ostream& os, uint8_t v) { return WriteBytes(os, &v, 1); }

inline bool WriteU16(std::ostream& os, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return WriteBytes(os, b, 2);
}

inline bool WriteU32(std::ostream& os, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return WriteBytes(os, b, 4);
}

inline bool WriteI32(std::ostream& os, int32_t v) { return WriteU32(os, static_cast<uint32_t>(v)); }

inline bool WriteU64(std::ostream& os, uint64_t v) {
  return WriteU32(os, static_cast<uint32_t>(v)) && WriteU32(os, static_cast<uint32_t>(v >> 32));
}

inline bool WriteF32(std::ostream& os, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return WriteU32(os, bits);
}

inline bool WriteF64(std::ostream& os, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return WriteU64(os, bits);
}

inline bool ReadBytes(std::istream& is, void* data, size_t size) {
  if (size == 0) return static_cast<bool>(is);
  is.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  return static_cast<size_t>(is.gcount()) == size;
}

inline bool ReadU8(std::istream& is, uint8_t& v) { return ReadBytes(is, &v, 1); }

inline bool ReadU16(std::istream& is, uint16_t& v) {
  uint8_t b[2];
  if (!ReadBytes(is, b, 2)) return false;
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

inline bool ReadU32(std::istream& is, uint32_t& v) {
  uint8_t b[4];
  if (!ReadBytes(is, b, 4)) return false;
  v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
      (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

inline bool ReadI32(std::istream& is, int32_t& v) {
  uint32_t u;
  if (!ReadU32(is, u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

inline bool ReadU64(std::istream& is, uint64_t& v) {
  uint32_t lo, hi;
  if (!ReadU32(is, lo) || !ReadU32(is, hi)) return false;
  v = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
  return true;
}

inline bool ReadF32(std::istream& is, float& v) {
  uint32_t bits;
  if (!ReadU32(is, bits)) return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

inline bool ReadF64(std::istream& is, double& v) {
  uint64_t bits;
  if (!ReadU64(is, bits)) return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

// Number of bytes left between the read position and the end of the stream,
// or the largest uint64_t when the stream cannot tell (not seekable). The
// read position and the stream state are left as they were.
inline uint64_t BytesRemaining(std::istream& is) {
  if (!is) return 0;
  const std::streampos here = is.tellg();
  if (here == std::streampos(-1)) return std::numeric_limits<uint64_t>::max();
  is.seekg(0, std::ios::end);
  const std::streampos end = is.tellg();
  is.seekg(here);
  if (end == std::streampos(-1) || !is) {
    is.clear();
    is.seekg(here);
    return std::numeric_limits<uint64_t>::max();
  }
  return end >= here ? static_cast<uint64_t>(end - here) : 0;
}

}  // namespace Quorl::ByteIO
