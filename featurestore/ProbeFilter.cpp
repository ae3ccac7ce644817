/*
 * Sizes and moves the filter's word array, keeping m_words on either the owned array or the shared
 * all-ones word, so lookups need no null test.
 */
#include "featurestore/ProbeFilter.h"

#include <algorithm>
#include <new>

namespace Quorl {

namespace {

// The word index takes 20 bits of the mix.
constexpr uint64_t kMaxWords = uint64_t{1} << 20;

}  // namespace

const uint64_t ProbeFilter::kAllSet = ~uint64_t{0};

ProbeFilter::ProbeFilter(uint64_t expected) {
  // 16 bits a hash: 4 hashes a word.
  const uint64_t wanted = std::min(kMaxWords, std::max<uint64_t>(1, expected / 4 + 1));
  // A power of two lets words - 1 serve as index mask: 100 expected hashes want 26 words and get
  // 32.
  uint64_t words = 1;
  while (words < wanted) words *= 2;
  m_storage.reset(new (std::nothrow) uint64_t[words]());
  if (!m_storage) return;
  m_words = m_storage.get();
  m_mask = words - 1;
}

ProbeFilter& ProbeFilter::operator=(ProbeFilter&& other) noexcept {
  if (this == &other) return *this;
  m_storage = std::move(other.m_storage);
  m_words = m_storage ? m_storage.get() : &kAllSet;
  m_mask = m_storage ? other.m_mask : 0;
  other.m_words = &kAllSet;
  // Mask 0 keeps every index on the single all-ones word.
  other.m_mask = 0;
  return *this;
}

}  // namespace Quorl
