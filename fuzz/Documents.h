// Small document trees for the fuzz targets and the seed corpus: training
// texts of three classes (German, English, Greek and Russian business
// letters) and single documents to classify.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/DocumentNode.h"
#include "framework/Strings.h"
#include "framework/TextRepresentation.h"
#include "internal/Released.h"

namespace QuorlFuzz {

template <class T>
using Ref = Quorl::Released<T>;

// Per class id 1 to 3, a few texts (UTF-8).
inline const std::vector<std::vector<std::string>>& TrainingTexts() {
  static const std::vector<std::vector<std::string>> texts = {
      {"Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung 4711 zur Zahlung bis zum Monatsende.",
       "Sehr geehrte Frau M\xc3\xbcller, die Rechnung f\xc3\xbcr den Monat Mai liegt bei. Mit freundlichen "
       "Gr\xc3\xbc\xc3\x9f"
       "en",
       "Die Zahlung der Rechnung ist f\xc3\xa4llig. Bitte \xc3\xbc"
       "berweisen Sie den Betrag. Mit freundlichen "
       "Gr\xc3\xbc\xc3\x9f"
       "en"},
      {"Dear customer, please find attached the invoice for the month of May, payable within fourteen days.",
       "Dear Sir or Madam, the invoice for your order is attached. Kind regards, the accounts team",
       "Please pay the attached invoice within fourteen days. Kind regards, the accounts team"},
      {"\xce\x91\xce\xb3\xce\xb1\xcf\x80\xce\xb7\xcf\x84\xce\xad \xcf\x80\xce\xb5\xce\xbb\xce\xac\xcf\x84\xce\xb7, "
       "\xd0\xa3\xd0\xb2\xd0\xb0\xd0\xb6\xd0\xb0\xd0\xb5\xd0\xbc\xd1\x8b\xd0\xb9 \xd0\xba\xd0\xbb\xd0\xb8\xd0\xb5"
       "\xd0\xbd\xd1\x82, \xd1\x81\xd1\x87\xd1\x91\xd1\x82 \xd0\xbf\xd1\x80\xd0\xb8\xd0\xbb\xd0\xb0\xd0\xb3\xd0\xb0"
       "\xd0\xb5\xd1\x82\xd1\x81\xd1\x8f",
       "\xd0\xa3\xd0\xb2\xd0\xb0\xd0\xb6\xd0\xb0\xd0\xb5\xd0\xbc\xd1\x8b\xd0\xb9 \xd0\xba\xd0\xbb\xd0\xb8\xd0\xb5"
       "\xd0\xbd\xd1\x82, \xd0\xbe\xd0\xbf\xd0\xbb\xd0\xb0\xd1\x82\xd0\xb8\xd1\x82\xd0\xb5 \xd1\x81\xd1\x87\xd1\x91"
       "\xd1\x82 \xce\xb5\xcf\x85\xcf\x87\xce\xb1\xcf\x81\xce\xb9\xcf\x83\xcf\x84\xcf\x8e"}};
  return texts;
}

// A document with the text as its text representation (16-bit text, or
// 8-bit when `eightBit`), and the class id.
inline Quorl::DocumentNode* Document(const std::string& utf8, bool eightBit, uint32_t classId = 0) {
  Quorl::DocumentNode* d = Quorl::DocumentNode::Create();
  d->SetClassId(classId);
  Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
  if (eightBit) {
    std::string latin1;
    for (char16_t c : Quorl::Utf8ToWide(utf8)) latin1.push_back(static_cast<char>(c < 0x100 ? c : ' '));
    t->SetTextA(latin1);
  } else {
    t->SetTextW(Quorl::Utf8ToWide(utf8));
  }
  d->AddRepresentation(t);
  return d;
}

// root -> one folder per class -> its documents.
inline Quorl::DocumentNode* TrainingTree() {
  Quorl::DocumentNode* root = Quorl::DocumentNode::Create();
  const auto& texts = TrainingTexts();
  for (uint32_t c = 0; c < texts.size(); ++c) {
    Quorl::DocumentNode* folder = Quorl::DocumentNode::Create();
    folder->SetClassId(c + 1);
    for (const std::string& t : texts[c]) folder->AddChild(Document(t, false, c + 1));
    root->AddChild(folder);
  }
  return root;
}

// A small tree to classify: a document with a child document, the child
// holding a misspelt copy of a training text.
inline Quorl::DocumentNode* ClassificationTree(bool eightBit) {
  Quorl::DocumentNode* root = Document("Sehr geehrte Kundin, die Rechnug ist f\xc3\xa4llig. Kind regards", eightBit);
  root->AddChild(Document("Dear customer, please pay the atached invoice within fourten days.", eightBit));
  return root;
}

}  // namespace QuorlFuzz
