// TextIntRep: a document's internal text, the symbol text the classifiers
// work on, with its character map and its stored form.
//
// A TextIntRep is attached to a document beside the document's
// TextRepresentation. SetupFromExtRep gives it the text representation, the
// text filter, the host's cache and the key of this document in the cache.
// The text is built on the first GetIntText or GetIntTextLen: from the cache
// when there is one and no character map is wanted, otherwise by filtering
// the document's text; a text that was built is saved to the cache (also
// when the map was wanted), and the text representation's own copy of the
// characters is released. ReleaseIntText drops the text again; the next call
// builds it anew.
//
// The stored form (Save, Load; also what the cache keeps) is described in
// doc/internal-text.md: format tag 0x00240001, the text length, the length of
// the zlib block, the block. The character map is not stored.
//
// Ownership: a new object comes from Create holding one reference; the
// document that it is attached to holds it from then on. It holds one
// reference on its filter; the cache and the text representation are not
// owned (the document, which owns the text representation, outlives the
// internal text's use of it). Not thread-safe.
//
// Throws: Create BaseException id 5; SetupFromExtRep id 1 without a text
// representation or filter; GetIntText and GetIntTextLen id 25 for a text
// encoding other than 1 or 2 or a text too long for the filter's capacity, id
// 5 when the text buffer cannot be allocated, and whatever the text
// representation raises (FileIOException). Save and Load raise nothing.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Representation.h"
#include "framework/TextFilter.h"

namespace Quorl {

class Cache;
class DocumentNode;
class TextRepresentation;

class QUORL_EXPORT TextIntRep : public Node, public Representation {
 public:
  // The tag of the internal text, "Itxt".
  static constexpr RepTag DefaultTag{'I', 't', 'x', 't'};
  static const RepTag& GetDefaultTag();
  // The format tag of the stored form (bytes 01 00 24 00).
  static constexpr uint32_t kFormatTag = 0x00240001;

  static TextIntRep* Create();

  // Stores all four and takes a reference on the filter (giving up the one
  // on a filter set before). BaseException id 1 when textRep or filter is
  // null.
  void SetupFromExtRep(TextRepresentation* textRep, TextFilter* filter, Cache* cache, uint32_t cacheKey);
  // Whether building the text also fills the character map.
  void CreateCharacterMap(bool create) { m_createCharMap = create; }
  bool GetCreateCharacterMap() const { return m_createCharMap; }
  // One entry per byte of the text built with the map: the offset of the
  // character it came from, -1 for a separator.
  const CharacterMap& GetCharMap() const { return m_charMap; }

  // The text (not terminated; GetIntTextLen bytes), built when there is none.
  // Null for a text of length 0 read from a stored form.
  const uint8_t* GetIntText();
  uint32_t GetIntTextLen();
  // Drops the text; the map stays until the next build. A small text's
  // buffer is kept by the thread for the next text built on it (one buffer
  // a thread, at most 64 KiB), a larger one freed.
  void ReleaseIntText();

  uint32_t GetCacheKey() const { return m_cacheKey; }
  Cache* GetCache() const { return m_cache; }
  TextRepresentation* GetTextRepresentation() const { return m_textRep; }

  // The stored form of the text that is there (L = 0 when there is none);
  // false when compressing or writing fails.
  bool Save(std::ostream* os) override;
  // Reads a stored form; false on a wrong format tag, a truncated stream or a
  // block that does not expand to exactly L bytes, leaving the text as it was.
  bool Load(std::istream* is) override;
  // True once a text representation has been set.
  bool IsValid() const override { return m_textRep != nullptr; }
  double dot(const Representation&) const override { return 0.0; }

 protected:
  TextIntRep();
  TextIntRep(const TextIntRep&) = delete;
  TextIntRep& operator=(const TextIntRep&) = delete;
  ~TextIntRep() override;

  void CreateIntText();

 private:
  // Holds `text` (a buffer of `bufferSize` bytes); the buffer of the text
  // held before may be kept for the next text built on this thread.
  void SetText(std::unique_ptr<uint8_t[]> text, uint32_t length, uint64_t bufferSize);

  Cache* m_cache;
  uint32_t m_cacheKey;
  TextRepresentation* m_textRep;
  std::unique_ptr<uint8_t[]> m_text;
  uint32_t m_textLen;
  TextFilter* m_filter;
  CharacterMap m_charMap;
  bool m_createCharMap;
  uint64_t m_textBufferSize = 0;  // bytes of the buffer m_text points to
};

// The step both classifiers take for each document before they classify or
// train: a document that already has a TextIntRep under internalTag keeps it,
// unless withCharacterMap asks for a rebuild (debugging highlights), in which
// case the old one is removed and released first. A document with a
// TextRepresentation under externalTag then gets a new TextIntRep under
// internalTag, keyed in the cache by the hash of the file name (0 without a
// cache), set up with the filter and, with withCharacterMap, asked for its
// character map. Returns true when the document has an internal text
// afterwards; the document owns it. Passes on what the cache's hash and
// SetupFromExtRep raise, with nothing attached then.
bool PrepareInternalText(DocumentNode* document, const Representation::RepTag& internalTag,
                         const Representation::RepTag& externalTag, TextFilter* filter, Cache* cache,
                         bool withCharacterMap);

}  // namespace Quorl
