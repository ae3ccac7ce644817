// A fuzzy dictionary that cannot be prepared for search (or an ordered node
// list that cannot be built) is an error, never fuzzy (or string) matching
// quietly off: every failure of the preparation's allocations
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
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"

using namespace Hosting;
using Quorl::BaseException;

namespace {

constexpr size_t kLengthTableBytes = (128 + 1) * sizeof(uint32_t);

// Runs `step` with the k-th nothrow array of `size` bytes failing, for k =
// 1, 2, ... until a run meets no failure. Each run that met one must end in
// id 5. Returns the number of failures met.
size_t EveryArrayFails(size_t size, const std::function<void()>& step) {
  size_t failures = 0;
  for (size_t k = 1;; ++k) {
    FailingArrays::Arm(size, k);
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
  EXPECT_GT(EveryArrayFails(kLengthTableBytes, [&] { c->Train(training.get(), nullptr); }), 0u);
  EXPECT_GT(EveryArrayFails(kLengthTableBytes, [&] { LoadFrom(*c, model); }), 0u);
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
  EXPECT_GT(EveryArrayFails(kLengthTableBytes, [&] { c->Classify(again.get(), nullptr, true); }), 0u);
  EXPECT_EQ(Confidences(*c, again.get(), 2), expected);
}

// The same for the ordered node list of the string lookups (one pointer per
// feature), which training builds and Load rebuilds for a table with
// strings.
TEST_F(FuzzyDictionaryFailure, OrderedNodeListOfTheStringLookups) {
  Released<DocumentNode> training(TrainingTree());
  Released<Classifier> reference(FromFactory(u"AFTextClassifier"));
  dynamic_cast<Quorl::AFTextClassifier&>(*reference).SetUseStrs(true);
  reference->Train(training.get(), nullptr);
  const std::string model = Saved(*reference);
  Released<DocumentNode> test(TestTree());
  reference->Classify(test.get(), nullptr, true);
  const auto expected = Confidences(*reference, test.get(), 2);
  // The node count of the feature table: after the stream's version word,
  // its settings block, and the table's version word, maxSize, size and
  // collisions.
  ASSERT_GT(model.size(), 80u);
  const size_t count = Quorl::ByteIO::LoadU32(reinterpret_cast<const uint8_t*>(model.data()) + 4 + 56 + 16);
  ASSERT_GT(count, 2u);  // more features than any node has pairs

  Released<Classifier> c(FromFactory(u"AFTextClassifier"));
  dynamic_cast<Quorl::AFTextClassifier&>(*c).SetUseStrs(true);
  const size_t listBytes = count * sizeof(void*);
  EXPECT_GT(EveryArrayFails(listBytes, [&] { c->Train(training.get(), nullptr); }), 0u);
  EXPECT_GT(EveryArrayFails(listBytes, [&] { LoadFrom(*c, model); }), 0u);
  ASSERT_TRUE(LoadFrom(*c, model));
  Released<DocumentNode> again(TestTree());
  c->Classify(again.get(), nullptr, true);
  EXPECT_EQ(Confidences(*c, again.get(), 2), expected);
}

}  // namespace
