// ByteReader: a bounds-checked cursor over the bytes of a stored file, for
// the tool's readers of model files and for `dump`.
//
// It is ByteIO's memory reader (framework/ByteIO.h, the one byte coding of
// the system) with the tool's way of failing: every read checks what is left
// before it takes anything, and a failed read throws FormatError carrying
// the offset at which reading failed, so that a damaged file is reported as
// "damaged at offset N: what". The reads named by a text (U32("the class
// count")) say what they read; the field reads of the shared layouts
// (U32(value), Bytes(out, n), Take) name the part set with Within. Not
// thread-safe (one reader, one thread); it refers to the bytes, which must
// outlive it.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/ByteIO.h"

namespace Quorl::Tool {

class FormatError : public std::runtime_error {
 public:
  FormatError(uint64_t offset, const std::string& what)
      : std::runtime_error("damaged at offset " + std::to_string(offset) + ": " + what), m_offset(offset) {}
  uint64_t GetOffset() const { return m_offset; }

 private:
  uint64_t m_offset;
};

class ByteReader : public ByteIO::FieldReader<ByteReader> {
 public:
  explicit ByteReader(std::string_view bytes, uint64_t baseOffset = 0)
      : m_reader(bytes.data(), bytes.size()), m_bytes(bytes), m_base(baseOffset) {}

  // The absolute offset of the next byte (the base offset plus the position).
  uint64_t Offset() const { return m_base + m_reader.Position(); }
  size_t Remaining() const { return static_cast<size_t>(m_reader.Remaining()); }
  bool AtEnd() const { return m_reader.AtEnd(); }

  // The part of the file that the field reads without a text of their own
  // read (for the message of a failed read).
  void Within(const char* what) { m_within = what; }

  // The field reads of the shared layouts; they throw instead of returning
  // false.
  using FieldReader::Bytes;
  using FieldReader::F32;
  using FieldReader::F64;
  using FieldReader::U16;
  using FieldReader::U32;
  using FieldReader::U64;
  using FieldReader::U8;
  bool Take(void* out, size_t size) {
    if (size != 0) std::memcpy(out, Take(size, m_within).data(), size);
    return true;
  }

  uint8_t U8(const char* what) { return static_cast<uint8_t>(Take(1, what)[0]); }
  uint16_t U16(const char* what) { return ByteIO::LoadU16(Data(Take(2, what))); }
  uint32_t U32(const char* what) { return ByteIO::LoadU32(Data(Take(4, what))); }
  uint64_t U64(const char* what) { return ByteIO::LoadU64(Data(Take(8, what))); }
  float F32(const char* what) { return ByteIO::LoadF32(Data(Take(4, what))); }
  double F64(const char* what) { return ByteIO::LoadF64(Data(Take(8, what))); }
  // `size` bytes; throws when fewer are left (before anything is taken).
  std::string_view Bytes(uint64_t size, const char* what) { return Take(size, what); }
  void Skip(uint64_t size, const char* what) { Take(size, what); }

  [[noreturn]] void Fail(const std::string& what) const { throw FormatError(Offset(), what); }

 private:
  static const uint8_t* Data(std::string_view b) { return reinterpret_cast<const uint8_t*>(b.data()); }
  std::string_view Take(uint64_t size, const char* what) {
    if (size > Remaining()) {
      Fail(std::string("the file ends while reading ") + what + " (" + std::to_string(size) + " bytes needed, " +
           std::to_string(Remaining()) + " left)");
    }
    const size_t at = m_reader.Position();
    m_reader.Skip(static_cast<size_t>(size));
    return m_bytes.substr(at, static_cast<size_t>(size));
  }

  ByteIO::MemoryReader m_reader;
  std::string_view m_bytes;
  uint64_t m_base;
  const char* m_within = "the file";
};

}  // namespace Quorl::Tool
