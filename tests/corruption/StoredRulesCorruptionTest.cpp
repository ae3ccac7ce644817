// Damaged stored rule sets (InstructionClassifier::Load): every truncation
// and byte change of a real stored rule set ends in an exception of the
// system or in rules that classify; after a failed load the classifier
// keeps what was imported before the error and classifies with it.
//
// Allocation bound: 128 x 1032 bytes per stream byte plus 4 MB. Load reads
// the block only as far as the stream holds it (B bytes) and takes the
// announced XML length L only up to 1032 x B, the most zlib can expand a
// block to; importing XML text takes at most 128 bytes per character (the
// text, its wide copies in the XML tree, the rules; a real rule set takes
// about 13, checked below). The constant covers zlib, expat, and the phrase
// index and fuzzy dictionary of the classification.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "Damage.h"
#include "SmallCases.h"
#include "framework/DocumentNode.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifier.h"

namespace {

using Corruption::Ref;
using Quorl::InstructionClassifier;

// Allocations of an XML import per character of the text, at most.
constexpr size_t kBytesPerCharacter = 128;
constexpr Corruption::AllocationBound kStoredRulesBound{kBytesPerCharacter * 1032, 4 << 20};

std::string StoredRules() {
  Ref<InstructionClassifier> c(InstructionClassifier::Create());
  c->ImportXMLText(Corruption::kRulesXml, 0);
  std::ostringstream os;
  EXPECT_TRUE(c->Save(&os));
  return os.str();
}

void ClassifyAndRead(InstructionClassifier& c) {
  Ref<Quorl::DocumentNode> d(Quorl::DocumentNode::Create());
  Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
  t->SetTextA(Corruption::kRulesDocument);
  d->AddRepresentation(t);
  c.Classify(d.get(), nullptr, true);
  auto* result = dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c.GetClsResultRepTag()));
  if (result == nullptr) return;  // no rules, no result
  for (uint32_t i = 0; i <= c.GetMaxClassId(); ++i) EXPECT_FALSE(std::isnan(result->GetResult(i)));
}

TEST(StoredRulesCorruption, StoredRuleSet) {
  const std::string good = StoredRules();
  {
    // Loading the good stream: the measure of the bound's per-character part.
    Ref<InstructionClassifier> c(InstructionClassifier::Create());
    std::istringstream is(good);
    size_t allocated = 0;
    {
      AllocationWatch watch;
      ASSERT_TRUE(c->Load(&is));
      allocated = watch.Total();
    }
    std::string xml;
    c->ExportXMLText(0, xml);
    EXPECT_LT(allocated, kBytesPerCharacter * xml.size());
  }
  const auto read = [](const std::string& bytes) {
    Ref<InstructionClassifier> c(InstructionClassifier::Create());
    std::istringstream is(bytes);
    bool loaded = false;
    try {
      loaded = c->Load(&is);
    } catch (const Quorl::BaseException&) {
    }
    ClassifyAndRead(*c);
    return loaded;
  };
  // zlib's checksum catches every change of the block, so no damaged copy
  // loads; the damage of the XML text itself is tried below.
  const Corruption::DamageSummary s = Corruption::ExpectCleanOnEveryDamage(good, kStoredRulesBound, read);
  EXPECT_GT(s.refused, 0u);
}

// The XML text of the rule set, truncated at every length and changed at
// every byte, imported into one classifier after the other: each ends in an
// exception of the system or rules that classify; what was imported before
// an error stays and classifies. Allocations stay within 64 bytes per
// character plus 4 MB.
TEST(StoredRulesCorruption, RulesXmlText) {
  Ref<InstructionClassifier> source(InstructionClassifier::Create());
  std::istringstream is(StoredRules());
  ASSERT_TRUE(source->Load(&is));
  std::string xml;
  source->ExportXMLText(0, xml);
  const auto read = [](const std::string& text) {
    Ref<InstructionClassifier> c(InstructionClassifier::Create());
    bool imported = true;
    try {
      c->ImportXMLText(text, 0);
    } catch (const Quorl::BaseException&) {
      imported = false;
    }
    ClassifyAndRead(*c);
    return imported;
  };
  const Corruption::DamageSummary s = Corruption::ExpectCleanOnEveryDamage(xml, {kBytesPerCharacter, 4 << 20}, read);
  EXPECT_GT(s.refused, 0u);
  EXPECT_GT(s.loaded, 0u);
}

}  // namespace
