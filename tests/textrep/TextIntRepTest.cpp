// The internal text: building, the cache rule, the stored form byte by byte,
// truncated and corrupted streams, bounded allocation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "framework/AsciiTextFilter.h"
#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/MemoryCache.h"
#include "framework/TextRepresentation.h"
#include "internal/Released.h"
#include "textrep/TextIntRep.h"

// The largest array allocation of this test program, to show that Load never
// allocates what a damaged stream announces. All array forms are replaced
// together so that every new[] meets its own delete[].
namespace {
// Drives an internal text through its whole life: built on demand from a text representation and a
// filter, released, built again from the text or from a cache, saved to a stream and loaded back.
// Built wires filter, text and internal text together, and FakeText counts reads and releases,
// which tells where a build got its characters. StoredForm makes the expected bytes without using
// Save, so reading and writing are checked against an independent form. The array operators share
// g_largestArray, a high-water mark for the whole program that has to be reset before a
// measurement.
size_t g_largestArray = 0;
void* AllocateArray(size_t size) {
  if (size > g_largestArray) g_largestArray = size;
  // malloc(0) may return null, which operator new[] would take for a lack of memory, so an empty
  // array asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace
void* operator new[](size_t size) {
  void* p = AllocateArray(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Reports failure by a null pointer instead of an exception, and raises the mark like the throwing
// form.
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateArray(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace Quorl;

namespace {

// A text representation whose text and encoding a test sets, counting how
// often its text is read and released.
class FakeText : public TextRepresentation {
 public:
  static FakeText* Make(const WString& text, uint32_t encoding = kSixteenBit) {
    auto* t = new FakeText();
    // This reference belongs to the caller, which normally puts the object straight into a Ref.
    t->AddRefCount();
    t->m_text = text;
    t->m_encodingValue = encoding;
    return t;
  }
  uint32_t GetCharCount() override { return static_cast<uint32_t>(m_text.size()); }
  uint32_t GetTextEncoding() override { return m_encodingValue; }
  // Cuts each 16-bit unit to one byte, so characters above 0xFF would be lost. The copy lives in
  // m_narrow and lasts until the next call.
  const char* GetTextA() override {
    ++reads;
    m_narrow.assign(m_text.begin(), m_text.end());
    return m_narrow.data();
  }
  const char16_t* GetTextW() override {
    ++reads;
    return m_text.data();
  }
  // Only counts. The text stays in place, so a later build can read it again.
  void ReleaseText() override { ++releases; }

  // Grows with each request for the characters, not for their count or encoding, so one build adds
  // one.
  int reads = 0;
  int releases = 0;

 private:
  WString m_text;
  std::string m_narrow;
  uint32_t m_encodingValue = kSixteenBit;
};

template <class T>
using Ref = Released<T>;

// Takes ints so that values such as 0x9C can stand in a braced list, and appends one by one so
// that zero bytes are kept.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Low byte first: 15 becomes 0F 00 00 00.
std::string Le32(uint32_t v) {
  return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

std::string Compressed(const std::string& text) {
  // compressBound gives the most room zlib can need. compress then overwrites size with the bytes
  // really used, and the resize cuts the string to them.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     static_cast<uLong>(text.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// The stored form of a text, built by hand.
std::string StoredForm(const std::string& text) {
  // Four tag bytes, the text length L, the block length B, then the zlib block. For kAbCd that is
  // L = 7 and B = 15, so 12 + 15 = 27 bytes.
  const std::string block = Compressed(text);
  return Bytes({0x01, 0x00, 0x24, 0x00}) + Le32(static_cast<uint32_t>(text.size())) +
         Le32(static_cast<uint32_t>(block.size())) + block;
}

std::string SaveToString(TextIntRep& rep) {
  std::ostringstream os(std::ios::binary);
  EXPECT_TRUE(rep.Save(&os));
  return os.str();
}

bool LoadFromString(TextIntRep& rep, const std::string& bytes) {
  std::istringstream is(bytes, std::ios::binary);
  return rep.Load(&is);
}

std::string TextOf(TextIntRep& rep) {
  // Either getter builds a missing text, so the length can be asked for first. It is needed
  // because the text contains zero bytes, and a null text becomes an empty string.
  const uint32_t n = rep.GetIntTextLen();
  const uint8_t* t = rep.GetIntText();
  return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), n);
}

// "ab cd" through a filter with MinWordLen 1.
const std::string kAbCd = Bytes({0, 1, 2, 0, 3, 4, 0});

// An internal text set up but not yet built, with the filter and text it works from. The members
// are destroyed in reverse order, so rep goes first, while its text and filter are still held
// here.
struct Built {
  Ref<AsciiTextFilter> filter{AsciiTextFilter::Create(1, false)};
  Ref<FakeText> text;
  Ref<TextIntRep> rep{TextIntRep::Create()};
  explicit Built(const WString& words, Cache* cache = nullptr, uint32_t key = 77,
                 uint32_t encoding = TextRepresentation::kSixteenBit)
      : text(FakeText::Make(words, encoding)) {
    rep->SetupFromExtRep(text.get(), filter.get(), cache, key);
  }
};

TEST(TextIntRep, NewObjectAndSetup) {
  Ref<TextIntRep> rep(TextIntRep::Create());
  EXPECT_EQ(rep->GetTag(), TextIntRep::DefaultTag);
  EXPECT_EQ(std::string(TextIntRep::GetDefaultTag().chars, 4), "Itxt");
  EXPECT_EQ(&TextIntRep::GetDefaultTag(), &TextIntRep::DefaultTag);
  EXPECT_FALSE(rep->IsValid());
  EXPECT_EQ(rep->GetCache(), nullptr);
  EXPECT_FALSE(rep->GetCreateCharacterMap());
  EXPECT_TRUE(rep->GetCharMap().empty());
  EXPECT_EQ(rep->dot(*rep), 0.0);
  // Without a text Save still succeeds and writes the twelve header bytes with L and B both zero.
  EXPECT_EQ(SaveToString(*rep), Bytes({1, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  Ref<AsciiTextFilter> filter(AsciiTextFilter::Create(1, false));
  Ref<FakeText> text(FakeText::Make(u"x"));
  try {
    rep->SetupFromExtRep(nullptr, filter.get(), nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 1);
  }
  EXPECT_THROW(rep->SetupFromExtRep(text.get(), nullptr, nullptr, 0), BaseException);
  EXPECT_FALSE(rep->IsValid());
  rep->SetupFromExtRep(text.get(), filter.get(), nullptr, 9);
  EXPECT_TRUE(rep->IsValid());
  EXPECT_EQ(rep->GetCacheKey(), 9u);
  EXPECT_EQ(rep->GetTextRepresentation(), text.get());
  // The representation holds one reference on the filter.
  EXPECT_EQ(filter->AddRefCount(), 3);
  filter->Release();
  rep.reset();
  // Two are left: the one held by the Ref and the one this call adds. The third went with the
  // representation, and the Release below undoes the probe.
  EXPECT_EQ(filter->AddRefCount(), 2);
  filter->Release();
}

TEST(TextIntRep, BuildsFromTheTextAndReleasesIt) {
  for (uint32_t encoding : {TextRepresentation::kEightBit, TextRepresentation::kSixteenBit}) {
    Built s(u"ab, cd", nullptr, 0, encoding);
    EXPECT_EQ(TextOf(*s.rep), kAbCd);
    // TextOf asks for both length and text, yet there is one read: the first getter builds, the
    // second finds the result.
    EXPECT_EQ(s.text->reads, 1);
    EXPECT_EQ(s.text->releases, 1);  // the characters are released once built
    EXPECT_EQ(TextOf(*s.rep), kAbCd);
    EXPECT_EQ(s.text->reads, 1);  // built once
    s.rep->ReleaseIntText();
    // Save does not build. A released text is written as the empty form even though its source is
    // still set.
    EXPECT_EQ(SaveToString(*s.rep), Bytes({1, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(TextOf(*s.rep), kAbCd);  // built again, from the text without a cache
    EXPECT_EQ(s.text->reads, 2);
  }
}

TEST(TextIntRep, CharacterMapWhenAskedFor) {
  Built s(u"ab, cd");
  s.rep->CreateCharacterMap(true);
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  // One entry for each byte of the internal text: the index of its character in the source, or -1
  // for a zero between words. The c stands at 4 because the comma at 2 and the space at 3 share
  // one zero.
  EXPECT_EQ(s.rep->GetCharMap(), (CharacterMap{-1, 0, 1, -1, 4, 5, -1}));
}

TEST(TextIntRep, EncodingThreeRaisesId25) {
  Built s(u"ab", nullptr, 0, 3);
  try {
    // Setup accepted the encoding; the error comes only when the text is first needed. Nothing is
    // kept from the failed build, so GetIntText below raises again.
    s.rep->GetIntTextLen();
    ADD_FAILURE() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
  }
  EXPECT_THROW(s.rep->GetIntText(), BaseException);
}

TEST(TextIntRep, MissingFileRaisesFileIOException) {
  Ref<AsciiTextFilter> filter(AsciiTextFilter::Create(1, false));
  Ref<TextRepresentation> text(TextRepresentation::Create(nullptr));
  // Naming the file does not open it. The exception comes from reading it during the build and
  // passes through GetIntText.
  text->SetFileName(u"/nonexistent/quorl/doc.txt");
  Ref<TextIntRep> rep(TextIntRep::Create());
  rep->SetupFromExtRep(text.get(), filter.get(), nullptr, 0);
  EXPECT_THROW(rep->GetIntText(), FileIOException);
}

TEST(TextIntRep, SecondBuildComesFromTheCache) {
  Ref<MemoryCache> cache(MemoryCache::Create());
  Built s(u"ab, cd", cache.get(), 1234);
  // Setup alone puts nothing into the cache; the item appears with the first build.
  EXPECT_FALSE(cache->ItemExists(1234u));
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  EXPECT_EQ(s.text->reads, 1);
  ASSERT_TRUE(cache->ItemExists(1234u));
  EXPECT_EQ(*cache->GetItem(1234), StoredForm(kAbCd));
  EXPECT_EQ(cache->GetHitCount(), 0u);  // the first build found nothing
  // Drops the text held by the representation but not the cache item, from which the next build is
  // served.
  s.rep->ReleaseIntText();
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  EXPECT_EQ(s.text->reads, 1);  // the text representation was not touched
  EXPECT_EQ(s.text->releases, 1);
  EXPECT_EQ(cache->GetHitCount(), 1u);
}

TEST(TextIntRep, WithTheMapTheCacheIsNotReadButSavedTo) {
  Ref<MemoryCache> cache(MemoryCache::Create());
  const std::string other = Bytes({0, 9, 9, 9, 0});
  // A different text is planted under the key, so a build that wrongly read the cache would show
  // 9s instead of kAbCd.
  cache->SetItem(5, StoredForm(other));
  Built s(u"ab, cd", cache.get(), 5);
  s.rep->CreateCharacterMap(true);
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  EXPECT_EQ(s.text->reads, 1);
  EXPECT_EQ(cache->GetHitCount(), 0u);
  EXPECT_EQ(s.rep->GetCharMap().size(), kAbCd.size());
  // The stored form has no place for a character map, which is why the build had to go to the
  // text. Its result still replaces the planted item.
  EXPECT_EQ(*cache->GetItem(5), StoredForm(kAbCd));
  // Without the map the cache is read again.
  s.rep->ReleaseIntText();
  s.rep->CreateCharacterMap(false);
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  EXPECT_EQ(s.text->reads, 1);
  EXPECT_EQ(cache->GetHitCount(), 1u);
}

TEST(TextIntRep, UnusableCacheItemIsRebuilt) {
  Ref<MemoryCache> cache(MemoryCache::Create());
  // The item starts with other bytes than the tag 01 00 24 00, so it cannot be loaded. The build
  // falls back to the text and overwrites the item.
  cache->SetItem(5, "garbage bytes");
  Built s(u"ab, cd", cache.get(), 5);
  EXPECT_EQ(TextOf(*s.rep), kAbCd);
  EXPECT_EQ(s.text->reads, 1);
  EXPECT_EQ(*cache->GetItem(5), StoredForm(kAbCd));
}

TEST(TextIntRep, StoredFormByteForByte) {
  Built s(u"ab, cd");
  // Needed before Save, which would otherwise write the empty form.
  s.rep->GetIntText();
  const std::string stored = SaveToString(*s.rep);
  EXPECT_EQ(stored, StoredForm(kAbCd));
  // The worked example of doc/internal-text.md.
  EXPECT_EQ(stored, Bytes({0x01, 0x00, 0x24, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x78, 0x9C,
                           0x63, 0x60, 0x64, 0x62, 0x60, 0x66, 0x61, 0x00, 0x00, 0x00, 0x28, 0x00, 0x0B}));
  // B counts the bytes after the twelve of the header: 27 - 12 = 15. The block ends in zlib's
  // Adler-32 of the text, 00 28 00 0B: the byte sum 10 plus 1 is 0x0B, and the running sums 1, 2,
  // 4, 4, 7, 11, 11 add up to 40, or 0x28.
  EXPECT_EQ(stored.substr(0, 12), Bytes({1, 0, 0x24, 0, 7, 0, 0, 0}) + Le32(static_cast<uint32_t>(stored.size() - 12)));
  // Round trip into a fresh object.
  Ref<TextIntRep> copy(TextIntRep::Create());
  ASSERT_TRUE(LoadFromString(*copy, stored));
  EXPECT_EQ(TextOf(*copy), kAbCd);
  EXPECT_EQ(SaveToString(*copy), stored);
}

TEST(TextIntRep, LoadOfEmptyForms) {
  Ref<TextIntRep> rep(TextIntRep::Create());
  // Gives the object a text first, so that the empty form has to clear it and not just leave a new
  // object empty.
  ASSERT_TRUE(LoadFromString(*rep, StoredForm(kAbCd)));
  EXPECT_TRUE(LoadFromString(*rep, Bytes({1, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(rep->GetIntText(), nullptr);  // not set up: nothing to build from
  EXPECT_EQ(rep->GetIntTextLen(), 0u);
  // L = 0 with a block length, or B = 0 with a length: no text either.
  EXPECT_TRUE(LoadFromString(*rep, Bytes({1, 0, 0x24, 0, 0, 0, 0, 0, 5, 0, 0, 0})));
  EXPECT_TRUE(LoadFromString(*rep, Bytes({1, 0, 0x24, 0, 5, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(rep->GetIntTextLen(), 0u);
}

TEST(TextIntRep, WrongTagIsRefusedWithoutReadingFurther) {
  Ref<TextIntRep> rep(TextIntRep::Create());
  std::string stored = StoredForm(kAbCd);
  stored[2] = 0x25;
  std::istringstream is(stored, std::ios::binary);
  EXPECT_FALSE(rep->Load(&is));
  // Just the four tag bytes were taken. tellg would give -1 on a failed stream, so this also shows
  // that the refusal leaves the stream usable.
  EXPECT_EQ(is.tellg(), std::streampos(4));
}

TEST(TextIntRep, BlockOfAnotherLengthIsRefused) {
  Ref<TextIntRep> rep(TextIntRep::Create());
  ASSERT_TRUE(LoadFromString(*rep, StoredForm(kAbCd)));
  const std::string block = Compressed(kAbCd);
  // Changes L alone. B and the block stay correct, so zlib finds nothing wrong and the refusal has
  // to come from comparing the expanded length with L.
  const auto withLength = [&](uint32_t length) {
    return Bytes({1, 0, 0x24, 0}) + Le32(length) + Le32(static_cast<uint32_t>(block.size())) + block;
  };
  EXPECT_FALSE(LoadFromString(*rep, withLength(8)));  // expands to fewer bytes than L
  EXPECT_FALSE(LoadFromString(*rep, withLength(6)));  // to more
  EXPECT_EQ(TextOf(*rep), kAbCd);                     // the text is left as it was
}

TEST(TextIntRep, EveryTruncatedPrefixIsRefused) {
  const std::string stored = StoredForm(kAbCd);
  Ref<TextIntRep> rep(TextIntRep::Create());
  for (size_t n = 0; n < stored.size(); ++n) {
    // Loaded anew for each prefix, so that the check after the refusal shows a text from before
    // that very Load. The cuts fall inside the tag, both lengths and the block.
    ASSERT_TRUE(LoadFromString(*rep, StoredForm(Bytes({0, 5, 0}))));
    EXPECT_FALSE(LoadFromString(*rep, stored.substr(0, n))) << n;
    EXPECT_EQ(TextOf(*rep), Bytes({0, 5, 0})) << n;
  }
}

TEST(TextIntRep, EveryCorruptedByteIsRefused) {
  const std::string stored = StoredForm(kAbCd + kAbCd + kAbCd);
  Ref<TextIntRep> rep(TextIntRep::Create());
  for (size_t i = 0; i < stored.size(); ++i) {
    // The lowest bit, the highest bit and all eight. None of them turns L into zero, which would
    // load as an empty text: 21 is 0x15 and becomes 0x14, 0x95 or 0xEA.
    for (int flip : {0x01, 0x80, 0xFF}) {
      std::string bad = stored;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      EXPECT_FALSE(LoadFromString(*rep, bad)) << "byte " << i << " ^ " << flip;
    }
  }
}

TEST(TextIntRep, AnnouncedLengthsBeyondTheStreamAreNotAllocated) {
  Ref<TextIntRep> rep(TextIntRep::Create());
  const std::string block = Compressed(kAbCd);
  // L = 4 GiB - 1 in a 20-byte stream: more than 8 bytes of deflate can hold.
  const std::string huge = Bytes({1, 0, 0x24, 0}) + Le32(0xFFFFFFFF) + Le32(8) + block.substr(0, 8);
  // Twelve header bytes and eight of the block, so B is true here and only L is out of proportion.
  ASSERT_EQ(huge.size(), 20u);
  // B = 4 GiB - 1 with 8 bytes left.
  const std::string hugeBlock = Bytes({1, 0, 0x24, 0}) + Le32(7) + Le32(0xFFFFFFFF) + block.substr(0, 8);
  // Reset after the streams are made, so that the mark covers the two loads. The strings here get
  // their memory from plain new and do not move it.
  g_largestArray = 0;
  EXPECT_FALSE(LoadFromString(*rep, huge));
  EXPECT_FALSE(LoadFromString(*rep, hugeBlock));
  EXPECT_LT(g_largestArray, 1u << 20);
}

TEST(TextIntRep, LongTextRoundTrip) {
  WString words;
  for (int i = 0; i < 5000; ++i) words += u"Größe ändert nichts, ";
  Built s(words);
  const std::string built = TextOf(*s.rep);
  // One leading zero, then each word with the zero after it: 5 + 1, 6 + 1 and 6 + 1 bytes. That
  // makes 20 a round and 100001 in all.
  EXPECT_EQ(built.size(), 1u + 5000u * (6 + 7 + 7));
  Ref<TextIntRep> copy(TextIntRep::Create());
  ASSERT_TRUE(LoadFromString(*copy, SaveToString(*s.rep)));
  EXPECT_EQ(TextOf(*copy), built);
}

TEST(TextIntRep, TextsBuiltOneAfterAnotherInKeptBuffers) {
  // Texts of every size class (empty, on the stack, into a kept buffer,
  // larger than any kept one) built in turn on one thread, by one internal
  // text and by several that hold theirs at once: each is its own filter
  // output, and one still held is never overwritten by the next.
  auto words = [](size_t n, char16_t letter) {
    WString w;
    // Words of three equal letters, moving on through seven letters: words(2, u'a') is "aaa bbb ".
    // Each takes four characters, so n sets the size directly.
    for (size_t i = 0; i < n; ++i) w += WString(3, static_cast<char16_t>(letter + i % 7)) + u" ";
    return w;
  };
  auto expected = [](const WString& text) {
    // A filter and a buffer of its own for each call, so the expected text owes nothing to buffers
    // kept by earlier builds. The filter returns the length it wrote, to which the string is then
    // cut.
    Ref<AsciiTextFilter> f(AsciiTextFilter::Create(1, false));
    std::string out(4 * text.size() + 3, '\0');
    out.resize(f->FilterTextW(text.data(), static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(out.data()),
                              static_cast<uint32_t>(out.size() - 1)));
    return out;
  };
  // A text on the stack, then a longer one: the buffer kept from the first
  // is too small for the second.
  const std::vector<WString> texts = {words(2, u'a'),  words(450, u'h'),  words(1000, u'i'), words(3000, u'b'), u"",
                                      words(40, u'c'), words(6000, u'd'), words(1, u'e'),    words(700, u'f')};
  Built one(u"");
  std::vector<Built> held;
  std::vector<std::string> heldTexts;
  for (size_t round = 0; round < 3; ++round) {
    for (const WString& text : texts) {
      Built b(text);
      EXPECT_EQ(TextOf(*b.rep), expected(text));
      if (round == 1) {
        // Copied before the move, as the later comparison needs the bytes from the time of
        // building.
        heldTexts.push_back(TextOf(*b.rep));
        held.push_back(std::move(b));
      }
      one.text.reset(FakeText::Make(text));
      // The same internal text is set up again and again with a new source, so it must not show
      // anything of the text before.
      one.rep->SetupFromExtRep(one.text.get(), one.filter.get(), nullptr, 0);
      EXPECT_EQ(TextOf(*one.rep), expected(text));
      one.rep->ReleaseIntText();
    }
  }
  // Since the nine texts were put aside, the last round alone has built eighteen more, nine by new
  // objects and nine by the reused one.
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(TextOf(*held[i].rep), heldTexts[i]) << i;
}

TEST(TextIntRep, AttachedToADocumentUnderItsTag) {
  Ref<DocumentNode> doc(DocumentNode::Create());
  Built s(u"ab");
  // An extra reference for the document, since s keeps and later releases its own.
  s.rep->AddRefCount();
  EXPECT_TRUE(doc->AddRepresentation(s.rep.get()));
  EXPECT_EQ(doc->GetRepresentation(TextIntRep::DefaultTag), s.rep.get());
}

TEST(MemoryCache, KeysNamesAndItems) {
  Ref<MemoryCache> cache(MemoryCache::Create());
  EXPECT_TRUE(cache->Open());
  EXPECT_EQ(cache->GetStringHash(u""), 2166136261u);
  EXPECT_NE(cache->GetStringHash(u"a.txt"), cache->GetStringHash(u"b.txt"));
  EXPECT_EQ(cache->GetStringHash(u"a.txt"), cache->GetStringHash(u"a.txt"));
  Built s(u"ab, cd");
  s.rep->GetIntText();
  EXPECT_FALSE(cache->ItemExists(u"a.txt"));
  EXPECT_FALSE(cache->GetModified());
  EXPECT_TRUE(cache->Save(u"a.txt", s.rep.get()));
  EXPECT_TRUE(cache->GetModified());
  EXPECT_TRUE(cache->ItemExists(u"a.txt"));
  // A name is a way to a key: what was saved under the name is also found under the hash of the
  // name.
  EXPECT_TRUE(cache->ItemExists(cache->GetStringHash(u"a.txt")));
  EXPECT_EQ(cache->GetDocumentCount(), 1);
  Ref<TextIntRep> other(TextIntRep::Create());
  EXPECT_TRUE(cache->Load(u"a.txt", other.get()));
  EXPECT_EQ(TextOf(*other), kAbCd);
  EXPECT_FALSE(cache->Load(u"b.txt", other.get()));
  EXPECT_FALSE(cache->Save(1u, nullptr));
  EXPECT_FALSE(cache->Load(cache->GetStringHash(u"a.txt"), nullptr));
  // A node without a stored form is not saved.
  Ref<DocumentNode> doc(DocumentNode::Create());
  EXPECT_FALSE(cache->Save(u"a.txt", doc.get()));
  // The refused save under the same name left the earlier item in place.
  EXPECT_TRUE(cache->ItemExists(u"a.txt"));
  EXPECT_TRUE(cache->Flush());
  // Save set the mark and Flush takes it back; the item itself stays until DeleteFiles.
  EXPECT_FALSE(cache->GetModified());
  EXPECT_TRUE(cache->DeleteFiles());
  EXPECT_EQ(cache->GetDocumentCount(), 0);
  EXPECT_TRUE(cache->Close());
}

}  // namespace
