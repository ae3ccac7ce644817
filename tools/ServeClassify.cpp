#include "tools/ServeClassify.h"

#include <algorithm>

#include "afclassifier/AFTextClassifier.h"
#include "framework/FactoryPlatforms.h"
#include "framework/TextHighlighting.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifier.h"
#include "tools/Files.h"
#include "tools/Host.h"

namespace Quorl::Tool {

namespace {

WString DecodeUtf16(const std::string& bytes, bool bigEndian) {
  WString out((bytes.size() - 2) / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 + 2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 + 2 * i + 1]);
    out[i] = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  return out;
}

// Hands the bytes to the representation as its text, decoded the way the
// representation decodes a file.
void SetBytes(TextRepresentation& rep, const std::string& bytes) {
  if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
    rep.SetTextW(DecodeUtf16(bytes, bytes[0] == '\xFE'));
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    rep.SetTextW(Utf8ToWide(bytes.substr(3)));
  } else if (IsValidUtf8(bytes.data(), bytes.size())) {
    rep.SetTextW(Utf8ToWide(bytes));
  } else {
    rep.SetTextA(bytes);
  }
}

// A document whose text representation holds the bytes.
DocumentNode* CreateDocumentFromBytes(Classifier& classifier, const std::string& bytes) {
  const ExternalRepFactory* factory = nullptr;
  const ExternalRepFactoryPlatform& platform = ExternalRepFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    const ExternalRepFactory* f = platform.GetFactory(i);
    if (f != nullptr && const_cast<ExternalRepFactory*>(f)->GetRepTag() == classifier.GetExternalRepTag()) factory = f;
  }
  if (factory == nullptr) throw ToolError("text: no representation factory for the classifier's documents");
  Node* node = factory->CreateRepresentation(WString(), nullptr);
  auto* rep = dynamic_cast<TextRepresentation*>(node);
  if (rep == nullptr) {
    if (node != nullptr) node->Release();
    throw ToolError("text: the library made no text representation");
  }
  SetBytes(*rep, bytes);
  DocumentNode* doc = DocumentNode::Create();
  if (!doc->AddRepresentation(rep)) {
    rep->Release();
    doc->Release();
    throw ToolError("text: the library's text representation cannot be attached");
  }
  return doc;
}

// Switches the classifier's debugging highlights on for one call.
class DebuggingOn {
 public:
  DebuggingOn(Classifier& c, bool on) : m_af(dynamic_cast<AFTextClassifier*>(&c)), m_rules(dynamic_cast<InstructionClassifier*>(&c)) {
    if (!on) m_af = nullptr, m_rules = nullptr;
    if (m_af != nullptr) m_af->SetDebugging(true);
    if (m_rules != nullptr) m_rules->SetDebugging(true);
  }
  ~DebuggingOn() {
    if (m_af != nullptr) m_af->SetDebugging(false);
    if (m_rules != nullptr) m_rules->SetDebugging(false);
  }
  DebuggingOn(const DebuggingOn&) = delete;
  DebuggingOn& operator=(const DebuggingOn&) = delete;
  bool Any() const { return m_af != nullptr || m_rules != nullptr; }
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
    const uint32_t end = std::min<uint32_t>(n, static_cast<uint32_t>(item.start) + static_cast<uint32_t>(item.length));
    WString part;
    for (uint32_t i = static_cast<uint32_t>(item.start); i < end; ++i) {
      part.push_back(w != nullptr ? w[i] : static_cast<char16_t>(static_cast<unsigned char>(a == nullptr ? 0 : a[i])));
    }
    out.push_back({item.classId, item.weight, item.start, static_cast<int32_t>(end - item.start), WideToUtf8(part)});
  }
  std::stable_sort(out.begin(), out.end(), [](const MatchedFeature& x, const MatchedFeature& y) { return x.start < y.start; });
  return out;
}

}  // namespace

ClassifiedDocument ClassifyBytes(Classifier& classifier, const std::string& bytes, bool explain) {
  DocumentRef doc(CreateDocumentFromBytes(classifier, bytes));
  DebuggingOn debugging(classifier, explain);
  classifier.Classify(doc.get(), nullptr, false);
  ClassifiedDocument out;
  out.confidences = ReadConfidences(classifier, *doc.get());
  if (debugging.Any()) out.features = Features(classifier, *doc.get(), debugging.Tag());
  return out;
}

}  // namespace Quorl::Tool
