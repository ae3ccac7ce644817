// The byte coding of every stored form: little-endian fixed-width values.
//
// Three layers, one coding:
//   - Load*/Store* code a value at a place in memory, Append* add one to
//     bytes being built in a string;
//   - Write* put a value on an output stream, Read* take one from an input
//     stream (Write* return the stream's state after writing; Read* return
//     false when the stream ended early, the value is then unspecified);
//   - MemoryInput is an input stream over bytes in memory that copies
//     nothing; readers that find its buffer read the bytes in place;
//   - MemoryReader and StreamReader are bounds-checked cursors over bytes in
//     memory and over a stream, with one field reader each for every width.
//     They are the `Reader` of the stored-form layouts (the feature table's
//     records, the classifier's records, the stored block), so that one
//     layout is read the same way from memory and from a stream.
//
// No code writes a struct or a bare int to a stream. Readers that take a
// length from a stream check it against `BytesRemaining` (or a reader's
// `Remaining`) before they allocate, so that a damaged stream cannot make
// them allocate more than the stream can really hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace Quorl::ByteIO {

// --- Values in memory --------------------------------------------------------

inline uint16_t LoadU16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

inline uint32_t LoadU32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t LoadU64(const uint8_t* b) {
  return static_cast<uint64_t>(LoadU32(b)) | (static_cast<uint64_t>(LoadU32(b + 4)) << 32);
}

// Big-endian: the first byte is the most significant (for keys that are
// compared byte by byte as numbers).
inline uint64_t LoadU64Big(const uint8_t* b) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, b, 8);
  return __builtin_bswap64(v);
#else
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
#endif
}
inline float LoadF32(const uint8_t* b) {
  const uint32_t bits = LoadU32(b);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

inline double LoadF64(const uint8_t* b) {
  const uint64_t bits = LoadU64(b);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

inline void StoreU16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreU32(uint8_t* b, uint32_t v) {
  StoreU16(b, static_cast<uint16_t>(v));
  StoreU16(b + 2, static_cast<uint16_t>(v >> 16));
}

inline void StoreU64(uint8_t* b, uint64_t v) {
  StoreU32(b, static_cast<uint32_t>(v));
  StoreU32(b + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreF32(uint8_t* b, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  StoreU32(b, bits);
}

inline void StoreF64(uint8_t* b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  StoreU64(b, bits);
}

// Appends a value to bytes being built in memory.
inline void AppendU32(std::string& out, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

inline void AppendF32(std::string& out, float v) {
  uint8_t b[4];
  StoreF32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

inline void AppendU64(std::string& out, uint64_t v) {
  uint8_t b[8];
  StoreU64(b, v);
  out.append(reinterpret_cast<const char*>(b), 8);
}

// --- Values on streams -------------------------------------------------------

inline bool WriteBytes(std::ostream& os, const void* data, size_t size) {
  if (size != 0) os.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(os);
}

inline bool WriteU8(std::ostream& os, uint8_t v) { return WriteBytes(os, &v, 1); }

inline bool WriteU16(std::ostream& os, uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  return WriteBytes(os, b, 2);
}

inline bool WriteU32(std::ostream& os, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  return WriteBytes(os, b, 4);
}

inline bool WriteI32(std::ostream& os, int32_t v) { return WriteU32(os, static_cast<uint32_t>(v)); }

inline bool WriteU64(std::ostream& os, uint64_t v) {
  uint8_t b[8];
  StoreU64(b, v);
  return WriteBytes(os, b, 8);
}

inline bool WriteF32(std::ostream& os, float v) {
  uint8_t b[4];
  StoreF32(b, v);
  return WriteBytes(os, b, 4);
}

inline bool WriteF64(std::ostream& os, double v) {
  uint8_t b[8];
  StoreF64(b, v);
  return WriteBytes(os, b, 8);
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
  v = LoadU16(b);
  return true;
}

inline bool ReadU32(std::istream& is, uint32_t& v) {
  uint8_t b[4];
  if (!ReadBytes(is, b, 4)) return false;
  v = LoadU32(b);
  return true;
}

inline bool ReadI32(std::istream& is, int32_t& v) {
  uint32_t u;
  if (!ReadU32(is, u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

inline bool ReadU64(std::istream& is, uint64_t& v) {
  uint8_t b[8];
  if (!ReadBytes(is, b, 8)) return false;
  v = LoadU64(b);
  return true;
}

inline bool ReadF32(std::istream& is, float& v) {
  uint8_t b[4];
  if (!ReadBytes(is, b, 4)) return false;
  v = LoadF32(b);
  return true;
}

inline bool ReadF64(std::istream& is, double& v) {
  uint8_t b[8];
  if (!ReadBytes(is, b, 8)) return false;
  v = LoadF64(b);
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

// --- Streams over bytes in memory ---------------------------------------------

// The buffer of an input stream over `size` bytes in memory, which must
// outlive it: nothing is copied. It seeks (so BytesRemaining and tellg work),
// and a reader that finds it under a stream may read the bytes in place
// (Current, Left) and then seek past what it took.
class MemoryStreamBuf : public std::streambuf {
 public:
  MemoryStreamBuf(const void* data, size_t size) {
    char* first = const_cast<char*>(static_cast<const char*>(data));  // only ever read
    setg(first, first, first + size);
  }
  // The bytes from the read position on, and how many there are.
  const uint8_t* Current() const { return reinterpret_cast<const uint8_t*>(gptr()); }
  size_t Left() const { return static_cast<size_t>(egptr() - gptr()); }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? static_cast<off_type>(gptr() - eback())
                                                      : static_cast<off_type>(egptr() - eback());
    const off_type to = base + off;
    if (to < 0 || to > static_cast<off_type>(egptr() - eback())) return pos_type(off_type(-1));
    setg(eback(), eback() + to, egptr());
    return pos_type(to);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

// An input stream over bytes in memory (see MemoryStreamBuf), in place of an
// std::istringstream that would copy them.
class MemoryInput : private MemoryStreamBuf, public std::istream {
 public:
  MemoryInput(const void* data, size_t size)
      : MemoryStreamBuf(data, size), std::istream(static_cast<MemoryStreamBuf*>(this)) {}
  explicit MemoryInput(std::string_view bytes) : MemoryInput(bytes.data(), bytes.size()) {}
};

// --- Bounds-checked readers --------------------------------------------------

// The field readers of a cursor: Derived supplies Take(void*, size_t) (copies
// that many bytes, or returns false when fewer are left) and Remaining().
template <class Derived>
class FieldReader {
 public:
  bool Bytes(void* out, size_t size) { return Self().Take(out, size); }
  bool U8(uint8_t& v) { return Self().Take(&v, 1); }
  bool Bool(bool& v) {
    uint8_t b;
    if (!U8(b)) return false;
    v = b != 0;
    return true;
  }
  bool U16(uint16_t& v) { return Field<2>(v, LoadU16); }
  bool U32(uint32_t& v) { return Field<4>(v, LoadU32); }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool U64(uint64_t& v) { return Field<8>(v, LoadU64); }
  bool F32(float& v) { return Field<4>(v, LoadF32); }
  bool F64(double& v) { return Field<8>(v, LoadF64); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  template <size_t N, class T, class Load>
  bool Field(T& v, Load load) {
    uint8_t b[N];
    if (!Self().Take(b, N)) return false;
    v = load(b);
    return true;
  }
};

// A cursor over `size` bytes in memory, which must outlive it. A read that
// finds fewer bytes than it needs takes nothing and leaves the cursor at the
// end.
class MemoryReader : public FieldReader<MemoryReader> {
 public:
  MemoryReader(const void* data, size_t size)
      : m_begin(static_cast<const uint8_t*>(data)), m_at(m_begin), m_end(m_begin + size) {}

  bool Take(void* out, size_t size) {
    const uint8_t* from = View(size);
    if (from == nullptr) return size == 0;
    std::memcpy(out, from, size);
    return true;
  }
  // The next `size` bytes in place (the cursor moves past them), or null
  // when fewer are left.
  const uint8_t* View(size_t size) {
    if (size > Remaining()) {
      m_at = m_end;
      return nullptr;
    }
    const uint8_t* from = m_at;
    m_at += size;
    return from;
  }
  bool Skip(size_t size) { return size == 0 || View(size) != nullptr; }
  uint64_t Remaining() const { return static_cast<uint64_t>(m_end - m_at); }
  size_t Position() const { return static_cast<size_t>(m_at - m_begin); }
  const uint8_t* Current() const { return m_at; }
  bool AtEnd() const { return m_at == m_end; }

 private:
  const uint8_t* m_begin;
  const uint8_t* m_at;
  const uint8_t* m_end;
};

// A cursor over an input stream. Remaining is BytesRemaining: the largest
// uint64_t when the stream cannot tell.
class StreamReader : public FieldReader<StreamReader> {
 public:
  explicit StreamReader(std::istream& is) : m_is(is) {}
  bool Take(void* out, size_t size) { return ReadBytes(m_is, out, size); }
  bool Skip(size_t size) {
    uint8_t piece[256];
    while (size > 0) {
      const size_t n = size < sizeof piece ? size : sizeof piece;
      if (!Take(piece, n)) return false;
      size -= n;
    }
    return true;
  }
  uint64_t Remaining() { return BytesRemaining(m_is); }
  std::istream& Stream() { return m_is; }

 private:
  std::istream& m_is;
};

}  // namespace Quorl::ByteIO
