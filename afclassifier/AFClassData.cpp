/*
 * Keeps a class record's concepts text and its length in step, and leaves the stored byte layout
 * to AFModelLayout.
 */
#include "afclassifier/AFClassData.h"

#include <cstring>

#include "afclassifier/AFModelLayout.h"
#include "framework/ByteIO.h"

namespace Quorl {

void AFClassData::SetConcepts(const char* text, uint32_t length) {
  std::unique_ptr<char[]> copy(new char[static_cast<size_t>(length) + 1]);
  // A null text is fine with length 0.
  if (length != 0) std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  // The old text is freed only here, after the copy, so text may point into it.
  concepts = std::move(copy);
  conceptsLen = length + 1;
}

void AFClassData::ClearConcepts() {
  concepts.reset();
  conceptsLen = 0;
}

bool AFClassData::Write(std::ostream& os, uint32_t storedConceptsLen) const {
  return AFModelLayout::WriteClassRecord(os, *this, storedConceptsLen);
}

bool AFClassData::Read(std::istream& is) {
  ByteIO::StreamReader reader(is);
  // Decoding into a fresh record leaves this one unchanged on a short stream.
  AFClassData r;
  if (!AFModelLayout::ReadClassRecord(reader, r)) return false;
  *this = std::move(r);
  return true;
}

}  // namespace Quorl
