// A classifier whose model the tests build by hand: features inserted into
// the table directly, class records set field by field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"

namespace Quorl::Testing {

// Symbol text from a readable form: '_' is the separator 0, 'a'..'z' the
// symbols 1..26.
inline std::string Sym(const std::string& readable) {
  std::string s;
  for (char c : readable) s.push_back(c == '_' ? '\0' : static_cast<char>(c - 'a' + 1));
  return s;
}

class AFTestClassifier : public AFTextClassifier {
 public:
  static AFTestClassifier* Make() {
    auto* c = new AFTestClassifier();
    c->AddRefCount();
    return c;
  }

  using AFTextClassifier::ClassifyBuffer;
  using AFTextClassifier::CreateInternalRep;
  using AFTextClassifier::m_classData;
  using AFTextClassifier::m_classTextLen;
  using AFTextClassifier::m_features;
  using AFTextClassifier::m_fzyDict;
  using AFTextClassifier::m_maxClassId;
  using AFTextClassifier::m_training;
  using AFTextClassifier::m_useStrs;
  using AFTextClassifier::MatchFeatures;

  // An empty model with class ids 1 to maxClassId; every class has one
  // training document and the given smallest training score.
  void StartModel(uint32_t maxClassId, float minScore = -1.0f) {
    m_features = std::make_unique<HashPTable>(GetStoreStrs());
    m_fzyDict.reset();
    m_maxClassId = maxClassId;
    m_classData.clear();
    m_classData.resize(maxClassId + 1);
    for (uint32_t c = 1; c <= maxClassId; ++c) {
      m_classData[c].classId = c;
      m_classData[c].docCount = 1;
      m_classData[c].minMatchRate = 1.0f;
      m_classData[c].minScore = minScore;
      m_classData[c].maxScore = -100000.0f;
    }
  }

  // Inserts a feature (readable form) with its (class, utility) pairs.
  void AddFeature(const std::string& readable, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    const std::string key = Sym(readable);
    for (const auto& [cls, utility] : pairs) {
      m_features->Insert(
          new HashNode(cls, utility, static_cast<uint32_t>(key.size()), key.data(), true, m_features.get()));
    }
  }

  // Scores a readable text and returns the confidences, entry 0 first.
  std::vector<float> Score(const std::string& readable, TextHighlighting* highlighting = nullptr) {
    const std::string text = Sym(readable);
    FullResult* result = ClassifyBuffer(text.data(), static_cast<uint32_t>(text.size()), 0, highlighting);
    std::vector<float> values;
    if (result == nullptr) return values;
    for (uint32_t i = 0; i < result->GetItemCount(); ++i) values.push_back(result->GetResult(i));
    result->Release();
    return values;
  }

 protected:
  AFTestClassifier() = default;
  ~AFTestClassifier() override = default;
};

// Holds one reference and releases it at the end of the scope.
template <class T>
struct Ref {
  T* p;
  explicit Ref(T* q) : p(q) {}
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
};

}  // namespace Quorl::Testing
