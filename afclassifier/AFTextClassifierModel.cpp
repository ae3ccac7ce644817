// The stored model of the Adaptive Feature Classifier: Save writes version
// 3, Load reads versions 1, 2 and 3. The byte layout and a worked example
// are in doc/af-model.md.
//
// Load reads the whole stream into local parts first and takes them over
// only when everything is read, so a truncated or inconsistent stream leaves
// the classifier without a model (never half of one) and with its settings
// unchanged. Every count read from the stream is checked against what the
// stream can still hold before anything is allocated for it, and arrays grow
// only as their entries really arrive.
//
// Tests: tests/afclassifier/ModelTest.cpp.
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "afclassifier/AFModelLayout.h"
#include "afclassifier/AFTextClassifier.h"
#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "internal/OutOfMemory.h"

namespace Quorl {

namespace {

[[noreturn]] void ThrowDamaged(const char16_t* what) {
  throw BaseException(ErrorId::kStoredFormRefused,
                      WString(u"Adaptive Feature Classifier: damaged model stream, ") + what);
}

// Reads `count` entries with `readOne` (false: the stream ended), growing
// the vector as they arrive.
template <class T, class ReadOne>
void ReadEntries(std::istream& is, uint64_t count, uint64_t entrySize, std::vector<T>& out, ReadOne readOne,
                 const char16_t* what) {
  if (ByteIO::BytesRemaining(is) / entrySize < count) ThrowDamaged(what);
  out.reserve(static_cast<size_t>(std::min<uint64_t>(count, 1u << 16)));
  for (uint64_t i = 0; i < count; ++i) {
    T entry{};
    if (!readOne(entry)) ThrowDamaged(what);
    out.push_back(std::move(entry));
  }
}

}  // namespace

bool AFTextClassifier::Save(std::ostream* os) try {
  if (os == nullptr) return false;
  // Align the flags with the feature table.
  if (m_features && (m_features->storeStrings != 0) != m_storeStrs) m_storeStrs = m_features->storeStrings != 0;
  if (!m_storeStrs) {
    m_useFzyDict = false;
    m_useStrs = false;
  }
  // A model is written only when it is complete (a training cut short may
  // leave a class id without its table or its records); otherwise the
  // stream says there is none, so that it always reads back.
  const bool model = m_maxClassId != 0 && m_features && m_classData.size() == static_cast<size_t>(m_maxClassId) + 1;
  const bool texts = model && m_conceptsCount != 0;

  using namespace ByteIO;
  WriteU32(*os, AFModelLayout::kVersion);
  AFModelLayout::Settings stored;
  stored.maxClassId = model ? m_maxClassId : 0;
  stored.maxFeatures = m_maxFeatures;
  stored.minFeatureLen = m_minFeatureLen;
  stored.maxFeatureLen = m_maxFeatureLen;
  stored.minFreq = m_minFreq;
  stored.wordsBegin = m_wordsBegin;
  stored.wordsEnd = m_wordsEnd;
  stored.useStrs = m_useStrs;
  stored.storeStrs = m_storeStrs;
  stored.useFzyDict = m_useFzyDict;
  stored.fuzzyLen = m_fuzzyLen;
  stored.minClassEntropy = m_minClassEntropy;
  stored.fzyThreshold = m_fzyThreshold;
  stored.useDigits = GetUseDigits();
  stored.minWordLen = GetMinWordLen();
  stored.conceptsCount = m_conceptsCount;
  std::array<uint8_t, AFModelLayout::kSettingsBytes> block{};
  AFModelLayout::EncodeSettings(stored, block.data());
  WriteBytes(*os, block.data(), block.size());

  if (model) {
    m_features->Write(os);
    for (uint32_t cls = 0; cls <= m_maxClassId; ++cls) {
      const AFClassData& r = m_classData[cls];
      // A record whose text was not loaded (its model was stored without
      // concepts texts) says so when texts are written now.
      const bool missing = texts && cls != 0 && r.conceptsLen != 0 && !r.concepts;
      r.Write(*os, missing ? 0 : r.conceptsLen);
    }
    if (texts) {
      for (uint32_t cls = 1; cls <= m_maxClassId; ++cls) {
        const AFClassData& r = m_classData[cls];
        if (r.conceptsLen != 0 && r.concepts) WriteBytes(*os, r.concepts.get(), r.conceptsLen);
      }
    }
  }

  WriteU32(*os, static_cast<uint32_t>(m_classTextLen.size()));
  if (m_classTextLen.empty()) return false;
  for (uint32_t n : m_classTextLen) WriteU32(*os, n);
  // A stream that failed on the way holds no usable model.
  return static_cast<bool>(*os);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while saving the model");
}

bool AFTextClassifier::Load(std::istream* is) try {
  if (is == nullptr) throw BaseException(ErrorId::kMissingArgument, u"Adaptive Feature Classifier: no model stream");
  using namespace ByteIO;
  uint32_t version = 0;
  if (!ReadU32(*is, version)) {
    DiscardModel();
    ThrowDamaged(u"no version word");
  }
  if (!AFModelLayout::IsKnownVersion(version))
    throw BaseException(ErrorId::kStoredFormRefused, u"Adaptive Feature Classifier");
  DiscardModel();

  std::array<uint8_t, AFModelLayout::kSettingsBytes> block{};
  if (!ReadBytes(*is, block.data(), AFModelLayout::SettingsBytes(version))) {
    ThrowDamaged(u"the settings block ends early");
  }
  AFModelLayout::Settings s;
  s.fzyThreshold = m_fzyThreshold;  // kept when the version does not store it
  AFModelLayout::DecodeSettings(version, block.data(), s);
  if (!s.storeStrs) s.useStrs = false;

  std::unique_ptr<HashPTable> features;
  std::vector<AFClassData> classData;
  std::vector<uint32_t> classTextLen;
  if (s.maxClassId != 0) {
    features = std::make_unique<HashPTable>(s.storeStrs, HashPTable::ToBeRead{});
    // Only the string lookups search the ordered list: without UseStrs it is
    // left out (as Train leaves it out), until SetUseStrs asks for it.
    if (!features->Read(is, s.useStrs)) ThrowDamaged(u"the feature table is unreadable");
    // The table's own block decides whether its nodes keep strings. Over a
    // table without strings StoreStrs is taken as off (and with it UseStrs
    // and UseFzyDict, as SetStoreStrs(false) does): a string lookup or a
    // fuzzy dictionary there could find nothing, and Save writes the flags
    // aligned with the table, so the model classifies the same before and
    // after it is saved again. Over a table with strings the stored setting
    // stays as it is.
    if (features->storeStrings == 0) {
      s.storeStrs = false;
      s.useFzyDict = false;
    }
    ReadEntries(
        *is, static_cast<uint64_t>(s.maxClassId) + 1, AFClassData::kStoredSize, classData,
        [is](AFClassData& r) { return r.Read(*is); }, u"the class records end early");
    // Training only ever stores finite statistics; a NaN would reach the
    // confidences.
    for (const AFClassData& r : classData) {
      for (const float v : {r.minMatchRate, r.meanMatchRate, r.minScore, r.maxScore, r.meanScore, r.scoreVariance}) {
        if (!std::isfinite(v)) ThrowDamaged(u"a class record holds a statistic that is not a finite number");
      }
    }
    if (s.conceptsCount != 0) {
      for (uint32_t cls = 1; cls <= s.maxClassId; ++cls) {
        AFClassData& r = classData[cls];
        if (r.conceptsLen == 0) continue;
        if (BytesRemaining(*is) < r.conceptsLen) ThrowDamaged(u"a concepts text ends early");
        std::unique_ptr<char[]> text(new char[r.conceptsLen]);
        if (!ReadBytes(*is, text.get(), r.conceptsLen)) ThrowDamaged(u"a concepts text ends early");
        if (text[r.conceptsLen - 1] != '\0') ThrowDamaged(u"a concepts text is not terminated");
        r.concepts = std::move(text);
      }
    }
  }
  if (version == 3) {
    uint32_t n = 0;
    if (!ReadU32(*is, n)) ThrowDamaged(u"the class text lengths are missing");
    ReadEntries(
        *is, n, 4, classTextLen, [is](uint32_t& v) { return ReadU32(*is, v); }, u"the class text lengths end early");
  }
  if (!s.storeStrs) {
    s.useStrs = false;
    s.useFzyDict = false;  // a dictionary needs the strings
  }

  // The fuzzy dictionary over the new table, before anything is taken over:
  // a model whose dictionary cannot be built is not loaded (kNoMemory).
  std::unique_ptr<FzyDict> fuzzyDictionary;
  if (version >= 2 && s.maxClassId != 0 && s.useFzyDict) {
    fuzzyDictionary = MakeSearchableDictionary(features.get(), 64, static_cast<uint16_t>(s.maxFeatureLen + 1));
  }

  // Everything is read: take it over.
  m_maxFeatures = s.maxFeatures;
  m_minFeatureLen = s.minFeatureLen;
  m_maxFeatureLen = s.maxFeatureLen;
  m_minFreq = s.minFreq;
  m_wordsBegin = s.wordsBegin;
  m_wordsEnd = s.wordsEnd;
  m_useStrs = s.useStrs;
  m_storeStrs = s.storeStrs;
  m_useFzyDict = s.useFzyDict;
  m_fuzzyLen = s.fuzzyLen;
  m_minClassEntropy = s.minClassEntropy;
  m_fzyThreshold = s.fzyThreshold;
  m_conceptsCount = s.conceptsCount;
  // Setting the digits flag sets the filter's tables up anew: only when it
  // changes (a new classifier's filter has the stored default already).
  if (GetUseDigits() != s.useDigits) SetUseDigits(s.useDigits);
  SetMinWordLen(static_cast<uint8_t>(s.minWordLen));
  m_maxClassId = s.maxClassId;
  m_features = std::move(features);
  m_classData = std::move(classData);
  m_classTextLen = std::move(classTextLen);
  m_fzyDict = std::move(fuzzyDictionary);
  return true;
} catch (const std::bad_alloc&) {
  DiscardModel();  // never a part of a model
  ThrowOutOfMemory(u"out of memory while loading the model");
}

}  // namespace Quorl
