// GlobalFeatures: judging learned features across the classes, and the
// concepts text that lists a class's strongest features.
//
// Class concentration of a feature: with the occurrence density
// f(j) = utility(j) x len / classTextLen[classId(j)] of each of its pairs (0
// when the class text length is 0 or unknown), S1 = sum f(j),
// S2 = sum f(j)^2 and K classes,
//     X = (S2 / S1^2 - 1 / K) x (K / (K - 1)),
// in double precision with IEEE arithmetic. X is 1 for a feature of one class
// and 0 for one spread evenly over all K. It is NaN when S1 is 0, and for
// K = 1 with a single pair (0 x infinity); a NaN never zeroes utilities. For
// K = 1 with two pairs (classes 0 and 1) X is minus infinity.
//
// Concepts text: one line per feature, best score first, each the feature's
// key bytes without its first and last byte ("_" for a 0 byte, otherwise the
// filter's printable character), then " <score> " and "\r\n".
//
// Plain functions; no shared state; nothing thrown but std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorl {

// The class concentration of a feature of `len` bytes whose pairs (anything
// with classId and utility fields) are given; k is the highest class id.
template <typename Pair>
double ClassConcentration(const Pair* pairs, size_t count, uint32_t len, const std::vector<uint32_t>& classTextLen,
                          uint32_t k) {
  double s1 = 0.0;
  double s2 = 0.0;
  for (size_t j = 0; j < count; ++j) {
    const uint32_t cls = pairs[j].classId;
    const uint32_t textLen = cls < classTextLen.size() ? classTextLen[cls] : 0;
    if (textLen == 0) continue;  // density 0
    const double f = static_cast<double>(pairs[j].utility) * len / textLen;
    s1 += f;
    s2 += f * f;
  }
  const double kk = k;
  return (s2 / (s1 * s1) - 1.0 / kk) * (kk / (kk - 1.0));
}

// True when a feature of this concentration loses its weight; never for NaN.
inline bool LosesWeight(double concentration, double minClassEntropy) { return concentration <= minClassEntropy; }

// One feature of a class as its concepts text lists it.
struct ConceptEntry {
  uint32_t score;      // len x utility, unsigned 32-bit
  uint32_t len;        // key length
  const uint8_t* key;  // the key bytes, or null
};

// Appends the line of one feature. A key of 2 bytes or fewer, or a missing
// key, contributes no characters; a symbol whose printable character is 0
// (which a zero-terminated text cannot hold) is left out.
void AppendConceptsLine(std::string& text, const ConceptEntry& entry, const uint8_t* alphaNum);

// The concepts text of a class: the first min(count, entries) entries by
// score, highest first (q3sort; equal scores keep the order given, which is
// ascending bucket order). Reorders the entries.
std::string MakeConceptsText(std::vector<ConceptEntry>& entries, uint32_t count, const uint8_t* alphaNum);

}  // namespace Quorl
