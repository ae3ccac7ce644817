// Test access to the private state and operations of FzyDict.
#pragma once

#include <vector>

#include "featurestore/FzyDict.h"

namespace Quorl {

// Passes calls straight through to the private members of one FzyDict. It holds the dictionary by
// reference, so the dictionary must outlive the peer, and a const peer can still reach everything
// in it. Indices go to the arrays unchecked, so callers keep them in range. Signatures travel as
// pairs of 32-bit words: setXSS fills a pair from a string and compXSS takes two pairs. Some
// accessors return references, and a write through those changes the dictionary itself.
struct FzyDictTestPeer {
  explicit FzyDictTestPeer(FzyDict& d) : dict(d) {}
  FzyDict& dict;

  int32_t nodeCount() const { return dict.nodeCount; }
  const _fNode* node(int i) const { return dict.nodes[i]; }
  uint32_t order(int k) const { return dict.order[k]; }
  uint32_t lenStart(int L) const { return dict.lenStart[L]; }
  uint32_t sigStart(int L) const { return dict.sigStart[L]; }
  uint32_t signature(int word) const { return dict.signatures[word]; }
  bool arraysReady() const { return dict.arraysReady != 0; }
  bool prepared() const { return dict.sortedReady != 0 && dict.signaturesReady != 0; }
  uint32_t symbolRows() const { return dict.symbolRows; }
  uint32_t lenLimit() const { return dict.lenLimit; }
  FzyDict& raw() { return dict; }

  void setXSS(const std::vector<uint8_t>& s, uint32_t* w1, uint32_t* w2) const {
    dict.setXSS(static_cast<uint32_t>(s.size()), reinterpret_cast<const char*>(s.data()), w1, w2);
  }
  uint16_t compXSS(uint32_t a1, uint32_t a2, uint32_t b1, uint32_t b2) const { return dict.compXSS(a1, a2, b1, b2); }
  // Signature bits of the query that the string lacks.
  int missing(const std::vector<uint8_t>& query, const std::vector<uint8_t>& s) const {
    uint32_t q1, q2, s1, s2;
    setXSS(query, &q1, &q2);
    setXSS(s, &s1, &s2);
    // The query's signature against itself gives its full bit count; taking off the bits shared
    // with s leaves the missing ones. With 5 query bits and 3 of them in s the result is 2. Both
    // operands promote to int before the subtraction.
    return compXSS(q1, q2, q1, q2) - compXSS(q1, q2, s1, s2);
  }
  static void SetBit2(uint32_t* w, int bit) { FzyDict::SetBit2(w, bit); }
  static bool TestBit(uint32_t w, int bit) { return FzyDict::TestBit(w, bit); }
  int resize() { return dict.resizeFDict(); }

  // The fields that the tests set or read directly.
  uint32_t& fDictMaxNodes() { return dict.fDictMaxNodes; }
  uint32_t& fDictAllocNodes() { return dict.fDictAllocNodes; }
  uint8_t fDictStoreStringsFlag() const { return dict.fDictStoreStringsFlag; }

  // The scoring defaults, in the order of the dictionary's fields.
  std::vector<double> defaults() const {
    // A test tells the fields apart only by position, so a new field shifts the expected values
    // after it.
    return {double(dict.minQueryLen),        double(dict.lenWindow),          double(dict.XSSDist1),
            double(dict.XSSDist2),           double(dict.lenDiffWeight),      double(dict.matchScore),
            double(dict.startBonus),         double(dict.endBonus),           double(dict.lowerDiagPenalty),
            double(dict.upperDiagPenalty),   double(dict.transposePenalty),   double(dict.skipPenalty),
            double(dict.pairPenaltyAligned), double(dict.pairPenaltyShifted), double(dict.shortQueryLen),
            double(dict.refMatchLen),        double(dict.fDictMaxNodes),      double(dict.fDictAllocNodes)};
  }
};

}  // namespace Quorl
