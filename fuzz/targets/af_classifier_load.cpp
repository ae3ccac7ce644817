// AFTextClassifier::Load over arbitrary bytes, then Classify of a small tree
// of two documents whether or not the load succeeded (a failed load must
// leave a classifier that classifies safely, without a model). The first
// byte chooses 8-bit or 16-bit document text and whether a good model is
// loaded first. A loaded model must save and load again, and classify to
// the same confidences.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "fuzz/Documents.h"
#include "fuzz/FuzzTarget.h"

namespace {

using Quorl::AFTextClassifier;
using QuorlFuzz::Ref;

constexpr size_t kMaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "AF classifier: %s\n", what);
  std::abort();
}

// Classifies the tree and returns every document's confidences (ids 0 to
// the highest class id).
std::vector<float> Classify(AFTextClassifier* c, bool eightBit) {
  Ref<Quorl::DocumentNode> root(QuorlFuzz::ClassificationTree(eightBit));
  c->Classify(root.get(), nullptr, true);
  std::vector<float> out;
  for (Quorl::DocumentNode* d : {root.get(), static_cast<Quorl::DocumentNode*>(root->GetChildren()[0])}) {
    auto* result = dynamic_cast<Quorl::FullResult*>(d->GetRepresentation(c->GetClsResultRepTag()));
    if (result == nullptr) continue;
    for (uint32_t i = 0; i < c->GetMaxClassId(); ++i) {
      const float v = result->GetResult(i);
      if (std::isnan(v)) Fail("a confidence is NaN");
      out.push_back(v);
    }
  }
  return out;
}

// A model trained on the three classes of fuzz/Documents.h.
const std::string& GoodModel() {
  static const std::string model = [] {
    Ref<AFTextClassifier> c(AFTextClassifier::Create());
    Ref<Quorl::DocumentNode> tree(QuorlFuzz::TrainingTree());
    c->Train(tree.get(), nullptr);
    std::ostringstream os;
    c->Save(&os);
    return os.str();
  }();
  return model;
}

}  // namespace

QUORL_FUZZ_TARGET(af_classifier_load) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  const bool eightBit = (options & 1) != 0;
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  if ((options & 2) != 0) {
    std::istringstream good(GoodModel());
    if (!c->Load(&good)) Fail("the good model does not load");
  }
  std::istringstream is(input.Rest());
  bool loaded = false;
  try {
    loaded = c->Load(&is);
  } catch (const Quorl::BaseException&) {
  }
  // Classify may refuse settings it cannot work with by an exception of the
  // system (MinFeatureLen 0 makes it hash an empty key, id 1).
  std::vector<float> first;
  try {
    first = Classify(c.get(), eightBit);
  } catch (const Quorl::BaseException&) {
    return 0;
  }
  if (!loaded) return 0;

  std::stringstream model;
  c->Save(&model);
  Ref<AFTextClassifier> again(AFTextClassifier::Create());
  if (!again->Load(&model)) Fail("a saved model does not load");
  if (Classify(again.get(), eightBit) != first) Fail("the saved model classifies differently");
  return 0;
}
