// Fine points of the classifier's arithmetic and of loading its stored
// model, each pinned by a case where a near miss gives another result.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "AFTestClassifier.h"
#include "afclassifier/AFClassData.h"
#include "featurestore/HashPTable.h"
#include "framework/Diagnostics.h"

using namespace Quorl;
using namespace Quorl::Testing;

namespace {

void PutLE(std::string& s, uint64_t v, int width) {
  for (int b = 0; b < width; ++b) s.push_back(static_cast<char>(v >> (8 * b)));
}

// The stored feature table of one key "_ab_" with the pair (1, 3).
std::string OneKeyTable(bool storeStrings) {
  HashPTable table(storeStrings);
  const std::string key = Sym("_ab_");
  table.Insert(new HashNode(1, 3, static_cast<uint32_t>(key.size()), key.data(), true, &table));
  std::ostringstream os;
  table.Write(&os);
  return os.str();
}

// Two class records (0 and 1) without concepts texts.
std::string TwoRecords() {
  std::ostringstream os;
  AFClassData r0, r1;
  r1.classId = 1;
  r1.docCount = 1;
  r1.minScore = -1.0f;
  r0.Write(os);
  r1.Write(os);
  return os.str();
}

bool LoadFrom(AFTextClassifier* c, const std::string& bytes) {
  std::istringstream is(bytes);
  return c->Load(&is);
}

}  // namespace

// The mean match rate is summed in double and stored as f32: adding the rate
// 1/3 to 0.5f gives 0.833333313f, not the sum of two rounded floats.
TEST(AFConformance, MatchRateIsSummedInDoublePrecision) {
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  c->StartModel(1);
  c->AddFeature("_ab_", {{1, 3}});
  c->m_classData[1].meanMatchRate = 0.5f;
  c->m_training = true;
  const std::string text = Sym("_ab_cd_ef_");  // three positions, one hit
  EXPECT_EQ(c->ClassifyBuffer(text.data(), static_cast<uint32_t>(text.size()), 1, nullptr), nullptr);
  const float expected = static_cast<float>(0.5 + 1.0 / 3.0);
  ASSERT_NE(expected, 0.5f + static_cast<float>(1.0 / 3.0));  // the case tells the two apart
  EXPECT_EQ(c->m_classData[1].meanMatchRate, expected);
}

// A version 1 model keeps strings exactly when it uses them: UseStrs 0 loads
// with StoreStrs 0, whatever its feature table keeps.
TEST(AFConformance, VersionOneWithoutStringLookupsLoadsWithoutStoreStrs) {
  std::string s;
  PutLE(s, 1, 4);
  std::string block(48, '\0');
  block[0] = 1;                        // maxClassId
  block[4] = static_cast<char>(0x88);  // MaxFeatures 5000
  block[5] = 0x13;
  block[8] = 3;    // MinFeatureLen
  block[12] = 40;  // MaxFeatureLen
  block[16] = 2;   // MinFreq
  block[20] = 1;   // WordsBegin
  block[22] = 2;   // WordsEnd
  block[24] = 0;   // UseStrs
  block[26] = 5;   // FuzzyLen
  block[42] = 3;   // MinWordLen
  s += block + OneKeyTable(true) + TwoRecords();
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  ASSERT_TRUE(LoadFrom(c.get(), s));
  EXPECT_EQ(c->GetMaxClassId(), 2u);
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_FALSE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->m_features->storeStrings, 1u);  // the table's own block decides its strings
}

// A version 3 block that says StoreStrs 1 (with UseStrs and UseFzyDict) over
// a table without strings loads with all three off, the flags that Save
// writes for that table: no string lookup or fuzzy dictionary over a
// string-less table, whose every lookup would only fail, and a model that
// classifies the same after it is saved and loaded again.
TEST(AFConformance, StoredFuzzyDictionaryOverATableWithoutStrings) {
  Ref<AFTestClassifier> source(AFTestClassifier::Make());
  std::ostringstream os;
  source->Save(&os);
  std::string s = os.str();  // version, block (maxClassId 0), n = 0
  s.resize(4 + 56);
  s[4] = 1;       // maxClassId
  s[4 + 24] = 1;  // UseStrs
  s[4 + 25] = 1;  // StoreStrs
  s[4 + 26] = 1;  // UseFzyDict
  s[4 + 48] = 0;  // ConceptsCount
  s[4 + 49] = 0;
  s += OneKeyTable(false) + TwoRecords();
  PutLE(s, 0, 4);
  std::ostringstream err;
  SetDiagnosticStreams(nullptr, &err);
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  const bool loaded = LoadFrom(c.get(), s);
  SetDiagnosticStreams(nullptr, nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_EQ(c->m_features->storeStrings, 0u);
  EXPECT_EQ(c->m_fzyDict, nullptr);
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(err.str(), "");
}
