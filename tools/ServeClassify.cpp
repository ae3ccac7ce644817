/*
 * Turns a request's bytes into a document, runs the classifier over it and collects the
 * confidences. When an explanation is wanted and the classifier is one of two known types, the
 * highlights it leaves on the document are also cut out of the text as UTF-8 features. The
 * debugging flag lives in the classifier itself, so a scope guard holds it.
 */
#include "tools/ServeClassify.h"

#include <algorithm>

#include "afclassifier/AFTextClassifier.h"
#include "framework/TextHighlighting.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifier.h"
#include "tools/Files.h"
#include "tools/Host.h"

namespace Quorl::Tool {

namespace {

// Switches the classifier's debugging highlights on for one call.
class DebuggingOn {
 public:
  DebuggingOn(Classifier& c, bool on)
      : m_af(dynamic_cast<AFTextClassifier*>(&c)), m_rules(dynamic_cast<InstructionClassifier*>(&c)) {
    // With both pointers null the destructor leaves the classifier's flag alone too.
    if (!on) m_af = nullptr, m_rules = nullptr;
    if (m_af != nullptr) m_af->SetDebugging(true);
    if (m_rules != nullptr) m_rules->SetDebugging(true);
  }
  // Runs also when Classify throws, so the next request does not inherit the flag.
  ~DebuggingOn() {
    if (m_af != nullptr) m_af->SetDebugging(false);
    if (m_rules != nullptr) m_rules->SetDebugging(false);
  }
  DebuggingOn(const DebuggingOn&) = delete;
  DebuggingOn& operator=(const DebuggingOn&) = delete;
  bool Any() const { return m_af != nullptr || m_rules != nullptr; }
  // Call only when Any() is true; otherwise m_rules is null here.
  Representation::RepTag Tag() const { return m_af != nullptr ? m_af->GetDebuggingTag() : m_rules->GetDebuggingTag(); }

 private:
  AFTextClassifier* m_af;
  InstructionClassifier* m_rules;
};

std::vector<MatchedFeature> Features(Classifier& classifier, DocumentNode& doc, const Representation::RepTag& tag) {
  std::vector<MatchedFeature> out;
  auto* h = dynamic_cast<TextHighlighting*>(doc.GetRepresentation(tag));
  auto* text = dynamic_cast<TextRepresentation*>(doc.GetRepresentation(classifier.GetExternalRepTag()));
  if (h == nullptr || text == nullptr) return out;
  const uint32_t n = text->GetCharCount();
  const char16_t* w = text->GetTextEncoding() == TextRepresentation::kSixteenBit ? text->GetTextW() : nullptr;
  const char* a = w == nullptr ? text->GetTextA() : nullptr;
  for (const TextHighlightItem& item : h->GetHighlightItems()) {
    if (item.length <= 0 || item.start < 0 || static_cast<uint32_t>(item.start) >= n) continue;
    // Clips to the text: with n = 10, start 8 and length 5 give end 10 and a reported length of 2.
    const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>(item.start) + static_cast<uint32_t>(item.length));
    WString part;
    for (uint32_t i = static_cast<uint32_t>(item.start); i < end; ++i) {
      // Without the unsigned step, a byte such as 0xE9 could sign-extend to 0xFFE9.
      part.push_back(w != nullptr ? w[i] : static_cast<char16_t>(static_cast<unsigned char>(a == nullptr ? 0 : a[i])));
    }
    out.push_back({item.classId, item.weight, item.start, static_cast<int32_t>(end - item.start), WideToUtf8(part)});
  }
  // Text order; features with the same start keep the highlighter's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchedFeature& x, const MatchedFeature& y) { return x.start < y.start; });
  return out;
}

}  // namespace

ClassifiedDocument ClassifyBytes(Classifier& classifier, const std::string& bytes, bool explain) {
  DocumentRef doc(CreateDocumentFromBytes(classifier, bytes, 0));
  DebuggingOn debugging(classifier, explain);
  classifier.Classify(doc.get(), nullptr, false);
  ClassifiedDocument out;
  out.confidences = ReadConfidences(classifier, *doc.get());
  if (debugging.Any()) out.features = Features(classifier, *doc.get(), debugging.Tag());
  return out;
}

}  // namespace Quorl::Tool
