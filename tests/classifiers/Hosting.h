// The host side of the tests in this folder: the library's factories as a
// host takes them, document trees made from texts in memory, and the results
// the classifiers attach.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/Classifier.h"
#include "framework/DocumentNode.h"
#include "framework/FactoryPlatforms.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "internal/Released.h"
#include "library/Library.h"

namespace Hosting {

using Quorl::Classifier;
using Quorl::DocumentNode;
using Quorl::Released;

// Registers the factories for the test and removes them after it.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { Quorl::InitAFTextLibrary(); }
  void TearDown() override { Quorl::DeinitAFTextLibrary(); }
};

// A new classifier from the platform's factory of that name, or null.
inline Classifier* FromFactory(const Quorl::WString& name) {
  Quorl::ClsFactoryPlatform& platform = Quorl::ClsFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    Quorl::ClassifierFactory* f = platform.GetFactory(i);
    if (f != nullptr && f->GetClassifierName() == name) return f->CreateClassifier();
  }
  return nullptr;
}

// A document of the class under parent, with the text as its text
// representation (none for a null text).
inline DocumentNode* AddDocument(DocumentNode* parent, uint32_t classId, const char* text) {
  DocumentNode* d = DocumentNode::Create();
  d->SetClassId(classId);
  if (text != nullptr) {
    Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
    t->SetTextA(text);
    d->AddRepresentation(t);
  }
  parent->AddChild(d);
  return d;
}

// Two classes of four documents each, each class a node of its id with its
// documents below it: invoices (1) and meetings (2).
inline DocumentNode* TrainingTree() {
  DocumentNode* root = DocumentNode::Create();
  DocumentNode* first = AddDocument(root, 1, nullptr);
  DocumentNode* second = AddDocument(root, 2, nullptr);
  const char* invoices[] = {"invoice number payment due amount", "payment reminder invoice amount due",
                            "the invoice amount is due for payment", "second reminder payment of the invoice"};
  const char* meetings[] = {"meeting agenda schedule tomorrow", "the agenda of the meeting tomorrow",
                            "schedule a meeting and send the agenda", "meeting moved tomorrow agenda follows"};
  for (const char* t : invoices) AddDocument(first, 1, t);
  for (const char* t : meetings) AddDocument(second, 2, t);
  return root;
}

// The documents to classify: one of each class (with typing errors), one
// without text and one shorter than any feature.
inline DocumentNode* TestTree() {
  DocumentNode* root = DocumentNode::Create();
  AddDocument(root, 0, "please pay the invoise amount, payment is due");
  AddDocument(root, 0, "agenda for the meetinq tomorow");
  AddDocument(root, 0, nullptr);
  AddDocument(root, 0, "a");
  return root;
}

// The documents directly under the root, in order.
inline std::vector<DocumentNode*> Documents(DocumentNode* root) {
  std::vector<DocumentNode*> out;
  for (Quorl::Node* child : root->GetChildren()) out.push_back(dynamic_cast<DocumentNode*>(child));
  return out;
}

// The result the classifier attached to the document, or null.
inline Quorl::FullResult* ResultOf(Classifier& c, DocumentNode* d) {
  return dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c.GetClsResultRepTag()));
}

// Every document's confidences of classes 1 .. classes (empty for a
// document without a result).
inline std::vector<std::vector<float>> Confidences(Classifier& c, DocumentNode* root, uint32_t classes) {
  std::vector<std::vector<float>> out;
  for (DocumentNode* d : Documents(root)) {
    std::vector<float> row;
    if (Quorl::FullResult* r = ResultOf(c, d)) {
      for (uint32_t k = 1; k <= classes; ++k) row.push_back(r->GetResult(k));
    }
    out.push_back(row);
  }
  return out;
}

// The rules of the tests: the same two classes, fuzzy matching on.
inline const char* kRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<InstructionClassifier version="1.0">
  <settings MaxClassId="2" UseDigits="1" MinWordLen="1" UseFzyDict="1" MaxFeatureLen="64" MaxSymbs="64"
            FzyThreshold="0.800000"/>
  <Instr ClassId="1" Relevance="40" Location="0" Distance="0" LocationAttr="" Exact="false">
    <Phrase><text>invoice amount</text></Phrase>
  </Instr>
  <Instr ClassId="2" Relevance="40" Location="0" Distance="0" LocationAttr="" Exact="false">
    <Phrase><text>meeting tomorrow</text></Phrase>
  </Instr>
</InstructionClassifier>
)";

inline std::string Saved(Classifier& c) {
  std::ostringstream os;
  EXPECT_TRUE(c.Save(&os));
  return os.str();
}

inline bool LoadFrom(Classifier& c, const std::string& bytes) {
  std::istringstream is(bytes);
  return c.Load(&is);
}

}  // namespace Hosting
