// Tags, representation defaults, results, highlighting.
#include <gtest/gtest.h>

#include "framework/DocumentNode.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"
#include "internal/Attach.h"

using namespace Quorl;

// The first character lands in the lowest byte: 'I' is 0x49, 't' 0x74 and 'x' 0x78, so the four
// read as 0x74787449 with the last character on top.
TEST(RepTag, CharactersAndIdAreOneValue) {
  const Representation::RepTag itxt('I', 't', 'x', 't');
  EXPECT_EQ(itxt.GetId(), 0x74787449);
  EXPECT_EQ(Representation::RepTag::FromId(0x74787449), itxt);
  // Representations are looked up by tag, so two types sharing a default tag would hide each
  // other. The loops compare each of the six pairs once.
  const Representation::RepTag tags[] = {Representation::GetDefaultTag(), SparseResult::GetDefaultTag(),
                                         FullResult::GetDefaultTag(), itxt};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(tags[i], tags[j]);
}

TEST(Representation, Defaults) {
  FullResult* r = FullResult::Create();
  const Representation& rep = *r;
  EXPECT_EQ(rep.GetMinimum(), 1.0);
  EXPECT_EQ(rep.GetMaximum(), 1.0);
  // The product is 0 even of a representation with itself, so it says nothing about equality.
  EXPECT_EQ(rep.dot(rep), 0.0);
  EXPECT_EQ(rep.GetTag(), FullResult::GetDefaultTag());
  r->Release();
}

TEST(IndexedResult, DefaultsAndSet) {
  IndexedResult r;
  EXPECT_EQ(r.GetIndex(), 0u);
  EXPECT_EQ(r.GetValue(), 0.0f);
  EXPECT_EQ(r.GetResType(), 2);
  r.SetResType(eResultVeto);
  // The two-argument Set also decides the type: it reads 2 afterwards, although veto was stored
  // just before.
  r.Set(5, 0.25f);
  EXPECT_EQ(r.GetIndex(), 5u);
  EXPECT_EQ(r.GetValue(), 0.25f);
  EXPECT_EQ(r.GetResType(), 2);
}

TEST(FullResult, ItemsBoundsAndBest) {
  FullResult* r = FullResult::Create();
  EXPECT_FALSE(r->IsValid());
  r->SetResults(std::vector<float>{0.0f, 0.5f, 0.9f, 0.5f});
  EXPECT_TRUE(r->IsValid());
  // Class 4 is one past the four stored items. Reading it gives value 0 and type 0 instead of
  // failing.
  EXPECT_EQ(r->GetResult(4), 0.0f);
  EXPECT_EQ(r->GetResultType(4), 0);
  EXPECT_EQ(r->GetResultType(1), 2);
  const auto& best = r->GetBestResults(2);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].GetIndex(), 2u);
  EXPECT_EQ(best[1].GetIndex(), 1u);  // equal values: lower index first
  // Classes 1, 2 and 3 count here, although only two best results were asked for. Class 0 with
  // value 0 does not.
  EXPECT_EQ(r->GetFinalClassCount(), 3u);
  EXPECT_EQ(r->GetFinalClassId(0), 2u);

  // The argument is the highest class id, not a count: 3 makes room for ids 0 to 3, which is four
  // items.
  r->Initialize(3);
  EXPECT_EQ(r->GetItemCount(), 4u);
  r->SetResultItem(3, 0.75f, eResultVeto);  // the highest class id is stored
  EXPECT_EQ(r->GetResult(3), 0.75f);
  EXPECT_EQ(r->GetResultType(3), eResultVeto);
  Result* c = r->Clone();
  EXPECT_EQ(c->GetResult(3), 0.75f);
  c->Release();
  r->Release();
}

TEST(SparseResult, ValidityAndBestIsWholeList) {
  SparseResult* r = SparseResult::Create();
  EXPECT_FALSE(r->IsValid());
  r->SetResultItem(3, 0.1f, eResultScore);
  r->SetResultItem(1, 0.7f, eResultScore);
  r->SetResultItem(2, 0.3f, eResultScore);
  EXPECT_TRUE(r->IsValid());
  // The requested number does not shorten a sparse list, so a caller that wants one result must
  // cut the list itself.
  EXPECT_EQ(r->GetBestResults(1).size(), 3u);
  EXPECT_EQ(r->GetResult(2), 0.3f);
  EXPECT_EQ(r->GetResult(9), 0.0f);
  r->Release();
}

TEST(Attach, ClassifyingTwiceKeepsOneResultUnderTheTag) {
  DocumentNode* d = DocumentNode::Create();
  const Representation::RepTag tag = SparseResult::GetDefaultTag();
  // The result is filed under the given tag rather than its own default one, and the second call
  // replaces the first result. The test releases only the document, since each call hands over the
  // created reference.
  AttachUnderTag(d, FullResult::Create(), tag);
  AttachUnderTag(d, FullResult::Create(), tag);
  EXPECT_EQ(d->GetRepresentationCount(), 1u);
  auto* r = dynamic_cast<FullResult*>(d->GetRepresentation(tag));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetTag(), tag);
  d->Release();
}

TEST(TextHighlighting, AdjustCharOffsetsSkipsSeparators) {
  TextHighlighting* h = TextHighlighting::Create();
  // symbol text: 0 a b 0 c d e 0  from "ab, cde"
  const std::vector<int32_t> map = {-1, 0, 1, -1, 4, 5, 6, -1};
  // Each item covers symbols start to start + length - 1. The first and last of them that map to a
  // character give the new range: symbols 0 to 3 map to -1, 0, 1, -1, so the start is 0 and the
  // length 1 - 0 + 1 = 2.
  h->AddHighlightItem(0, 4, 1.0f, 1);   // "0ab0" -> chars 0..1
  h->AddHighlightItem(3, 5, 2.0f, 2);   // "0cde0" -> chars 4..6
  h->AddHighlightItem(7, 1, 1.0f, 1);   // a separator only
  h->AddHighlightItem(6, 10, 1.0f, 1);  // past the end: clamped
  h->AdjustCharOffsets(map);
  const auto& items = h->GetHighlightItems();
  EXPECT_EQ(items[0].start, 0);
  EXPECT_EQ(items[0].length, 2);
  EXPECT_EQ(items[1].start, 4);
  EXPECT_EQ(items[1].length, 3);
  EXPECT_EQ(items[2].length, 0);
  EXPECT_EQ(items[3].start, 6);
  EXPECT_EQ(items[3].length, 1);
  h->Release();
}
