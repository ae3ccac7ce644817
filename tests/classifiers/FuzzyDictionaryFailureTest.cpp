// A fuzzy dictionary that cannot be prepared for search is an error, never
// fuzzy matching quietly off: every failure of the preparation's allocations
// ends Train, Load (Adaptive Feature Classifier) and Classify (Instruction
// Classifier) with id 5, and the next call after memory is back gives the
// results of an undisturbed run.
//
// The preparation's length tables are the dictionary's only arrays of
// (128 + 1) 32-bit words; each of them is made to fail in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FailingArrays.h"
#include "Hosting.h"
#include "afclassifier/AFTextClassifier.h"
#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"

using namespace Hosting;
using Quorl::BaseException;

namespace {

constexpr size_t kLengthTableBytes = (128 + 1) * sizeof(uint32_t);

// Runs `step` with the k-th length table failing, for k = 1, 2, ... until a
// run meets no failure. Each run that met one must end in id 5. Returns the
// number of failures met.
size_t EveryLengthTableFails(const std::function<void()>& step) {
  size_t failures = 0;
  for (size_t k = 1;; ++k) {
    FailingArrays::Arm(kLengthTableBytes, k);
    try {
      step();
      const bool fired = FailingArrays::Fired();
      FailingArrays::Disarm();
      EXPECT_FALSE(fired) << "failure " << k << " passed off as success";
      if (!fired) return failures;
    } catch (const BaseException& e) {
      FailingArrays::Disarm();
      EXPECT_TRUE(FailingArrays::Fired()) << e.what();
      EXPECT_EQ(e.GetErrorId(), Quorl::ErrorId::kNoMemory) << e.what();
    }
    ++failures;
  }
}

class FuzzyDictionaryFailure : public LibraryTest {};

TEST_F(FuzzyDictionaryFailure, AdaptiveFeatureClassifierTrainAndLoad) {
  Released<DocumentNode> training(TrainingTree());
  Released<Classifier> reference(FromFactory(u"AFTextClassifier"));
  dynamic_cast<Quorl::AFTextClassifier&>(*reference).SetUseFzyDict(true);
  reference->Train(training.get(), nullptr);
  const std::string model = Saved(*reference);
  Released<DocumentNode> test(TestTree());
  reference->Classify(test.get(), nullptr, true);
  const auto expected = Confidences(*reference, test.get(), 2);

  Released<Classifier> c(FromFactory(u"AFTextClassifier"));
  dynamic_cast<Quorl::AFTextClassifier&>(*c).SetUseFzyDict(true);
  EXPECT_GT(EveryLengthTableFails([&] { c->Train(training.get(), nullptr); }), 0u);
  EXPECT_GT(EveryLengthTableFails([&] { LoadFrom(*c, model); }), 0u);
  ASSERT_TRUE(LoadFrom(*c, model));
  Released<DocumentNode> again(TestTree());
  c->Classify(again.get(), nullptr, true);
  EXPECT_EQ(Confidences(*c, again.get(), 2), expected);
}

TEST_F(FuzzyDictionaryFailure, InstructionClassifierClassify) {
  Released<Classifier> reference(FromFactory(u"InstructionClassifier"));
  dynamic_cast<Quorl::InstructionClassifier&>(*reference).ImportXMLText(kRules, 0);
  Released<DocumentNode> test(TestTree());
  reference->Classify(test.get(), nullptr, true);
  const auto expected = Confidences(*reference, test.get(), 2);

  Released<Classifier> c(FromFactory(u"InstructionClassifier"));
  dynamic_cast<Quorl::InstructionClassifier&>(*c).ImportXMLText(kRules, 0);
  Released<DocumentNode> again(TestTree());
  EXPECT_GT(EveryLengthTableFails([&] { c->Classify(again.get(), nullptr, true); }), 0u);
  EXPECT_EQ(Confidences(*c, again.get(), 2), expected);
}

}  // namespace
