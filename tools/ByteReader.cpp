/*
 * Reads floating-point values as the bits of same-width integers, leaving the bounds checks to U32
 * and U64.
 */
#include "tools/ByteReader.h"

#include <cstring>

namespace Quorl::Tool {

float ByteReader::F32(const char* what) {
  const uint32_t bits = U32(what);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

double ByteReader::F64(const char* what) {
  const uint64_t bits = U64(what);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace Quorl::Tool
