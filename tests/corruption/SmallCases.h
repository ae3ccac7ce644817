// The small inputs the corruption and allocation-failure tests share: a
// training tree of short letters in up to three languages, a document, and
// a rule set that uses every kind of rule setting.
#pragma once

#include <cstdint>

#include "framework/DocumentNode.h"
#include "framework/TextRepresentation.h"

namespace Corruption {

inline Quorl::DocumentNode* Document(const char* text, uint32_t classId) {
  Quorl::DocumentNode* d = Quorl::DocumentNode::Create();
  d->SetClassId(classId);
  Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
  t->SetTextA(text);
  d->AddRepresentation(t);
  return d;
}

inline const char* const kTrainingTexts[3][2] = {
    {"Sehr geehrte Damen und Herren, anbei die Rechnung zur Zahlung bis Monatsende.",
     "Die Zahlung der Rechnung ist faellig. Mit freundlichen Gruessen"},
    {"Dear customer, please find attached the invoice, payable within fourteen days.",
     "Please pay the attached invoice within fourteen days. Kind regards"},
    {"Hej, tack for din bestallning. Fakturan skickas med posten.", "Tack for betalningen av fakturan. Halsningar"}};

// root -> one folder per class (1 to classes, at most 3) -> its documents.
inline Quorl::DocumentNode* TrainingTree(uint32_t classes = 3) {
  Quorl::DocumentNode* root = Quorl::DocumentNode::Create();
  for (uint32_t c = 0; c < classes; ++c) {
    Quorl::DocumentNode* folder = Quorl::DocumentNode::Create();
    folder->SetClassId(c + 1);
    for (const char* t : kTrainingTexts[c]) folder->AddChild(Document(t, c + 1));
    root->AddChild(folder);
  }
  return root;
}

// A document with misspelt words of the training texts.
inline constexpr const char* kMisspeltDocument =
    "Dear custmer, pleese pay the atached invoice. Mit freundlichen Gruessen";

inline constexpr const char* kRulesXml =
    "<InstructionClassifier version=\"1.0\"><settings MaxClassId=\"3\" UseDigits=\"1\" MinWordLen=\"2\" "
    "UseFzyDict=\"1\" MaxFeatureLen=\"64\" MaxSymbs=\"64\" FzyThreshold=\"0.8\"/>"
    "<Instr ClassId=\"1\" Relevance=\"40\" Location=\"0\" Distance=\"0\" LocationAttr=\"\" Exact=\"false\">"
    "<Phrase><text>Rechnung</text></Phrase><Phrase><text>Zahlung</text></Phrase></Instr>"
    "<Instr ClassId=\"2\" Relevance=\"50\" Location=\"0\" Distance=\"1\" LocationAttr=\"body\" Exact=\"true\">"
    "<Phrase><text>invoice</text></Phrase><Phrase NotFlag=\"1\"><text>Rechnung</text></Phrase></Instr>"
    "<Instr ClassId=\"3\" Relevance=\"-60\" Location=\"2\" Distance=\"0\" LocationAttr=\"\" Exact=\"false\">"
    "<Phrase><text>4711</text></Phrase></Instr></InstructionClassifier>";

// A document that several of the rules match.
inline constexpr const char* kRulesDocument = "Dear customer, the invoice 4711 (Rechnung) is due. Zahlung bitte.";

}  // namespace Corruption
