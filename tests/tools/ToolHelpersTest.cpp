// The pieces of quorl-afc that need no classifier: the model file, the
// dump readers, output formats, metrics, arguments, files and the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ToolTestSupport.h"
#include "tools/Args.h"
#include "tools/ByteReader.h"
#include "tools/Dump.h"
#include "tools/ExplainPage.h"
#include "tools/Files.h"
#include "tools/LabelledLines.h"
#include "tools/Metrics.h"
#include "tools/ModelFile.h"
#include "tools/Output.h"

using namespace Quorl::Tool;
using namespace QuorlToolTest;

namespace {

// The first 8 bytes of a classifier stream: its version and its highest
// class id, all that the model file reads of it.
std::string StreamHead(uint32_t maxClassId) {
  // U32 appends four bytes, lowest first. The head is enough wherever a test stops at the model
  // file and never loads the classifier.
  std::string s;
  U32(s, 3);
  U32(s, maxClassId);
  return s;
}

// A version-2 file by hand: the header, the given middle (sections), the
// stream and the checksum.
std::string HandBuiltV2(const std::vector<std::string>& names, const std::string& sections, const std::string& stream) {
  // The caller's sections string must begin with the section count, even when it is zero; see
  // Count. Nothing is validated here, so that tests can build files which EncodeModelFile would
  // refuse.
  std::string b = "QAFM";
  U32(b, 2);
  U32(b, static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) {
    U32(b, static_cast<uint32_t>(n.size()));
    b += n;
  }
  b += sections;
  // The length field takes eight bytes, of which these short streams need just the first four.
  U32(b, static_cast<uint32_t>(stream.size()));
  U32(b, 0);
  b += stream;
  // The checksum covers all bytes before it, the leading QAFM included, so it has to be computed
  // last. A test that edits the result afterwards breaks the checksum too.
  U32(b, Crc32(b));
  return b;
}

// Version 1 goes straight from the names to the stream length and ends with the stream: it has
// neither a section count nor a checksum.
std::string HandBuiltV1(const std::vector<std::string>& names, const std::string& stream) {
  std::string b = "QAFM";
  U32(b, 1);
  U32(b, static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) {
    U32(b, static_cast<uint32_t>(n.size()));
    b += n;
  }
  U32(b, static_cast<uint32_t>(stream.size()));
  U32(b, 0);
  return b + stream;
}

// A section header is 12 bytes, a 4-byte tag and an 8-byte length. The tag is not checked, so
// unknown, repeated and misordered sections can be built.
std::string Section(const std::string& tag, const std::string& payload) {
  std::string b = tag;
  U32(b, static_cast<uint32_t>(payload.size()));
  U32(b, 0);
  return b + payload;
}

// The section count as it stands in the file, to be put in front of the sections passed to
// HandBuiltV2.
std::string Count(uint32_t n) {
  std::string b;
  U32(b, n);
  return b;
}

}  // namespace

// The expected bytes are put together field by field, so a change of the layout fails here even if
// encoder and decoder change together and still agree with each other.
TEST(ModelFile, BytesOfAHandBuiltFile) {
  const std::string stream = StreamHead(2);
  const std::string encoded = EncodeModelFile({"de", "en"}, stream);
  std::string expected = "QAFM";
  U32(expected, 2);  // format version
  U32(expected, 2);  // K
  U32(expected, 2);
  expected += "de";
  U32(expected, 2);
  expected += "en";
  U32(expected, 0);  // no sections
  U32(expected, 8);
  U32(expected, 0);
  expected += stream;
  U32(expected, Crc32(expected));
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the CRC-32 check value
  // Passing the checksum of the first part as the second argument continues it, so a text can be
  // summed in pieces with the same result as in one go.
  EXPECT_EQ(Crc32("56789", Crc32("1234")), 0xCBF43926u);
  // Long inputs take another way than short ones: zlib's own values for
  // every length up to 300 and a few long ones, at every alignment, and
  // continued from a running value.
  std::mt19937 rng(20);
  // The generator has a fixed seed, so a failure repeats. 70000 bytes hold the longest piece at
  // the last start: 6 + 69993 = 69999.
  std::string random(70000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (size_t length : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, size_t{69993}}) {
    for (size_t from = 0; from < 7; ++from) {
      const std::string_view piece = std::string_view(random).substr(from, length);
      const uint32_t zlib = static_cast<uint32_t>(
          crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
      ASSERT_EQ(Crc32(piece), zlib) << length << " bytes from " << from;
      // The same piece split at a third, for instance 64 bytes as 21 and 43, so that both parts
      // have awkward lengths and the second starts from a running value.
      ASSERT_EQ(Crc32(piece.substr(length / 3), Crc32(piece.substr(0, length / 3))), zlib);
    }
  }
  for (size_t length = 0; length <= 300; ++length) {
    // The start moves with the length, from 0 to 4, so neighbouring lengths are also read from
    // different addresses.
    const std::string_view piece = std::string_view(random).substr(length % 5, length);
    ASSERT_EQ(Crc32(piece), static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(piece.data()),
                                                        static_cast<uInt>(piece.size()))))
        << length;
  }
  const ModelFile m = DecodeModelFile(encoded);
  EXPECT_FALSE(m.bare);
  EXPECT_EQ(m.version, 2u);
  EXPECT_EQ(m.classNames, (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(m.stream, stream);
  // 36 is 12 bytes of header, 6 for each of the two names with its length, 4 for the section count
  // and 8 for the stream length.
  EXPECT_EQ(m.streamOffset, 36u);
  EXPECT_TRUE(m.hasChecksum);
  EXPECT_TRUE(m.ChecksumHolds());
  EXPECT_EQ(m.fileChecksum, Crc32(encoded));
  // Decoding bytes it takes cuts the same stream out of them.
  const ModelFile taken = DecodeModelFile(std::string(encoded));
  EXPECT_EQ(taken.stream, stream);
  EXPECT_EQ(taken.classNames, m.classNames);
  EXPECT_EQ(taken.fileChecksum, m.fileChecksum);
}

TEST(ModelFile, VersionOneStillLoads) {
  const std::string stream = BuildStream(2, {});
  const ModelFile m = DecodeModelFile(HandBuiltV1({"de", "en"}, stream));
  EXPECT_EQ(m.version, 1u);
  EXPECT_FALSE(m.hasChecksum);
  // Version 1 stores no checksum, so this value is computed from the file's bytes when it is
  // decoded and cannot tell whether the file was damaged.
  EXPECT_EQ(m.fileChecksum, Crc32(HandBuiltV1({"de", "en"}, stream)));
  EXPECT_EQ(m.classNames, (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(m.stream, stream);
  EXPECT_TRUE(m.sections.empty());
}

TEST(ModelFile, SectionsRoundTripInTagOrder) {
  const std::string stream = BuildStream(2, {});
  // The map orders its keys, so CALB is written before VARI although it is listed second. The
  // payload holds a zero byte to show that sections are cut by length and not by a terminator.
  const std::map<std::string, std::string> sections = {{"VARI", "v"}, {"CALB", std::string("c\0c", 3)}};
  // Name lengths count bytes, not characters: the first name has 7 letters but 8 bytes.
  const std::string encoded = EncodeModelFile({"espa\xc3\xb1ol", "\xd1\x80\xd1\x83"}, stream, sections);
  EXPECT_EQ(encoded, HandBuiltV2({"espa\xc3\xb1ol", "\xd1\x80\xd1\x83"},
                                 Count(2) + Section("CALB", std::string("c\0c", 3)) + Section("VARI", "v"), stream));
  const ModelFile m = DecodeModelFile(encoded);
  EXPECT_EQ(m.sections, sections);
  EXPECT_EQ(m.stream, stream);
  // The encoder refuses a tag it does not know with invalid_argument, a mistake of the caller,
  // whereas FormatError is for bytes that were read.
  EXPECT_THROW(EncodeModelFile({"a", "b"}, stream, {{"ABCD", ""}}), std::invalid_argument);
}

TEST(ModelFile, EveryChangedByteIsRefused) {
  const std::string full = EncodeModelFile({"a", "bb"}, BuildStream(2, {}), {{"CALB", "xyz"}});
  for (size_t at = 0; at < full.size(); ++at) {
    std::string bad = full;
    // One bit is flipped at each position in turn. Which check notices it depends on the field, so
    // the loop asks for a FormatError and not for a particular message.
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_THROW(DecodeModelFile(bad), FormatError) << "byte " << at;
  }
  // A change inside the stream is found by the checksum alone; dump asks to
  // see it instead.
  std::string bad = full;
  // The last 4 bytes are the checksum, so this position is the sixth byte from the end of the
  // stream, far behind the head that the decoder reads.
  bad[full.size() - 10] ^= 1;
  try {
    DecodeModelFile(bad);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    // A checksum cannot tell which byte changed, so the error points at the checksum field itself,
    // the last 4 bytes.
    EXPECT_EQ(e.GetOffset(), full.size() - 4);
    EXPECT_NE(std::string(e.what()).find("the checksum does not hold"), std::string::npos) << e.what();
  }
  // With Report the decoder returns the file in spite of the mismatch, and the caller has to ask
  // ChecksumHolds itself.
  const ModelFile m = DecodeModelFile(bad, ChecksumCheck::Report);
  EXPECT_FALSE(m.ChecksumHolds());
  // The stored value was not touched, so it is still the checksum of the undamaged bytes.
  EXPECT_EQ(m.storedChecksum, Crc32(std::string_view(full).substr(0, full.size() - 4)));
}

TEST(ModelFile, EveryTruncatedPrefixFailsWithItsOffset) {
  const std::string full = EncodeModelFile({"a", "bb"}, BuildStream(2, {}));
  for (size_t n = 0; n < full.size(); ++n) {
    try {
      DecodeModelFile(full.substr(0, n));
      ADD_FAILURE() << "prefix " << n << " decoded";
    } catch (const FormatError& e) {
      // An offset beyond n would point at bytes that the input does not have. The empty prefix is
      // part of the loop, so its offset must be 0.
      EXPECT_LE(e.GetOffset(), n) << n;
    }
  }
}

TEST(ModelFile, BadLayoutsAndNamesAreRefusedWithTheirOffset) {
  const std::string s2 = StreamHead(2);
  // Each case has one layout error and the offset of the field to blame. With one-letter names the
  // first name starts at 12, the second at 17, the section count at 22 and the first section at
  // 26; an empty section takes 12 bytes, so the next starts at 38. The version-2 files built by
  // hand carry a matching checksum, so it cannot be what refuses them.
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t offset;
    const char* message;
  } cases[] = {
      {"version 3",
       [] {
         std::string b = EncodeModelFile({"a"}, StreamHead(1));
         // Byte 4 is the lowest byte of the version. The change also breaks the checksum, yet the
         // version must be reported, since the layout of an unknown version says nothing about
         // where a checksum would be.
         b[4] = 3;
         return b;
       }(),
       4, "format version 3 is not supported"},
      {"class count too large", HandBuiltV1({"a"}, StreamHead(1)).replace(11, 1, "\x7f"), 8, "does not fit"},
      {"stream length wrong", HandBuiltV1({"a"}, StreamHead(1)).replace(17, 1, "\x01"), 17, "stream length"},
      {"fewer names than classes", HandBuiltV2({"a"}, Count(0), s2), 8,
       "1 class name but the classifier stream has 2 classes"},
      {"more names than classes", HandBuiltV1({"a", "b", "c"}, s2), 8, "3 class names"},
      {"empty name", HandBuiltV2({"a", ""}, Count(0), s2), 17, "class 2 has an empty name"},
      {"repeated name", HandBuiltV1({"a", "a"}, s2), 17, "class 2: the name a is taken by another class"},
      {"not UTF-8", HandBuiltV2({"a", "\xff"}, Count(0), s2), 17, "the name \\xff is not UTF-8"},
      {"control character", HandBuiltV2({"d\ne", "b"}, Count(0), s2), 12, "the name d\\ne holds a control character"},
      {"unknown section", HandBuiltV2({"a", "b"}, Count(1) + Section("ZZZZ", "?"), s2), 26,
       "section ZZZZ is not known"},
      {"sections out of order", HandBuiltV2({"a", "b"}, Count(2) + Section("VARI", "") + Section("CALB", ""), s2), 38,
       "ascending tag order"},
      {"section twice", HandBuiltV2({"a", "b"}, Count(2) + Section("CALB", "") + Section("CALB", ""), s2), 38,
       "ascending tag order"},
      {"section past the end", HandBuiltV2({"a", "b"}, Count(1) + Section("CALB", "").replace(4, 1, "\x7f"), s2), 30,
       "section length 127"},
  };
  // Offset and message are both compared, because several cases share an offset, such as 17, and
  // differ in the reason alone.
  for (const Case& c : cases) {
    try {
      DecodeModelFile(c.bytes);
      ADD_FAILURE() << c.what;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.GetOffset(), c.offset) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // The encoder holds to the same name rules as the decoder: not empty, not repeated, no control
  // characters. The stream's highest class id matches the number of names, so the names alone can
  // be the cause.
  for (const std::vector<std::string>& names :
       std::vector<std::vector<std::string>>{{"a", ""}, {"x", "x"}, {"\x1b[2J"}}) {
    EXPECT_THROW(EncodeModelFile(names, StreamHead(static_cast<uint32_t>(names.size()))), std::invalid_argument);
  }
}

TEST(ModelFile, BareStreamNamesItsClassesByIds) {
  const ModelFile m = DecodeModelFile(BuildStream(3, {}));
  EXPECT_TRUE(m.bare);
  EXPECT_EQ(m.stream, BuildStream(3, {}));
  // A bare stream is the whole file, so the file's checksum is that of the stream.
  EXPECT_EQ(m.fileChecksum, Crc32(m.stream));
  EXPECT_EQ(m.classNames, (std::vector<std::string>{"1", "2", "3"}));
  // Without the leading QAFM the bytes are read as a bare stream, and its first word, 7, is not
  // the stream version 3.
  EXPECT_THROW(DecodeModelFile(std::string("\x07\x00\x00\x00\x00\x00\x00\x00", 8)), FormatError);
}

TEST(Dump, ClassifierStreamShowsSettingsRecordsAndFeatures) {
  const std::string key = std::string("\0\x01\x02\0", 4);
  // The first feature has weight 7 and the second weight 0, so the dump has one of each kind to
  // count.
  const std::string stream = BuildStream(2, {{key, 1, 7}, {std::string("\0\x03\x03\x03\0", 5), 2, 0}});
  std::ostringstream out;
  DumpClassifierStream(stream, 0, {"x", "y"}, out, DumpOptions{});
  const std::string text = out.str();
  EXPECT_NE(text.find("MaxFeatures      5000"), std::string::npos) << text;
  // Nine significant digits of the float nearest to 0.9, enough to restore that exact float.
  EXPECT_NE(text.find("FzyThreshold     0.899999976"), std::string::npos) << text;
  EXPECT_NE(text.find("2 features"), std::string::npos) << text;
  EXPECT_NE(text.find("1 features without weight"), std::string::npos) << text;
  EXPECT_NE(text.find("class 1 \"x\": record id 1, 10 documents"), std::string::npos) << text;
  // Symbol 0 prints as _ and symbols 1 and 2 as a and b, so the four-symbol key reads _ab_, and 4
  // x 7 gives 28.
  EXPECT_NE(text.find("_ab_  4 x 7 = 28"), std::string::npos) << text;
  EXPECT_NE(text.find("class text lengths (3): 0 100 200"), std::string::npos) << text;
  EXPECT_NE(text.find("end of stream at offset " + std::to_string(stream.size())), std::string::npos) << text;
}

TEST(Dump, EveryTruncatedStreamIsReportedAtOrBeforeItsEnd) {
  const std::string stream = BuildStream(2, {{std::string("\0\x01\x02\0", 4), 1, 7}});
  for (size_t n = 0; n < stream.size(); ++n) {
    std::ostringstream out;
    try {
      // No class names are passed here; the dump has to manage without them, as a stream that
      // stands alone has none.
      DumpClassifierStream(stream.substr(0, n), 0, {}, out, DumpOptions{});
      ADD_FAILURE() << "prefix " << n;
    } catch (const FormatError& e) {
      EXPECT_LE(e.GetOffset(), n);
    }
  }
  std::ostringstream out;
  // Bytes after the end are as much an error as missing ones, so a dump that returns normally has
  // accounted for the whole stream.
  EXPECT_THROW(DumpClassifierStream(stream + "x", 0, {}, out, DumpOptions{}), FormatError);
}

TEST(Dump, AHugeNodeCountIsRefusedBeforeAllocating) {
  std::string stream = BuildStream(1, {});
  // count field of the table: after version (4), settings (56), table version, maxSize, size, collisions.
  const size_t countAt = 4 + 56 + 16;
  // The count is stored lowest byte first, so its fourth byte is the highest: 0x7F there announces
  // more than two billion nodes in a stream of a few hundred bytes at most.
  stream[countAt + 3] = '\x7F';
  std::ostringstream out;
  try {
    DumpClassifierStream(stream, 0, {}, out, DumpOptions{});
    FAIL();
  } catch (const FormatError& e) {
    // The offset is that of the count itself, so the count was refused when it was read and not
    // after an attempt to read that many nodes.
    EXPECT_EQ(e.GetOffset(), countAt);
  }
}

TEST(Dump, StoredTextAndRulesExpand) {
  // zlib's compress of the four bytes 00 01 02 00.
  const std::string block("\x78\x9c\x63\x60\x64\x62\x00\x00\x00\x0b\x00\x04", 12);
  // The stored form is three words, namely the kind, the expanded size and the packed size,
  // followed by the zlib block.
  std::string text;
  U32(text, 0x00240001);
  U32(text, 4);
  U32(text, static_cast<uint32_t>(block.size()));
  text += block;
  std::ostringstream out;
  DumpInternalText(text, out);
  EXPECT_NE(out.str().find("4 symbols, 1 words"), std::string::npos) << out.str();
  // The zero symbols around the word separate words, so the text is printed as the single word ab
  // on a line of its own.
  EXPECT_NE(out.str().find("\nab\n"), std::string::npos) << out.str();

  std::string bad = text;
  bad[4] = 5;  // announces 5 bytes; the block expands to 4
  std::ostringstream sink;
  EXPECT_THROW(DumpInternalText(bad, sink), FormatError);
  EXPECT_EQ(StoredKind(text), "text");
  std::string rules = text;
  // Byte 2 of the first word tells the two kinds apart here: 0x24 for text, 0x26 for rules. The
  // rest may stay as it is, since both share the layout.
  rules[2] = 0x26;
  EXPECT_EQ(StoredKind(rules), "rules");
  EXPECT_EQ(ExpandStoredRules(rules), std::string("\0\x01\x02\0", 4));
}

TEST(Output, TsvAndJsonLines) {
  const std::vector<std::string> names = {"de", "en\t"};
  const ResultOptions tsv{OutputFormat::Tsv};
  const ResultOptions json{OutputFormat::Json};
  // Confidences are indexed by class id and ids start at 1, so slot 0 belongs to no class and 0.5
  // is that of the second name. The tab in that name is escaped, or it would add a column.
  EXPECT_EQ(FormatResult(tsv, "a b.txt", names, {0.0f, 0.25f, 0.5f}), "a b.txt\ten\\t\t0.500000\n");
  EXPECT_EQ(FormatResult(tsv, "x", names, {0.0f, 0.0f, 0.0f}), "x\t\t0.000000\n");
  // An empty vector means the same as all zeros: no class was found. The line keeps its three
  // columns, so a reader can still split it.
  EXPECT_EQ(FormatResult(tsv, "x", names, {}), "x\t\t0.000000\n");
  // Both classes have 0.5; the lower id wins, here de.
  EXPECT_EQ(FormatResult(json, "q\"\n", names, {0.0f, 0.5f, 0.5f}),
            "{\"path\":\"q\\\"\\n\",\"class\":\"de\",\"confidence\":0.500000,"
            "\"confidences\":{\"de\":0.500000,\"en\\t\":0.500000}}\n");
  EXPECT_EQ(
      FormatResult(json, "x", names, {}),
      "{\"path\":\"x\",\"class\":null,\"confidence\":0.000000,\"confidences\":{\"de\":0.000000,\"en\\t\":0.000000}}\n");
  // A byte that is not UTF-8 becomes the replacement character U+FFFD, because JSON text has to be
  // valid Unicode.
  EXPECT_EQ(JsonString("\xff"), "\"\xef\xbf\xbd\"");
  // The 9.0 in slot 0 must be ignored, and of the equal classes 2 and 3 the lower id is returned.
  EXPECT_EQ(BestClass({9.0f, 0.2f, 0.7f, 0.7f}), 2u);
  EXPECT_EQ(FormatHeader(tsv), "");
  EXPECT_EQ(FormatHeader({OutputFormat::Tsv, true}), "#path\tclass\tconfidence\n");
  EXPECT_EQ(FormatHeader({OutputFormat::Tsv, true, 2}), "#path\tclass1\tconfidence1\tclass2\tconfidence2\n");
  // Asking for a header changes nothing for JSON, where a heading line would not parse as a
  // result.
  EXPECT_EQ(FormatHeader({OutputFormat::Json, true}), "");
}

TEST(Output, TopClassesAndThreshold) {
  const std::vector<std::string> names = {"a", "b", "c"};
  const std::vector<float> c = {0.0f, 0.3f, 0.9f, 0.3f};
  // The numbers after the header flag are how many classes to list and the lowest confidence
  // accepted. TSV fills missing places with an empty class and 0, so the number of columns is
  // fixed, while the JSON top array just gets shorter. The confidences object lists all classes
  // whatever the threshold. The 0.9 case is delicate: the float 0.9 widened to double is about
  // 0.899999976, so a plain comparison with the double 0.9 would drop it.
  struct Case {
    ResultOptions options;
    std::string expected;
  } cases[] = {
      {{OutputFormat::Tsv, false, 2}, "p\tb\t0.900000\ta\t0.300000\n"},
      {{OutputFormat::Tsv, false, 3, 0.5}, "p\tb\t0.900000\t\t0.000000\t\t0.000000\n"},
      {{OutputFormat::Tsv, false, 0, 0.95}, "p\t\t0.000000\n"},  // nothing left: no decision
      {{OutputFormat::Tsv, false, 0, 0.9}, "p\tb\t0.900000\n"},  // at the threshold: kept
      {{OutputFormat::Json, false, 2, 0.31},
       "{\"path\":\"p\",\"class\":\"b\",\"confidence\":0.900000,\"top\":[{\"class\":\"b\",\"confidence\":0.900000}],"
       "\"confidences\":{\"a\":0.300000,\"b\":0.900000,\"c\":0.300000}}\n"},
      {{OutputFormat::Json, false, 1, 0.95},
       "{\"path\":\"p\",\"class\":null,\"confidence\":0.000000,\"top\":[],"
       "\"confidences\":{\"a\":0.300000,\"b\":0.900000,\"c\":0.300000}}\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(FormatResult(k.options, "p", names, c), k.expected);
  // Equal confidences: the lower id first; no evidence is never listed.
  EXPECT_EQ(RankedClasses({0.0f, 0.3f, 0.9f, 0.3f}, 3, 0.0), (std::vector<uint32_t>{2, 1, 3}));
  // A confidence of zero and the no-evidence value are both left out even at threshold 0, so the
  // list can be shorter than the number asked for.
  EXPECT_EQ(RankedClasses({0.0f, 0.0f, 0.4f, NoEvidenceConfidence()}, 3, 0.0), (std::vector<uint32_t>{2}));
}

TEST(Output, EscapeTextKeepsEveryLineOneLine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \xc3\xa9t\xc3\xa9", "plain \xc3\xa9t\xc3\xa9"},
      {"a\nb\tc\rd\\e", "a\\nb\\tc\\rd\\\\e"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"bad \xff\xc3", "bad \\xff\\xc3"},
      {"c1 \xc2\x9b", "c1 \\u009b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.out) << c.in;
}

TEST(Metrics, AgainstHandComputedValues) {
  // Add takes the actual class first and the decided one second; a decision of 0 means that no
  // class was found.
  Evaluation e({"a", "b", "c"});
  // actual a: a a b ; actual b: b none ; actual c: (no documents)
  e.Add(1, 1);
  e.Add(1, 1);
  e.Add(1, 2);
  e.Add(2, 2);
  e.Add(2, 0);
  EXPECT_EQ(e.Total(), 5u);
  EXPECT_DOUBLE_EQ(e.Accuracy(), 3.0 / 5);
  // Two documents were decided as a and both are a; of the three that are a, one went to b, which
  // gives the recall of 2/3 below.
  EXPECT_DOUBLE_EQ(e.Precision(1), 1.0);
  EXPECT_DOUBLE_EQ(e.Recall(1), 2.0 / 3);
  // Two documents were decided as b and one of them is b. The undecided document is no decision
  // for b, so it lowers the recall of b but not its precision.
  EXPECT_DOUBLE_EQ(e.Precision(2), 0.5);
  EXPECT_DOUBLE_EQ(e.Recall(2), 0.5);
  // Class c has no documents and no decisions; the result must be 0 and not the undefined 0/0.
  EXPECT_DOUBLE_EQ(e.F1(3), 0.0);
  // This comes to 0.8, and b has 0.5, so the mean over the two classes with documents is 0.65.
  // Counting c as well would give about 0.43.
  const double f1a = 2 * 1.0 * (2.0 / 3) / (1.0 + 2.0 / 3);
  EXPECT_DOUBLE_EQ(e.MacroF1(), (f1a + 0.5) / 2);  // c has no documents
  EXPECT_EQ(e.Cell(2, 0), 1u);
  std::ostringstream out;
  e.Print(out);
  EXPECT_NE(out.str().find("(none)"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("accuracy   0.6000  (3 of 5)"), std::string::npos) << out.str();
}

TEST(Args, OptionsFlagsAndErrors) {
  // The option model takes a value and has the short form m; fuzzy is a flag without a short form.
  const CommandSpec spec{"x", "", "", {{"model", 'm', true, "F", "", ""}, {"fuzzy", 0, false, "", "", ""}}, ""};
  const ParsedArgs a = ParseArgs(spec, {"-m", "m.bin", "--fuzzy", "-", "--", "--not-an-option"});
  EXPECT_EQ(a.Get("model"), "m.bin");
  EXPECT_TRUE(a.Flag("fuzzy"));
  // A lone - is a positional argument, and after -- even words that begin with dashes are.
  EXPECT_EQ(a.Positionals(), (std::vector<std::string>{"-", "--not-an-option"}));
  EXPECT_FALSE(ParseArgs(spec, {"--fuzzy=0"}).Flag("fuzzy"));
  // The word is split at the first equals sign, so a value may contain more of them.
  EXPECT_EQ(ParseArgs(spec, {"--model=a=b"}).Get("model"), "a=b");
  EXPECT_THROW(ParseArgs(spec, {"--nope"}), UsageError);
  EXPECT_THROW(ParseArgs(spec, {"--model"}), UsageError);
  EXPECT_THROW(ParseArgs(spec, {"--fuzzy=maybe"}), UsageError);
  // Parsing accepts any text as the value; it is checked as a number only when Unsigned is called,
  // and the x after the digits is refused there.
  const ParsedArgs n = ParseArgs(spec, {"--model", "12x"});
  EXPECT_THROW(n.Unsigned("model", 100), UsageError);
  // The word after --model is its value even when it begins with a dash, so -1 gets as far as the
  // number check and fails there.
  EXPECT_THROW(ParseArgs(spec, {"--model", "-1"}).Unsigned("model", 100), UsageError);
  // The limit itself is allowed; 101 is the first value refused.
  EXPECT_EQ(ParseArgs(spec, {"--model", "100"}).Unsigned("model", 100), 100u);
  EXPECT_THROW(ParseArgs(spec, {"--model", "101"}).Unsigned("model", 100), UsageError);
}

TEST(Files, WalkIsRecursiveSortedAndReportsWhatItSkips) {
  TempDir d;
  // The names are chosen for their order by bytes: capital B comes before a, and 10.txt before
  // 2.txt.
  for (const char* f : {"b/2.txt", "b/10.txt", "a.txt", "B.txt", ".hidden/x", "c/.dot", "c/d/e.txt"}) d.Write(f, "x");
  ASSERT_EQ(::symlink("nowhere", (d / "c/dangling").c_str()), 0);
  // This link leads back to the folder being walked, so following it would never end; links to
  // folders are counted and not entered.
  ASSERT_EQ(::symlink(d.Path().c_str(), (d / "c/loop").c_str()), 0);
  // Opening a FIFO for reading can block until a writer comes, so the walk must recognise it and
  // pass it over.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  WalkReport report;
  const std::vector<std::string> files = WalkFolder(d.Path(), report);
  std::vector<std::string> expected;
  for (const char* f : {"B.txt", "a.txt", "b/10.txt", "b/2.txt", "c/d/e.txt"}) expected.push_back(d / f);
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(report.errors.empty());
  // A hidden folder counts once and is not entered: .hidden and c/.dot make two, and .hidden/x is
  // not counted.
  EXPECT_EQ(report.hidden, 2u);
  EXPECT_EQ(report.danglingLinks, 1u);
  EXPECT_EQ(report.folderLinks, 1u);
  EXPECT_EQ(report.specialFiles, 1u);
  ASSERT_EQ(report.skipped.size(), 5u);
  EXPECT_EQ(report.skipped[0], d / ".hidden" + ": hidden (its name starts with '.')");

  std::ostringstream quiet, verbose;
  ReportWalk(quiet, "classify", report, false);
  EXPECT_EQ(quiet.str(),
            "quorl-afc classify: skipped 5 entries (2 hidden, 1 dangling link, 1 link to a folder, 1 special file); "
            "--verbose lists them\n");
  ReportWalk(verbose, "classify", report, true);
  // One summary line and one line for each of the five skipped entries.
  EXPECT_EQ(Lines(verbose.str()).size(), 6u) << verbose.str();
  EXPECT_NE(verbose.str().find("quorl-afc classify: " + d / "c/dangling" + ": skipped: dangling symbolic link\n"),
            std::string::npos);
}

// Documents named one by one, as a list of paths gives them: files of
// several folders in turn (each folder's entries looked up through the
// folder), folders walked where they stand, and every error and skip as a
// plain stat of the whole path gives it.
TEST(Files, CollectedPathsAreTakenAsTheyName) {
  TempDir d;
  d.Write("a/1.txt", "x");
  d.Write("a/2.txt", "x");
  d.Write("b/3.txt", "x");
  d.Write("b/sub/4.txt", "x");
  ASSERT_EQ(::symlink((d / "b").c_str(), (d / "linked").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (d / "a/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "a/fifo").c_str(), 0600), 0);
  // The list jumps between folders on purpose, to see that a lookup never uses the folder of an
  // earlier path. It also has a folder with a trailing slash, a file reached through a folder
  // link, a file used as if it were a folder, and a doubled slash.
  const std::vector<std::string> arguments = {d / "a/1.txt",    d / "b/3.txt",    d / "a/2.txt",  d / "a/missing.txt",
                                              d / "a/dangling", d / "a/fifo",     d / "b/",       d / "linked/3.txt",
                                              d / "a/1.txt/x",  d / "none/1.txt", d / "a//2.txt", d.Path()};
  std::vector<std::string> documents, empty;
  WalkReport report;
  CollectDocuments(arguments, documents, report, &empty);
  // Documents keep the order of the arguments and are not made unique, so a/1.txt appears again
  // when the whole folder is walked. A path given by name stays as written, doubled slash
  // included.
  const std::vector<std::string> expected = {d / "a/1.txt",     d / "b/3.txt",      d / "a/2.txt",    d / "b/3.txt",
                                             d / "b/sub/4.txt", d / "linked/3.txt", d / "a//2.txt",   d / "a/1.txt",
                                             d / "a/2.txt",     d / "b/3.txt",      d / "b/sub/4.txt"};
  EXPECT_EQ(documents, expected);
  // A missing file, dangling link or FIFO is an error when it is named on its own, because the
  // user asked for it; the same entries met during a walk are only counted as skipped. An error
  // does not stop the paths that follow.
  const std::vector<std::string> errors = {
      d / "a/missing.txt: no such file or folder", d / "a/dangling: no such file or folder",
      d / "a/fifo: not a regular file or folder", d / "a/1.txt/x: " + ErrnoText(ENOTDIR),
      d / "none/1.txt: no such file or folder"};
  EXPECT_EQ(report.errors, errors);
  EXPECT_EQ(report.danglingLinks, 1u);  // the walk of d itself
  EXPECT_EQ(report.folderLinks, 1u);
  EXPECT_EQ(report.specialFiles, 1u);
  EXPECT_TRUE(empty.empty());
}

TEST(Files, ClassFoldersAndTheirErrors) {
  TempDir d;
  d.Write("t/zz/1", "x");
  d.Write("t/aa/sub/2", "x");
  d.Write("t/loose", "x");
  d.Write("t/.git/config", "x");
  std::vector<std::string> loose;
  WalkReport report;
  const auto classes = ListClassFolders(d / "t", report, &loose);
  // Folders become classes, sorted by name, so aa is first although it was made second. The file
  // beside them goes to loose and .git is skipped as hidden.
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].name, "aa");
  EXPECT_EQ(classes[1].files, std::vector<std::string>{d / "t/zz/1"});
  // Sizes run parallel to files; the single document of zz holds one byte.
  EXPECT_EQ(classes[1].sizes, std::vector<uint64_t>{1});
  EXPECT_EQ(loose, std::vector<std::string>{d / "t/loose"});
  EXPECT_EQ(report.hidden, 1u);
  d.Write("flat/only-a-file", "x");
  EXPECT_THROW(ListClassFolders(d / "flat", report), ToolError);
  EXPECT_THROW(ListClassFolders(d / "nothing", report), ToolError);
}

TEST(Files, AtomicFileLeavesNothingUntilCommitted) {
  TempDir d;
  WalkReport report;
  {
    // The scope ends without a commit, as it would after an error part-way, and the destructor has
    // to remove the temporary file.
    AtomicFile f(d / "out");
    f.Stream() << "half";
    EXPECT_TRUE(Exists(f.TempPath()));
    // The temporary file lies in the target's folder, and its name starts with a dot, which
    // WalkFolder skips as hidden, so a half-written file is not taken for a document.
    EXPECT_EQ(f.TempPath().rfind(d / ".out.quorl-tmp-", 0), 0u) << f.TempPath();
    EXPECT_FALSE(Exists(d / "out"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(d.Path()));
  WriteFileAtomically(d / "out", "whole");
  EXPECT_EQ(ReadFile(d / "out"), "whole");
  EXPECT_EQ(WalkFolder(d.Path(), report).size(), 1u);
  // Missing parent folders are not created; the write fails instead.
  EXPECT_THROW(WriteFileAtomically(d / "no/such/folder/out", "x"), ToolError);
}

TEST(Files, LineReaderTakesAnyLineUpToItsLimitAndFailsLoudly) {
  TempDir d;
  // More than three chunks of 64 KiB, so the line has to be put together from several reads.
  const std::string longLine(200000, 'x');
  d.Write("in", "a\r\n\n" + longLine + "\nlast");
  const int fd = ::open((d / "in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The limit is exactly the length of the longest line, which must still pass.
  LineReader reader(fd, "in", longLine.size(), UINT64_MAX);
  std::string line;
  std::vector<std::string> lines;
  while (reader.Next(line)) lines.push_back(line);
  ::close(fd);
  // The carriage return before a newline is dropped, an empty line counts as a line, and the last
  // line needs no newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", longLine, "last"}));
  // The same lines in one block, from a regular file (read whole) and from
  // a pipe (read line by line), and through ReadLines; a line past the
  // 64 KiB chunks of the reader among them, and the ends a file may have.
  const std::vector<std::pair<std::string, std::vector<std::string>>> inputs = {
      {"a\r\n\n" + longLine + "\nlast", lines},
      {"", {}},
      {"\n", {""}},
      {"one\ntwo\n", {"one", "two"}},
      {"x\r", {"x"}},
      {"\r\n\r", {"", ""}},
      {"a\rb\n", {"a\rb"}},
  };
  // The inputs fix what counts as a line: no bytes give no lines, a lone newline gives one empty
  // line, a final carriage return is removed even without a newline, and one inside a line is
  // kept.
  for (const auto& [bytes, expected] : inputs) {
    d.Write("block", bytes);
    EXPECT_EQ(ReadLines(d / "block"), expected);
    std::vector<std::vector<std::string>> read;
    for (const bool pipe : {false, true}) {
      std::thread writer;
      std::string path = d / "block";
      if (pipe) {
        // The FIFO of the previous input is still there, so it has to be removed before mkfifo can
        // make a new one.
        path = d / "fifo";
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until someone opens it for reading, so the writer
        // needs its own thread. It is started after the last ASSERT of the loop, since returning
        // with a running thread would end the program.
        writer = std::thread([&] { std::ofstream(path, std::ios::binary) << bytes; });
      }
      const LineBlock block = ReadLineBlock(path);
      // The thread uses path and bytes by reference, so it must finish before they go out of
      // scope.
      if (writer.joinable()) writer.join();
      std::vector<std::string> got;
      for (size_t k = 0; k < block.Count(); ++k) got.emplace_back(block.Line(k));
      EXPECT_EQ(got, expected) << (pipe ? "pipe" : "file");
    }
  }

  const int again = ::open((d / "in").c_str(), O_RDONLY);
  // The first two lines fit into 1000 bytes and the third does not. The message counts lines from
  // 1 and uses the name given to the reader, not the path.
  LineReader shortLines(again, "in", 1000, UINT64_MAX);
  EXPECT_TRUE(shortLines.Next(line));
  EXPECT_TRUE(shortLines.Next(line));
  try {
    shortLines.Next(line);
    ADD_FAILURE() << "a line above the limit was read";
  } catch (const ToolError& e) {
    EXPECT_STREQ(e.what(), "in: line 3: longer than 1000 bytes");
  }
  ::close(again);

  // A folder as input: the read fails, which is an error, not the end.
  const int folder = ::open(d.Path().c_str(), O_RDONLY | O_DIRECTORY);
  // Opening a folder succeeds but reading from it does not; taking that for the end of input would
  // look like an empty document list.
  LineReader fromFolder(folder, "standard input", 1000, UINT64_MAX);
  EXPECT_THROW(fromFolder.Next(line), ToolError);
  ::close(folder);
}

TEST(LabelledLines, BothFormsAndTheErrorsNameTheLine) {
  // Besides the two forms, the input has a blank line, a tab after a __label__ prefix, a second
  // tab inside a text and a label without text.
  std::vector<std::string> lines = {"__label__en the house", "", "de\tdas Haus\tund", "__label__es\tla casa",
                                    "__label__fr"};
  const std::vector<LabelledText> texts = ParseLabelledLines(lines, "set.txt");
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].label, "en");
  EXPECT_EQ(texts[0].text, "the house");
  // The blank line is skipped but still counted, so the number matches what an editor shows.
  EXPECT_EQ(texts[1].line, 3u);
  EXPECT_EQ(texts[1].label, "de");
  // Only the first tab separates label and text; later ones belong to the text.
  EXPECT_EQ(texts[1].text, "das Haus\tund");
  EXPECT_EQ(texts[2].text, "la casa");
  EXPECT_EQ(texts[3].label, "fr");
  EXPECT_EQ(texts[3].text, "");
  const struct {
    const char* line;
    const char* error;
  } bad[] = {
      {"no label here", "set.txt: line 2: no label (expected __label__<class> <text> or <class><TAB><text>)"},
      {"\tno class", "set.txt: line 2: empty label"},
      {"__label__ text", "set.txt: line 2: empty label"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> in = {"en\tok", b.line};
    try {
      ParseLabelledLines(in, "set.txt");
      ADD_FAILURE() << b.line;
    } catch (const ToolError& e) {
      EXPECT_STREQ(e.what(), b.error);
    }
  }
}

TEST(ExplainPage, OverlappingFeaturesBecomePiecesWithTitles) {
  ExplainInput in;
  in.documentPath = "doc<1>.txt";
  in.classifierName = "Adaptive Feature Classifier";
  in.text = u"ab cd & ef";
  // An item is start, length, weight and class. The text has 10 characters, so the item at 20 lies
  // outside it, and the one at 1 has no length; neither may produce a piece.
  in.items = {{0, 5, 10.0f, 1}, {3, 4, 2.0f, 2}, {20, 3, 1.0f, 1}, {1, 0, 1.0f, 1}};
  in.classNames = {"one", "two"};
  in.confidences = {0.0f, 0.75f, 0.1f};
  const std::string html = BuildExplainPage(in);
  // pieces: [0,3) one; [3,5) one+two; [5,7) two; rest plain.
  size_t spans = 0;
  for (size_t p = html.find("<span class=\"hl\""); p != std::string::npos; p = html.find("<span class=\"hl\"", p + 1))
    ++spans;
  // HTML elements cannot overlap, so the ranges 0 to 5 and 3 to 7 are cut at each start and end
  // into three pieces.
  EXPECT_EQ(spans, 3u) << html;
  EXPECT_NE(html.find("data-class=\"one\" data-weight=\"10\""), std::string::npos) << html;
  // The title quotes the whole feature, not the piece it is attached to, and the quotes, ampersand
  // and arrow in it are escaped.
  EXPECT_NE(html.find("&quot;cd &amp;&quot; -&gt; two (weight 2)"), std::string::npos) << html;
  EXPECT_NE(html.find("doc&lt;1&gt;.txt"), std::string::npos);
  EXPECT_NE(html.find("width:75.00%"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);  // self-contained
}

namespace {

// Each search resumes one character after the last match, so overlapping matches would count as
// well.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ExplainPage, WeightZeroIsNotTintedAndOneClassCanBeShown) {
  ExplainInput in;
  in.text = u"aaa bbb ccc";
  // "aaa": class 2 only at weight 0, class 1 at 3; "bbb": weight 0 for both
  // classes; "ccc": class 2 at 5.
  in.items = {{0, 3, 0.0f, 2}, {0, 3, 3.0f, 1}, {4, 3, 0.0f, 1}, {4, 3, 0.0f, 2}, {8, 3, 5.0f, 2}};
  in.classNames = {"one", "two", "three"};
  in.confidences = {0.0f, 0.5f, 0.6f, 0.0f};
  const std::string all = BuildExplainPage(in);
  // The pieces aaa and ccc are tinted; bbb has items of weight 0 alone and gets the plain zero
  // style, which keeps its title.
  EXPECT_EQ(CountOf(all, "<span class=\"hl\""), 2u) << all;
  // Class 2 covers aaa too, but with weight 0, so class 1 gives the piece its colour.
  EXPECT_NE(all.find("<span class=\"hl\" data-class=\"one\" data-weight=\"3\""), std::string::npos) << all;
  EXPECT_NE(all.find("<span class=\"zero\" title=\"&quot;bbb&quot; -&gt; one (weight 0)"), std::string::npos) << all;
  EXPECT_NE(all.find(">bbb</span>"), std::string::npos);
  // A legend entry, with its colour, for every class, also one without a
  // feature on the page.
  for (uint32_t id = 1; id <= 3; ++id) {
    EXPECT_NE(
        all.find("<span class=\"swatch\" style=\"background:" + ClassColour(id) + "\"></span>" + in.classNames[id - 1]),
        std::string::npos)
        << id;
  }
  // With class 2 chosen, aaa has just its weight-0 item left and loses its tint, so ccc is the one
  // highlighted piece. Titles and legend must drop the other classes too.
  in.onlyClass = 2;
  const std::string two = BuildExplainPage(in);
  EXPECT_EQ(CountOf(two, "<span class=\"hl\""), 1u) << two;
  EXPECT_EQ(two.find("data-class=\"one\""), std::string::npos) << two;
  EXPECT_EQ(two.find("-&gt; one"), std::string::npos) << two;
  EXPECT_NE(two.find("only those of class <b>two</b>"), std::string::npos);
  EXPECT_EQ(CountOf(two, "class=\"swatch\""), 1u);
}

TEST(ExplainPage, ALongDocumentIsCutWithANote) {
  ExplainInput in;
  in.text = Quorl::WString(kMaxPageChars + 1000, u'x');
  // The second feature starts 10 characters after the cut, so it must disappear and leave a single
  // highlighted piece.
  in.items = {{0, 3, 1.0f, 1}, {static_cast<int32_t>(kMaxPageChars) + 10, 3, 1.0f, 1}};
  in.classNames = {"one"};
  in.confidences = {0.0f, 0.5f};
  const std::string html = BuildExplainPage(in);
  EXPECT_EQ(CountOf(html, "<span class=\"hl\""), 1u);
  EXPECT_NE(html.find("The document has " + std::to_string(kMaxPageChars + 1000) +
                      " characters; this page shows the first " + std::to_string(kMaxPageChars)),
            std::string::npos);
  // Each x takes one byte, so this leaves less than 10000 bytes for all the markup and shows that
  // the text was really cut.
  EXPECT_LT(html.size(), kMaxPageChars + 10000);
}
