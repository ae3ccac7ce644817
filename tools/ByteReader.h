// ByteReader: a bounds-checked cursor over the bytes of a stored file, for
// the tool's readers of model files and for `dump`.
//
// Every read checks what is left before it takes anything, and a failed read
// throws FormatError carrying the offset at which reading failed, so that a
// damaged file is reported as "damaged at offset N: what". Little-endian, as
// every stored form of the libraries. Not thread-safe (one reader, one
// thread); it refers to the bytes, which must outlive it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quorl::Tool {

class FormatError : public std::runtime_error {
 public:
  FormatError(uint64_t offset, const std::string& what)
      : std::runtime_error("damaged at offset " + std::to_string(offset) + ": " + what), m_offset(offset) {}
  uint64_t GetOffset() const { return m_offset; }

 private:
  uint64_t m_offset;
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, uint64_t baseOffset = 0) : m_bytes(bytes), m_base(baseOffset) {}

  // The absolute offset of the next byte (the base offset plus the position).
  uint64_t Offset() const { return m_base + m_pos; }
  size_t Remaining() const { return m_bytes.size() - m_pos; }
  bool AtEnd() const { return m_pos == m_bytes.size(); }

  uint8_t U8(const char* what) { return static_cast<uint8_t>(Take(1, what)[0]); }
  uint16_t U16(const char* what) {
    const std::string_view b = Take(2, what);
    return static_cast<uint16_t>(Byte(b, 0) | (Byte(b, 1) << 8));
  }
  uint32_t U32(const char* what) {
    const std::string_view b = Take(4, what);
    return static_cast<uint32_t>(Byte(b, 0)) | (static_cast<uint32_t>(Byte(b, 1)) << 8) |
           (static_cast<uint32_t>(Byte(b, 2)) << 16) | (static_cast<uint32_t>(Byte(b, 3)) << 24);
  }
  uint64_t U64(const char* what) {
    const uint64_t lo = U32(what);
    const uint64_t hi = U32(what);
    return lo | (hi << 32);
  }
  float F32(const char* what);
  double F64(const char* what);
  // `size` bytes; throws when fewer are left (before anything is taken).
  std::string_view Bytes(uint64_t size, const char* what) { return Take(size, what); }
  void Skip(uint64_t size, const char* what) { Take(size, what); }

  [[noreturn]] void Fail(const std::string& what) const { throw FormatError(Offset(), what); }

 private:
  static uint32_t Byte(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
  std::string_view Take(uint64_t size, const char* what) {
    if (size > Remaining()) {
      Fail(std::string("the file ends while reading ") + what + " (" + std::to_string(size) + " bytes needed, " +
           std::to_string(Remaining()) + " left)");
    }
    const std::string_view out = m_bytes.substr(m_pos, static_cast<size_t>(size));
    m_pos += static_cast<size_t>(size);
    return out;
  }

  std::string_view m_bytes;
  uint64_t m_base;
  size_t m_pos = 0;
};

}  // namespace Quorl::Tool
