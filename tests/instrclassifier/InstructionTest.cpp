// Rules and phrases: fields, the phrase list with its limit and errors,
// masks, reference counting and copying.
#include <gtest/gtest.h>

#include <vector>

#include "framework/Exceptions.h"
#include "instrclassifier/Instruction.h"
#include "instrclassifier/InstructionPhrase.h"

using namespace Quorl;

namespace {

// A phrase that counts its destructions.
class CountedPhrase : public InstructionPhrase {
 public:
  // The counter is shared by the tests in this file, so a test that reads it sets it to 0 first.
  static int destroyed;
  // Takes the first reference for the test. The constructor and destructor are protected, so
  // objects are made here and die through Release.
  static CountedPhrase* Make(const WString& text, bool notFlag = false) {
    auto* p = new CountedPhrase(text, notFlag);
    p->AddRefCount();
    return p;
  }

 protected:
  CountedPhrase(const WString& text, bool notFlag) : InstructionPhrase(text, notFlag) {}
  ~CountedPhrase() override { ++destroyed; }
};
int CountedPhrase::destroyed = 0;

// A rule that counts its destructions, and can be copied.
class CountedInstruction : public Instruction {
 public:
  static int destroyed;
  static CountedInstruction* Make(uint32_t classId) {
    auto* i = new CountedInstruction(classId);
    i->AddRefCount();
    return i;
  }
  // Unlike Make, this adds no reference, so a test can see which count the copy constructor
  // leaves. The caller has to add one before using Release.
  CountedInstruction* Copy() const { return new CountedInstruction(*this); }

 protected:
  explicit CountedInstruction(uint32_t classId) : Instruction(classId) {}
  CountedInstruction(const CountedInstruction&) = default;
  ~CountedInstruction() override { ++destroyed; }
};
int CountedInstruction::destroyed = 0;

// The phrase texts in list order, for comparing the whole list at once.
std::vector<WString> Texts(const Instruction& instruction) {
  std::vector<WString> texts;
  for (const InstructionPhrase* p : instruction.GetPhrases()) texts.push_back(p->GetPhrase());
  return texts;
}

}  // namespace

TEST(InstructionPhrase, CreateAndAlternatives) {
  // The empty text is tried as well, because a phrase without text still has one alternative.
  for (const WString& text : {WString(u"Rechnung"), WString()}) {
    InstructionPhrase* p = InstructionPhrase::Create(text, true);
    EXPECT_EQ(p->GetPhrase(), text);
    EXPECT_TRUE(p->GetNotFlag());
    EXPECT_EQ(p->GetAlternativeCount(), 1);
    EXPECT_EQ(p->GetAlternative(0), text);
    try {
      // Index 1 is the first invalid one. The exception reports the count, 1, as its maximum, not
      // the last valid index 0.
      p->GetAlternative(1);
      FAIL() << "GetAlternative(1) did not throw";
    } catch (const OutOfBoundsException& e) {
      EXPECT_EQ(e.GetErrorId(), 8);
      EXPECT_EQ(e.GetCurrentIndex(), 1);
      EXPECT_EQ(e.GetMaxIndex(), 1);
    }
    p->SetPhrase(u"x");
    p->SetNotFlag(false);
    // The alternative follows SetPhrase: it is the current text, not a copy taken at creation.
    EXPECT_EQ(p->GetAlternative(0), u"x");
    EXPECT_FALSE(p->GetNotFlag());
    // Create hands out one reference, so a single Release brings the count to 0.
    EXPECT_EQ(p->Release(), 0);
  }
}

// Make leaves the count at 1, so AddRefCount answers 2. The object must outlive the Release that
// returns 1 and be destroyed by the one that returns 0.
TEST(InstructionPhrase, ReleaseReturnsTheNewCount) {
  CountedPhrase::destroyed = 0;
  CountedPhrase* p = CountedPhrase::Make(u"a");
  EXPECT_EQ(p->AddRefCount(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(CountedPhrase::destroyed, 0);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(CountedPhrase::destroyed, 1);
}

TEST(Instruction, Defaults) {
  Instruction* i = Instruction::Create(7);
  EXPECT_EQ(i->GetClassId(), 7u);
  EXPECT_EQ(i->GetRelevance(), 20);
  EXPECT_EQ(i->GetPhraseLocation(), 0);
  EXPECT_EQ(i->GetPhraseDistance(), 0);
  EXPECT_TRUE(i->GetPhraseLocationAttribute().empty());
  EXPECT_FALSE(i->GetSearchExact());
  EXPECT_EQ(i->GetPhraseCount(), 0u);
  EXPECT_EQ(i->GetPhraseMask(), 0u);
  EXPECT_EQ(i->GetPhraseNotMask(), 0u);
  // The new values differ from the defaults checked above, so a setter without effect would be
  // noticed.
  i->SetClassId(3);
  i->SetRelevance(-60);
  i->SetPhraseLocation(ePhraseLocation{4});
  i->SetPhraseDistance(ePhraseDistance{-2});
  i->SetPhraseLocationAttribute(u"header");
  i->SetSearchExact(true);
  EXPECT_EQ(i->GetClassId(), 3u);
  EXPECT_EQ(i->GetRelevance(), -60);
  EXPECT_EQ(i->GetPhraseLocation(), 4);
  EXPECT_EQ(i->GetPhraseDistance(), -2);
  EXPECT_EQ(i->GetPhraseLocationAttribute(), u"header");
  EXPECT_TRUE(i->GetSearchExact());
  EXPECT_EQ(i->Release(), 0);
}

// Bit k of a mask stands for phrase k: required phrases set it in the phrase mask, NOT phrases in
// the other one.
TEST(Instruction, MasksFollowTheNotFlags) {
  struct Case {
    std::vector<bool> notFlags;
    uint32_t phraseMask, notMask;
  };
  // Despite the name, the NOT flags are set at every third position: 1, 4, 7 and so on up to 31,
  // so the highest bit is covered too.
  const std::vector<bool> alternate32 = [] {
    std::vector<bool> v;
    for (int k = 0; k < 32; ++k) v.push_back(k % 3 == 1);
    return v;
  }();
  uint32_t alt32Not = 0;
  for (int k = 0; k < 32; ++k)
    if (k % 3 == 1) alt32Not |= 1u << k;
  // For {false, true, false} phrases 0 and 2 are required, giving 1 + 4 = 5, and phrase 1 is a NOT
  // phrase, giving 2. The lists of 32 fill a mask completely and reach the top bit.
  const Case cases[] = {
      {{}, 0, 0},
      {{false, true, false}, 5, 2},
      {{true}, 0, 1},
      {std::vector<bool>(32, false), 0xFFFFFFFFu, 0},
      {std::vector<bool>(32, true), 0, 0xFFFFFFFFu},
      {alternate32, ~alt32Not, alt32Not},
  };
  for (const Case& c : cases) {
    Instruction* i = Instruction::Create(1);
    for (bool f : c.notFlags) i->AddPhrase(u"p", f);
    // The masks are computed here from the finished list, so this has to come after the last
    // AddPhrase.
    i->UpdateMasks();
    EXPECT_EQ(i->GetPhraseMask(), c.phraseMask) << c.notFlags.size();
    EXPECT_EQ(i->GetPhraseNotMask(), c.notMask) << c.notFlags.size();
    // No phrase can be required and forbidden at the same time.
    EXPECT_EQ(i->GetPhraseMask() & i->GetPhraseNotMask(), 0u);
    i->Release();
  }
}

// A rule holds at most 32 phrases, one for each bit of its masks. Form 0 passes a phrase object
// and form 1 a text, and both must fail in the same way.
TEST(Instruction, ThirtyThirdPhraseFailsInBothFormsAndChangesNothing) {
  Instruction* i = Instruction::Create(1);
  for (int k = 0; k < 32; ++k) i->AddPhrase(u"p", false);
  CountedPhrase* extra = CountedPhrase::Make(u"extra");
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0)
        i->AddPhrase(extra);
      else
        i->AddPhrase(u"extra", true);
      FAIL() << "no error for the 33rd phrase";
    } catch (const BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 25);
      EXPECT_EQ(e.GetErrorDescription(), u"Not more than 32 phrases supported.");
    }
    EXPECT_EQ(i->GetPhraseCount(), 32u);
  }
  // Make's reference plus this one is 2; a reference kept by the failed call would show as 3. The
  // two releases after it give both back.
  EXPECT_EQ(extra->AddRefCount(), 2);  // the failed AddPhrase took no reference
  extra->Release();
  extra->Release();
  i->Release();
}

TEST(Instruction, NullPhraseAndBadIndexes) {
  Instruction* i = Instruction::Create(1);
  try {
    i->AddPhrase(nullptr);
    FAIL();
  } catch (const BaseException& e) {
    // A null phrase is refused with an error, and the rule stays usable for the additions below.
    EXPECT_EQ(e.GetErrorId(), 1);
  }
  i->AddPhrase(u"a", false);
  i->AddPhrase(u"b", false);
  // Index 2 equals the count and is thus the first invalid one, for reading as well as for
  // removing.
  for (int op = 0; op < 2; ++op) {
    try {
      if (op == 0)
        i->GetPhrase(2);
      else
        i->RemovePhrase(2);
      FAIL();
    } catch (const OutOfBoundsException& e) {
      EXPECT_EQ(e.GetErrorId(), 8);
      EXPECT_EQ(e.GetCurrentIndex(), 2);
      EXPECT_EQ(e.GetMaxIndex(), 2);
    }
  }
  // The failed removal left both phrases in place and in order.
  EXPECT_EQ(Texts(*i), (std::vector<WString>{u"a", u"b"}));
  i->Release();
}

// Removal moves later phrases down, while the masks still describe the old positions until
// UpdateMasks is called.
TEST(Instruction, RemovePhraseShiftsAndLeavesTheMasksUntilUpdate) {
  Instruction* i = Instruction::Create(1);
  i->AddPhrase(u"A", true);
  i->AddPhrase(u"B", false);
  i->AddPhrase(u"C", false);
  i->UpdateMasks();
  // A is a NOT phrase at bit 0; B and C are required at bits 1 and 2, giving 2 + 4 = 6.
  EXPECT_EQ(i->GetPhraseMask(), 6u);
  EXPECT_EQ(i->GetPhraseNotMask(), 1u);
  i->RemovePhrase(0);
  EXPECT_EQ(Texts(*i), (std::vector<WString>{u"B", u"C"}));
  EXPECT_EQ(i->GetPhraseMask(), 6u);
  EXPECT_EQ(i->GetPhraseNotMask(), 1u);
  i->UpdateMasks();
  // B and C have moved to bits 0 and 1, so the mask is 1 + 2 = 3 and no NOT bit remains.
  EXPECT_EQ(i->GetPhraseMask(), 3u);
  EXPECT_EQ(i->GetPhraseNotMask(), 0u);
  i->ClearPhrases();
  EXPECT_EQ(i->GetPhraseCount(), 0u);
  i->Release();
}

TEST(Instruction, SharedPhraseHoldsOneReferencePerHolder) {
  CountedPhrase::destroyed = 0;
  CountedPhrase* p = CountedPhrase::Make(u"shared");
  Instruction* a = Instruction::Create(1);
  Instruction* b = Instruction::Create(2);
  a->AddPhrase(p);
  b->AddPhrase(p);
  b->AddPhrase(p);  // twice in one rule: two references
  // One reference from Make, one from a, two from b and the one added here make 5.
  EXPECT_EQ(p->AddRefCount(), 5);
  p->Release();
  p->Release();  // the creator's reference
  // Drops one of b's two references. Now a and b hold one each, so the phrase must survive the
  // release of a and die with b.
  b->RemovePhrase(1);
  EXPECT_EQ(CountedPhrase::destroyed, 0);
  a->Release();
  EXPECT_EQ(CountedPhrase::destroyed, 0);
  b->Release();
  EXPECT_EQ(CountedPhrase::destroyed, 1);
}

// Follows one phrase through copying, assignment and self-assignment; a missing or surplus
// reference would show in the destruction counters.
TEST(Instruction, CopiesHoldTheirOwnReferences) {
  CountedPhrase::destroyed = 0;
  CountedInstruction::destroyed = 0;
  CountedInstruction* source = CountedInstruction::Make(4);
  source->SetRelevance(-7);
  source->SetSearchExact(true);
  source->SetPhraseLocationAttribute(u"body");
  CountedPhrase* p = CountedPhrase::Make(u"x", true);
  source->AddPhrase(p);
  // From here on only the rules keep the phrase alive.
  p->Release();
  source->UpdateMasks();

  CountedInstruction* copy = source->Copy();
  EXPECT_EQ(copy->AddRefCount(), 1);  // a copy starts with no references
  EXPECT_EQ(copy->GetClassId(), 4u);
  EXPECT_EQ(copy->GetRelevance(), -7);
  EXPECT_TRUE(copy->GetSearchExact());
  EXPECT_EQ(copy->GetPhraseLocationAttribute(), u"body");
  EXPECT_EQ(copy->GetPhraseNotMask(), 1u);
  ASSERT_EQ(copy->GetPhraseCount(), 1u);
  // The copy shares the phrase object instead of duplicating it, which is why it needs a reference
  // of its own.
  EXPECT_EQ(copy->GetPhrase(0), p);

  // Assignment onto a rule with its own phrases, and onto itself.
  CountedInstruction* other = CountedInstruction::Make(9);
  // This phrase must give way to those of the assigned rule.
  other->AddPhrase(u"gone", false);
  *other = *copy;
  *other = *other;
  EXPECT_EQ(other->GetClassId(), 4u);
  EXPECT_EQ(other->GetPhrase(0), p);
  // Self-assignment must not release the phrases before taking them again; that could destroy p if
  // other were its last holder.
  EXPECT_EQ(CountedPhrase::destroyed, 0);

  source->Release();
  copy->Release();
  EXPECT_EQ(CountedPhrase::destroyed, 0);
  // By now other is the last holder of p, so this release destroys the rule and the phrase with
  // it.
  EXPECT_EQ(other->Release(), 0);
  EXPECT_EQ(CountedPhrase::destroyed, 1);
  // The three are source, copy and other.
  EXPECT_EQ(CountedInstruction::destroyed, 3);
}
