// A new Adaptive Feature Classifier, its settings and the rules that tie
// them together.
#include <gtest/gtest.h>

#include <cstring>

#include "AFTestClassifier.h"
#include "framework/Representation.h"
#include "framework/TextRepresentation.h"
#include "textrep/TextIntRep.h"

using namespace Quorl;
using namespace Quorl::Testing;

// Pins the state of a classifier that has been neither trained nor loaded. Callers that skip a
// setter depend on these values, so changing a default has to show up here.
TEST(AFSettings, NewClassifier) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  EXPECT_EQ(c->GetMaxFeatures(), 5000u);
  EXPECT_EQ(c->GetMinFeatureLen(), 3u);
  EXPECT_EQ(c->GetMaxFeatureLen(), 40u);
  EXPECT_EQ(c->GetMinFreq(), 2u);
  EXPECT_TRUE(c->GetWordsBegin());
  EXPECT_EQ(c->GetWordsEnd(), 2u);
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_TRUE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->GetFuzzyLen(), 5u);
  // An exact comparison with a double literal: a value that had passed through single precision
  // would not equal 0.6.
  EXPECT_EQ(c->GetMinClassEntropy(), 0.6);
  const float threshold = c->GetFzyThreshold();
  uint32_t bits;
  std::memcpy(&bits, &threshold, 4);
  // Comparing the bits pins the exact float: exponent field 126 gives 2^-1 and the fraction gives
  // about 1.8, so the value is 0.9f.
  EXPECT_EQ(bits, 0x3F666666u);
  EXPECT_FALSE(c->GetUseDigits());
  EXPECT_EQ(c->GetMinWordLen(), 3u);
  EXPECT_EQ(c->GetConceptsCount(), 150u);
  EXPECT_FALSE(c->GetDebugging());
  EXPECT_EQ(c->GetDebuggingClass(), 0u);
  EXPECT_EQ(c->GetDebuggingTag(), Representation::GetDefaultTag());
  EXPECT_EQ(c->GetMaxClassId(), 1u);
  EXPECT_EQ(c->GetClassConcepts(1), nullptr);
  EXPECT_EQ(c->GetClassifierName(), u"AFTextClassifier");
  EXPECT_EQ(c->GetInternalRepTag(), TextIntRep::GetDefaultTag());
  EXPECT_EQ(c->GetDefaultInternalRepTag(), TextIntRep::GetDefaultTag());
  EXPECT_EQ(c->GetClsResultRepTag(), SparseResult::GetDefaultTag());
  EXPECT_EQ(c->GetExternalRepTag(), TextRepresentation::GetDefaultTag());
  EXPECT_TRUE(c->CanShareInternalRep());
  EXPECT_TRUE(c->GetIsTextBased());
  EXPECT_FALSE(c->GetIsLayoutBased());
}

// The limit applies when the count is set: 150 becomes 100 under a maximum of 100, and raising the
// maximum later does not bring 150 back.
TEST(AFSettings, ConceptsCountIsClampedOnceByMaxFeatures) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  c->SetMaxFeatures(100);
  c->SetConceptsCount(150);
  EXPECT_EQ(c->GetConceptsCount(), 100u);
  c->SetMaxFeatures(1000);
  EXPECT_EQ(c->GetConceptsCount(), 100u);
  // Cut to 16 bits, 70000 would be 4464 and would wrongly clamp the 65535 set next.
  c->SetMaxFeatures(70000);  // compared as 32-bit values
  c->SetConceptsCount(65535);
  EXPECT_EQ(c->GetConceptsCount(), 65535u);
}

// Switching StoreStrs off also clears both string settings and the concepts count, and while it is
// off the two setters have no effect.
TEST(AFSettings, StringSettingsNeedStoreStrs) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  c->SetUseStrs(true);
  c->SetUseFzyDict(true);
  EXPECT_TRUE(c->GetUseStrs());
  EXPECT_TRUE(c->GetUseFzyDict());
  c->SetStoreStrs(false);
  EXPECT_FALSE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->GetConceptsCount(), 0u);
  c->SetUseStrs(true);
  c->SetUseFzyDict(true);
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  c->SetConceptsCount(10);  // does not look at StoreStrs
  EXPECT_EQ(c->GetConceptsCount(), 10u);
  c->SetConceptsCount(0);
  c->SetStoreStrs(true);  // switches nothing else back on
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->GetConceptsCount(), 0u);
}

TEST(AFSettings, FzyThresholdIsStoredInSinglePrecision) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  c->SetFzyThreshold(0.9);
  EXPECT_EQ(c->GetFzyThreshold(), 0.9f);
  // Widening to double keeps the rounding of 0.9f, about 0.89999998, so it differs from the double
  // 0.9.
  EXPECT_NE(static_cast<double>(c->GetFzyThreshold()), 0.9);
}

TEST(AFSettings, FilterSettingsLiveInTheFilter) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  c->SetUseDigits(true);
  c->SetMinWordLen(5);
  EXPECT_TRUE(c->GetUseDigits());
  EXPECT_EQ(c->GetMinWordLen(), 5u);
  c->SetUseDigits(false);
  EXPECT_FALSE(c->GetUseDigits());
}

// The maximum class id is an exclusive bound: a model of two classes reports 3, and asking for
// class 3 gives null.
TEST(AFSettings, ConceptsOnlyForClassesOfTheModel) {
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  c->StartModel(2);
  c->m_classData[1].SetConcepts("one 4 \r\n", 8);
  // An empty text stays distinct from null, which means there are no concepts to return.
  c->m_classData[2].SetConcepts("", 0);
  EXPECT_EQ(c->GetMaxClassId(), 3u);
  EXPECT_STREQ(c->GetClassConcepts(1), "one 4 \r\n");
  EXPECT_STREQ(c->GetClassConcepts(2), "");
  EXPECT_EQ(c->GetClassConcepts(3), nullptr);
  // A count of zero hides even the text already stored for class 1.
  c->SetConceptsCount(0);
  EXPECT_EQ(c->GetClassConcepts(1), nullptr);
}

TEST(AFFactory, MakesClassifiersUnderItsName) {
  AFTextClassifierFactory* f = AFTextClassifierFactory::Create();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(AFTextClassifierFactory::GetName(), u"AFTextClassifier");
  EXPECT_EQ(f->GetClassifierName(), u"AFTextClassifier");
  Classifier* c = f->CreateClassifier();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetClassifierName(), f->GetClassifierName());
  // Zero references left shows that the caller held the only one, so c must not be used after
  // this.
  EXPECT_EQ(c->Release(), 0);
  f->Release();
}
