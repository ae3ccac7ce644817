// Damaged model streams of the Adaptive Feature Classifier (Load): every
// truncation and byte change of real models (several settings, versions 1
// to 3) ends in an exception of the system or a model that classifies; a
// classifier whose load failed classifies safely, without a model, and a
// second load of the good model makes it whole again.
//
// Allocation bound: 24 bytes per stream byte plus 4 MB. The feature table
// takes up to 16 bytes per stream byte and 1 MB (FeatureTableCorruptionTest),
// class records, concepts texts and class text lengths no more than their
// stored size again; the constant covers the fuzzy dictionary's fixed
// arrays (about 1.5 MB) and the classification of the small test tree.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Damage.h"
#include "SmallCases.h"
#include "afclassifier/AFTextClassifier.h"
#include "framework/DocumentNode.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"

namespace {

using Quorl::AFTextClassifier;
using Quorl::DocumentNode;

constexpr Corruption::AllocationBound kModelBound{24, 4 << 20};

using Corruption::Ref;

using Corruption::Document;
using Corruption::TrainingTree;

std::string Model(const std::function<void(AFTextClassifier&)>& configure) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  configure(*c);
  Ref<DocumentNode> tree(TrainingTree());
  c->Train(tree.get(), nullptr);
  std::ostringstream os;
  EXPECT_TRUE(c->Save(&os));
  return os.str();
}

// Classifies a document with a misspelt training text and reads every
// confidence of the result.
void ClassifyAndRead(AFTextClassifier& c) {
  Ref<DocumentNode> d(Document(Corruption::kMisspeltDocument, 0));
  c.Classify(d.get(), nullptr, true);
  auto* result = dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c.GetClsResultRepTag()));
  if (result == nullptr) return;
  for (uint32_t i = 0; i < c.GetMaxClassId(); ++i) EXPECT_GE(result->GetResult(i), 0.0f);
}

// Runs one classifier over every damaged copy of the good model: each copy
// is loaded over whatever the classifier held and classified with, so a
// refused load must leave a classifier that classifies safely.
Corruption::DamageSummary ExpectCleanOnEveryDamagedModel(const std::string& good,
                                                         const Corruption::DamageDensity& density) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  std::istringstream first(good);
  EXPECT_TRUE(c->Load(&first));
  const uint32_t goodClasses = c->GetMaxClassId();
  const auto read = [&](const std::string& bytes) {
    const uint32_t before = c->GetMaxClassId();
    std::istringstream is(bytes);
    bool loaded = false;
    try {
      loaded = c->Load(&is);
    } catch (const Quorl::BaseException&) {
      // An unknown version changes nothing; any other failure leaves no model.
      const uint32_t classes = c->GetMaxClassId();
      EXPECT_TRUE(classes == 1 || classes == before) << "a failed load left part of a model";
    }
    ClassifyAndRead(*c);
    return loaded;
  };
  // Every 16th refusal the good model goes in again (the later copies then
  // meet a classifier with a model), which checks that a refused load leaves
  // a classifier that takes a good stream.
  size_t refusals = 0;
  const auto restore = [&] {
    if (refusals++ % 16 != 0) return;
    std::istringstream again(good);
    EXPECT_TRUE(c->Load(&again));
    EXPECT_EQ(c->GetMaxClassId(), goodClasses);
    ClassifyAndRead(*c);
  };
  return Corruption::ExpectCleanOnEveryDamage(good, kModelBound, read, density, restore);
}

struct ModelCase {
  const char* name;
  std::function<void(AFTextClassifier&)> configure;
  Corruption::DamageDensity density;
};

TEST(ModelCorruption, ModelsOfSeveralSettings) {
  // The default model gets every truncation, every byte of its first 128
  // (version, settings, the table's header) changed and a dense sample of the
  // rest (the feature table alone gets every byte changed in
  // FeatureTableCorruptionTest); the others every truncation and change in
  // their first 128 bytes and a sample of the rest.
  const ModelCase cases[] = {
      {"defaults", [](AFTextClassifier&) {}, {1024, 1}},
      {"strings and fuzzy dictionary",
       [](AFTextClassifier& c) {
         c.SetUseStrs(true);
         c.SetUseFzyDict(true);
       },
       {384, 11}},
      {"no strings, digits, no concepts",
       [](AFTextClassifier& c) {
         c.SetStoreStrs(false);
         c.SetUseDigits(true);
         c.SetConceptsCount(0);
       },
       {384, 11}},
  };
  for (const ModelCase& m : cases) {
    SCOPED_TRACE(m.name);
    const std::string good = Model(m.configure);
    const Corruption::DamageSummary s = ExpectCleanOnEveryDamagedModel(good, m.density);
    EXPECT_GT(s.refused, 0u);
    EXPECT_GT(s.loaded, 0u);
  }
}

TEST(ModelCorruption, UntrainedModel) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  std::ostringstream os;
  c->Save(&os);
  ASSERT_EQ(os.str().size(), 64u);
  ExpectCleanOnEveryDamagedModel(os.str(), {});
}

}  // namespace
