// The contract both classifiers keep with a host, checked through the
// Classifier interface alone, one table row per classifier: made by the
// factory the library registers, trained or given rules, they classify a
// tree and attach one result per document under the same rules, report
// progress and stop when the host asks, store and load themselves, and
// refuse bad input with the same errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Hosting.h"
#include "framework/CallBack.h"
#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"

using namespace Hosting;
using Quorl::BaseException;
using Quorl::ErrorId::kClassifyCanceled;

namespace {

struct Kind {
  const char16_t* name;
  // Gives a new classifier its model: training for the Adaptive Feature
  // Classifier, the test rules for the Instruction Classifier.
  std::function<void(Classifier&)> prepare;
};

const Kind kKinds[] = {
    {u"AFTextClassifier",
     [](Classifier& c) {
       Released<DocumentNode> training(TrainingTree());
       c.Train(training.get(), nullptr);
     }},
    {u"InstructionClassifier",
     [](Classifier& c) { dynamic_cast<Quorl::InstructionClassifier&>(c).ImportXMLText(kRules, 0); }},
};

// Stops the pass at the n-th increment (0: never).
class StoppingCallBack : public Quorl::CallBack {
 public:
  explicit StoppingCallBack(int stopAt) : m_stopAt(stopAt) {}
  void Increment(uint32_t step, bool* cancel) override {
    CallBack::Increment(step, cancel);
    ++increments;
    if (cancel != nullptr) *cancel = m_stopAt != 0 && increments >= m_stopAt;
  }
  void SetStatus(const Quorl::WString& status, bool* cancel) override {
    CallBack::SetStatus(status, cancel);
    statuses.push_back(status);
  }
  int increments = 0;
  std::vector<Quorl::WString> statuses;

 private:
  int m_stopAt;
};

class ClassifierContract : public LibraryTest, public ::testing::WithParamInterface<Kind> {
 protected:
  Released<Classifier> Prepared() {
    Released<Classifier> c(FromFactory(GetParam().name));
    EXPECT_NE(c, nullptr);
    if (c) GetParam().prepare(*c);
    return c;
  }
};

TEST_P(ClassifierContract, TheFactoryMakesItUnderItsNameHoldingOneReference) {
  Classifier* c = FromFactory(GetParam().name);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetClassifierName(), GetParam().name);
  EXPECT_TRUE(c->GetIsTextBased());
  EXPECT_FALSE(c->GetIsLayoutBased());
  EXPECT_EQ(c->AddRefCount(), 2);
  EXPECT_EQ(c->Release(), 1);
  EXPECT_EQ(c->Release(), 0);
}

TEST_P(ClassifierContract, EveryDocumentWithTextGetsOneResultUnderTheResultTag) {
  Released<Classifier> c = Prepared();
  Released<DocumentNode> tree(TestTree());
  c->Classify(tree.get(), nullptr, true);
  const std::vector<DocumentNode*> docs = Documents(tree.get());
  for (DocumentNode* d : {docs[0], docs[1], docs[3]}) {
    ASSERT_NE(ResultOf(*c, d), nullptr);
    EXPECT_NE(d->GetRepresentation(c->GetInternalRepTag()), nullptr);  // the internal text stays attached
  }
  EXPECT_EQ(ResultOf(*c, docs[2]), nullptr);  // no text representation, no result
  // Each class's best document is the one of that class (confidence 1 for
  // the learned classifier, the rule's score for the rules).
  const auto before = Confidences(*c, tree.get(), 2);
  EXPECT_GT(before[0][0], before[0][1]);
  EXPECT_GT(before[1][1], before[1][0]);

  // Classifying again replaces each result: the same results, nothing
  // added beside them.
  const uint32_t attached = docs[0]->GetRepresentationCount();
  c->Classify(tree.get(), nullptr, true);
  EXPECT_EQ(Confidences(*c, tree.get(), 2), before);
  EXPECT_EQ(docs[0]->GetRepresentationCount(), attached);
}

TEST_P(ClassifierContract, WithoutRecursionOnlyTheGivenDocumentIsClassified) {
  Released<Classifier> c = Prepared();
  Released<DocumentNode> tree(TestTree());
  DocumentNode* doc = Documents(tree.get())[0];
  c->Classify(doc, nullptr, false);
  EXPECT_NE(ResultOf(*c, doc), nullptr);
  EXPECT_EQ(ResultOf(*c, Documents(tree.get())[1]), nullptr);
}

TEST_P(ClassifierContract, ProgressAndAStopRequestedByTheHost) {
  Released<Classifier> c = Prepared();
  StoppingCallBack all(0);
  c->SetCallBack(&all);
  Released<DocumentNode> tree(TestTree());
  c->Classify(tree.get(), nullptr, true);
  EXPECT_EQ(all.GetMaximum(), 3u);  // the documents with text
  EXPECT_EQ(all.increments, 3);
  EXPECT_EQ(all.statuses.size(), 2u);

  StoppingCallBack stop(1);
  c->SetCallBack(&stop);
  Released<DocumentNode> again(TestTree());
  try {
    c->Classify(again.get(), nullptr, true);
    FAIL() << "not stopped";
  } catch (const Quorl::UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), kClassifyCanceled);
  }
  // The document classified before the stop keeps its result; the next is
  // not classified.
  EXPECT_NE(ResultOf(*c, Documents(again.get())[0]), nullptr);
  EXPECT_EQ(ResultOf(*c, Documents(again.get())[1]), nullptr);
  c->SetCallBack(nullptr);
}

TEST_P(ClassifierContract, ItsStoredFormLoadsIntoANewClassifierThatClassifiesTheSame) {
  Released<Classifier> c = Prepared();
  Released<DocumentNode> tree(TestTree());
  c->Classify(tree.get(), nullptr, true);
  const std::string stored = Saved(*c);

  Released<Classifier> loaded(FromFactory(GetParam().name));
  ASSERT_TRUE(LoadFrom(*loaded, stored));
  Released<DocumentNode> again(TestTree());
  loaded->Classify(again.get(), nullptr, true);
  EXPECT_EQ(Confidences(*loaded, again.get(), 2), Confidences(*c, tree.get(), 2));
}

TEST_P(ClassifierContract, BadStoredFormsAreRefusedWithTheSameErrors) {
  Released<Classifier> c = Prepared();
  const std::string stored = Saved(*c);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t id;
  } cases[] = {
      {"an unknown format tag", std::string("\x07\x00\x00\x7F", 4) + stored.substr(4),
       Quorl::ErrorId::kStoredFormRefused},
      {"nothing", "", -1},
      {"a cut stored form", stored.substr(0, stored.size() / 2), -1},
  };
  for (const Case& k : cases) {
    Released<Classifier> fresh(FromFactory(GetParam().name));
    try {
      LoadFrom(*fresh, k.bytes);
      ADD_FAILURE() << k.what << " loaded";
    } catch (const BaseException& e) {
      if (k.id >= 0) {
        EXPECT_EQ(e.GetErrorId(), k.id) << k.what << ": " << e.what();
      }
    }
  }
  try {
    c->Load(nullptr);
    ADD_FAILURE() << "a null stream loaded";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), Quorl::ErrorId::kMissingArgument);
  }
}

INSTANTIATE_TEST_SUITE_P(BothClassifiers, ClassifierContract, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return Quorl::WideToUtf8(info.param.name); });

}  // namespace
