// The classifier's defaults and settings, the rule list with its rebuild
// flag, the phrase index, the factory and copying.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifierFactory.h"
#include "tests/instrclassifier/TestPeer.h"
#include "textrep/TextIntRep.h"

using namespace Quorl;
using Peer = InstructionClassifierTestPeer;

namespace {

// The index node of a phrase text, or null.
const HashNode* NodeOf(InstructionClassifier& c, const WString& phrase) {
  std::vector<uint8_t> symbols = Peer::Symbols(c, phrase);
  // Text that filters to nothing still yields one symbol, and such a phrase gets no node in the
  // index. Returning null here matches that.
  if (symbols.size() < 2) return nullptr;
  HashNode probe(0, 0, static_cast<uint32_t>(symbols.size()), symbols.data(), false, Peer::Index(c));
  return Peer::Index(c)->Find(&probe);
}

// The pairs keep their stored order, so a comparison also checks the order. The node is
// dereferenced without a check, so callers must know that the phrase is indexed.
std::vector<std::pair<uint32_t, uint32_t>> PairsOf(const HashNode* node) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t k = 0; k < node->pairCount; ++k) pairs.emplace_back(node->pairs[k].classId, node->pairs[k].utility);
  return pairs;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST(InstructionClassifier, Defaults) {
  ClassifierHolder c;
  EXPECT_EQ(c->GetClassifierName(), u"InstructionClassifier");
  EXPECT_TRUE(c->GetIsTextBased());
  EXPECT_FALSE(c->GetIsLayoutBased());
  EXPECT_FALSE(c->CanShareInternalRep());
  EXPECT_EQ(c->GetExternalRepTag(), TextRepresentation::GetDefaultTag());
  EXPECT_EQ(c->GetDefaultInternalRepTag(), TextIntRep::GetDefaultTag());
  EXPECT_EQ(c->GetInternalRepTag(), TextIntRep::GetDefaultTag());
  EXPECT_EQ(c->GetClsResultRepTag(), SparseResult::GetDefaultTag());
  EXPECT_EQ(c->GetMinWordLen(), 1);
  EXPECT_TRUE(c->GetUseDigits());
  EXPECT_EQ(c->GetMaxFeatureLen(), 64);
  EXPECT_EQ(c->GetMaxSymbs(), 64);
  EXPECT_EQ(c->GetFzyThreshold(), 0.85f);
  EXPECT_TRUE(c->GetFzyDictStatus());
  EXPECT_FALSE(c->GetDebugging());
  EXPECT_EQ(c->GetDebuggingTag(), Representation::GetDefaultTag());
  EXPECT_EQ(c->GetDebuggingClass(), 0u);
  EXPECT_EQ(c->GetMaxClassId(), 0u);
  EXPECT_FALSE(c->GetRebuildFlag());
  // The rebuild flag is clear although no index exists yet, so a clear flag alone does not mean
  // that there is an index to search.
  EXPECT_EQ(c->GetPhraseIndex(), nullptr);
  EXPECT_EQ(c->GetFzyDict(), nullptr);
  EXPECT_TRUE(c->GetInstructions().empty());
}

// None of these setters raises the rebuild flag, not even those that change how text is filtered,
// so an index built earlier is not marked as out of date by them.
TEST(InstructionClassifier, SettersDoNotMarkTheIndex) {
  ClassifierHolder c;
  c->SetUseDigits(false);
  c->SetMinWordLen(3);
  c->SetFzyThreshold(0.5f);
  c->SetFzyDictStatus(false);
  c->SetDebugging(true);
  c->SetDebuggingTag(Representation::RepTag('H', 'i', 'l', 'i'));
  c->SetDebuggingClass(4);
  EXPECT_FALSE(c->GetUseDigits());
  EXPECT_EQ(c->GetMinWordLen(), 3);
  EXPECT_EQ(c->GetFzyThreshold(), 0.5f);
  EXPECT_FALSE(c->GetFzyDictStatus());
  EXPECT_TRUE(c->GetDebugging());
  EXPECT_EQ(c->GetDebuggingTag(), Representation::RepTag('H', 'i', 'l', 'i'));
  EXPECT_EQ(c->GetDebuggingClass(), 4u);
  EXPECT_FALSE(c->GetRebuildFlag());
  // UseDigits reaches the filter: digits are no longer symbols.
  EXPECT_EQ(Peer::Symbols(*c, u"4711").size(), 1u);
}

// GetInstruction raises the flag merely by handing out a rule, while GetInstructions does not.
// Calls that fail or change nothing leave the flag as it was.
TEST(InstructionClassifier, RebuildFlagOfEachListOperation) {
  struct Case {
    const char* name;
    void (*op)(InstructionClassifier&);
    bool sets;
  };
  const Case cases[] = {
      {"Append", [](InstructionClassifier& c) { AddRule(c, 1, 20, {u"x"}); }, true},
      {"GetInstruction", [](InstructionClassifier& c) { c.GetInstruction(0); }, true},
      {"GetInstructions", [](InstructionClassifier& c) { (void)c.GetInstructions(); }, false},
      {"Delete", [](InstructionClassifier& c) { c.DeleteInstruction(2); }, true},
      {"Clear", [](InstructionClassifier& c) { c.ClearInstructions(); }, true},
      {"RemoveClass that removes", [](InstructionClassifier& c) { c.RemoveClass(3); }, true},
      {"RemoveClass that removes nothing", [](InstructionClassifier& c) { c.RemoveClass(7); }, false},
      {"a failed GetInstruction",
       [](InstructionClassifier& c) { EXPECT_THROW(c.GetInstruction(9), OutOfBoundsException); }, false},
  };
  for (const Case& k : cases) {
    ClassifierHolder c;
    AddRule(*c, 3, 20, {u"a"});
    AddRule(*c, 1, 20, {u"b"});
    AddRule(*c, 3, 20, {u"c"});
    // Adding the rules raised the flag, so it has to be cleared first. Otherwise each operation
    // would seem to set it.
    Peer::UpdateHashTable(*c);
    EXPECT_FALSE(c->GetRebuildFlag());
    k.op(*c);
    EXPECT_EQ(c->GetRebuildFlag(), k.sets) << k.name;
  }
}

TEST(InstructionClassifier, ListOperations) {
  ClassifierHolder c;
  try {
    c->GetInstruction(0);
    FAIL();
  } catch (const OutOfBoundsException& e) {
    EXPECT_EQ(e.GetErrorId(), 8);
    EXPECT_EQ(e.GetCurrentIndex(), 0);
    // The reported maximum is the number of rules, not the last valid index: 0 for an empty list,
    // and 3 further down, where the valid indexes are 0 to 2.
    EXPECT_EQ(e.GetMaxIndex(), 0);
  }
  try {
    c->AppendInstruction(nullptr);
    FAIL();
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 1);
  }
  // Neither the failed read nor the refused null pointer may mark the index.
  EXPECT_FALSE(c->GetRebuildFlag());
  Instruction* a = Instruction::Create(3);
  c->AppendInstruction(a);
  // AddRefCount returns the new count, so adding a reference and releasing it again is how the
  // test reads the count.
  EXPECT_EQ(a->AddRefCount(), 3);  // creator, classifier, this call
  a->Release();
  AddRule(*c, 1, 20, {});
  AddRule(*c, 3, 20, {});
  EXPECT_EQ(c->GetInstruction(0), a);
  try {
    c->DeleteInstruction(3);
    FAIL();
  } catch (const OutOfBoundsException& e) {
    EXPECT_EQ(e.GetCurrentIndex(), 3);
    EXPECT_EQ(e.GetMaxIndex(), 3);
  }
  // This removes the rules at positions 0 and 2 in one call, so the rule of class 1 moves to
  // position 0.
  c->RemoveClass(3);
  ASSERT_EQ(c->GetInstructions().size(), 1u);
  EXPECT_EQ(c->GetInstructions()[0]->GetClassId(), 1u);
  EXPECT_EQ(a->AddRefCount(), 2);  // the classifier gave its reference back
  a->Release();
  // The first Release undoes the counting call and this one gives up the creator's reference, the
  // last one. The pointer must not be used after it.
  a->Release();
  c->DeleteInstruction(0);
  EXPECT_TRUE(c->GetInstructions().empty());
}

TEST(InstructionClassifier, IndexNodesAndPairs) {
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"zero", u"Total Amount"});  // position 0
  AddRule(*c, 2, 20, {u"total amount"});           // position 1: same symbols
  AddRule(*c, 5, 20, {u"x", u"twice", u"twice"});  // position 2: phrase 1 and 2 equal
  AddRule(*c, 4, 20, {u"...", u"!-- --", u""});    // filter to at most one symbol
  Peer::UpdateHashTable(*c);
  // The highest class id comes from the rules during the update. Here it is found at position 2,
  // not in the last rule.
  EXPECT_EQ(c->GetMaxClassId(), 5u);
  EXPECT_FALSE(c->GetRebuildFlag());
  ASSERT_NE(NodeOf(*c, u"total amount"), nullptr);
  // In these pairs classId holds the position of the rule in the list, not its class, and utility
  // tells which phrase matched. "Total Amount" is phrase 1 of rule 0 and phrase 0 of rule 1, which
  // gives {0, 1} and {1, 0}.
  EXPECT_EQ(PairsOf(NodeOf(*c, u"total amount")), (Pairs{{0, 1}, {1, 0}}));
  // Two equal phrases of one rule share a single pair, whose utility 3 combines phrases 1 and 2.
  EXPECT_EQ(PairsOf(NodeOf(*c, u"twice")), (Pairs{{2, 3}}));
  EXPECT_EQ(Peer::Index(*c)->count, 4u);  // zero, total amount, x, twice
  // Every rule's masks were updated, also for phrases without a node.
  EXPECT_EQ(c->GetInstructions()[3]->GetPhraseMask(), 5u);
  // Each phrase owns the bit of its position, and a leading "!" moves it to the other mask.
  // Phrases 0 and 2 give 1 + 4 = 5, the negated phrase 1 gives 2.
  EXPECT_EQ(c->GetInstructions()[3]->GetPhraseNotMask(), 2u);

  const HashNode* total = NodeOf(*c, u"total amount");
  // The last argument is a class id, so the positions stored in the pairs have to be turned back
  // into the classes of their rules.
  EXPECT_TRUE(Peer::Relevant(*c, total, 1));
  EXPECT_TRUE(Peer::Relevant(*c, total, 2));
  EXPECT_FALSE(Peer::Relevant(*c, total, 5));

  c->ClearInstructions();
  // Clearing only empties the list. The update then builds an empty index and brings the highest
  // class id back to 0.
  Peer::UpdateHashTable(*c);
  EXPECT_EQ(Peer::Index(*c)->count, 0u);
  EXPECT_EQ(c->GetMaxClassId(), 0u);
}

TEST(InstructionClassifier, OnlyTheFirst64CharactersAreIndexed) {
  ClassifierHolder c;
  // 30 letters, one space and 33 letters make exactly 64 characters, so the cut falls just before
  // the first c.
  const WString first64 = WString(30, u'a') + u" " + WString(33, u'b');
  AddRule(*c, 1, 20, {first64 + u"cccccc"});  // 70 characters
  Peer::UpdateHashTable(*c);
  EXPECT_EQ(Peer::Index(*c)->count, 1u);
  EXPECT_NE(NodeOf(*c, first64), nullptr);
}

// A node keeps its key bytes only if the fuzzy dictionary is on and the rule that created the node
// is not exact. A later rule with the same phrase adds its pair but does not change that choice,
// so the order of the rules matters.
TEST(InstructionClassifier, WhichNodesKeepTheirKeyBytes) {
  struct Case {
    bool useFzyDict;
    bool firstExact, secondExact;  // two rules sharing one phrase
    bool keyKept;
  };
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, true},
      {true, true, true, false},    {true, false, true, true},  // the non-exact rule created the node
      {true, true, false, false},                               // the exact rule created it
  };
  for (const Case& k : cases) {
    ClassifierHolder c;
    c->SetFzyDictStatus(k.useFzyDict);
    AddRule(*c, 1, 20, {u"invoice"}, k.firstExact);
    AddRule(*c, 2, 20, {u"invoice"}, k.secondExact);
    Peer::UpdateHashTable(*c);
    const HashNode* node = NodeOf(*c, u"invoice");
    // The node is found even where its key is null, so an exact look-up must not depend on the key
    // bytes.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key != nullptr, k.keyKept) << k.useFzyDict << k.firstExact << k.secondExact;
    EXPECT_EQ(node->pairCount, 2);
  }
}

TEST(InstructionClassifier, ClassIdsAboveTheBoundAreRefusedBeforeTheRebuild) {
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"a"});
  Peer::UpdateHashTable(*c);
  const HashPTable* index = Peer::Index(*c);
  // One above the bound is the smallest id that must be refused.
  AddRule(*c, InstructionClassifier::kMaxSupportedClassId + 1, 20, {u"b"});
  try {
    Peer::UpdateHashTable(*c);
    FAIL();
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
  }
  // The check runs before anything is replaced, so the former index stays in place. The flag stays
  // raised, and the new rule still counts as not indexed.
  EXPECT_EQ(Peer::Index(*c), index);
  EXPECT_TRUE(c->GetRebuildFlag());
}

namespace {
// Makes the protected copy constructor usable for the tests. Make and Copy each add the caller's
// reference by hand after new, to be balanced by one Release.
class CopyableClassifier : public InstructionClassifier {
 public:
  static CopyableClassifier* Make() {
    auto* c = new CopyableClassifier();
    c->AddRefCount();
    return c;
  }
  CopyableClassifier* Copy() {
    auto* c = new CopyableClassifier(*this);
    c->AddRefCount();
    return c;
  }

 protected:
  CopyableClassifier() = default;
  CopyableClassifier(const CopyableClassifier&) = default;
};
}  // namespace

TEST(InstructionClassifier, CopiesShareRulesAndRebuildTheirOwnIndex) {
  CopyableClassifier* source = CopyableClassifier::Make();
  source->SetUseDigits(false);
  source->SetMinWordLen(2);
  source->SetFzyThreshold(0.9f);
  Instruction* rule = AddRule(*source, 2, 20, {u"a"});
  Peer::Rebuild(*source);
  CopyableClassifier* copy = source->Copy();
  EXPECT_EQ(copy->GetInstructions(), source->GetInstructions());
  // The copy holds the same rule objects and takes its own reference to each: source, copy and
  // this call make three.
  EXPECT_EQ(rule->AddRefCount(), 3);
  rule->Release();
  EXPECT_FALSE(copy->GetUseDigits());
  EXPECT_EQ(copy->GetMinWordLen(), 2);
  EXPECT_EQ(copy->GetFzyThreshold(), 0.9f);
  // The filter must not be shared, or changing UseDigits on the copy would change the source as
  // well.
  EXPECT_NE(Peer::Filter(*copy), Peer::Filter(*source));
  EXPECT_EQ(copy->GetPhraseIndex(), nullptr);
  // The source's index is not carried over even though it was up to date. The copy starts without
  // one and is marked to build its own.
  EXPECT_TRUE(copy->GetRebuildFlag());
  copy->SetUseDigits(true);
  EXPECT_FALSE(source->GetUseDigits());

  *copy = *source;
  *copy = *copy;
  // The rule must survive the self-assignment too, which would fail if the old rules were released
  // before the new ones were retained.
  EXPECT_EQ(copy->GetInstructions().size(), 1u);
  // The assignment overwrote the copy's own setting of true with the source's false.
  EXPECT_FALSE(copy->GetUseDigits());
  source->Release();
  EXPECT_EQ(rule->GetClassId(), 2u);  // still held by the copy
  copy->Release();
}

TEST(InstructionClassifierFactory, NameAndClassifier) {
  EXPECT_EQ(InstructionClassifierFactory::GetName(), u"InstructionClassifier");
  InstructionClassifierFactory* factory = InstructionClassifierFactory::Create();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->GetClassifierName(), u"InstructionClassifier");
  Classifier* c = factory->CreateClassifier();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetClassifierName(), factory->GetClassifierName());
  // The count drops to 0, so the factory keeps no reference of its own and the caller is the sole
  // owner.
  EXPECT_EQ(c->Release(), 0);
  factory->Release();
}
