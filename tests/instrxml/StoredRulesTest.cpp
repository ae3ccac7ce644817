// The stored form of the Instruction Classifier (doc/stored-rules.md): the
// 12-byte header byte for byte, a hand-built stream, the round trip, every
// truncated prefix, corrupted header fields and compressed bytes, and
// streams that announce more than they hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <streambuf>

#include "framework/ByteIO.h"
#include "instrxml/RulesXmlTestUtil.h"

using namespace Quorl;
using namespace QuorlTest;

namespace {

// A Save that returns false is recorded as a test failure, but the caller still gets whatever
// bytes were written up to then.
std::string Stored(InstructionClassifier& c) {
  std::ostringstream out(std::ios::binary);
  EXPECT_TRUE(c.Save(&out));
  return out.str();
}

// Reads four bytes with the lowest first: 2C 01 00 00 gives 0x2C + 0x100 = 300. The cast through
// uint8_t comes first because a plain char of 0x80 or above may be negative and would spread its
// sign bits over the result. The caller must make sure that at + 3 lies within the string.
uint32_t U32At(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The inverse of U32At: 300 is written as 2C 01 00 00. It overwrites in place, so the four bytes
// must already exist.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Compressed(const std::string& text) {
  // compressBound is the most that compress can need for this input, so the call cannot fail for
  // lack of room.
  std::string out(compressBound(text.size()), '\0');
  // Goes in as the capacity of the buffer and comes out as the number of bytes written, to which
  // the string is then cut.
  uLongf n = out.size();
  EXPECT_EQ(
      compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size()),
      Z_OK);
  out.resize(n);
  return out;
}

// A stored stream put together by hand from an XML text.
std::string HandBuilt(const std::string& text) {
  const std::string packed = Compressed(text);
  // The literal holds zero bytes, so its length is given; without it the string would end after
  // the first byte. The eight zeros hold the place of the two lengths that are filled in at
  // offsets 4 and 8.
  std::string s = std::string("\x01\x00\x26\x00", 4) + std::string(8, '\0') + packed;
  PutU32(s, 4, static_cast<uint32_t>(text.size()));
  PutU32(s, 8, static_cast<uint32_t>(packed.size()));
  return s;
}

// The id of the BaseException that Load raised, or -1 when it loaded.
int32_t LoadErrorId(InstructionClassifier& c, std::istream& in) {
  // Another kind of exception is not caught here and fails the test. A Load that returns false
  // without throwing is recorded as a failure and still ends in -1.
  try {
    EXPECT_TRUE(c.Load(&in));
  } catch (const BaseException& e) {
    return e.GetErrorId();
  }
  return -1;
}

int32_t LoadErrorId(const std::string& bytes) {
  auto c = NewClassifier();
  std::istringstream in(bytes, std::ios::binary);
  const int32_t id = LoadErrorId(*c, in);
  // A load that fails must leave no rules behind in the classifier, not even those read before the
  // error.
  if (id != -1) {
    EXPECT_TRUE(c->GetInstructions().empty());
  }
  return id;
}

// Three rules that differ in class, relevance, exactness and the flag of their second phrase, so
// that a field lost or swapped in storage shows up. The u-umlaut brings a character beyond ASCII
// into the text.
Released<InstructionClassifier> SampleClassifier() {
  auto c = NewClassifier();
  c->ImportXMLText(
      Document(
          R"(MaxClassId="4" UseDigits="0" MinWordLen="2" UseFzyDict="1" MaxFeatureLen="48" MaxSymbs="60" FzyThreshold="0.7")"),
      0);
  for (uint32_t classId = 1; classId <= 3; ++classId) {
    Released<Instruction> rule(Instruction::Create(classId));
    // The cast comes before the arithmetic, which would wrap around in unsigned numbers: class 1
    // gives 10 - 70 = -60, class 3 gives -40.
    rule->SetRelevance(static_cast<int32_t>(classId) * 10 - 70);
    rule->SetSearchExact(classId == 2);
    rule->AddPhrase(u"K\u00fcndigung zum " + WString(1, static_cast<char16_t>(u'0' + classId)), false);
    rule->AddPhrase(u"nicht", classId == 3);
    c->AppendInstruction(rule.get());
  }
  return c;
}

// A stream buffer that cannot seek: BytesRemaining cannot tell its length.
class UnseekableBuffer : public std::streambuf {
 public:
  // The read pointers point into the object's own copy of the data, so the caller's string may go
  // away. Nothing refills the buffer: after its last byte the base class reports the end of the
  // stream.
  explicit UnseekableBuffer(const std::string& data) : m_data(data) {
    char* p = m_data.data();
    setg(p, p, p + m_data.size());
  }

 private:
  std::string m_data;
};

}  // namespace

TEST(StoredRules, HeaderIsMagicTextLengthAndCompressedLength) {
  auto c = SampleClassifier();
  const std::string bytes = Stored(*c);
  const std::string text = ExportText(*c);
  // Stops the test here if the header is incomplete, since U32At and substr below rely on these
  // bytes.
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x26\x00", 4));
  EXPECT_EQ(U32At(bytes, 4), text.size());
  EXPECT_EQ(U32At(bytes, 8), bytes.size() - 12);
  // zlib format at the default level: the same bytes compress gives.
  EXPECT_EQ(bytes.substr(12), Compressed(text));
  // Also vouches for HandBuilt, on which the next test builds its input.
  EXPECT_EQ(bytes, HandBuilt(text));
}

TEST(StoredRules, HandBuiltStreamLoads) {
  // The literal is split after \x9f because the letter e that follows would otherwise be read as
  // one more hex digit.
  const std::string text =
      Document(kSettings, RuleElement(R"(ClassId="6" Relevance="-3" Location="1" Distance="2" LocationAttr="at")",
                                      "<Phrase NotFlag=\"1\"><text>gr\xc3\xbc\xc3\x9f"
                                      "e</text></Phrase>"));
  auto c = NewClassifier();
  std::istringstream in(HandBuilt(text) + "tail", std::ios::binary);
  ASSERT_TRUE(c->Load(&in));
  EXPECT_EQ(DescribeRules(*c), std::vector<std::string>{"6 -3 1 2 [at] fuzzy !{gr\xc3\xbc\xc3\x9f"
                                                        "e}"});
  // The reader stops right after the compressed bytes.
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");
}

TEST(StoredRules, SaveThenLoadGivesTheSameClassifier) {
  auto source = SampleClassifier();
  // A classifier without rules must survive the round trip as well.
  auto empty = NewClassifier();
  for (InstructionClassifier* c : {source.get(), empty.get()}) {
    auto back = NewClassifier();
    std::istringstream in(Stored(*c), std::ios::binary);
    ASSERT_TRUE(back->Load(&in));
    EXPECT_EQ(SettingsOf(*back), SettingsOf(*c));
    EXPECT_EQ(DescribeRules(*back), DescribeRules(*c));
    EXPECT_TRUE(back->GetRebuildFlag());
    // Saving the loaded copy again must give the same bytes, which also covers anything the two
    // descriptions leave out.
    EXPECT_EQ(Stored(*back), Stored(*c));
  }
}

TEST(StoredRules, LoadingTwiceDoublesTheRules) {
  auto source = SampleClassifier();
  const std::string bytes = Stored(*source);
  auto c = NewClassifier();
  // Two stored forms back to back: the second Load starts where the first one stopped, and its
  // rules are appended to those already there instead of replacing them.
  std::istringstream in(bytes + bytes, std::ios::binary);
  ASSERT_TRUE(c->Load(&in));
  ASSERT_TRUE(c->Load(&in));
  const std::vector<std::string> once = DescribeRules(*source);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(DescribeRules(*c), twice);
}

TEST(StoredRules, LoadsFromAStreamThatCannotSeek) {
  auto source = SampleClassifier();
  UnseekableBuffer buffer(Stored(*source));
  std::istream in(&buffer);
  auto c = NewClassifier();
  ASSERT_TRUE(c->Load(&in));
  EXPECT_EQ(DescribeRules(*c), DescribeRules(*source));
}

TEST(StoredRules, AnotherMagicFailsWithId18BeforeAnythingElseIsRead) {
  auto source = SampleClassifier();
  std::string bytes = Stored(*source);
  // The second differs from the right magic in its last byte alone and the third in its first, so
  // a check of part of the magic would let one of them through. The last is how a plain XML text
  // begins.
  const std::string magics[] = {std::string("\x03\x00\x00\x00", 4), std::string("\x01\x00\x26\x01", 4),
                                std::string("\x00\x00\x26\x00", 4), "<?xm"};
  for (const std::string& magic : magics) {
    bytes.replace(0, 4, magic);
    auto c = NewClassifier();
    std::istringstream in(bytes, std::ios::binary);
    try {
      c->Load(&in);
      // Reached only if Load did not throw.
      ADD_FAILURE();
    } catch (const BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 18);
      EXPECT_EQ(e.GetErrorDescription(), u"Instruction Classifier");
    }
    // Four bytes were consumed and the stream is still good, as tellg would give -1 on a failed
    // one.
    EXPECT_EQ(in.tellg(), 4);
  }
}

TEST(StoredRules, EveryTruncatedPrefixFailsWithId17) {
  auto source = SampleClassifier();
  const std::string bytes = Stored(*source);
  // Starts with the empty stream. Prefixes shorter than four bytes count as truncated too and not
  // as another magic, which would give 18. The whole stream then loads, so the cut alone caused
  // the errors.
  for (size_t n = 0; n < bytes.size(); ++n) ASSERT_EQ(LoadErrorId(bytes.substr(0, n)), 17) << n << " bytes";
  EXPECT_EQ(LoadErrorId(bytes), -1);
}

TEST(StoredRules, CorruptedHeaderFieldsFailWithId17) {
  auto source = SampleClassifier();
  const std::string bytes = Stored(*source);
  const uint32_t textLength = U32At(bytes, 4);
  const uint32_t packedLength = U32At(bytes, 8);
  struct Case {
    size_t at;
    uint32_t value;
  } cases[] = {
      {4, 0},                 // no text
      {8, 0},                 // no compressed bytes
      {4, textLength + 1},    // expands to fewer bytes than announced
      {4, textLength - 1},    // to more
      {4, 0xFFFFFFFFu},       // more than zlib can expand the bytes to: refused before allocating
      {8, packedLength + 1},  // more compressed bytes than the stream holds
      {8, 0xFFFFFFFFu},       // far more: refused before allocating
      {8, packedLength - 1},  // one byte short of the zlib stream
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so exactly one header field is wrong at a time.
    std::string damaged = bytes;
    PutU32(damaged, c.at, c.value);
    EXPECT_EQ(LoadErrorId(damaged), 17) << c.at << " = " << c.value;
  }
}

TEST(StoredRules, AnnouncedLengthsBeyondAnUnseekableStreamFailWithId17) {
  auto source = SampleClassifier();
  std::string bytes = Stored(*source);
  // Almost 4 GB of compressed bytes are announced, for which 1 MiB of text is no implausible size.
  // The stream cannot tell its length beforehand, so the error has to come from running out of
  // bytes while reading.
  PutU32(bytes, 8, 0xFFFFFFF0u);
  PutU32(bytes, 4, 1u << 20);
  UnseekableBuffer buffer(bytes);
  std::istream in(&buffer);
  auto c = NewClassifier();
  EXPECT_EQ(LoadErrorId(*c, in), 17);
}

// zlib's checksum catches every damaged byte, except for the unused
// padding bits after the last deflate block, which change nothing.
TEST(StoredRules, CorruptedCompressedBytesFailCleanly) {
  auto source = SampleClassifier();
  const std::string bytes = Stored(*source);
  for (size_t at = 12; at < bytes.size(); ++at) {
    // One low bit, the top bit, and all bits at once. No mask is zero, so the byte really changes
    // each time.
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      auto c = NewClassifier();
      std::istringstream in(damaged, std::ios::binary);
      const int32_t id = LoadErrorId(*c, in);
      if (id == -1) {
        // A zlib stream ends in a four-byte checksum, so the last deflate byte is the fifth from
        // the end: in a stream of 200 bytes the checksum is at 196 to 199 and that byte at 195.
        EXPECT_EQ(at, bytes.size() - 5) << "only the padding of the last deflate byte may change";
        EXPECT_EQ(DescribeRules(*c), DescribeRules(*source));
      } else {
        ASSERT_EQ(id, 17) << "byte " << at << " ^ " << int(flip);
      }
    }
  }
}

TEST(StoredRules, NoStreamIsAnError) {
  auto c = NewClassifier();
  // Two lambdas have different types; wrapped in std::function they can share one list.
  for (const auto& action :
       {std::function<void()>([&] { c->Save(nullptr); }), std::function<void()>([&] { c->Load(nullptr); })}) {
    try {
      action();
      ADD_FAILURE();
    } catch (const BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 1);
    }
  }
}

TEST(StoredRules, SaveIntoAFailedStreamReportsIt) {
  auto c = SampleClassifier();
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  // The failure comes back as false; an exception would escape and fail the test.
  EXPECT_FALSE(c->Save(&out));
}
