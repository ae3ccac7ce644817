// ProbeFilter: a small filter over the hashes a feature table holds, asked
// before the table's buckets. Most text positions probe hashes that no
// feature has; the filter turns nearly all of those away with one word of
// memory, no division and no walk of a probe sequence.
//
// A blocked Bloom filter: each hash sets two bits of one 64-bit word, word
// and bits chosen by one multiplication. MayHold is true for every hash
// that was added (never a false "no"), and for about 1 to 2 % of the others
// (16 bits or more a hash); a "yes" is then settled by the table itself, so
// a lookup behind the filter answers as the table alone does.
//
// Filled by one thread, then read by any number at once. An empty filter
// (made by the default constructor, or one whose words could not be
// allocated) answers true for every hash.
#pragma once

#include <cstdint>
#include <memory>

namespace Quorl {

class ProbeFilter {
 public:
  // True for every hash.
  ProbeFilter() = default;
  // Room for `expected` hashes, at least 16 bits a hash (a power of two of
  // 64-bit words, at most 2^20 words), none added yet; without memory for
  // the words, an empty filter.
  explicit ProbeFilter(uint64_t expected);
  ProbeFilter(ProbeFilter&& other) noexcept { *this = std::move(other); }
  ProbeFilter& operator=(ProbeFilter&& other) noexcept;
  ProbeFilter(const ProbeFilter&) = delete;
  ProbeFilter& operator=(const ProbeFilter&) = delete;

  // Adds a hash (nothing for an empty filter).
  void Add(uint32_t hash) {
    if (m_storage) m_storage[WordOf(hash)] |= BitsOf(hash);
  }

  // False only for a hash that was never added.
  bool MayHold(uint32_t hash) const {
    const uint64_t bits = BitsOf(hash);
    return (m_words[WordOf(hash)] & bits) == bits;
  }

  // 64-bit words of the filter; 0 for an empty one.
  uint64_t WordCount() const { return m_storage ? m_mask + 1 : 0; }

 private:
  // The high half of the product depends on every bit of the hash: bits 32
  // to 51 pick the word, the top twelve the two bits in it.
  static uint64_t Mix(uint32_t hash) { return uint64_t{hash} * 0x9E3779B97F4A7C15ull; }
  uint64_t WordOf(uint32_t hash) const { return (Mix(hash) >> 32) & m_mask; }
  static uint64_t BitsOf(uint32_t hash) {
    const uint64_t m = Mix(hash);
    return (uint64_t{1} << (m >> 58)) | (uint64_t{1} << ((m >> 52) & 63));
  }

  // The one word of an empty filter: every bit set.
  static const uint64_t kAllSet;

  std::unique_ptr<uint64_t[]> m_storage;
  const uint64_t* m_words = &kAllSet;
  uint64_t m_mask = 0;  // words - 1
};

}  // namespace Quorl
