// The stored model of the Adaptive Feature Classifier, field by field: the
// one description of its layout, used by AFTextClassifier::Save and Load and
// by `dump`. The byte tables are in doc/af-model.md; the feature table
// inside the stream is featurestore/FeatureTableLayout.h.
//
// Stream: version word, settings block, then (with maxClassId != 0) the
// feature table, maxClassId + 1 class records and the concepts texts, then
// (version 3) the class text lengths.
//
// Reader is a ByteIO::MemoryReader, a ByteIO::StreamReader or any cursor with
// their interface; the readers return false when it ends inside what they
// read (a cursor may throw instead). Nothing is allocated.
#pragma once

#include <cstdint>
#include <ostream>

#include "afclassifier/AFClassData.h"
#include "framework/ByteIO.h"

namespace Quorl::AFModelLayout {

// Versions Load takes; Save writes the newest.
constexpr uint32_t kOldestVersion = 1;
constexpr uint32_t kVersion = 3;
constexpr uint32_t kSettingsBytesV1 = 48;
constexpr uint32_t kSettingsBytes = 56;  // versions 2 and 3

inline bool IsKnownVersion(uint32_t version) { return version >= kOldestVersion && version <= kVersion; }
inline uint32_t SettingsBytes(uint32_t version) { return version == 1 ? kSettingsBytesV1 : kSettingsBytes; }

// The settings a model stream carries, as stored.
struct Settings {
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
  uint16_t minWordLen = 0;  // written as u16, read back as its low byte
  uint16_t conceptsCount = 0;
};

// Decodes a settings block of SettingsBytes(version) bytes. Version 1 has no
// FzyThreshold (`fzyThreshold` is kept as given), no StoreStrs (= UseStrs)
// and no UseFzyDict (false).
inline void DecodeSettings(uint32_t version, const uint8_t* b, Settings& s) {
  using namespace ByteIO;
  s.maxClassId = LoadU32(b + 0);
  s.maxFeatures = LoadU32(b + 4);
  s.minFeatureLen = LoadU32(b + 8);
  s.maxFeatureLen = LoadU32(b + 12);
  s.minFreq = LoadU32(b + 16);
  s.wordsBegin = b[20] != 0;
  s.wordsEnd = LoadU16(b + 22);
  s.useStrs = b[24] != 0;
  if (version == 1) {
    s.storeStrs = s.useStrs;
    s.useFzyDict = false;
    s.fuzzyLen = LoadU16(b + 26);
    s.minClassEntropy = LoadF64(b + 32);
    s.useDigits = b[40] != 0;
    s.minWordLen = b[42];
    s.conceptsCount = LoadU16(b + 44);
    return;
  }
  s.storeStrs = b[25] != 0;
  s.useFzyDict = b[26] != 0;
  s.fuzzyLen = LoadU16(b + 28);
  s.minClassEntropy = LoadF64(b + 32);
  s.fzyThreshold = LoadF32(b + 40);
  s.useDigits = b[44] != 0;
  s.minWordLen = b[46];
  s.conceptsCount = LoadU16(b + 48);
}

// Encodes the settings as the current version's block of kSettingsBytes
// bytes (reserved bytes 0).
inline void EncodeSettings(const Settings& s, uint8_t* b) {
  using namespace ByteIO;
  for (uint32_t i = 0; i < kSettingsBytes; ++i) b[i] = 0;
  StoreU32(b + 0, s.maxClassId);
  StoreU32(b + 4, s.maxFeatures);
  StoreU32(b + 8, s.minFeatureLen);
  StoreU32(b + 12, s.maxFeatureLen);
  StoreU32(b + 16, s.minFreq);
  b[20] = s.wordsBegin ? 1 : 0;
  StoreU16(b + 22, s.wordsEnd);
  b[24] = s.useStrs ? 1 : 0;
  b[25] = s.storeStrs ? 1 : 0;
  b[26] = s.useFzyDict ? 1 : 0;
  StoreU16(b + 28, s.fuzzyLen);
  StoreF64(b + 32, s.minClassEntropy);
  StoreF32(b + 40, s.fzyThreshold);
  b[44] = s.useDigits ? 1 : 0;
  StoreU16(b + 46, s.minWordLen);
  StoreU16(b + 48, s.conceptsCount);
}

// Class record: classId, docCount, reserved, minMatchRate, meanMatchRate,
// minScore, maxScore, meanScore, scoreVariance, reserved, conceptsLen,
// pointer slot; 4 bytes each.
constexpr uint32_t kClassRecordBytes = 48;
static_assert(kClassRecordBytes == AFClassData::kStoredSize);

// Reads the stored fields of one record into r (reserved bytes and the
// pointer slot are skipped; r's concepts text is left alone).
template <class Reader>
bool ReadClassRecord(Reader& reader, AFClassData& r) {
  uint8_t b[kClassRecordBytes];
  if (!reader.Bytes(b, kClassRecordBytes)) return false;
  using namespace ByteIO;
  r.classId = LoadU32(b + 0);
  r.docCount = LoadU32(b + 4);
  r.minMatchRate = LoadF32(b + 12);
  r.meanMatchRate = LoadF32(b + 16);
  r.minScore = LoadF32(b + 20);
  r.maxScore = LoadF32(b + 24);
  r.meanScore = LoadF32(b + 28);
  r.scoreVariance = LoadF32(b + 32);
  r.conceptsLen = LoadU32(b + 40);
  return true;
}

// Writes one record with `conceptsLen` as given. Returns the stream's state.
inline bool WriteClassRecord(std::ostream& os, const AFClassData& r, uint32_t conceptsLen) {
  uint8_t b[kClassRecordBytes] = {};
  using namespace ByteIO;
  StoreU32(b + 0, r.classId);
  StoreU32(b + 4, r.docCount);
  StoreF32(b + 12, r.minMatchRate);
  StoreF32(b + 16, r.meanMatchRate);
  StoreF32(b + 20, r.minScore);
  StoreF32(b + 24, r.maxScore);
  StoreF32(b + 28, r.meanScore);
  StoreF32(b + 32, r.scoreVariance);
  StoreU32(b + 40, conceptsLen);
  return WriteBytes(os, b, kClassRecordBytes);
}

}  // namespace Quorl::AFModelLayout
