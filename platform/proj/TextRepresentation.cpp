#include "framework/TextRepresentation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "framework/Exceptions.h"

namespace Quorl {

namespace {

WString DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian) {
  WString out;
  out.resize((bytes.size() - start) / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[start + 2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
    out[i] = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  return out;
}

bool StartsWith(const std::string& bytes, const char* prefix, size_t n) { return bytes.compare(0, n, prefix, n) == 0; }

// The most bytes of a text.
constexpr uint64_t kMaxTextBytes = 0xFFFFFFFFu;

// A text handed over after another keeps the other's buffers when they
// are at most this many characters (a document given one text after another
// allocates nothing for them); larger ones are freed.
constexpr size_t kKeptChars = size_t{32} << 10;

template <class Text>
void Empty(Text& text) {
  if (text.capacity() > kKeptChars) {
    Text().swap(text);
  } else {
    text.clear();
  }
}

[[noreturn]] void ThrowTooLong() { throw BaseException(ErrorId::kNotSupported, u"text longer than 4294967295 bytes"); }

// UTF-16 without a byte order mark, recognised by its zero bytes: 0 when
// the bytes are not such a text, 1 little-endian, 2 big-endian.
int BomlessUtf16(const std::string& bytes) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return 0;
  if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr) return 0;  // the common case, found fast
  size_t zeros[2] = {0, 0};
  for (size_t i = 0; i < bytes.size(); ++i) zeros[i % 2] += bytes[i] == '\0' ? 1 : 0;
  const size_t units = bytes.size() / 2;
  if (zeros[0] == 0 && zeros[1] * 2 >= units) return 1;
  if (zeros[1] == 0 && zeros[0] * 2 >= units) return 2;
  return 0;
}

}  // namespace

const Representation::RepTag& TextRepresentation::GetDefaultTag() {
  static constexpr RepTag tag('T', 'x', 't', '\0');
  return tag;
}

TextRepresentation::TextRepresentation()
    : ExternalRepresentation(GetDefaultTag()), m_encoding(0), m_charCount(0), m_loaded(0), m_fromMemory(0) {}

TextRepresentation::~TextRepresentation() = default;

TextRepresentation* TextRepresentation::Create(Node*) {
  auto* rep = new (std::nothrow) TextRepresentation();
  if (rep != nullptr) rep->AddRefCount();
  return rep;
}

void TextRepresentation::SetFileName(const WString& fileName) {
  m_fileName = fileName;
  m_fromMemory = 0;
  ReleaseText();
}

void TextRepresentation::SetTextA(const std::string& text) {
  WString().swap(m_textW);
  m_textA = text;
  HoldText(kEightBit, text.size(), true);
}

void TextRepresentation::SetTextW(const WString& text) {
  std::string().swap(m_textA);
  m_textW = text;
  HoldText(kSixteenBit, text.size(), true);
}

void TextRepresentation::HoldText(uint32_t encoding, size_t count, bool fromMemory) {
  m_encoding = encoding;
  m_charCount = static_cast<uint32_t>(count);
  m_loaded = 1;
  m_fromMemory = fromMemory ? 1 : 0;
}

void TextRepresentation::ReleaseText() {
  if (m_fromMemory != 0) return;
  std::string().swap(m_textA);
  WString().swap(m_textW);
  m_loaded = 0;
  m_encoding = 0;
  m_charCount = 0;
}

void TextRepresentation::EnsureLoaded() {
  if (m_loaded == 0) LoadFile();
}

// One open, one fstat and reads straight into the byte string (sized from
// the file's length, grown if the file turns out longer): a document costs
// no more system calls than that. A regular file read up to the length
// fstat gave, by a read that asked for one byte more, is at its end: such a
// file takes one read (a file that changed meanwhile is read to its end).
void TextRepresentation::LoadFile() {
  const std::string path = WideToUtf8(m_fileName);
  if (m_fileName.empty()) throw FileIOException(ErrorId::kFileAccess, m_fileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileIOException(ErrorId::kFileAccess, m_fileName);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // A directory opens like a file but reads as nothing.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) throw FileIOException(ErrorId::kFileAccess, m_fileName);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxTextBytes) ThrowTooLong();
  std::string bytes;
  try {
    // One byte more than the length, so that the read that sees the end of
    // the file needs no second round.
    const bool regular = S_ISREG(st.st_mode);
    size_t capacity = regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16;
    size_t used = 0;
    for (;;) {
      if (used == capacity) capacity *= 2;
      if (bytes.size() < capacity) bytes.resize(capacity);
      const ssize_t got = ::read(fd, bytes.data() + used, capacity - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FileIOException(ErrorId::kFileAccess, m_fileName);
      }
      if (got == 0) break;
      used += static_cast<size_t>(got);
      if (used > kMaxTextBytes) ThrowTooLong();
      if (regular && used == static_cast<uint64_t>(st.st_size)) break;
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    throw BaseException(ErrorId::kNoMemory);
  }
  DecodeBytes(bytes, &bytes, false);
}

void TextRepresentation::SetTextBytes(const std::string& bytes) {
  // The character count is 32 bits, as for a file.
  if (bytes.size() > kMaxTextBytes) ThrowTooLong();
  DecodeBytes(bytes, nullptr, true);
}

void TextRepresentation::DecodeBytes(const std::string& bytes, std::string* owned, bool fromMemory) {
  Empty(m_textW);
  Empty(m_textA);
  // No text is held until this one is: a decoding that fails (no memory)
  // leaves none, not the length of the one before over emptied buffers.
  m_loaded = 0;
  m_encoding = 0;
  m_charCount = 0;
  int bomless = 0;
  if (StartsWith(bytes, "\xFF\xFE", 2) || StartsWith(bytes, "\xFE\xFF", 2)) {
    m_textW = DecodeUtf16(bytes, 2, bytes[0] == '\xFE');
    m_encoding = kSixteenBit;
  } else if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    m_textW = Utf8ToWide(bytes.substr(3));
    m_encoding = kSixteenBit;
  } else if ((bomless = BomlessUtf16(bytes)) != 0) {
    m_textW = DecodeUtf16(bytes, 0, bomless == 2);
    m_encoding = kSixteenBit;
  } else if (DecodeValidUtf8(bytes.data(), bytes.size(), m_textW)) {
    m_encoding = kSixteenBit;
  } else {
    // 8-bit text is kept as it is: taken over when the bytes are ours,
    // copied otherwise.
    if (owned != nullptr) {
      m_textA.swap(*owned);
    } else {
      try {
        m_textA = bytes;
      } catch (const std::bad_alloc&) {
        throw BaseException(ErrorId::kNoMemory);
      }
    }
    m_encoding = kEightBit;
  }
  HoldText(m_encoding, m_encoding == kEightBit ? m_textA.size() : m_textW.size(), fromMemory);
}

uint32_t TextRepresentation::GetCharCount() {
  EnsureLoaded();
  return m_charCount;
}

uint32_t TextRepresentation::GetTextEncoding() {
  EnsureLoaded();
  return m_encoding;
}

const char* TextRepresentation::GetTextA() {
  EnsureLoaded();
  return m_encoding == kEightBit ? m_textA.c_str() : nullptr;
}

const char16_t* TextRepresentation::GetTextW() {
  EnsureLoaded();
  return m_encoding == kSixteenBit ? m_textW.c_str() : nullptr;
}

}  // namespace Quorl
