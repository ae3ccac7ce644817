// The hash function of the feature table and its helpers.
//
// HashMixTable holds 256 fixed words, one per byte value. Every stored
// feature table carries lprm values computed with them, and both classifiers
// extend hashes incrementally with them, so they never change:
//
//   lprm(s0 .. s(n-1)) = sum over i of (2i + 1) * HashMixTable[s(i)]  (mod 2^32)
//
// Extending a key of length n by the byte b adds HashExtend(n, b).
//
// NextPrime gives the bucket counts of the table. Thread-safe (no state).
#pragma once

#include <cstdint>

namespace Quorl {

extern const uint32_t HashMixTable[256];

// The term that extends the hash of an n-byte key by the byte b.
inline uint32_t HashExtend(uint32_t n, uint8_t b) { return (2u * n + 1u) * HashMixTable[b]; }

// The smallest prime strictly greater than n for n >= 1; 0 gives 1. For n at
// or above 4,294,967,291, the largest 32-bit prime, there is no such u32 and
// the result is 0.
uint32_t NextPrime(uint32_t n);

}  // namespace Quorl
