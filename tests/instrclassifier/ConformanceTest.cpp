// Faults found by checking the classifier against its documented behaviour
// step by step, each pinned by a test here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/Exceptions.h"
#include "tests/instrclassifier/TestPeer.h"

using namespace Quorl;
using Peer = InstructionClassifierTestPeer;

// An import that fails after its settings have given MaxClassId a new value
// appends no rule, yet the matcher sizes its per-class tables and the result
// by MaxClassId. Without a rebuild the next classification would work with
// the document's number (here 2^32 - 1: tables of size 0 written past their
// end, a result loop that never ends) instead of the rules' highest class.
TEST(Conformance, FailedImportThatSetMaxClassIdRebuildsBeforeTheNextClassification) {
  for (const char* maxClassId : {"-1", "7", "0"}) {
    ClassifierHolder c;
    c->SetFzyDictStatus(false);
    AddRule(*c, 1, 20, {u"invoice"});
    c->Classify(nullptr, nullptr, false);  // builds the index, clears the flag
    ASSERT_FALSE(c->GetRebuildFlag());

    // "UseDigits" is missing: the import ends after MaxClassId was read.
    const std::string xml = std::string(R"(<InstructionClassifier version="1.0"><settings MaxClassId=")") + maxClassId +
                            R"(" MinWordLen="1"/></InstructionClassifier>)";
    try {
      c->ImportXMLText(xml, 0);
      ADD_FAILURE() << "import without UseDigits loaded";
    } catch (const XMLFormatException& e) {
      EXPECT_EQ(e.GetErrorId(), 9);
    }
    ASSERT_TRUE(c->GetRebuildFlag()) << maxClassId;

    c->Classify(nullptr, nullptr, false);
    EXPECT_EQ(c->GetMaxClassId(), 1u) << maxClassId;
    FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"your invoice"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetItemCount(), 2u) << maxClassId;  // index 0 and class 1
    EXPECT_EQ(r->GetResult(1), 0.2f) << maxClassId;
    r->Release();
  }
}

// A highlight item's weight is the rule's relevance times the hit's weight,
// cut toward zero to a 32-bit number. A relevance near the top of the range
// gives a float product of 2^31, which has no 32-bit value: it is kept at
// the largest one instead of wrapping round to a negative weight.
TEST(Conformance, HighlightWeightOfAHugeRelevanceKeepsItsSign) {
  ClassifierHolder c;
  c->SetFzyDictStatus(false);
  AddRule(*c, 1, INT32_MAX, {u"a"});
  AddRule(*c, 2, INT32_MIN, {u"a"});
  Peer::Rebuild(*c);
  TextHighlighting* h = TextHighlighting::Create();
  FullResult* r = Peer::ClassifyBuffer(*c, Peer::Symbols(*c, u"a"), h);
  ASSERT_EQ(h->GetItemCount(), 2u);
  EXPECT_EQ(h->GetHighlightItems()[0].weight, static_cast<float>(INT32_MAX));
  EXPECT_EQ(h->GetHighlightItems()[1].weight, static_cast<float>(INT32_MIN));
  r->Release();
  h->Release();
}
