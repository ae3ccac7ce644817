// The C-locale number forms of the rules XML, compared with the C library's
// own printf and sscanf (this test program runs under the "C" locale), and
// the choices made where those are undefined. Also shows that a host's
// locale does not reach them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <string>

#include "instrclassifier/XmlNumbers.h"
#include "instrxml/CommaLocale.h"

using namespace Quorl;
using XmlNumbers::ScanResult;

namespace {

// Cuts each 16-bit unit down to a char, which is right for the ASCII texts used here.
std::string Narrow(const WString& w) { return std::string(w.begin(), w.end()); }

// What sscanf with one conversion returns, as a ScanResult.
ScanResult FromScanf(int count) {
  // sscanf gives 1 for a converted number, 0 when the text does not match, and the negative EOF
  // when the input ends before anything could be matched, as with an empty or blank text.
  return count == 1 ? ScanResult::kNumber : count == 0 ? ScanResult::kNoNumber : ScanResult::kEmpty;
}

}  // namespace

TEST(XmlNumbers, FormatsAsPrintfDoes) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(7);
  char expected[128];
  for (int i = 0; i < 2000; ++i) {
    const int32_t v = static_cast<int32_t>(random());
    std::snprintf(expected, sizeof expected, "%d", v);
    ASSERT_EQ(Narrow(XmlNumbers::FormatInt(v)), expected);
    std::snprintf(expected, sizeof expected, "%u", static_cast<uint32_t>(v));
    ASSERT_EQ(Narrow(XmlNumbers::FormatUnsigned(static_cast<uint32_t>(v))), expected);
    // Floats of every magnitude, and the thresholds people write.
    float f;
    // Any 32 bits make a float, and random bits spread evenly over the exponents, so tiny and huge
    // values come up as often as ordinary ones.
    const uint32_t bits = static_cast<uint32_t>(random());
    std::memcpy(&f, &bits, 4);
    // A NaN ends this round, together with the check of the small fraction below; infinities are
    // compared like other values.
    if (std::isnan(f)) continue;
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(f));
    ASSERT_EQ(Narrow(XmlNumbers::FormatFixed6(f)), expected) << bits;
    // From 0.00000 to 0.99999 in steps of 0.00001.
    const float g = static_cast<float>(random() % 100000) / 100000.0f;
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(g));
    ASSERT_EQ(Narrow(XmlNumbers::FormatFixed6(g)), expected);
  }
  // The nearest float is about 0.85000002, which six decimals round back to 0.850000.
  EXPECT_EQ(XmlNumbers::FormatFixed6(0.85f), u"0.850000");
  EXPECT_EQ(XmlNumbers::FormatFixed6(-0.0f), u"-0.000000");
  EXPECT_EQ(XmlNumbers::FormatInt(INT32_MIN), u"-2147483648");
  EXPECT_EQ(XmlNumbers::FormatUnsigned(UINT32_MAX), u"4294967295");
}

TEST(XmlNumbers, ScansAsSscanfDoes) {
  const char* cases[] = {
      "",  " ", " \t\r\n\v\f", "0",   "7", "-7",  "+7",   "  12",       "12  ",        "12abc", "12.5", "1e3", "abc",
      "-", "+", "- 5",         "+-5", ".", "x12", "0x1A", "2147483647", "-2147483648", "007",   "\t-0", "1 2", "1,5",
  };
  for (const char* text : cases) {
    // Both variables start at a value that no case holds, so a scan without a number can be shown
    // to leave its output alone.
    long expected = -99;
    // The numbers in the list fit into 32 bits, so the result does not depend on how wide long is
    // on the platform.
    const ScanResult expectedResult = FromScanf(std::sscanf(text, "%ld", &expected));
    int32_t value = -99;
    const WString wide(text, text + std::strlen(text));
    ASSERT_EQ(XmlNumbers::ScanLong(wide, value), expectedResult) << '"' << text << '"';
    if (expectedResult == ScanResult::kNumber) {
      EXPECT_EQ(value, expected) << text;
    } else {
      EXPECT_EQ(value, -99) << text;
    }
  }
}

// 4294967295 is 0xFFFFFFFF, which is -1 as a signed number; 4294967298 is 2^32 + 2 and keeps the
// 2; -4294967295 is 1 - 2^32 and keeps the 1.
TEST(XmlNumbers, LongBeyond32BitsKeepsTheLow32Bits) {
  int32_t value = 0;
  ASSERT_EQ(XmlNumbers::ScanLong(u"4294967295", value), ScanResult::kNumber);
  EXPECT_EQ(value, -1);
  ASSERT_EQ(XmlNumbers::ScanLong(u"4294967298", value), ScanResult::kNumber);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(XmlNumbers::ScanLong(u"-4294967295", value), ScanResult::kNumber);
  EXPECT_EQ(value, 1);
  // Too large even for 64 bits: it must still count as a number, but which value comes out is left
  // open.
  ASSERT_EQ(XmlNumbers::ScanLong(u"99999999999999999999999", value), ScanResult::kNumber);
}

TEST(XmlNumbers, FloatScansAsSscanfDoesForDecimalNotation) {
  const char* cases[] = {
      "",
      "   ",
      "0.85",
      "0.850000",
      " 0.5",
      "-1",
      "+0.25",
      "0",
      ".5",
      "5.",
      "1e-1",
      "1E+2",
      "2.5e3x",
      "0.9x",
      "abc",
      ".",
      "-.",
      "-",
      "1,5",
      "3.4028234e38",
      "1e-40",
      "1.17549435e-38",
      "123456789012345678901234567890",
      "0.000001",
      "0.0000001",
      "00.100",
  };
  for (const char* text : cases) {
    float expected = -99.0f;
    const ScanResult expectedResult = FromScanf(std::sscanf(text, "%f", &expected));
    float value = -99.0f;
    const WString wide(text, text + std::strlen(text));
    ASSERT_EQ(XmlNumbers::ScanFloat(wide, value), expectedResult) << '"' << text << '"';
    // Compared exactly, so the rounding must agree with the C library's to the last bit, also near
    // the largest float and for 1e-40, which is below the normal range. Without a number both
    // sides keep their -99.
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(XmlNumbers, FloatChoicesWhereRuntimesDiffer) {
  // Too large an exponent gives infinity and too small a one zero, with the result still a number.
  // The exponent of fourteen nines does not fit into 32 bits and must not wrap round to a harmless
  // one, and a zero stays zero however large its exponent.
  struct Case {
    const char16_t* text;
    ScanResult result;
    float value;
  } cases[] = {
      {u"inf", ScanResult::kNoNumber, 0},
      {u"nan", ScanResult::kNoNumber, 0},
      {u"-infinity", ScanResult::kNoNumber, 0},
      {u"0x1p3", ScanResult::kNumber, 0.0f},  // decimal only: reads the 0
      {u"0.5e", ScanResult::kNumber, 0.5f},   // an exponent without digits is not read
      {u"0.5e+", ScanResult::kNumber, 0.5f},
      {u"1e999", ScanResult::kNumber, INFINITY},
      {u"-1e999", ScanResult::kNumber, -INFINITY},
      {u"1e-999", ScanResult::kNumber, 0.0f},
      {u"0.0001e-99999999999999", ScanResult::kNumber, 0.0f},
      {u"0e999999", ScanResult::kNumber, 0.0f},
  };
  for (const Case& c : cases) {
    float value = 0;
    ASSERT_EQ(XmlNumbers::ScanFloat(c.text, value), c.result) << Narrow(c.text);
    // The value column means nothing for the texts that hold no number.
    if (c.result == ScanResult::kNumber) {
      EXPECT_EQ(value, c.value) << Narrow(c.text);
    }
  }
}

TEST(XmlNumbers, VersionReadsMajorAndMinorAsFarAsPresent) {
  struct Case {
    const char16_t* text;
    int32_t major, minor;
  } cases[] = {
      {u"1.0", 1, 0},   {u"1.7", 1, 7},  {u"1", 1, -1},    {u"0.9", 0, 9}, {u"2.0", 2, 0},   {u" 1. 5", 1, 5},
      {u"1 .5", 1, -1}, {u"1.x", 1, -1}, {u"abc", -1, -1}, {u"", -1, -1},  {u"1.-3", 1, -3}, {u"1.0.2", 1, 0},
  };
  for (const Case& c : cases) {
    // A part that is not read keeps the -1 it had before the call. Blanks may stand before either
    // number but not before the point: " 1. 5" gives 1 and 5, while "1 .5" stops after the 1.
    int32_t major = -1, minor = -1;
    XmlNumbers::ScanVersion(c.text, major, minor);
    EXPECT_EQ(major, c.major) << Narrow(c.text);
    EXPECT_EQ(minor, c.minor) << Narrow(c.text);
  }
}

namespace {
// German habits for C++ streams: a decimal comma, and dots between groups of three digits, so
// 1234567 would come out as 1.234.567.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};
}  // namespace

TEST(XmlNumbers, HostLocaleDoesNotReachThem) {
  // The locale takes ownership of the facet, so nothing deletes it here. A locale combined in this
  // way has no name, and setting it globally leaves the C library's locale alone; that side needs
  // the scoped locale below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  {
    QuorlTest::ScopedCommaLocale comma;
    char printed[32];
    // Asks printf itself whether the C locale has changed, since a machine may have no such locale
    // installed.
    std::snprintf(printed, sizeof printed, "%f", 0.85);
    if (comma.Active()) {
      EXPECT_STREQ(printed, "0,850000");  // the locale is really in force
    } else {
      GTEST_LOG_(INFO) << "no German locale to be had: checked under a C++ comma locale only";
    }
    float value = 0;
    EXPECT_EQ(XmlNumbers::FormatFixed6(0.85f), u"0.850000");
    EXPECT_EQ(XmlNumbers::FormatInt(1234567), u"1234567");
    EXPECT_EQ(XmlNumbers::ScanFloat(u"0.75", value), ScanResult::kNumber);
    EXPECT_EQ(value, 0.75f);
    // The comma does not belong to the number, so the scan stops after the 0 and still succeeds.
    EXPECT_EQ(XmlNumbers::ScanFloat(u"0,75", value), ScanResult::kNumber);
    EXPECT_EQ(value, 0.0f);
  }
  // Later tests in this process compare with printf and streams too. The checks above are EXPECTs,
  // which carry on after a failure; a failed ASSERT would return before this line.
  std::locale::global(previous);
}
