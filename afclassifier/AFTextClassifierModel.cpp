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

#include "afclassifier/AFTextClassifier.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"

namespace Quorl {

namespace {

constexpr uint32_t kModelVersion = 3;
constexpr uint32_t kSettingsSizeV1 = 48;
constexpr uint32_t kSettingsSizeV23 = 56;

[[noreturn]] void ThrowDamaged(const char16_t* what) {
  throw BaseException(18, WString(u"Adaptive Feature Classifier: damaged model stream, ") + what);
}

// Little-endian fields of a settings block held in memory.
class BlockReader {
 public:
  explicit BlockReader(const uint8_t* bytes) : m_bytes(bytes) {}
  uint8_t U8(size_t at) const { return m_bytes[at]; }
  bool Bool(size_t at) const { return m_bytes[at] != 0; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8)); }
  uint32_t U32(size_t at) const { return U16(at) | (static_cast<uint32_t>(U16(at + 2)) << 16); }
  uint64_t U64(size_t at) const { return U32(at) | (static_cast<uint64_t>(U32(at + 4)) << 32); }
  float F32(size_t at) const {
    const uint32_t bits = U32(at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double F64(size_t at) const {
    const uint64_t bits = U64(at);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

 private:
  const uint8_t* m_bytes;
};

// The settings a model stream carries.
struct StoredSettings {
  uint32_t maxClassId = 0;
  uint32_t maxFeatures = 0;
  uint32_t minFeatureLen = 0;
  uint32_t maxFeatureLen = 0;
  uint32_t minFreq = 0;
  bool wordsBegin = false;
  uint16_t wordsEnd = 0;
  bool useStrs = false;
  bool storeStrs = false;
  bool useFzyDict = false;
  uint16_t fuzzyLen = 0;
  double minClassEntropy = 0.0;
  float fzyThreshold = 0.0f;
  bool useDigits = false;
  uint8_t minWordLen = 0;
  uint16_t conceptsCount = 0;
};

// The first 25 bytes, the same in every version.
StoredSettings DecodeSettingsCommon(const BlockReader& b) {
  StoredSettings s;
  s.maxClassId = b.U32(0);
  s.maxFeatures = b.U32(4);
  s.minFeatureLen = b.U32(8);
  s.maxFeatureLen = b.U32(12);
  s.minFreq = b.U32(16);
  s.wordsBegin = b.Bool(20);
  s.wordsEnd = b.U16(22);
  s.useStrs = b.Bool(24);
  return s;
}

StoredSettings DecodeSettingsV1(const uint8_t* bytes, float currentFzyThreshold) {
  const BlockReader b(bytes);
  StoredSettings s = DecodeSettingsCommon(b);
  s.storeStrs = s.useStrs;  // version 1 keeps strings exactly when it uses them
  s.useFzyDict = false;
  s.fuzzyLen = b.U16(26);
  s.minClassEntropy = b.F64(32);
  s.fzyThreshold = currentFzyThreshold;  // not stored in version 1
  s.useDigits = b.Bool(40);
  s.minWordLen = b.U8(42);
  s.conceptsCount = b.U16(44);
  return s;
}

StoredSettings DecodeSettingsV23(const uint8_t* bytes) {
  const BlockReader b(bytes);
  StoredSettings s = DecodeSettingsCommon(b);
  s.storeStrs = b.Bool(25);
  s.useFzyDict = b.Bool(26);
  s.fuzzyLen = b.U16(28);
  s.minClassEntropy = b.F64(32);
  s.fzyThreshold = b.F32(40);
  s.useDigits = b.Bool(44);
  s.minWordLen = b.U8(46);  // a u16 field of which only the low byte is kept
  s.conceptsCount = b.U16(48);
  return s;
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

bool AFTextClassifier::Save(std::ostream* os) {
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
  WriteU32(*os, kModelVersion);
  std::array<uint8_t, kSettingsSizeV23> block{};
  auto put = [&block](size_t at, uint64_t v, int width) {
    for (int b = 0; b < width; ++b) block[at + b] = static_cast<uint8_t>(v >> (8 * b));
  };
  uint32_t fzyBits;
  std::memcpy(&fzyBits, &m_fzyThreshold, 4);
  uint64_t entropyBits;
  std::memcpy(&entropyBits, &m_minClassEntropy, 8);
  put(0, model ? m_maxClassId : 0, 4);
  put(4, m_maxFeatures, 4);
  put(8, m_minFeatureLen, 4);
  put(12, m_maxFeatureLen, 4);
  put(16, m_minFreq, 4);
  put(20, m_wordsBegin, 1);
  put(22, m_wordsEnd, 2);
  put(24, m_useStrs, 1);
  put(25, m_storeStrs, 1);
  put(26, m_useFzyDict, 1);
  put(28, m_fuzzyLen, 2);
  put(32, entropyBits, 8);
  put(40, fzyBits, 4);
  put(44, GetUseDigits(), 1);
  put(46, GetMinWordLen(), 2);
  put(48, m_conceptsCount, 2);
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
}

bool AFTextClassifier::Load(std::istream* is) {
  if (is == nullptr) throw BaseException(1, u"Adaptive Feature Classifier: no model stream");
  using namespace ByteIO;
  uint32_t version = 0;
  if (!ReadU32(*is, version)) {
    DiscardModel();
    ThrowDamaged(u"no version word");
  }
  if (version < 1 || version > 3) throw BaseException(18, u"Adaptive Feature Classifier");
  DiscardModel();

  std::array<uint8_t, kSettingsSizeV23> block{};
  const uint32_t blockSize = version == 1 ? kSettingsSizeV1 : kSettingsSizeV23;
  if (!ReadBytes(*is, block.data(), blockSize)) ThrowDamaged(u"the settings block ends early");
  StoredSettings s = version == 1 ? DecodeSettingsV1(block.data(), m_fzyThreshold) : DecodeSettingsV23(block.data());
  if (!s.storeStrs) s.useStrs = false;

  std::unique_ptr<HashPTable> features;
  std::vector<AFClassData> classData;
  std::vector<uint32_t> classTextLen;
  if (s.maxClassId != 0) {
    features = std::make_unique<HashPTable>(s.storeStrs);
    if (!features->Read(is)) ThrowDamaged(u"the feature table is unreadable");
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
    ReadEntries(*is, static_cast<uint64_t>(s.maxClassId) + 1, AFClassData::kStoredSize, classData,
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
    ReadEntries(*is, n, 4, classTextLen, [is](uint32_t& v) { return ReadU32(*is, v); },
                u"the class text lengths end early");
  }
  if (!s.storeStrs) {
    s.useStrs = false;
    s.useFzyDict = false;  // a dictionary needs the strings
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
  SetUseDigits(s.useDigits);
  SetMinWordLen(s.minWordLen);
  m_maxClassId = s.maxClassId;
  m_features = std::move(features);
  m_classData = std::move(classData);
  m_classTextLen = std::move(classTextLen);

  if (version >= 2 && m_maxClassId != 0 && m_useFzyDict) {
    m_fzyDict = std::make_unique<FzyDict>(m_features.get(), static_cast<unsigned short>(64),
                                          static_cast<unsigned short>(m_maxFeatureLen + 1));
    m_fzyDict->PreparefDictForSearch();
  }
  return true;
}

}  // namespace Quorl
