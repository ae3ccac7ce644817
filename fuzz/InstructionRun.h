// What the two Instruction Classifier targets do after the rules went in:
// classify a small tree (with the debugging highlights when asked for) and
// read every confidence, and check that the rules export and import again
// to the same XML text.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "fuzz/Documents.h"
#include "instrclassifier/InstructionClassifier.h"

namespace QuorlFuzz {

[[noreturn]] inline void InstructionFail(const char* what, const std::string& text = std::string()) {
  std::fprintf(stderr, "Instruction Classifier: %s\n%s\n", what, text.c_str());
  std::abort();
}

inline void ClassifyAndRoundTrip(Quorl::InstructionClassifier* c, bool eightBit, bool debugging) {
  c->SetDebugging(debugging);
  Ref<Quorl::DocumentNode> root(ClassificationTree(eightBit));
  bool classified = true;
  try {
    c->Classify(root.get(), nullptr, true);
  } catch (const Quorl::BaseException& e) {
    // Rules of a class id above the supported bound are refused when the
    // phrase index is built (id 25), a clean error of the system.
    if (e.GetErrorId() != 25) throw;
    classified = false;
  }
  for (Quorl::Node* n : {static_cast<Quorl::Node*>(root.get()), root->GetChildren()[0]}) {
    if (!classified) break;
    auto* d = static_cast<Quorl::DocumentNode*>(n);
    auto* result = dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c->GetClsResultRepTag()));
    if (result == nullptr) continue;
    for (uint32_t i = 0; i <= c->GetMaxClassId() && i < 4096; ++i) {
      if (std::isnan(result->GetResult(i))) InstructionFail("a confidence is NaN");
    }
  }
  std::string exported;
  c->ExportXMLText(0, exported);
  Ref<Quorl::InstructionClassifier> again(Quorl::InstructionClassifier::Create());
  try {
    again->ImportXMLText(exported, 0);
  } catch (const Quorl::BaseException& e) {
    // Rules an import stopped part-way left behind, which the index refused,
    // are refused by the import too (id 25).
    if (classified || e.GetErrorId() != 25) throw;
    return;
  }
  std::string reexported;
  again->ExportXMLText(0, reexported);
  if (reexported != exported) InstructionFail("exported rules import to other rules", exported);
}

}  // namespace QuorlFuzz
