// Classification of document trees: internal representations, results,
// highlights, progress texts and cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AFTestClassifier.h"
#include "framework/AsciiTextFilter.h"
#include "framework/CallBack.h"
#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"
#include "textrep/TextIntRep.h"

using namespace Quorl;
using namespace Quorl::Testing;

namespace {

// The symbol text the classifier's default filter makes of a text.
std::string Filtered(const std::string& text) {
  // The buffer is sized at four bytes per input byte plus three, and the filter is offered one
  // byte less: 23 and 22 for "alpha". The count it returns then cuts the string down to the
  // symbols really written.
  AsciiTextFilter* f = AsciiTextFilter::Create(3, false);
  std::string out(4 * text.size() + 3, '\0');
  const uint32_t n = f->FilterTextA(text.data(), static_cast<uint32_t>(text.size()),
                                    reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size() - 1));
  f->Release();
  out.resize(n);
  return out;
}

// A null text gives a node without any representation, which the tests use for a document that has
// no source. The returned pointer is raw, so callers use it only while a Ref on the tree's root is
// in scope.
DocumentNode* AddDocument(DocumentNode* parent, uint32_t classId, const char* text) {
  DocumentNode* d = DocumentNode::Create();
  d->SetClassId(classId);
  if (text != nullptr) {
    TextRepresentation* t = TextRepresentation::Create(nullptr);
    t->SetTextA(text);
    d->AddRepresentation(t);
  }
  parent->AddChild(d);
  return d;
}

// Records the progress calls; asks for a stop at a chosen call.
class RecordingCallBack : public CallBack {
 public:
  std::vector<WString> statuses;
  int increments = 0;
  int currents = 0;
  uint32_t maximum = 0;
  // Both flags stay in force until they are reset: each matching call made while one is true asks
  // for a stop. A count of 1 after a cancel therefore proves that the classifier made no further
  // call.
  bool cancelAtStatus = false;
  bool cancelAtIncrement = false;

  void SetStatus(const WString& status, bool* cancel) override {
    statuses.push_back(status);
    // The flag is written on each call, false included, so a value left over from an earlier call
    // can't cancel by accident. A caller that passes null simply can't be stopped here.
    if (cancel != nullptr) *cancel = cancelAtStatus;
  }
  void Increment(uint32_t, bool* cancel) override {
    ++increments;
    if (cancel != nullptr) *cancel = cancelAtIncrement;
  }
  void SetCurrent(uint32_t, bool* cancel) override {
    ++currents;
    if (cancel != nullptr) *cancel = false;
  }
  void SetMaximum(uint32_t count) override { maximum = count; }
};

// Gives null both when nothing is stored under the result tag and when the stored node is of
// another type, so a null here reads as "no result" in the tests.
FullResult* ResultOf(AFTextClassifier* c, DocumentNode* d) {
  return dynamic_cast<FullResult*>(d->GetRepresentation(c->GetClsResultRepTag()));
}

class ClassifyTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model has to be started first, because the inserts below go through its feature table.
    c->StartModel(2);
    // The keys pass through the same kind of filter as the documents, since a key of plain letters
    // would not match their symbols. Only "alpha" (class 1) and "gamma" (class 2) become features.
    // "beta delta" stands in both documents and matches nothing, so each document scores for its
    // own class alone.
    const std::string alpha = Filtered("alpha");
    const std::string gamma = Filtered("gamma");
    c->m_features->Insert(
        new HashNode(1, 3, static_cast<uint32_t>(alpha.size()), alpha.data(), true, c->m_features.get()));
    c->m_features->Insert(
        new HashNode(2, 3, static_cast<uint32_t>(gamma.size()), gamma.data(), true, c->m_features.get()));
    first = AddDocument(root.get(), 1, "alpha beta delta");
    second = AddDocument(root.get(), 2, "gamma beta delta");
    c->SetCallBack(&progress);
  }

  Ref<AFTestClassifier> c{AFTestClassifier::Make()};
  Ref<DocumentNode> root{DocumentNode::Create()};
  DocumentNode* first = nullptr;
  DocumentNode* second = nullptr;
  RecordingCallBack progress;
};

}  // namespace

TEST_F(ClassifyTreeTest, ClassifiesEveryDocumentAndReportsProgress) {
  c->Classify(root.get(), nullptr, true);
  ASSERT_NE(ResultOf(c.get(), first), nullptr);
  EXPECT_FLOAT_EQ(ResultOf(c.get(), first)->GetResult(1), 1.0f);
  EXPECT_FLOAT_EQ(ResultOf(c.get(), second)->GetResult(2), 1.0f);
  EXPECT_EQ(ResultOf(c.get(), root.get()), nullptr);  // no text, no result
  EXPECT_EQ(progress.statuses, (std::vector<WString>{u"Preparing classification...", u"Performing classification..."}));
  // The tree has three nodes, but the root carries no text and is not counted.
  EXPECT_EQ(progress.maximum, 2u);
  EXPECT_EQ(progress.currents, 1);
  EXPECT_EQ(progress.increments, 2);
  // The texts are released after each document.
  auto* rep = dynamic_cast<TextIntRep*>(first->GetRepresentation(c->GetInternalRepTag()));
  ASSERT_NE(rep, nullptr);
}

TEST_F(ClassifyTreeTest, DocumentClassifiedTwiceKeepsOneResult) {
  c->Classify(root.get(), nullptr, true);
  const uint32_t representations = first->GetRepresentationCount();
  c->Classify(root.get(), nullptr, true);
  EXPECT_EQ(first->GetRepresentationCount(), representations);
  EXPECT_EQ(representations, 3u);  // text, internal text, result
  // Class ids run from 0 to 2, so a result has three items. A second pass that added to the old
  // result instead of refilling it would show more.
  EXPECT_EQ(ResultOf(c.get(), first)->GetItemCount(), 3u);
}

TEST_F(ClassifyTreeTest, OneDocumentGivenTextAfterTextClassifiesLikeNewDocuments) {
  // A host that classifies its documents one after another in one document:
  // each result is that of a new document, the result only the document
  // holds is filled in place, one a host holds is left as it was.
  Ref<DocumentNode> fresh{DocumentNode::Create()};
  // The reference document lives in a tree of its own and has class id 0, so neither the tree nor
  // the class id it was given can explain equal results.
  DocumentNode* expected = AddDocument(fresh.get(), 0, "gamma beta delta");
  c->Classify(expected, nullptr, false);
  auto* text = dynamic_cast<TextRepresentation*>(first->GetRepresentation(TextRepresentation::GetDefaultTag()));
  ASSERT_NE(text, nullptr);
  c->Classify(first, nullptr, false);
  FullResult* result = ResultOf(c.get(), first);
  ASSERT_NE(result, nullptr);
  EXPECT_FLOAT_EQ(result->GetResult(1), 1.0f);

  // The text changes inside the same representation object. The internal text made from "alpha"
  // must be rebuilt, or the document would go on scoring for class 1.
  text->SetTextA("gamma beta delta");
  c->Classify(first, nullptr, false);
  // The same address shows that the result was filled in place, which is allowed while the
  // document is its only holder.
  EXPECT_EQ(ResultOf(c.get(), first), result);
  EXPECT_EQ(result->GetResults().size(), ResultOf(c.get(), expected)->GetResults().size());
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(result->GetResult(k), ResultOf(c.get(), expected)->GetResult(k));

  text->SetTextA("ab");  // too short: an empty result
  c->Classify(first, nullptr, false);
  EXPECT_EQ(ResultOf(c.get(), first), result);
  EXPECT_EQ(result->GetItemCount(), 0u);

  // With a second holder the classifier may no longer overwrite this object. The next pass must
  // attach a new result and leave this one with its 0 items.
  result->AddRefCount();  // the host keeps this one
  Ref<FullResult> held{result};
  text->SetTextA("alpha beta delta");
  c->Classify(first, nullptr, false);
  ASSERT_NE(ResultOf(c.get(), first), nullptr);
  EXPECT_NE(ResultOf(c.get(), first), result);
  EXPECT_EQ(result->GetItemCount(), 0u);
  EXPECT_FLOAT_EQ(ResultOf(c.get(), first)->GetResult(1), 1.0f);
}

TEST_F(ClassifyTreeTest, WithoutRecurseOnlyTheNode) {
  c->Classify(first, nullptr, false);
  EXPECT_NE(ResultOf(c.get(), first), nullptr);
  EXPECT_EQ(ResultOf(c.get(), second), nullptr);
  // The maximum follows the nodes really visited: 1 here, against 2 for the whole tree.
  EXPECT_EQ(progress.maximum, 1u);
}

TEST_F(ClassifyTreeTest, ShortTextGetsAnEmptyResult) {
  DocumentNode* shortDoc = AddDocument(root.get(), 1, "ab");  // no word of 3 letters
  c->Classify(root.get(), nullptr, true);
  // An empty result differs from a missing one: the document was classified, but had nothing to
  // score.
  ASSERT_NE(ResultOf(c.get(), shortDoc), nullptr);
  EXPECT_EQ(ResultOf(c.get(), shortDoc)->GetItemCount(), 0u);
}

TEST_F(ClassifyTreeTest, CancelAtTheFirstIncrementStopsAfterTheFirstDocument) {
  progress.cancelAtIncrement = true;
  try {
    c->Classify(root.get(), nullptr, true);
    // Reached only if Classify returns normally, so a cancel that is ignored fails the test
    // instead of passing unnoticed.
    FAIL() << "not canceled";
  } catch (const UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), 20);
  }
  // The result is attached before the increment is reported, so the document in hand is complete
  // when the stop takes effect.
  EXPECT_NE(ResultOf(c.get(), first), nullptr);
  EXPECT_EQ(ResultOf(c.get(), second), nullptr);
  EXPECT_EQ(progress.increments, 1);
}

TEST_F(ClassifyTreeTest, CancelAtTheFirstStatusClassifiesNothing) {
  progress.cancelAtStatus = true;
  try {
    c->Classify(root.get(), nullptr, true);
    FAIL() << "not canceled";
  } catch (const UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), 20);
  }
  EXPECT_EQ(ResultOf(c.get(), first), nullptr);
  // The first status comes before any internal text is built, so a stop there leaves the documents
  // as they were.
  EXPECT_EQ(first->GetRepresentation(c->GetInternalRepTag()), nullptr);
}

TEST_F(ClassifyTreeTest, WithoutAModelNothingHappens) {
  // Without a feature table Classify returns before its first status call and builds no internal
  // text.
  c->m_features.reset();
  c->Classify(root.get(), nullptr, true);
  EXPECT_EQ(ResultOf(c.get(), first), nullptr);
  EXPECT_TRUE(progress.statuses.empty());
  EXPECT_EQ(first->GetRepresentation(c->GetInternalRepTag()), nullptr);
}

TEST_F(ClassifyTreeTest, TrainingPassRemovesResultsAndAttachesNone) {
  // The normal pass comes first so that there are results for the training pass to remove. The
  // statuses are cleared in between, because the training pass must add none.
  c->Classify(root.get(), nullptr, true);
  progress.statuses.clear();
  c->m_training = true;
  c->Classify(root.get(), nullptr, true);
  EXPECT_EQ(ResultOf(c.get(), first), nullptr);
  EXPECT_TRUE(progress.statuses.empty());
  EXPECT_EQ(c->m_classData[1].docCount, 2u);
  EXPECT_EQ(c->m_classData[2].docCount, 2u);
}

TEST_F(ClassifyTreeTest, DebuggingHighlightsInCharacterOffsets) {
  c->SetDebugging(true);
  c->Classify(root.get(), nullptr, true);
  auto* h = dynamic_cast<TextHighlighting*>(first->GetRepresentation(c->GetDebuggingTag()));
  ASSERT_NE(h, nullptr);
  // "beta" and "delta" are no features, so only "alpha" is highlighted.
  ASSERT_EQ(h->GetItemCount(), 1u);
  EXPECT_EQ(h->GetHighlightItems()[0].start, 0);   // "alpha" at character 0
  EXPECT_EQ(h->GetHighlightItems()[0].length, 5);  // its five characters
  EXPECT_EQ(h->GetHighlightItems()[0].classId, 1u);
}

TEST(CreateInternalRep, CountsAndRebuilds) {
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  Ref<DocumentNode> root(DocumentNode::Create());
  for (uint32_t id = 1; id <= 4; ++id) AddDocument(root.get(), id, "alpha beta");
  DocumentNode* orphan = AddDocument(root.get(), 9, nullptr);  // an internal text without its source
  TextIntRep* stray = TextIntRep::Create();
  // The tag makes the classifier take this node for its own internal text, although the document
  // has no text it could have come from.
  stray->SetTagId(c->GetInternalRepTag().GetId());
  orphan->AddRepresentation(stray);

  // Both outputs start at zero for each run, so the pair of largest class id and document count
  // comes from that one call.
  auto run = [&](DocumentNode* node, bool recurse) {
    uint32_t maxClassId = 0, count = 0;
    c->CreateInternalRep(node, nullptr, recurse, maxClassId, count);
    return std::make_pair(maxClassId, count);
  };
  // The orphan supplies the 9, and the count is the four documents with text plus the orphan.
  EXPECT_EQ(run(root.get(), true), std::make_pair(9u, 5u));  // the orphan's text counts as it is
  DocumentNode* doc1 = static_cast<DocumentNode*>(root->GetChildren()[0]);
  Node* built = doc1->GetRepresentation(c->GetInternalRepTag());
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(run(root.get(), true), std::make_pair(9u, 5u));
  EXPECT_EQ(doc1->GetRepresentation(c->GetInternalRepTag()), built);  // kept
  EXPECT_EQ(run(doc1, false), std::make_pair(1u, 1u));

  c->SetDebugging(true);
  // Debugging forces the internal texts to be rebuilt from their sources. The orphan has no
  // source, so its text is dropped, and both figures fall back to the four documents with ids 1 to
  // 4.
  EXPECT_EQ(run(root.get(), true), std::make_pair(4u, 4u));
  EXPECT_EQ(orphan->GetRepresentation(c->GetInternalRepTag()), nullptr);
  EXPECT_NE(doc1->GetRepresentation(c->GetInternalRepTag()), nullptr);
  // A null node is accepted and leaves both outputs at zero.
  EXPECT_EQ(run(nullptr, true), std::make_pair(0u, 0u));
}
