// Train: its phases and progress, cancellation, class texts, the merging of
// features learned from several class texts, global features and the class
// statistics of the training pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "afclassifier/AFTestClassifier.h"
#include "afclassifier/AFTextClassifier.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"
#include "internal/LibraryResources.h"
#include "textrep/TextIntRep.h"

namespace Quorl {
namespace {

// The classifier with its training internals in reach.
class TrainProbe : public Testing::AFTestClassifier {
 public:
  static TrainProbe* Make() {
    auto* c = new TrainProbe;
    // The reference taken here is the one ReleaseClassifier gives back when a Probe goes out of
    // scope.
    c->AddRefCount();
    return c;
  }
  using AFTextClassifier::ComputeClassData;
  using AFTextClassifier::CreateClassFeatures;
  using AFTextClassifier::m_textFilter;
};

// Deleter for Probe. Classifiers are reference counted, so the smart pointer must drop its
// reference through Release and not call delete.
struct ReleaseClassifier {
  void operator()(Classifier* c) const { c->Release(); }
};
using Probe = std::unique_ptr<TrainProbe, ReleaseClassifier>;

// Deleter for Tree, which holds only the root. The raw pointers that Doc and Folder return go
// straight into a parent's child list, and the tests reach inner nodes through GetChildren without
// owning them.
struct ReleaseNode {
  void operator()(Node* n) const { n->Release(); }
};
using Tree = std::unique_ptr<DocumentNode, ReleaseNode>;

DocumentNode* Doc(uint32_t cls, const std::string& text) {
  DocumentNode* d = DocumentNode::Create();
  d->SetClassId(cls);
  TextRepresentation* rep = TextRepresentation::Create(nullptr);
  rep->SetTextA(text);
  d->AddRepresentation(rep);
  return d;
}

// Children are added in the order given, which is why tests can fetch a known document as
// GetChildren()[0]. The folder's class id is set apart from its documents' ids, so the two can
// differ.
DocumentNode* Folder(uint32_t cls, const std::vector<DocumentNode*>& children) {
  DocumentNode* f = DocumentNode::Create();
  f->SetClassId(cls);
  for (DocumentNode* c : children) f->AddChild(c);
  return f;
}

// The key bytes of a node as text: "_" for 0, the filter's character else.
std::string Shown(const HashNode& node, TextFilter* filter) {
  std::string s;
  // Key bytes are indexes into the filter's character table and not characters, so they can't be
  // compared with a literal directly. A node without a stored key gives an empty string.
  for (uint32_t i = 0; i < node.len && node.key != nullptr; ++i) {
    s += node.key[i] == 0 ? '_' : static_cast<char>(filter->GetAlphaNum()[node.key[i]]);
  }
  return s;
}

// Walks every bucket instead of hashing, because the search is by the readable form and not by key
// bytes. Returns null when nothing matches; the node found still belongs to the table.
const HashNode* FindShown(const HashPTable& table, TextFilter* filter, const std::string& shown) {
  for (uint32_t b = 0; b < table.size; ++b) {
    if (table.buckets[b] != nullptr && Shown(*table.buckets[b], filter) == shown) return table.buckets[b];
  }
  return nullptr;
}

// Records what training reports, and cancels where it is told to.
class RecordingCallBack : public CallBack {
 public:
  std::vector<std::u16string> statuses;
  std::vector<uint32_t> maxima;
  uint32_t increments = 0;
  // Cancel when this status is reported (empty: never).
  std::u16string cancelAtStatus;
  // Cancel at the first SetCurrent or Increment after this status.
  std::u16string cancelAfterStatus;

  void SetStatus(const WString& status, bool* cancel) override {
    statuses.push_back(status);
    // The cancel flag is set before the base method runs, so it is already in place when the base
    // handles the caller's cancel pointer.
    if (status == cancelAtStatus) SetCancel(true);
    if (status == cancelAfterStatus) m_armed = true;
    CallBack::SetStatus(status, cancel);
  }
  void SetMaximum(uint32_t count) override {
    maxima.push_back(count);
    CallBack::SetMaximum(count);
  }
  void SetCurrent(uint32_t position, bool* cancel) override {
    // Armed by SetStatus, this moves the cancellation from the status report itself to the first
    // progress step after it, inside the work of that phase.
    if (m_armed) SetCancel(true);
    CallBack::SetCurrent(position, cancel);
  }
  void Increment(uint32_t step, bool* cancel) override {
    ++increments;
    if (m_armed) SetCancel(true);
    CallBack::Increment(step, cancel);
  }

 private:
  bool m_armed = false;
};

std::u16string Text(uint32_t id) { return LibraryResMgr().GetString(id); }

// Two classes with their own words, and words both share evenly.
Tree TwoClassTree() {
  // In each class "shared" occurs 3 times, twice in the first document and once in the second, so
  // it can't tell the classes apart. "alpha" occurs 4 times and only in class 1, "kilo" 4 times
  // and only in class 2.
  return Tree(Folder(0, {Folder(1, {Doc(1, "alpha bravo alpha charlie shared common words shared common"),
                                    Doc(1, "alpha bravo delta echo alpha bravo foxtrot shared common")}),
                         Folder(2, {Doc(2, "kilo lima kilo mike shared common words shared common"),
                                    Doc(2, "kilo lima november oscar kilo lima papa shared common")})}));
}

TEST(TrainTest, ReportsItsPhasesInOrder) {
  Probe c(TrainProbe::Make());
  RecordingCallBack cb;
  c->SetCallBack(&cb);
  Tree tree = TwoClassTree();
  c->Train(tree.get(), nullptr);
  // Asserted first because the next lines index the vector; the exact count is checked after them.
  ASSERT_GE(cb.statuses.size(), 3u);
  EXPECT_EQ(cb.statuses[0], Text(101));
  EXPECT_EQ(cb.statuses[1], Text(102));
  EXPECT_EQ(cb.statuses[2], Text(103));
  EXPECT_EQ(cb.statuses.size(), 3u) << "the training pass reports no status texts";
  ASSERT_GE(cb.maxima.size(), 2u);
  EXPECT_EQ(cb.maxima[0], 2u);  // the highest class id
  EXPECT_EQ(cb.maxima[1], 1u);
  EXPECT_FALSE(c->m_training);
  EXPECT_EQ(c->m_maxClassId, 2u);
  // The getter returns one more than the stored highest id, here 3 for a stored 2, so it counts
  // class 0 as well.
  EXPECT_EQ(c->GetMaxClassId(), 3u);
}

TEST(TrainTest, CancelAtLearnClassFeaturesLeavesAnEmptyTable) {
  Probe c(TrainProbe::Make());
  RecordingCallBack cb;
  // This is the first status of a run, so the cancellation comes before any class text is learned:
  // the feature table exists but is empty, and no step has been counted.
  cb.cancelAtStatus = Text(101);
  c->SetCallBack(&cb);
  Tree tree = TwoClassTree();
  try {
    c->Train(tree.get(), nullptr);
    FAIL() << "no cancellation";
  } catch (const UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), 21);
  }
  ASSERT_NE(c->m_features, nullptr);
  EXPECT_EQ(c->m_features->count, 0u);
  // The training flag has to be cleared on the way out by exception too, not just when Train
  // returns normally.
  EXPECT_FALSE(c->m_training);
  EXPECT_EQ(cb.increments, 0u);
}

TEST(TrainTest, CancelInTheTrainingPassIsAClassificationCancel) {
  Probe c(TrainProbe::Make());
  RecordingCallBack cb;
  // The last status before the training pass. Cancelling at the next progress step means that the
  // features are already learned, and the error id is 20 instead of the 21 used while learning.
  cb.cancelAfterStatus = Text(103);
  c->SetCallBack(&cb);
  Tree tree = TwoClassTree();
  try {
    c->Train(tree.get(), nullptr);
    FAIL() << "no cancellation";
  } catch (const UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), 20);
  }
  EXPECT_FALSE(c->m_training);
  EXPECT_GT(c->m_features->count, 0u);  // what was learned stays
}

TEST(TrainTest, CancelWhileLearningClassTexts) {
  // Cancel at the first class text's step.
  class CancelAtIncrement : public CallBack {
   public:
    void Increment(uint32_t step, bool* cancel) override {
      SetCancel(true);
      CallBack::Increment(step, cancel);
    }
  } cb;
  Probe c(TrainProbe::Make());
  c->SetCallBack(&cb);
  Tree tree = TwoClassTree();
  try {
    c->Train(tree.get(), nullptr);
    FAIL() << "no cancellation";
  } catch (const UserCanceledException& e) {
    EXPECT_EQ(e.GetErrorId(), 21);
  }
  EXPECT_FALSE(c->m_training);
  // The vector grows to the highest recorded class id plus one. Size 2 covers classes 0 and 1; a
  // recorded class 2 would have made it 3.
  EXPECT_EQ(c->m_classTextLen.size(), 2u);  // class 1 was learned, class 2 not
}

TEST(TrainTest, OneStringFromTwoClassTextsOfOneClassHasOnePair) {
  // Two folders of class 3 make two class texts; "alpha" occurs twice in each.
  Probe c(TrainProbe::Make());
  Tree tree(Folder(0, {Folder(3, {Doc(3, "alpha bravo alpha charlie")}),
                       Folder(3, {Doc(3, "alpha bravo alpha charlie"), Doc(3, "zulu")})}));
  c->Train(tree.get(), nullptr);
  const HashNode* node = FindShown(*c->m_features, c->m_textFilter, "_alpha_");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->pairCount, 1);
  EXPECT_EQ(node->pairs[0].classId, 3u);
  // Each folder's class text adds its 2 occurrences to the same pair: 2 + 2 = 4. A second pair for
  // class 3 would split the count.
  EXPECT_EQ(node->pairs[0].utility, 4u);
  // The class text length is the last one's: "_alpha_bravo_alpha_charlie_zulu_".
  ASSERT_EQ(c->m_classTextLen.size(), 4u);
  // The second folder gives 27 bytes for its first document and 5 more for "zulu_", whose leading
  // separator is dropped. The first folder's 27 is overwritten, not added.
  EXPECT_EQ(c->m_classTextLen[3], 32u);
}

TEST(TrainTest, FeaturesOfTwoClassesMergeByString) {
  Probe c(TrainProbe::Make());
  // CreateClassFeatures is called without Train here, so the table it fills has to be made by
  // hand.
  c->m_features = std::make_unique<HashPTable>(true);
  // The explicit length is needed because the text starts with a zero byte, where a plain C string
  // would end. The 0x7F lies just past the 13 bytes passed as the length. The longest string
  // occurring twice is zero, a, b, zero.
  const std::string t = std::string("\0ab\0cd\0ab\0ef\0", 13) + '\x7F';
  c->CreateClassFeatures(t.data(), 13, 3);
  c->CreateClassFeatures(t.data(), 13, 3);
  c->CreateClassFeatures(t.data(), 13, 5);
  ASSERT_EQ(c->m_features->count, 1u);
  const HashNode* node = nullptr;
  // Stopping at the first occupied bucket is enough, since the table was just asserted to hold one
  // node.
  for (uint32_t b = 0; b < c->m_features->size && node == nullptr; ++b) node = c->m_features->buckets[b];
  ASSERT_EQ(node->pairCount, 2);
  EXPECT_EQ(node->pairs[0].classId, 3u);
  // Two calls for class 3 with 2 occurrences each give 4, and one call for class 5 gives 2. These
  // are plain counts, as no weighting has run.
  EXPECT_EQ(node->pairs[0].utility, 4u);
  EXPECT_EQ(node->pairs[1].classId, 5u);
  EXPECT_EQ(node->pairs[1].utility, 2u);
  // Ids that were skipped are filled with 0, and the repeated call for class 3 leaves 13 and not
  // 26.
  EXPECT_EQ(c->m_classTextLen, (std::vector<uint32_t>{0, 0, 0, 13, 0, 13}));
}

TEST(TrainTest, ShortClassTextIsRecordedButLearnsNothing) {
  Probe c(TrainProbe::Make());
  // One more than the whole class text holds, so no feature can fit, yet its length must still be
  // recorded.
  c->SetMinFeatureLen(6);
  Tree tree(Folder(0, {Folder(2, {Doc(2, "abc")})}));  // "_abc_": 5 bytes
  c->Train(tree.get(), nullptr);
  EXPECT_EQ(c->m_features->count, 0u);
  ASSERT_EQ(c->m_classTextLen.size(), 3u);
  EXPECT_EQ(c->m_classTextLen[2], 5u);
}

TEST(TrainTest, SharedWordsLoseTheirWeightAndConceptsListTheRest) {
  Probe c(TrainProbe::Make());
  c->SetWordsEnd(1);
  Tree tree = TwoClassTree();
  c->Train(tree.get(), nullptr);
  const HashNode* shared = FindShown(*c->m_features, c->m_textFilter, "_shared_");
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->pairCount, 2);
  // A string shared evenly keeps both pairs and only drops to utility 0, which is why the concepts
  // text below can still list it with score 0.
  EXPECT_EQ(shared->pairs[0].utility, 0u);
  EXPECT_EQ(shared->pairs[1].utility, 0u);
  const HashNode* alpha = FindShown(*c->m_features, c->m_textFilter, "_alpha_");
  ASSERT_NE(alpha, nullptr);
  EXPECT_GT(alpha->pairs[0].utility, 0u);

  const char* concepts = c->GetClassConcepts(1);
  ASSERT_NE(concepts, nullptr);
  const std::string text(concepts);
  // The stored length includes the terminating null.
  EXPECT_EQ(c->m_classData[1].conceptsLen, text.size() + 1);
  // Best first: "alpha" occurs 4 times in class 1 (score 7 x 4 = 28).
  EXPECT_EQ(text.rfind("alpha 28 \r\n", 0), 0u) << text;
  EXPECT_NE(text.find("shared 0 \r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("kilo"), std::string::npos) << text;
  EXPECT_EQ(c->GetClassConcepts(3), nullptr);
}

TEST(TrainTest, NoConceptsTextsWithoutConceptsCountOrStrings) {
  for (int variant = 0; variant < 2; ++variant) {
    Probe c(TrainProbe::Make());
    if (variant == 0) c->SetConceptsCount(0);
    if (variant == 1) c->SetStoreStrs(false);
    Tree tree = TwoClassTree();
    c->Train(tree.get(), nullptr);
    EXPECT_EQ(c->GetClassConcepts(1), nullptr) << variant;
    // Without a concepts text the pointer is null and the length 0, unlike an empty text, which
    // has length 1 for its terminator.
    EXPECT_EQ(c->m_classData[1].conceptsLen, 0u) << variant;
  }
}

TEST(TrainTest, UseStrsSwitchesStoreStrsBackOn) {
  Probe c(TrainProbe::Make());
  c->SetStoreStrs(false);
  c->SetStoreStrs(true);
  c->SetUseStrs(true);
  c->SetStoreStrs(false);  // clears UseStrs again
  EXPECT_FALSE(c->GetUseStrs());
  c->SetConceptsCount(10);  // does not look at StoreStrs
  Tree tree = TwoClassTree();
  c->Train(tree.get(), nullptr);
  EXPECT_TRUE(c->GetStoreStrs());
  EXPECT_EQ(c->m_features->storeStrings, 1);
  EXPECT_NE(c->GetClassConcepts(2), nullptr);
}

TEST(TrainTest, OneClassKeepsEveryFeature) {
  Probe c(TrainProbe::Make());
  Tree tree(Folder(0, {Folder(1, {Doc(1, "alpha bravo alpha charlie delta bravo echo charlie foxtrot")})}));
  c->Train(tree.get(), nullptr);
  // Without this check an empty table would let the loop below pass without testing anything.
  ASSERT_GT(c->m_features->count, 0u);
  for (uint32_t b = 0; b < c->m_features->size; ++b) {
    const HashNode* node = c->m_features->buckets[b];
    if (node != nullptr) {
      EXPECT_GT(node->pairs[0].utility, 0u) << Shown(*node, c->m_textFilter);
    }
  }
}

TEST(TrainTest, TrainingPassFillsTheClassRecords) {
  Probe c(TrainProbe::Make());
  Tree tree = TwoClassTree();
  c->Train(tree.get(), nullptr);
  ASSERT_EQ(c->m_classData.size(), 3u);
  EXPECT_EQ(c->m_classData[0].classId, 0u);
  for (uint32_t h = 1; h <= 2; ++h) {
    const AFClassData& r = c->m_classData[h];
    EXPECT_EQ(r.classId, h);
    EXPECT_EQ(r.docCount, 2u);
    EXPECT_LE(r.minMatchRate, r.meanMatchRate);
    EXPECT_LE(r.meanMatchRate, 1.0f);
    // Matches push a score below 0 and lower is better, so minScore belongs to the best matching
    // document.
    EXPECT_LE(r.minScore, r.meanScore);
    EXPECT_LE(r.meanScore, r.maxScore);
    EXPECT_LT(r.maxScore, 0.0f);  // every document matched its own features
    // The variance is a mean of squares minus a squared mean, so float rounding can leave it
    // slightly below 0 when the scores are nearly equal.
    EXPECT_GE(r.scoreVariance, -1e-3f);
  }
  // No results are attached during the training pass.
  auto* folder = static_cast<DocumentNode*>(tree->GetChildren()[0]);
  auto* doc = static_cast<DocumentNode*>(folder->GetChildren()[0]);
  EXPECT_EQ(doc->GetRepresentation(c->GetClsResultRepTag()), nullptr);
  EXPECT_NE(doc->GetRepresentation(c->GetInternalRepTag()), nullptr);
}

TEST(TrainTest, ClassWithoutDocumentsKeepsItsInitialRecord) {
  Probe c(TrainProbe::Make());
  // Class 4 only appears on a folder without documents of its own class.
  Tree tree(Folder(0, {Folder(1, {Doc(1, "alpha bravo alpha charlie")}), Folder(4, {})}));
  c->Train(tree.get(), nullptr);
  ASSERT_EQ(c->m_maxClassId, 1u);  // folders without text representations do not count
  // The empty document still carries a text representation, so its class 3 raises the maximum and
  // leaves class 2 as a gap without documents.
  Tree tree2(Folder(0, {Folder(1, {Doc(1, "alpha bravo alpha charlie")}), Doc(3, "")}));
  c->Train(tree2.get(), nullptr);
  ASSERT_EQ(c->m_maxClassId, 3u);
  const AFClassData& r = c->m_classData[2];
  EXPECT_EQ(r.classId, 0u);
  EXPECT_EQ(r.docCount, 0u);
  // The minimums start high and the maximum starts low so that the first document's values replace
  // them. A class no document reaches keeps these starting values.
  EXPECT_EQ(r.minMatchRate, 1.0f);
  EXPECT_EQ(r.minScore, 100000.0f);
  EXPECT_EQ(r.maxScore, -100000.0f);
  EXPECT_NE(c->GetClassConcepts(2), nullptr);  // an empty concepts text
  EXPECT_STREQ(c->GetClassConcepts(2), "");
  EXPECT_EQ(c->m_classData[2].conceptsLen, 1u);
}

TEST(TrainTest, BuildsTheLookupsItIsAskedFor) {
  Probe c(TrainProbe::Make());
  Tree tree = TwoClassTree();
  c->Train(tree.get(), nullptr);
  EXPECT_EQ(c->m_fzyDict, nullptr);
  EXPECT_EQ(c->m_features->sortedNodes, nullptr);
  // The same classifier is trained again, so the null checks above show the defaults and the
  // checks below show what the two options add.
  c->SetUseFzyDict(true);
  c->SetUseStrs(true);
  c->Train(tree.get(), nullptr);
  EXPECT_NE(c->m_fzyDict, nullptr);
  EXPECT_NE(c->m_features->sortedNodes, nullptr);
}

TEST(TrainTest, TrainingAgainReplacesTheModel) {
  Probe c(TrainProbe::Make());
  Tree first = TwoClassTree();
  c->Train(first.get(), nullptr);
  ASSERT_NE(FindShown(*c->m_features, c->m_textFilter, "_alpha_"), nullptr);
  Tree second(Folder(0, {Folder(1, {Doc(1, "hotel yankee hotel xray")})}));
  c->Train(second.get(), nullptr);
  EXPECT_EQ(FindShown(*c->m_features, c->m_textFilter, "_alpha_"), nullptr);
  EXPECT_NE(FindShown(*c->m_features, c->m_textFilter, "_hotel_"), nullptr);
  // The second tree is smaller on purpose: the per-class vectors must shrink from 3 entries to 2,
  // leaving nothing of the former class 2.
  EXPECT_EQ(c->m_maxClassId, 1u);
  EXPECT_EQ(c->m_classData.size(), 2u);
  EXPECT_EQ(c->m_classTextLen.size(), 2u);
}

TEST(TrainTest, ClassDataBecomeMeansAndVariances) {
  Probe c(TrainProbe::Make());
  // Train isn't run, so the highest class id and a record vector one longer than it are set up by
  // hand.
  c->m_maxClassId = 2;
  c->m_classData.resize(3);
  AFClassData& r = c->m_classData[1];
  r.classId = 1;
  r.docCount = 2;
  // Until ComputeClassData runs, these fields hold sums over the documents, and scoreVariance
  // holds the sum of squared scores. Scores of -2 and -4 give -6 and 4 + 16 = 20; the results are
  // -6 / 2 = -3 and 20 / 2 - 9 = 1.
  r.meanMatchRate = 1.5f;
  r.meanScore = -6.0f;
  r.scoreVariance = 20.0f;
  // Its docCount is 0, so there is nothing to divide by and the record has to be skipped.
  c->m_classData[2].meanScore = -6.0f;  // never reached by a document: unchanged
  c->ComputeClassData();
  EXPECT_EQ(r.meanMatchRate, 0.75f);
  EXPECT_EQ(r.meanScore, -3.0f);
  EXPECT_EQ(r.scoreVariance, 1.0f);
  EXPECT_EQ(c->m_classData[2].meanScore, -6.0f);
}

TEST(TrainTest, LargeClassTextsGrowTheirBuffer) {
  // Three documents of about 700 KB each: past the first 1 MiB, and past a
  // growth step of 512 KiB. Each text after the first loses its leading 0.
  std::string words;
  for (int i = 0; words.size() < 700000; ++i) words += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " ";
  Probe c(TrainProbe::Make());
  Tree tree(Folder(0, {Folder(1, {Doc(1, words), Doc(1, words), Doc(1, "tail " + words)})}));
  c->Train(tree.get(), nullptr);
  uint64_t sum = 0;
  auto* folder = static_cast<DocumentNode*>(tree->GetChildren()[0]);
  for (Node* n : folder->GetChildren()) {
    auto* rep = dynamic_cast<TextIntRep*>(static_cast<DocumentNode*>(n)->GetRepresentation(c->GetInternalRepTag()));
    ASSERT_NE(rep, nullptr);
    sum += rep->GetIntTextLen();
  }
  ASSERT_EQ(c->m_classTextLen.size(), 2u);
  // Adjoining documents share one separator, so joining three texts drops two bytes from the sum
  // of their lengths.
  EXPECT_EQ(c->m_classTextLen[1], sum - 2);
  // Guards the test's own input: if the documents were made smaller, the buffer growth would no
  // longer be exercised.
  EXPECT_GT(sum, 2u * 1048576u);
  const HashNode* tail = FindShown(*c->m_features, c->m_textFilter, "_worda_wordb_");
  ASSERT_NE(tail, nullptr);
}

}  // namespace
}  // namespace Quorl
