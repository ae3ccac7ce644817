// The Adaptive Feature Classifier's object: creation, settings, the concepts
// texts it hands out, and the internal text representations it gives the
// documents of a tree before training or classifying them.
//
// Tests: tests/afclassifier/SettingsTest.cpp.
#include "afclassifier/AFTextClassifier.h"

#include <algorithm>
#include <new>
#include <thread>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "internal/DocumentWalk.h"
#include "internal/LibraryResources.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

const WString AFTextClassifier::m_classifierName QUORL_LIBRARY_OBJECT = u"AFTextClassifier";

AFTextClassifier::AFTextClassifier() : m_debuggingTag(Representation::GetDefaultTag()) {
  m_textFilter = AsciiTextFilter::Create(3, false);  // the reference this classifier holds
  SetInternalRepTag(TextIntRep::GetDefaultTag());
  SetClsResultRepTag(SparseResult::GetDefaultTag());
}

AFTextClassifier::~AFTextClassifier() {
  DiscardModel();  // the dictionary first: it points into the table's keys
  if (m_textFilter != nullptr) m_textFilter->Release();
}

AFTextClassifier* AFTextClassifier::Create() {
  AFTextClassifier* classifier = nullptr;
  try {
    classifier = new AFTextClassifier();
  } catch (const std::bad_alloc&) {
    throw BaseException(ErrorId::kNoMemory);
  }
  classifier->AddRefCount();
  return classifier;
}

WString AFTextClassifier::GetClassifierName() const { return m_classifierName; }

Classifier::RepTag AFTextClassifier::GetExternalRepTag() { return TextRepresentation::GetDefaultTag(); }

Classifier::RepTag AFTextClassifier::GetDefaultInternalRepTag() { return TextIntRep::GetDefaultTag(); }

void AFTextClassifier::SetStoreStrs(bool b) {
  if (!b) {
    m_conceptsCount = 0;
    m_useFzyDict = false;
    m_useStrs = false;
  }
  m_storeStrs = b;
}

void AFTextClassifier::SetUseStrs(bool b) {
  m_useStrs = b && m_storeStrs;
  // Load leaves the ordered list of the string lookups out when they are off.
  if (m_useStrs && m_features && m_features->EnsureOrderedList() != 0) {
    m_useStrs = false;
    throw BaseException(ErrorId::kNoMemory, u"no memory for the ordered node list of the string lookups");
  }
}

bool AFTextClassifier::GetUseDigits() const { return m_textFilter->GetUseDigits(); }

void AFTextClassifier::SetUseDigits(bool b) { OwnTextFilter().SetUseDigits(b); }

unsigned short AFTextClassifier::GetMinWordLen() const { return m_textFilter->GetMinWordLen(); }

void AFTextClassifier::SetMinWordLen(unsigned char n) { OwnTextFilter().SetMinWordLen(n); }

AsciiTextFilter& AFTextClassifier::OwnTextFilter() {
  if (m_textFilterShared.load(std::memory_order_acquire)) {
    // The others keep the settings they had: this one changes a copy.
    AsciiTextFilter* own = AsciiTextFilter::Create(*m_textFilter);
    m_textFilter->Release();
    m_textFilter = own;
    m_textFilterShared.store(false, std::memory_order_relaxed);
  }
  return *m_textFilter;
}

const char* AFTextClassifier::GetClassConcepts(uint32_t classId) const {
  if (m_conceptsCount == 0 || m_classData.empty() || classId > m_maxClassId) return nullptr;
  const AFClassData* record = ClassRecord(classId);
  return record != nullptr ? record->concepts.get() : nullptr;
}

void AFTextClassifier::DiscardModel() {
  m_fzyWorkspace.reset();
  m_fzyDict.reset();
  m_features.reset();
  m_classData.clear();
  m_classTextLen.clear();
  m_maxClassId = 0;
}

void AFTextClassifier::CreateInternalRep(DocumentNode* node, Cache* cache, bool recurse, uint32_t& maxClassId,
                                         uint32_t& documentCount) {
  const RepTag internalTag = GetInternalRepTag();
  const RepTag externalTag = GetExternalRepTag();
  ForEachDocument(node, recurse, [&](DocumentNode* document) {
    if (!PrepareInternalText(document, internalTag, externalTag, m_textFilter, cache, m_debugging)) return;
    if (document->GetClassId() > maxClassId) maxClassId = document->GetClassId();
    ++documentCount;
  });
}

AFTextClassifier::AFTextClassifier(AsciiTextFilter* filter)
    : m_textFilter(filter), m_debuggingTag(Representation::GetDefaultTag()) {
  SetInternalRepTag(TextIntRep::GetDefaultTag());
  SetClsResultRepTag(SparseResult::GetDefaultTag());
}

AFTextClassifier* AFTextClassifier::CreateSharingModel() const {
  // The text filter is shared too (filtering only reads it; its reference
  // count is atomic): both classifiers then copy it before either changes
  // its settings (OwnTextFilter).
  AsciiTextFilter* filter = m_textFilter;
  if (filter != nullptr) {
    m_textFilterShared.store(true, std::memory_order_release);
    filter->AddRefCount();
  } else {
    filter = AsciiTextFilter::Create(3, false);
  }
  AFTextClassifier* c = new (std::nothrow) AFTextClassifier(filter);
  if (c == nullptr) {
    filter->Release();
    throw BaseException(ErrorId::kNoMemory);
  }
  c->m_textFilterShared.store(m_textFilter != nullptr, std::memory_order_relaxed);
  c->AddRefCount();
  try {
    // The Classifier settings (not the callback, which is this one's).
    c->SetViewName(GetViewName());
    c->SetClsResultRepTag(GetClsResultRepTag());
    c->SetInternalRepTag(GetInternalRepTag());
    // GetMaxResults is not const, though it only reads.
    c->SetMaxResults(const_cast<AFTextClassifier*>(this)->GetMaxResults());
    // The model: the table and the dictionary shared, the rest copied.
    c->m_features = m_features;
    c->m_fzyDict = m_fzyDict;
    if (m_fzyDict) c->m_fzyWorkspace = std::make_unique<FzyWorkspace>();
    c->m_classData.resize(m_classData.size());
    for (size_t i = 0; i < m_classData.size(); ++i) {
      const AFClassData& from = m_classData[i];
      AFClassData& to = c->m_classData[i];
      to.classId = from.classId;
      to.docCount = from.docCount;
      to.minMatchRate = from.minMatchRate;
      to.meanMatchRate = from.meanMatchRate;
      to.minScore = from.minScore;
      to.maxScore = from.maxScore;
      to.meanScore = from.meanScore;
      to.scoreVariance = from.scoreVariance;
      if (from.concepts != nullptr && from.conceptsLen > 0) to.SetConcepts(from.concepts.get(), from.conceptsLen - 1);
      to.conceptsLen = from.conceptsLen;
    }
    c->m_classTextLen = m_classTextLen;
    c->m_maxClassId = m_maxClassId;
    // The settings, every one (a new member of this class that classification
    // reads belongs here too).
    c->m_maxFeatures = m_maxFeatures;
    c->m_minFeatureLen = m_minFeatureLen;
    c->m_maxFeatureLen = m_maxFeatureLen;
    c->m_minFreq = m_minFreq;
    c->m_wordsBegin = m_wordsBegin;
    c->m_wordsEnd = m_wordsEnd;
    c->m_useStrs = m_useStrs;
    c->m_storeStrs = m_storeStrs;
    c->m_useFzyDict = m_useFzyDict;
    c->m_fuzzyLen = m_fuzzyLen;
    c->m_minClassEntropy = m_minClassEntropy;
    c->m_fzyThreshold = m_fzyThreshold;
    c->m_trainingThreads = m_trainingThreads;
    c->m_conceptsCount = m_conceptsCount;
    c->m_debuggingClass = m_debuggingClass;
    c->m_debugging = m_debugging;
    c->m_debuggingTag = m_debuggingTag;
    c->m_variants = m_variants;
  } catch (const std::bad_alloc&) {
    c->Release();
    throw BaseException(ErrorId::kNoMemory);
  } catch (...) {
    c->Release();
    throw;
  }
  return c;
}

unsigned AFTextClassifier::TrainingThreadCount() const {
  if (m_trainingThreads != 0) return m_trainingThreads;
  return std::max(1u, std::thread::hardware_concurrency());
}

AFTextClassifierFactory::~AFTextClassifierFactory() = default;

AFTextClassifierFactory* AFTextClassifierFactory::Create() { return new (std::nothrow) AFTextClassifierFactory(); }

}  // namespace Quorl
