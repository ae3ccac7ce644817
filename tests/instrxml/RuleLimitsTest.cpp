// Rule sets the phrase index cannot hold are refused when they come in, with
// the reason: class ids above the supported bound, more rules sharing one
// phrase string than an index entry holds, and stored forms whose rules text
// is longer than the XML reader accepts (before anything is expanded). An
// index build that fails for the rules is not tried again for every
// classification.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/DocumentNode.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "framework/Xml.h"
#include "instrxml/RulesXmlTestUtil.h"

using namespace QuorlTest;
using Quorl::BaseException;

namespace {

const std::string kGoodRule = RuleElement(kRule, "<Phrase><text>Rechnung</text></Phrase>");

// The error of the call: id and text, or -1 when it succeeds.
std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const BaseException& e) {
    return {e.GetErrorId(), e.what()};
  }
  return {-1, ""};
}

// Classifies one document; false when the classifier gives no result.
bool Classifies(InstructionClassifier& c) {
  Released<Quorl::DocumentNode> d(Quorl::DocumentNode::Create());
  Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
  t->SetTextA("Die Rechnung ist da.");
  d->AddRepresentation(t);
  c.Classify(d.get(), nullptr, true);
  return dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c.GetClsResultRepTag())) != nullptr;
}

std::string RulesSharingOnePhrase(uint32_t count) {
  std::string body;
  body.reserve(count * 120);
  // Spellings that filter to the same string share one index entry.
  const char* const spellings[] = {"Invoice", "invoice!", "INVOICE"};
  for (uint32_t r = 0; r < count; ++r) {
    body += RuleElement(kRule, std::string("<Phrase><text>") + spellings[r % 3] + "</text></Phrase>");
  }
  return Document(kSettings, body);
}

TEST(RuleLimits, ClassIdsTheIndexCannotHoldAreRefusedAtImport) {
  const struct {
    const char* classId;
    uint32_t importClassId;
    const char* says;  // null: imported
  } cases[] = {
      {"-1", 0, "rule 2: class id -1 not supported (at most 1048576)"},
      {"2147483647", 0, "class id 2147483647 not supported"},
      {"4294967295", 0, "class id -1 not supported"},
      {"1048577", 0, "class id 1048577 not supported"},
      {"1048576", 0, nullptr},
      {"1", 1048577, "class id 1048577 not supported"},  // the import's own class id
  };
  for (const auto& c : cases) {
    auto classifier = NewClassifier();
    classifier->ImportXMLText(Document(kSettings, kGoodRule), 0);
    const std::string rule =
        R"(ClassId=")" + std::string(c.classId) + R"(" Relevance="20" Location="0" Distance="0" LocationAttr="")";
    const auto [id, what] = ErrorOf([&] {
      classifier->ImportXMLText(Document(kSettings, RuleElement(rule, "<Phrase><text>Zahlung</text></Phrase>")),
                                c.importClassId);
    });
    if (c.says == nullptr) {
      EXPECT_EQ(id, -1) << c.classId << ": " << what;
      EXPECT_EQ(classifier->GetInstructions().size(), 2u);
    } else {
      EXPECT_EQ(id, 25) << c.classId;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(classifier->GetInstructions().size(), 1u) << c.classId;  // the rules before it stay
    }
    EXPECT_TRUE(Classifies(*classifier)) << c.classId;
  }
}

TEST(RuleLimits, StoredRulesWithSuchAClassIdAreRefusedOnLoad) {
  // Rules given through the interface reach a stored form; its load refuses
  // them as the import does.
  auto source = NewClassifier();
  Released<Quorl::Instruction> rule(Quorl::Instruction::Create(0xFFFFFFFFu));
  rule->AddPhrase(u"Rechnung", false);
  source->AppendInstruction(rule.get());
  std::ostringstream out(std::ios::binary);
  ASSERT_TRUE(source->Save(&out));
  auto c = NewClassifier();
  std::istringstream in(out.str(), std::ios::binary);
  const auto [id, what] = ErrorOf([&] { c->Load(&in); });
  EXPECT_EQ(id, 25);
  EXPECT_NE(what.find("class id -1 not supported"), std::string::npos) << what;
  EXPECT_TRUE(c->GetInstructions().empty());
}

TEST(RuleLimits, MoreRulesSharingAPhraseThanAnIndexEntryHoldsAreRefused) {
  auto c = NewClassifier();
  c->ImportXMLText(RulesSharingOnePhrase(InstructionClassifier::kMaxRulesPerPhrase), 0);
  ASSERT_EQ(c->GetInstructions().size(), InstructionClassifier::kMaxRulesPerPhrase);
  // One more, from another document, with the two rules of it sharing a
  // string only with each other: the whole set counts.
  const std::string more = Document(kSettings, kGoodRule + RuleElement(kRule, "<Phrase><text>invoice</text></Phrase>"));
  const auto [id, what] = ErrorOf([&] { c->ImportXMLText(more, 0); });
  EXPECT_EQ(id, 25);
  EXPECT_NE(what.find("rule 65537: more than 65535 rules share the phrase \"invoice\""), std::string::npos) << what;
  EXPECT_EQ(c->GetInstructions().size(), InstructionClassifier::kMaxRulesPerPhrase);  // none of it stays
}

TEST(RuleLimits, AFailedIndexBuildIsNotRepeatedUntilSomethingChanges) {
  auto c = NewClassifier();
  c->ImportXMLText(Document(kSettings, kGoodRule), 0);
  Released<Quorl::Instruction> bad(Quorl::Instruction::Create(0x7FFFFFFFu));
  bad->AddPhrase(u"Zahlung", false);
  c->AppendInstruction(bad.get());
  const BaseException* first = nullptr;
  try {
    Classifies(*c);
    FAIL() << "classified";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
    first = &e;
  }
  EXPECT_FALSE(c->GetRebuildFlag());
  // The same exception again: the index was not built anew.
  try {
    Classifies(*c);
    FAIL() << "classified";
  } catch (const BaseException& e) {
    EXPECT_EQ(&e, first);
  }
  // Changed filter settings build again (and fail again); a change of the
  // rules builds again and succeeds.
  c->SetMinWordLen(2);
  try {
    Classifies(*c);
    FAIL() << "classified";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
  }
  // A copy builds its own index (and fails on its own); given other rules
  // by assignment it keeps no failure of its own rules.
  auto copy = NewClassifier();
  *copy = *c;
  EXPECT_TRUE(copy->GetRebuildFlag());
  EXPECT_EQ(ErrorOf([&] { Classifies(*copy); }).first, 25);
  auto empty = NewClassifier();
  empty->SetMinWordLen(2);  // the settings of the failed build
  *copy = *empty;
  EXPECT_EQ(ErrorOf([&] { Classifies(*copy); }).first, -1);
  c->DeleteInstruction(1);
  EXPECT_TRUE(Classifies(*c));
}

TEST(RuleLimits, StoredRulesTextLongerThanTheReaderAcceptsIsRefusedBeforeExpanding) {
  // A header announcing one byte more than the XML reader accepts, with a
  // block just large enough to hold it compressed; the block is never read.
  const uint64_t text = Quorl::XmlTree::kMaxFileSize + 1;
  const uint32_t block = static_cast<uint32_t>(text / 1032 + 1);
  std::string bytes = std::string("\x01\x00\x26\x00", 4) + std::string(8, '\0') + std::string(block, '\0');
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(static_cast<uint32_t>(text) >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(block >> (8 * i));
  auto c = NewClassifier();
  std::istringstream in(bytes, std::ios::binary);
  const auto [id, what] = ErrorOf([&] { c->Load(&in); });
  EXPECT_EQ(id, 25);
  EXPECT_NE(what.find("268435457 bytes is longer than the 268435456 supported"), std::string::npos) << what;
}

}  // namespace
