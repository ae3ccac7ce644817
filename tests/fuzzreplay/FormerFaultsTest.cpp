// Faults that fuzzing found in the readers, one line each: the input that
// showed the fault and what the reader must do with it now. The inputs
// themselves are also kept in fuzz/regressions/<target>/.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/Xml.h"

namespace {

struct XmlDeclarationCase {
  const char* fault;
  std::string text;
  int32_t major;
  int32_t minor;
};

TEST(FormerFaults, XmlDeclarationVersion) {
  const XmlDeclarationCase cases[] = {
      {"major version of 130 digits overflowed int",
       "<?xml version=\"1" + std::string(130, '0') + "40\"?><r/>", INT32_MAX, 0},
      {"minor version of 20 digits overflowed int", "<?xml version=\"1.99999999999999999999\"?><r/>", 1,
       INT32_MAX},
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

}  // namespace
