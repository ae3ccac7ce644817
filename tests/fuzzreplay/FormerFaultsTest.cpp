// Faults that fuzzing found in the readers, one line each: the input that
// showed the fault and what the reader must do with it now. The inputs
// themselves are also kept in fuzz/regressions/<target>/.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "afclassifier/AFTextClassifier.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "framework/Xml.h"
#include "instrclassifier/InstructionClassifier.h"
#include "tools/ByteReader.h"
#include "tools/Dump.h"
#include "tools/ModelFile.h"

namespace {

struct XmlDeclarationCase {
  const char* fault;
  std::string text;
  int32_t major;
  int32_t minor;
};

TEST(FormerFaults, XmlDeclarationVersion) {
  const XmlDeclarationCase cases[] = {
      {"major version of 130 digits overflowed int", "<?xml version=\"1" + std::string(130, '0') + "40\"?><r/>",
       INT32_MAX, 0},
      {"minor version of 20 digits overflowed int", "<?xml version=\"1.99999999999999999999\"?><r/>", 1, INT32_MAX},
  };
  for (const XmlDeclarationCase& c : cases) {
    SCOPED_TRACE(c.fault);
    Quorl::XmlSaxParser parser;
    Quorl::XmlDefaultCallback callback;
    ASSERT_TRUE(parser.Parse(c.text, &callback, 8)) << parser.GetLastError();
    EXPECT_EQ(c.major, parser.GetMajorVersion());
    EXPECT_EQ(c.minor, parser.GetMinorVersion());
  }
}

// A bare classifier stream: version 3, the highest class id, the rest of
// the settings block, and a feature table header without nodes.
std::string BareStream(uint32_t maxClassId) {
  std::ostringstream os;
  Quorl::ByteIO::WriteU32(os, 3);
  Quorl::ByteIO::WriteU32(os, maxClassId);
  os << std::string(52, '\0');
  for (uint32_t word : {2u, 0x400000u, 16411u, 0u, 0u, 71u}) Quorl::ByteIO::WriteU32(os, word);
  os << std::string(2 + 2 + 1024, '\0');
  return os.str();
}

struct ToolReaderCase {
  const char* fault;
  std::function<void()> read;
};

TEST(FormerFaults, ToolReadersRefuseClassCountsTheFileCannotHold) {
  const ToolReaderCase cases[] = {
      {"DecodeModelFile named 2^31 class ids of a bare stream",
       [] { Quorl::Tool::DecodeModelFile(BareStream(0x80000000u)); }},
      {"dump made 2^31 per-class feature lists",
       [] {
         std::ostringstream out;
         Quorl::Tool::DumpFile(BareStream(0x7FFFFFFFu), out, {});
       }},
  };
  for (const ToolReaderCase& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_THROW(c.read(), Quorl::Tool::FormatError);
  }
}

// A fuzz input of fuzz/regressions/<target>/, without its options byte.
std::string RegressionStream(const char* target, const char* name) {
  std::ifstream in(std::filesystem::path(QUORL_SOURCE_DIR) / "fuzz" / "regressions" / target / name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.empty() ? bytes : bytes.substr(1);
}

TEST(FormerFaults, ModelWithNaNClassStatisticsIsRefused) {
  // The model loaded, and its NaN minScore made every confidence NaN.
  const std::string stream = RegressionStream("af_classifier_load", "class_record_nan_statistics");
  ASSERT_FALSE(stream.empty());
  Quorl::AFTextClassifier* c = Quorl::AFTextClassifier::Create();
  std::istringstream is(stream);
  try {
    c->Load(&is);
    ADD_FAILURE() << "the model loaded";
  } catch (const Quorl::BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 18);
  }
  EXPECT_EQ(c->GetMaxClassId(), 1u);
  c->Release();
}

TEST(FormerFaults, ThresholdTooLargeForAFloatIsUnreadable) {
  // It read as infinity, and the export then wrote "inf", which no import
  // reads.
  Quorl::InstructionClassifier* c = Quorl::InstructionClassifier::Create();
  try {
    c->ImportXMLText(
        "<InstructionClassifier version=\"1.0\"><settings MaxClassId=\"0\" UseDigits=\"1\" MinWordLen=\"0\" "
        "UseFzyDict=\"1\" MaxFeatureLen=\"64\" MaxSymbs=\"64\" FzyThreshold=\"1E850000.\"/></InstructionClassifier>",
        0);
    ADD_FAILURE() << "the threshold was read";
  } catch (const Quorl::XMLFormatException& e) {
    EXPECT_EQ(e.GetErrorId(), 9);
    EXPECT_EQ(e.GetName(), u"FzyThreshold");
  }
  c->Release();
}

}  // namespace
