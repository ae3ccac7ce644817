// Builds the compressed stored forms (internal texts, stored rules) for the
// fuzz targets and the seed corpus: a 4-byte format tag, the text length,
// the block length and the text compressed with zlib's compress.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "framework/ByteIO.h"

namespace QuorlFuzz {

inline std::string CompressedForm(uint32_t tag, const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string block(size, '\0');
  compress(reinterpret_cast<Bytef*>(block.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  block.resize(size);
  std::ostringstream os;
  Quorl::ByteIO::WriteU32(os, tag);
  Quorl::ByteIO::WriteU32(os, static_cast<uint32_t>(text.size()));
  Quorl::ByteIO::WriteU32(os, static_cast<uint32_t>(block.size()));
  os << block;
  return os.str();
}

}  // namespace QuorlFuzz
