// The hand-written example rules file, imported and put to work: mails in
// German and French are sorted by its rules, with a forbidden phrase and a
// veto taking effect; the same holds after the rules went through the
// stored form.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/DocumentNode.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "instrxml/RulesXmlTestUtil.h"

using namespace Quorl;
using namespace QuorlTest;

namespace {

struct Mail {
  const char16_t* text;
  uint32_t expectedClass;  // 0: no class scores above 0
};

const Mail kMails[] = {
    {u"Sehr geehrte Damen und Herren, Rechnungsnummer 4711: der Betrag f\u00e4llig am 1. M\u00e4rz.", 1},
    {u"Hiermit lege ich Beschwerde ein. Den Newsletter bitte abmelden.", 2},
    {u"Unser Newsletter im Mai. Hier abmelden.", 3},
    {u"R\u00e9clamation: la commande est arriv\u00e9e, merci beaucoup !", 0},
    {u"Objet : r\u00e9clamation concernant la commande 12.", 2},
    {u"Guten Tag, wie geht es Ihnen?", 0},
};

uint32_t BestClass(DocumentNode* document) {
  auto* result = dynamic_cast<FullResult*>(document->GetRepresentation(SparseResult::GetDefaultTag()));
  EXPECT_NE(result, nullptr);
  if (result == nullptr) return UINT32_MAX;
  uint32_t best = 0;
  float bestValue = 0.0f;
  for (uint32_t classId = 1; classId < result->GetItemCount(); ++classId) {
    if (result->GetResult(classId) > bestValue) best = classId, bestValue = result->GetResult(classId);
  }
  return best;
}

void ExpectSorted(InstructionClassifier& classifier) {
  DocumentNode* root = DocumentNode::Create();
  std::vector<DocumentNode*> documents;
  for (const Mail& mail : kMails) {
    DocumentNode* document = DocumentNode::Create();
    TextRepresentation* text = TextRepresentation::Create(nullptr);
    text->SetTextW(mail.text);
    document->AddRepresentation(text);
    root->AddChild(document);
    documents.push_back(document);
  }
  classifier.Classify(root, nullptr, true);
  for (size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(BestClass(documents[i]), kMails[i].expectedClass) << WideToUtf8(kMails[i].text);
  }
  // The complaint that also reads like a newsletter: class 3 is vetoed.
  auto* complaint = dynamic_cast<FullResult*>(documents[1]->GetRepresentation(SparseResult::GetDefaultTag()));
  ASSERT_NE(complaint, nullptr);
  EXPECT_LE(complaint->GetResult(3), 0.0f);
  EXPECT_FLOAT_EQ(complaint->GetResult(2), 0.5f);
  root->Release();
}

}  // namespace

TEST(ExampleRules, SortMailsAfterImportAndAfterTheStoredForm) {
  auto imported = NewClassifier();
  imported->ImportXML(Utf8ToWide(QUORL_TEST_DATA_DIR "/rules/example-rules.xml"), 0);
  ExpectSorted(*imported);

  std::stringstream stored(std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(imported->Save(&stored));
  auto loaded = NewClassifier();
  ASSERT_TRUE(loaded->Load(&stored));
  ExpectSorted(*loaded);
}
