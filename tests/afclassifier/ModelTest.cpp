// The stored forms of the Adaptive Feature Classifier: the 48-byte class
// record and the model stream.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "afclassifier/AFClassData.h"
#include "afclassifier/AFTextClassifier.h"

using namespace Quorl;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

TEST(AFClassDataRecord, WritesTheFortyEightBytesInOrder) {
  AFClassData r;
  r.classId = 3;
  r.docCount = 2;
  r.minMatchRate = 1.0f;     // 0x3F800000
  r.meanMatchRate = 0.5f;    // 0x3F000000
  r.minScore = -2.0f;        // 0xC0000000
  r.maxScore = 100000.0f;    // 0x47C35000
  r.meanScore = -1.0f;       // 0xBF800000
  r.scoreVariance = 0.25f;   // 0x3E800000
  r.SetConcepts("ab", 2);
  std::ostringstream os;
  ASSERT_TRUE(r.Write(os));
  const std::string expected =
      Bytes({3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0, 0, 0x80, 0x3F}) + Bytes({0, 0, 0, 0x3F}) +
      Bytes({0, 0, 0, 0xC0}) + Bytes({0, 0x50, 0xC3, 0x47}) + Bytes({0, 0, 0x80, 0xBF}) +
      Bytes({0, 0, 0x80, 0x3E}) + Bytes({0, 0, 0, 0}) + Bytes({3, 0, 0, 0}) + Bytes({0, 0, 0, 0});
  ASSERT_EQ(os.str().size(), AFClassData::kStoredSize);
  EXPECT_EQ(os.str(), expected);
}

TEST(AFClassDataRecord, ReadIgnoresReservedBytesAndThePointerSlot) {
  std::string bytes(48, '\0');
  bytes[0] = 7;
  bytes[8] = 0x55;   // reserved
  bytes[36] = 0x66;  // reserved
  bytes[40] = 9;     // conceptsLen
  bytes[44] = 0x77;  // pointer slot
  std::istringstream is(bytes);
  AFClassData r;
  ASSERT_TRUE(r.Read(is));
  EXPECT_EQ(r.classId, 7u);
  EXPECT_EQ(r.conceptsLen, 9u);
  EXPECT_EQ(r.concepts, nullptr);
  std::ostringstream os;
  r.Write(os);
  bytes[8] = bytes[36] = bytes[44] = 0;
  EXPECT_EQ(os.str(), bytes);
}

TEST(AFClassDataRecord, ShortStreamLeavesTheRecordAlone) {
  AFClassData r;
  r.classId = 5;
  std::istringstream is(std::string(47, '\1'));
  EXPECT_FALSE(r.Read(is));
  EXPECT_EQ(r.classId, 5u);
}

TEST(AFClassDataRecord, TextsStayWithTheirRecordsWhenTheVectorGrows) {
  std::vector<AFClassData> v(1);
  v[0].SetConcepts("first", 5);
  const char* text = v[0].concepts.get();
  for (int i = 0; i < 100; ++i) v.emplace_back();
  EXPECT_EQ(v[0].concepts.get(), text);
  EXPECT_STREQ(v[0].concepts.get(), "first");
  EXPECT_EQ(v[0].conceptsLen, 6u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i].concepts, nullptr);
}
