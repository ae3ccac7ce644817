// Builds the compressed stored forms (internal texts, stored rules) for the
// fuzz targets and the seed corpus, as the library writes them (the stored
// block of internal/StoredBlock.h).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "internal/StoredBlock.h"

namespace QuorlFuzz {

inline std::string CompressedForm(uint32_t tag, const std::string& text) {
  std::ostringstream os;
  Quorl::StoredBlock::Write(os, tag, text.data(), text.size());
  return os.str();
}

}  // namespace QuorlFuzz
