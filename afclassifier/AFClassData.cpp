#include "afclassifier/AFClassData.h"

#include <cstring>

#include "framework/ByteIO.h"

namespace Quorl {

void AFClassData::SetConcepts(const char* text, uint32_t length) {
  std::unique_ptr<char[]> copy(new char[static_cast<size_t>(length) + 1]);
  if (length != 0) std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  concepts = std::move(copy);
  conceptsLen = length + 1;
}

void AFClassData::ClearConcepts() {
  concepts.reset();
  conceptsLen = 0;
}

// Record layout: classId, docCount, reserved, minMatchRate, meanMatchRate,
// minScore, maxScore, meanScore, scoreVariance, reserved, conceptsLen,
// pointer slot; 4 bytes each.
bool AFClassData::Write(std::ostream& os, uint32_t storedConceptsLen) const {
  using namespace ByteIO;
  WriteU32(os, classId);
  WriteU32(os, docCount);
  WriteU32(os, 0);
  WriteF32(os, minMatchRate);
  WriteF32(os, meanMatchRate);
  WriteF32(os, minScore);
  WriteF32(os, maxScore);
  WriteF32(os, meanScore);
  WriteF32(os, scoreVariance);
  WriteU32(os, 0);
  WriteU32(os, storedConceptsLen);
  return WriteU32(os, 0);
}

bool AFClassData::Read(std::istream& is) {
  using namespace ByteIO;
  uint32_t reserved = 0;
  AFClassData r;
  const bool ok = ReadU32(is, r.classId) && ReadU32(is, r.docCount) && ReadU32(is, reserved) &&
                  ReadF32(is, r.minMatchRate) && ReadF32(is, r.meanMatchRate) && ReadF32(is, r.minScore) &&
                  ReadF32(is, r.maxScore) && ReadF32(is, r.meanScore) && ReadF32(is, r.scoreVariance) &&
                  ReadU32(is, reserved) && ReadU32(is, r.conceptsLen) && ReadU32(is, reserved);
  if (!ok) return false;
  *this = std::move(r);
  return true;
}

}  // namespace Quorl
