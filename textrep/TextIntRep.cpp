// TextIntRep: building the internal text, and its stored form
// (doc/internal-text.md). Tests: tests/textrep/TextIntRepTest.cpp.
#include "textrep/TextIntRep.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "framework/ByteIO.h"
#include "framework/Cache.h"
#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"
#include "internal/NodeCast.h"
#include "internal/Released.h"
#include "internal/StoredBlock.h"

namespace Quorl {

static_assert(TextIntRep::kFormatTag == StoredBlock::kInternalTextTag);

namespace {

// The bytes of the stack buffer that a short text is filtered into.
constexpr size_t kLocalFilterBytes = 8192;

std::unique_ptr<uint8_t[]> Allocate(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
}

// The buffer of a text released on this thread, kept for the next text
// built here: documents classified one after another, in one document or
// in many, then allocate nothing for their texts. One buffer a thread, of
// at most kKeptBytes, the largest released so far; so the memory kept stays
// bounded however many documents hold their texts.
constexpr uint64_t kKeptBytes = uint64_t{64} << 10;
// Set once the thread's kept buffer is gone (its thread ends, or the
// process exits): texts released after that, by objects a host destroys
// last, free their buffers. Trivially destructible, so it can be read then.
thread_local bool t_keptGone = false;
struct KeptBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
  ~KeptBuffer() { t_keptGone = true; }
};
thread_local KeptBuffer t_kept;

// The kept buffer when it holds at least `size` bytes and at most
// `largest` (its size in `bufferSize`), else null.
std::unique_ptr<uint8_t[]> TakeKept(uint64_t size, uint64_t largest, uint64_t& bufferSize) {
  if (t_keptGone) return nullptr;
  KeptBuffer& kept = t_kept;
  if (kept.bytes == nullptr || kept.size < size || kept.size > largest) return nullptr;
  bufferSize = kept.size;
  kept.size = 0;
  return std::move(kept.bytes);
}

// The largest buffer a text of `size` bytes is held in. A text is held for
// as long as its document lives, and a training holds every document's at
// once: a buffer sized for the filter's worst case (four bytes a
// character) is copied down to the text's length instead, and goes back to
// the kept buffer for the next text to be filtered into.
uint64_t LargestHeld(uint64_t size) { return std::max<uint64_t>(2 * size + 64, 4096); }

// Keeps a released text's buffer when it is small and larger than the one
// kept; frees it otherwise.
void Keep(std::unique_ptr<uint8_t[]> buffer, uint64_t size) {
  if (buffer == nullptr || size > kKeptBytes || t_keptGone) return;
  KeptBuffer& kept = t_kept;
  if (kept.bytes != nullptr && kept.size >= size) return;
  kept.bytes = std::move(buffer);
  kept.size = size;
}

}  // namespace

const Representation::RepTag& TextIntRep::GetDefaultTag() { return DefaultTag; }

TextIntRep::TextIntRep()
    : Representation(DefaultTag),
      m_cache(nullptr),
      m_cacheKey(0),
      m_textRep(nullptr),
      m_textLen(0),
      m_filter(nullptr),
      m_createCharMap(false) {}

TextIntRep::~TextIntRep() {
  if (m_filter != nullptr) m_filter->Release();
}

TextIntRep* TextIntRep::Create() {
  auto* rep = new (std::nothrow) TextIntRep();
  if (rep == nullptr) throw BaseException(ErrorId::kNoMemory);
  rep->AddRefCount();
  return rep;
}

void TextIntRep::SetupFromExtRep(TextRepresentation* textRep, TextFilter* filter, Cache* cache, uint32_t cacheKey) {
  if (textRep == nullptr || filter == nullptr) throw BaseException(ErrorId::kMissingArgument);
  filter->AddRefCount();
  if (m_filter != nullptr) m_filter->Release();
  m_filter = filter;
  m_textRep = textRep;
  m_cache = cache;
  m_cacheKey = cacheKey;
}

const uint8_t* TextIntRep::GetIntText() {
  if (m_text == nullptr) CreateIntText();
  return m_text.get();
}

uint32_t TextIntRep::GetIntTextLen() {
  if (m_text == nullptr) CreateIntText();
  return m_textLen;
}

void TextIntRep::ReleaseIntText() { SetText(nullptr, 0, 0); }

void TextIntRep::SetText(std::unique_ptr<uint8_t[]> text, uint32_t length, uint64_t bufferSize) {
  std::unique_ptr<uint8_t[]> old = std::move(m_text);
  const uint64_t oldSize = m_textBufferSize;
  m_text = std::move(text);
  m_textLen = m_text != nullptr ? length : 0;
  m_textBufferSize = m_text != nullptr ? bufferSize : 0;
  Keep(std::move(old), oldSize);
}

// Builds the text: from the cache when that is allowed and has it, else
// through the filter into a buffer of 4n + 3 bytes (capacity 4n + 2, more
// than any text of n characters needs), kept at the length the filter wrote.
void TextIntRep::CreateIntText() {
  if (m_textRep == nullptr || m_filter == nullptr) return;  // not set up: no text
  if (m_cache != nullptr && !m_createCharMap && m_cache->Load(m_cacheKey, this)) return;

  const uint32_t n = m_textRep->GetCharCount();
  const uint64_t capacity = 4ull * n + 2;
  if (capacity > UINT32_MAX) throw BaseException(ErrorId::kNotSupported);
  // The text is filtered straight into this thread's kept buffer when that
  // is large enough. Otherwise a short text is filtered on the stack and
  // then held in the kept buffer, when that is not much larger, or in one
  // of its own length; a longer one into a buffer of the full capacity.
  // A text is held in a buffer not much larger than itself (LargestHeld).
  // None is cleared: the filter writes what the text holds, and nothing
  // reads beyond that.
  uint8_t local[kLocalFilterBytes];
  uint64_t bufferSize = 0;
  std::unique_ptr<uint8_t[]> buffer = TakeKept(capacity + 1, kKeptBytes, bufferSize);
  uint8_t* out = buffer != nullptr ? buffer.get() : local;
  if (buffer == nullptr && capacity + 1 > sizeof local) {
    buffer = Allocate(capacity + 1);
    if (buffer == nullptr) throw BaseException(ErrorId::kNoMemory);
    bufferSize = capacity + 1;
    out = buffer.get();
  }

  const auto cap = static_cast<uint32_t>(capacity);
  uint32_t m = 0;
  switch (m_textRep->GetTextEncoding()) {
    case TextRepresentation::kEightBit: {
      const char* text = m_textRep->GetTextA();
      m = m_createCharMap ? m_filter->FilterTextA(text, n, out, cap, m_charMap)
                          : m_filter->FilterTextA(text, n, out, cap);
      break;
    }
    case TextRepresentation::kSixteenBit: {
      const char16_t* text = m_textRep->GetTextW();
      m = m_createCharMap ? m_filter->FilterTextW(text, n, out, cap, m_charMap)
                          : m_filter->FilterTextW(text, n, out, cap);
      break;
    }
    default:
      throw BaseException(ErrorId::kNotSupported);
  }
  if (m > cap) m = cap;  // a filter never reports more than it was given
  const uint64_t size = m == 0 ? 1 : m;
  if (buffer == nullptr) {
    buffer = TakeKept(size, LargestHeld(size), bufferSize);
    if (buffer == nullptr) {
      buffer = Allocate(size);
      if (buffer == nullptr) throw BaseException(ErrorId::kNoMemory);
      bufferSize = size;
    }
    std::memcpy(buffer.get(), local, m);
  } else if (bufferSize > LargestHeld(size)) {
    std::unique_ptr<uint8_t[]> shrunk = Allocate(size);
    if (shrunk != nullptr) {  // else the text stays in the large buffer
      std::memcpy(shrunk.get(), buffer.get(), m);
      Keep(std::exchange(buffer, std::move(shrunk)), bufferSize);
      bufferSize = size;
    }
  }
  SetText(std::move(buffer), m, bufferSize);
  if (m_cache != nullptr) m_cache->Save(m_cacheKey, this);
  m_textRep->ReleaseText();
}

bool TextIntRep::Save(std::ostream* os) {
  if (os == nullptr) return false;
  const uint32_t length = m_text != nullptr ? m_textLen : 0;
  return StoredBlock::Write(*os, kFormatTag, m_text.get(), length) == StoredBlock::Status::kOk;
}

bool TextIntRep::Load(std::istream* is) {
  if (is == nullptr) return false;
  ByteIO::StreamReader reader(*is);
  StoredBlock::Header header;
  const StoredBlock::Status status = StoredBlock::ReadHeader(reader, kFormatTag, header);
  if (status == StoredBlock::Status::kEmpty) {
    SetText(nullptr, 0, 0);
    return true;
  }
  if (status != StoredBlock::Status::kOk) return false;
  std::unique_ptr<uint8_t[]> text = Allocate(header.textLength);
  if (text == nullptr) return false;
  if (StoredBlock::ReadText(reader, header, text.get()) != StoredBlock::Status::kOk) return false;
  SetText(std::move(text), header.textLength, header.textLength);
  m_charMap.clear();  // a map built for another text would not fit this one
  return true;
}

bool PrepareInternalText(DocumentNode* document, const Representation::RepTag& internalTag,
                         const Representation::RepTag& externalTag, TextFilter* filter, Cache* cache,
                         bool withCharacterMap) {
  if (NodeAs<TextIntRep>(document->GetRepresentation(internalTag)) != nullptr) {
    if (!withCharacterMap) return true;
    // Rebuilt so that it fills the character map.
    document->RemoveRepresentation(internalTag)->Release();
  }
  auto* source = NodeAs<TextRepresentation>(document->GetRepresentation(externalTag));
  if (source == nullptr) return false;
  Released<TextIntRep> rep(TextIntRep::Create());  // released when a step below throws
  rep->SetTagId(internalTag.GetId());
  // The cache keeps texts under their file's name: a text from memory has
  // none and is not cached (all such texts would share one entry).
  Cache* const byName = source->GetFileName().empty() ? nullptr : cache;
  const uint32_t key = byName != nullptr ? byName->GetStringHash(source->GetFileName()) : 0;
  rep->SetupFromExtRep(source, filter, byName, key);
  if (withCharacterMap) rep->CreateCharacterMap(true);
  document->AddRepresentation(rep.get());
  rep.release();
  return true;
}

}  // namespace Quorl
