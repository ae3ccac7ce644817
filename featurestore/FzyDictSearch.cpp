// FzyDict: Search and the string overlap score strOvrlp.
//
// Search filters the stored strings of a band of lengths around the query's
// by signature (two ANDs and eight table lookups each) and scores every
// candidate with strOvrlp; it allocates nothing.
//
// strOvrlp works on the match cells of query q (n symbols) and stored string
// s (m symbols): every (j, o) with s[j] = q[o], at diagonal d = n - 1 + j - o
// and position p = min(j, o). It visits only those cells, through the
// query's position lists (built once per query), in three passes:
//  1. scoring: matchScore per cell, startBonus at (0, 0), endBonus near both
//     ends;
//  2. chaining: each cell continues the best chain ending at a cell before
//     it on its own or a neighbouring diagonal (with penalties for changing
//     diagonal, skipping a position and transposing two symbols), and every
//     chain keeps a segment record of its start, end and score;
//  3. clearing the cells it set, so the grids are zero between calls.
// Segments above 2 x matchScore are then sorted by score, segments inside
// the span of a better one are dropped, the best two are joined (capped at a
// reference match, minus a penalty), and the result is normalised by the
// score of a perfect match and mapped through a logistic curve. Cost:
// proportional to the number of match cells. Covered by
// tests/featurestore/FzyDictSearchTest.cpp, against a plain reference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "featurestore/FzyDict.h"
#include "framework/Diagnostics.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QUORL_FZY_X86 1
#endif

namespace Quorl {

namespace {

// The signature filter over order positions [begin, end): writes to out, in
// ascending order, every k whose signature (words 2k and 2k + 1, read as one
// 64-bit set) shares at least `need` bits with the query's, and returns
// their number. Three forms of one loop, chosen once by what the processor
// has: eight signatures an instruction (AVX-512 VPOPCNTDQ), the popcount
// instruction, or plain C++.
using BandFilter = uint32_t (*)(const uint32_t* signatures, uint32_t begin, uint32_t end, uint64_t query, uint32_t need,
                                uint32_t* out);

// Band positions filtered at a time, into a buffer on the stack.
constexpr uint32_t kFilterChunk = 256;

inline uint64_t Signature64(const uint32_t* signatures, uint32_t k) {
  return uint64_t{signatures[2 * k]} | uint64_t{signatures[2 * k + 1]} << 32;
}

uint32_t FilterPlain(const uint32_t* signatures, uint32_t begin, uint32_t end, uint64_t query, uint32_t need,
                     uint32_t* out) {
  uint32_t count = 0;
  for (uint32_t k = begin; k < end; ++k) {
    out[count] = k;
    count += static_cast<uint32_t>(__builtin_popcountll(query & Signature64(signatures, k))) >= need;
  }
  return count;
}

#ifdef QUORL_FZY_X86
__attribute__((target("popcnt"))) uint32_t FilterPopcnt(const uint32_t* signatures, uint32_t begin, uint32_t end,
                                                        uint64_t query, uint32_t need, uint32_t* out) {
  uint32_t count = 0;
  for (uint32_t k = begin; k < end; ++k) {
    out[count] = k;
    count += static_cast<uint32_t>(_mm_popcnt_u64(query & Signature64(signatures, k))) >= need;
  }
  return count;
}

__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) uint32_t FilterAvx512(const uint32_t* signatures,
                                                                                uint32_t begin, uint32_t end,
                                                                                uint64_t query, uint32_t need,
                                                                                uint32_t* out) {
  // On a little-endian machine the 64-bit lane k holds words 2k and 2k + 1
  // as Signature64 reads them.
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(query));
  const __m512i least = _mm512_set1_epi64(need);
  uint32_t count = 0;
  uint32_t k = begin;
  for (; k + 8 <= end; k += 8) {
    const __m512i s = _mm512_loadu_si512(signatures + 2 * size_t{k});
    __mmask8 pass = _mm512_cmpge_epu64_mask(_mm512_popcnt_epi64(_mm512_and_si512(s, q)), least);
    while (pass != 0) {
      out[count++] = k + static_cast<uint32_t>(__builtin_ctz(pass));
      pass = static_cast<__mmask8>(pass & (pass - 1));
    }
  }
  for (; k < end; ++k) {
    out[count] = k;
    count += static_cast<uint32_t>(_mm_popcnt_u64(query & Signature64(signatures, k))) >= need;
  }
  return count;
}
#endif

BandFilter ChooseBandFilter() {
#ifdef QUORL_FZY_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return FilterAvx512;
  if (__builtin_cpu_supports("popcnt")) return FilterPopcnt;
#endif
  return FilterPlain;
}

// Stable ordering by descending score, in place; at most a few hundred
// records, and no allocation.
void SortByScore(FzySegment* records, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) {
    const FzySegment r = records[i];
    uint32_t k = i;
    while (k > 0 && records[k - 1].score < r.score) {
      records[k] = records[k - 1];
      --k;
    }
    records[k] = r;
  }
}

// A record's span: x over the stored string, y over the query.
struct Box {
  int x1, x2, y1, y2;
};

}  // namespace

int FzyDict::Search(uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio) {
  if (!work) {
    DiagnosticErr() << "ABORT in Search\n";
    return 1;
  }
  return Search(*work, len, str, tag, score, passRatio);
}

int FzyDict::Search(FzyWorkspace& ws, uint32_t len, const char* str, uint32_t* tag, float* score,
                    float* passRatio) const {
  if (!arraysReady || !sortedReady || !signaturesReady) {
    DiagnosticErr() << "ABORT in Search\n";
    return 1;
  }
  if (len <= minQueryLen || str == nullptr) {
    if (tag != nullptr) *tag = 0;
    if (score != nullptr) *score = 0.0f;
    return 0;
  }
  uint32_t q1 = 0, q2 = 0;
  setXSS(len, str, &q1, &q2);
  const uint32_t self = compXSS(q1, q2, q1, q2);

  // The band of lengths, both ends included.
  const uint64_t w = uint64_t{len} - minQueryLen;
  uint64_t lo, hi;
  uint32_t tolerance;
  if (w <= lenWindow) {
    lo = minQueryLen;
    hi = uint64_t{len} + w - 1;
    tolerance = XSSDist1;
  } else {
    lo = std::max<uint64_t>(uint64_t{len} - lenWindow, minQueryLen);
    hi = std::min<uint64_t>(uint64_t{len} + lenWindow, lenLimit) - 1;
    tolerance = XSSDist2;
  }
  hi = std::min<uint64_t>(hi, lenLimit - 1);
  // The nodes of the band lie together in `order`.
  const uint32_t begin = lo <= hi ? lenStart[lo] : 0;
  const uint32_t end = lo <= hi ? lenStart[hi + 1] : 0;

  // A node passes when fewer than `tolerance` of the query's bits are
  // missing from its signature: when it shares at least `need` of them.
  const uint32_t need = self >= tolerance ? self - tolerance + 1 : 0;
  const uint64_t query = uint64_t{q1} | uint64_t{q2} << 32;
  static const BandFilter filter = ChooseBandFilter();

  double best = 0.0;
  uint32_t bestTag = 0;
  uint32_t examined = 0;
  bool first = true;
  uint32_t passed[kFilterChunk];
  for (uint64_t L = lo; L <= hi; ++L) {
    const int m = static_cast<int>(L);
    const char* text = bandText.get() + bandTextStart[L];
    const uint32_t lengthEnd = lenStart[L + 1];
    for (uint32_t from = lenStart[L]; from < lengthEnd; from += kFilterChunk) {
      const uint32_t count =
          filter(signatures.get(), from, std::min(lengthEnd, from + kFilterChunk), query, need, passed);
      for (uint32_t c = 0; c < count; ++c) {
        const uint32_t k = passed[c];
        const char* stored = text + size_t{k - lenStart[L]} * L;
        const double sim = strOvrlp(ws, static_cast<int>(len), str, m, stored, &first);
        first = false;
        if (sim > best) {
          best = sim;
          bestTag = nodes[order[k]]->tag;
        }
      }
      examined += count;
    }
  }
  const uint32_t total = end - begin;
  if (tag != nullptr) *tag = bestTag;
  if (score != nullptr) *score = static_cast<float>(best);
  if (passRatio != nullptr) {
    *passRatio =
        total > 0 ? static_cast<float>(examined) / static_cast<float>(total) : std::numeric_limits<float>::quiet_NaN();
  }
  return 0;
}

void FzyDict::BuildPositionLists(FzyWorkspace& ws, int n, const uint8_t* query) const {
  // A symbol that occurs more than lenLimit - 1 times keeps its first
  // lenLimit - 1 positions.
  uint8_t count[256] = {};
  for (int o = 0; o < n; ++o) {
    if (count[query[o]] < lenLimit - 1) ++count[query[o]];
  }
  uint16_t* positionStart = ws.positionStart;
  std::fill(positionStart, positionStart + 256, uint16_t{0});
  uint8_t* lists = ws.positions.get();
  lists[0] = 0;
  uint32_t cursor = 1;
  for (int o = 0; o < n; ++o) {
    const uint8_t v = query[o];
    if (positionStart[v] != 0) continue;
    positionStart[v] = static_cast<uint16_t>(cursor);
    cursor += count[v];
    lists[cursor++] = 0;
  }
  uint8_t fill[256] = {};
  for (int o = 0; o < n; ++o) {
    const uint8_t v = query[o];
    if (fill[v] < count[v]) lists[positionStart[v] + fill[v]++] = static_cast<uint8_t>(o + 1);
  }
}

double FzyDict::strOvrlp(int n, const char* q, int m, const char* s, bool* first) {
  if (!work) return 0.0;
  return strOvrlp(*work, n, q, m, s, first);
}

double FzyDict::strOvrlp(FzyWorkspace& ws, int n, const char* q, int m, const char* s, bool* first) const {
  if (q == nullptr || s == nullptr || !arraysReady) return 0.0;
  const int limit = static_cast<int>(lenLimit);
  if (n < 0 || m < 0 || n > 255 || n + m > 2 * limit + 1 || std::min(n, m) > limit) return 0.0;
  const uint8_t* query = reinterpret_cast<const uint8_t*>(q);
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(s);

  if (first == nullptr || *first) BuildPositionLists(ws, n, query);

  int16_t* S = ws.scoreGrid.get();
  uint16_t* O = ws.originGrid.get();
  FzySegment* records = ws.segments.get();
  int16_t* segmentOf = ws.segmentOf.get();
  const uint32_t segmentOfCount = ws.segmentOfCount;
  uint16_t* touched = ws.touched.get();
  uint32_t touchedCount = 0;
  uint32_t recordCount = 0;
  uint32_t fresh = 1;
  const int nm = std::min(n, m);
  const int width = std::max(nm, 1);
  auto cell = [width](int d, int p) { return Cell(d, p, width); };

  // One pass over the match cells, s[j] by s[j] and each in ascending query
  // position: every cell gets its score, then continues the best chain that
  // ends before it. A chain can only continue from a cell on its own or a
  // neighbouring diagonal at a lower position, and every such cell comes
  // earlier in this order, so it is scored and chained already.
  for (int j = 0; j < m; ++j) {
    // After the fresh origins run out, the rest of this s[j]'s cells keep
    // their score and origin 0.
    bool chaining = true;
    for (const uint8_t* at = ws.PositionList(stored[j]); *at != 0; ++at) {
      const int o = *at - 1;
      const int d = n - 1 + j - o;
      const int p = std::min(j, o);
      int own = matchScore;
      if (j == 0 && o == 0) own += startBonus;
      if (d >= m - 3 && p >= nm - 3) own += endBonus;
      own = static_cast<int16_t>(own);
      const size_t here = cell(d, p);
      S[here] = static_cast<int16_t>(own);
      touched[touchedCount++] = static_cast<uint16_t>(here);
      if (!chaining) continue;
      bool extends = false;
      if (p >= 1) {
        // The best candidate (B, src): chain score and source cell, starting
        // with the cell before on the same diagonal; an alternative replaces
        // it only when strictly better, in the order below. Neighbour cells
        // are at fixed offsets from this one: +-width is the next or previous
        // diagonal, -1 .. -3 the positions before.
        const size_t W = static_cast<size_t>(width);
        int B = static_cast<int16_t>(S[here - 1] + own);
        size_t src = here - 1;
        auto consider = [&](size_t from, int value, bool allowed) {
          value = static_cast<int16_t>(value);
          const bool better = allowed && value > B;
          B = better ? value : B;
          src = better ? from : src;
        };
        const int up1 = S[here + W - 1], low1 = S[here - W - 1];
        consider(here + W - 1, up1 - upperDiagPenalty + own, up1 != 0);
        consider(here - W - 1, low1 - lowerDiagPenalty + own, true);
        if (p >= 2) {
          consider(here - 2, S[here - 2] + matchScore - skipPenalty + own, true);
          if (p >= 3) {
            const int up2 = S[here + W - 2], low2 = S[here - W - 2], back3 = S[here - 3];
            consider(here + W - 2, up2 - upperDiagPenalty + own, up2 != 0);
            consider(here - W - 2, low2 - lowerDiagPenalty + own, true);
            const bool crossed = (up2 != 0 && low2 != 0) || (up1 != 0 && low2 != 0) || (up2 != 0 && low1 != 0);
            consider(here - 3, back3 + 2 * matchScore - transposePenalty + own, back3 != 0 && crossed);
          }
        }
        if (B > own) {
          extends = true;
          const uint16_t E = O[src];
          S[here] = static_cast<int16_t>(B);
          O[here] = E;
          if (E < segmentOfCount) {
            if (segmentOf[E] == -1) {
              segmentOf[E] = static_cast<int16_t>(recordCount);
              // The source cell's diagonal and position.
              records[recordCount].startDiag = static_cast<uint8_t>(src / W - 1);
              records[recordCount].startPos = static_cast<uint8_t>(src % W);
              ++recordCount;
            }
            FzySegment& r = records[segmentOf[E]];
            r.endDiag = static_cast<uint8_t>(d);
            r.endPos = static_cast<uint8_t>(p);
            r.score = static_cast<int16_t>(B);
          }
        }
      }
      if (!extends) {
        O[here] = static_cast<uint16_t>(fresh++);
        if (fresh >= lenLimit) chaining = false;
      }
    }
  }
  // Origins are below fresh: their segmentOf entries go back to -1.
  std::fill(segmentOf, segmentOf + std::min(fresh, segmentOfCount), int16_t{-1});

  // Segment choice.
  const int minSegment = 2 * matchScore;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < recordCount; ++i) {
    if (records[i].score > minSegment) records[kept++] = records[i];
  }
  double g = 0.0;
  if (kept > 0) {
    int b;
    if (kept == 1) {
      b = records[0].score;
    } else {
      SortByScore(records, kept);
      auto boxOf = [&](const FzySegment& r) {
        const int dl = std::min(r.startDiag, r.endDiag), dh = std::max(r.startDiag, r.endDiag);
        const int pl = std::min(r.startPos, r.endPos), ph = std::max(r.startPos, r.endPos);
        // (d, p) back to (j, o).
        auto j = [&](int dd, int pp) { return dd > n - 1 ? dd + pp - n + 1 : pp; };
        auto o = [&](int dd, int pp) { return dd > n - 1 ? pp : pp - dd + n - 1; };
        return Box{j(dl, pl), j(dh, ph), o(dl, pl), o(dh, ph)};
      };
      for (uint32_t i = 0; i + 1 < kept; ++i) {
        const Box bi = boxOf(records[i]);
        for (uint32_t v = i + 1; v < kept && records[v].score > 0; ++v) {
          const Box bv = boxOf(records[v]);
          if (bv.x1 >= bi.x1 && bv.x2 <= bi.x2 + 1) records[v].score = 0;
          if (bv.y1 >= bi.y1 && bv.y2 <= bi.y2 + 1) records[v].score = 0;
        }
      }
      SortByScore(records, kept);
      uint32_t strong = 0;
      while (strong < kept && records[strong].score >= minSegment) ++strong;
      if (strong <= 1) {
        b = records[0].score;
      } else {
        const FzySegment& r0 = records[0];
        const FzySegment& r1 = records[1];
        const int penalty =
            (r0.endDiag > r1.startDiag + 1 || r1.endDiag > r0.startDiag + 1) ? pairPenaltyShifted : pairPenaltyAligned;
        const int cap = startBonus + refMatchLen * matchScore + 3 * endBonus;
        b = static_cast<int16_t>(std::min(r0.score + r1.score, cap) - penalty);
        b = std::max<int>(b, r0.score);
      }
    }
    // Normalisation by the score of a perfect match.
    auto perfect = [&](int k) { return matchScore * k + 3 * endBonus + startBonus; };
    double h;
    if (n > shortQueryLen && m == n - 1) {
      h = static_cast<double>(b) / perfect(m) - lenDiffWeight;
    } else {
      h = static_cast<double>(b) / perfect(n);
    }
    g = h * (1.0 - lenDiffWeight * static_cast<double>(std::max(n, m) - nm) / (n + m));
  }

  // Leave the grids as they were found.
  for (uint32_t i = 0; i < touchedCount; ++i) {
    S[touched[i]] = 0;
    O[touched[i]] = 0;
  }
  return (1.0 + std::exp(-2.0)) / (1.0 + std::exp(-4.0 * (g - 0.5)));
}

}  // namespace Quorl
