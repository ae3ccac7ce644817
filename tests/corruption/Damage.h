// Damages a real stored form in every way the corruption tests try, and runs
// a reader over each damaged copy.
//
// The damaged copies: every proper prefix (truncation at every length), and
// byte changes: at every position (or, for long streams, at every position
// of the first kDenseHead bytes and a dense even sample of the rest) the
// byte inverted, and in the first kDenseHead bytes, where the headers and
// lengths are, also the byte set to 0, its top bit and its low bit flipped.
//
// For every copy the reader must end in a clean error (one of the system's
// exceptions, or a false result) or a valid load, never crash (the sanitizer
// build catches reads out of bounds), take more than a second, or allocate
// more than the bound tied to the copy's size.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "framework/Exceptions.h"
#include "internal/Released.h"

namespace Corruption {

constexpr size_t kDenseHead = 128;

template <class T>
using Ref = Quorl::Released<T>;

struct DamagedCopy {
  std::string bytes;
  std::string what;  // "prefix of 17 bytes", "byte 40 inverted", ...
};

// How densely a stream is damaged. The defaults take every truncation and
// change every byte of streams up to 4096 bytes.
struct DamageDensity {
  size_t maxChangedPositions = 4096;
  // 1: every truncation; n: every one of the first kDenseHead lengths, then
  // every n-th.
  size_t truncationStride = 1;
};

inline std::vector<DamagedCopy> DamagedCopies(const std::string& stream, const DamageDensity& density = {}) {
  std::vector<DamagedCopy> copies;
  for (size_t n = 0; n < stream.size(); n += n < kDenseHead ? 1 : density.truncationStride) {
    copies.push_back({stream.substr(0, n), "prefix of " + std::to_string(n) + " bytes"});
  }
  auto change = [&](size_t position, uint8_t value, const char* how) {
    std::string bytes = stream;
    if (static_cast<uint8_t>(bytes[position]) == value) return;
    bytes[position] = static_cast<char>(value);
    copies.push_back({std::move(bytes), "byte " + std::to_string(position) + " " + how});
  };
  const size_t tail = stream.size() > kDenseHead ? stream.size() - kDenseHead : 0;
  const size_t budget = density.maxChangedPositions > kDenseHead ? density.maxChangedPositions - kDenseHead : 1;
  const size_t stride = tail > budget ? (tail + budget - 1) / budget : 1;
  for (size_t p = 0; p < stream.size(); p += p < kDenseHead ? 1 : stride) {
    const uint8_t b = static_cast<uint8_t>(stream[p]);
    change(p, static_cast<uint8_t>(b ^ 0xFF), "inverted");
    if (p < kDenseHead) {
      change(p, 0, "set to 0");
      change(p, static_cast<uint8_t>(b ^ 0x80), "top bit flipped");
      change(p, static_cast<uint8_t>(b ^ 0x01), "low bit flipped");
    }
  }
  return copies;
}

// The most a reader may allocate for an input of n bytes: per input byte,
// plus a constant (the fixed tables every load makes).
struct AllocationBound {
  size_t perInputByte;
  size_t constant;
  size_t For(size_t n) const { return perInputByte * n + constant; }
};

struct DamageSummary {
  size_t loaded = 0;
  size_t refused = 0;
};

// Runs `read` over every damaged copy of `stream`. `read` returns true for a
// valid load and false for a refusal, or throws one of the system's
// exceptions; it should also use what it loaded (classify, look up), so that
// a half-loaded object shows. Its time and allocations are watched. After a
// refusal `restore` (when given) runs unwatched, for example to check that
// the object takes a good stream again.
inline DamageSummary ExpectCleanOnEveryDamage(const std::string& stream, const AllocationBound& bound,
                                              const std::function<bool(const std::string&)>& read,
                                              const DamageDensity& density = {},
                                              const std::function<void()>& restore = {}) {
  DamageSummary summary;
  for (const DamagedCopy& copy : DamagedCopies(stream, density)) {
    SCOPED_TRACE(copy.what);
    bool loaded = false;
    const auto start = std::chrono::steady_clock::now();
    {
      AllocationWatch watch;
      try {
        loaded = read(copy.bytes);
      } catch (const Quorl::BaseException&) {
        loaded = false;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "foreign exception " << e.what();
      }
      EXPECT_LE(watch.Largest(), bound.For(copy.bytes.size())) << "largest allocation";
      EXPECT_LE(watch.Total(), bound.For(copy.bytes.size())) << "all allocations";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0);
    (loaded ? summary.loaded : summary.refused) += 1;
    if (!loaded && restore) restore();
    if (::testing::Test::HasFailure()) break;  // one damaged copy is enough to see the fault
  }
  return summary;
}

}  // namespace Corruption
