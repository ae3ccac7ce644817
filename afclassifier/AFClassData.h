// AFClassData: the per-class statistics of the Adaptive Feature Classifier,
// and their 48-byte stored form (doc/af-model.md).
//
// One record per class id, indexed by the id (entry 0 is never filled). The
// training pass accumulates sums into the statistics fields; ComputeClassData
// turns them into means and variances. A record owns its concepts text
// exclusively: records can be moved (a growing vector moves them) but not
// copied, so no two records ever hold the same text.
//
// Not thread-safe. Read throws nothing; it reports a short stream by
// returning false.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include "framework/Export.h"

namespace Quorl {

struct QUORL_EXPORT AFClassData {
  // Size of the stored record in bytes.
  static constexpr uint32_t kStoredSize = 48;

  // Set when a training document of the class is classified during
  // training; 0 means no such document was seen.
  uint32_t classId = 0;
  // Number of training documents of the class classified during training.
  uint32_t docCount = 0;
  // Smallest match rate (matched positions / examined positions) over the
  // class's training documents.
  float minMatchRate = 0.0f;
  // Sum of the match rates during training, their mean afterwards.
  float meanMatchRate = 0.0f;
  // Smallest and largest own-class score over the class's training documents.
  float minScore = 0.0f;
  float maxScore = 0.0f;
  // Sum of the own-class scores during training, their mean afterwards.
  float meanScore = 0.0f;
  // Sum of the squared own-class scores during training, their variance
  // afterwards.
  float scoreVariance = 0.0f;
  // Length of the concepts text in bytes including its terminating zero; 0
  // means none. After loading a model stored without concepts texts the
  // length is kept as stored while `concepts` is null.
  uint32_t conceptsLen = 0;
  // The concepts text, zero-terminated, or null.
  std::unique_ptr<char[]> concepts;

  AFClassData() = default;
  AFClassData(AFClassData&&) noexcept = default;
  AFClassData& operator=(AFClassData&&) noexcept = default;
  AFClassData(const AFClassData&) = delete;
  AFClassData& operator=(const AFClassData&) = delete;

  // Replaces the concepts text by a copy of the `length` bytes of `text`
  // followed by a terminating zero; conceptsLen becomes length + 1.
  void SetConcepts(const char* text, uint32_t length);
  // Drops the concepts text; conceptsLen becomes 0.
  void ClearConcepts();

  // Writes the 48-byte stored record; `conceptsLen` is written as given (the
  // caller decides whether a text follows), the pointer slot as 4 zero bytes.
  bool Write(std::ostream& os, uint32_t storedConceptsLen) const;
  bool Write(std::ostream& os) const { return Write(os, conceptsLen); }
  // Reads a 48-byte stored record; reserved bytes and the pointer slot are
  // ignored, and `concepts` becomes null. False when the stream ends early.
  bool Read(std::istream& is);
};

}  // namespace Quorl
