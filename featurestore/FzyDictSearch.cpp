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

namespace Quorl {

namespace {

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

  double best = 0.0;
  uint32_t bestTag = 0;
  uint32_t examined = 0, rejected = 0;
  bool first = true;
  for (uint64_t L = lo; L <= hi; ++L) {
    for (uint32_t k = lenStart[L]; k < lenStart[L + 1]; ++k) {
      const uint32_t shared = compXSS(q1, q2, signatures[2 * k], signatures[2 * k + 1]);
      if (self >= shared + tolerance) {
        ++rejected;
        continue;
      }
      const _fNode* node = nodes[order[k]];
      const double sim = strOvrlp(static_cast<int>(len), str, node->len, node->str, &first);
      first = false;
      if (sim > best) {
        best = sim;
        bestTag = node->tag;
      }
      ++examined;
    }
  }
  const uint32_t total = examined + rejected;
  if (tag != nullptr) *tag = bestTag;
  if (score != nullptr) *score = static_cast<float>(best);
  if (passRatio != nullptr) {
    *passRatio = total > 0 ? static_cast<float>(examined) / static_cast<float>(total)
                           : std::numeric_limits<float>::quiet_NaN();
  }
  return 0;
}

double FzyDict::strOvrlp(int n, const char* q, int m, const char* s, bool* first) {
  if (q == nullptr || s == nullptr || !arraysReady) return 0.0;
  const int limit = static_cast<int>(lenLimit);
  if (n < 0 || m < 0 || n > 255 || n + m > 2 * limit + 1 || std::min(n, m) > limit) return 0.0;
  const uint8_t* query = reinterpret_cast<const uint8_t*>(q);
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(s);

  // Position lists: for each symbol its 1-based query positions, ending in 0.
  // A symbol that occurs more than lenLimit - 1 times keeps its first
  // lenLimit - 1 positions.
  if (first == nullptr || *first) {
    uint8_t fill[256] = {};
    for (uint32_t v = 0; v < symbolRows; ++v) PositionRow(static_cast<uint8_t>(v))[0] = 0;
    for (int o = 0; o < n; ++o) {
      const uint8_t v = query[o];
      if (fill[v] >= lenLimit - 1) continue;
      uint8_t* row = PositionRow(v);
      row[fill[v]++] = static_cast<uint8_t>(o + 1);
      row[fill[v]] = 0;
    }
  }

  int16_t* S = scoreGrid.get();
  uint16_t* O = originGrid.get();
  FzySegment* records = segments.get();
  for (uint32_t i = 0; i < segmentOfCount; ++i) segmentOf[i] = -1;
  uint32_t recordCount = 0;
  uint32_t fresh = 1;
  const int nm = std::min(n, m);

  // Scoring pass.
  for (int j = 0; j < m; ++j) {
    for (const uint8_t* at = PositionRow(stored[j]); *at != 0; ++at) {
      const int o = *at - 1;
      const int d = n - 1 + j - o;
      const int p = std::min(j, o);
      int v = matchScore;
      if (j == 0 && o == 0) v += startBonus;
      if (d >= m - 3 && p >= nm - 3) v += endBonus;
      S[Cell(d, p)] = static_cast<int16_t>(v);
    }
  }

  // Chaining pass, in the same order.
  for (int j = 0; j < m; ++j) {
    for (const uint8_t* at = PositionRow(stored[j]); *at != 0; ++at) {
      const int o = *at - 1;
      const int d = n - 1 + j - o;
      const int p = std::min(j, o);
      const size_t here = Cell(d, p);
      const int own = S[here];
      bool extends = false;
      if (p >= 1) {
        // Candidate (B, E, A, P): chain score, origin, source diagonal and position.
        int B = static_cast<int16_t>(S[Cell(d, p - 1)] + own);
        uint16_t E = O[Cell(d, p - 1)];
        int A = d, P = p - 1;
        auto consider = [&](int sd, int sp, int value) {
          value = static_cast<int16_t>(value);
          if (value > B) {
            B = value;
            E = O[Cell(sd, sp)];
            A = sd;
            P = sp;
          }
        };
        auto at2 = [&](int sd, int sp) -> int { return S[Cell(sd, sp)]; };
        if (p == 1) {
          if (at2(d + 1, 0) != 0) consider(d + 1, 0, at2(d + 1, 0) - upperDiagPenalty + own);
          consider(d - 1, 0, at2(d - 1, 0) - lowerDiagPenalty + own);
        } else if (p == 2) {
          if (at2(d + 1, 1) != 0) consider(d + 1, 1, at2(d + 1, 1) - upperDiagPenalty + own);
          consider(d - 1, 1, at2(d - 1, 1) - lowerDiagPenalty + own);
          consider(d, 0, at2(d, 0) + matchScore - skipPenalty + own);
        } else {
          if (at2(d + 1, p - 1) != 0) consider(d + 1, p - 1, at2(d + 1, p - 1) - upperDiagPenalty + own);
          consider(d - 1, p - 1, at2(d - 1, p - 1) - lowerDiagPenalty + own);
          consider(d, p - 2, at2(d, p - 2) + matchScore - skipPenalty + own);
          if (at2(d + 1, p - 2) != 0) consider(d + 1, p - 2, at2(d + 1, p - 2) - upperDiagPenalty + own);
          consider(d - 1, p - 2, at2(d - 1, p - 2) - lowerDiagPenalty + own);
          const bool up2 = at2(d + 1, p - 2) != 0, low2 = at2(d - 1, p - 2) != 0;
          const bool up1 = at2(d + 1, p - 1) != 0, low1 = at2(d - 1, p - 1) != 0;
          if (at2(d, p - 3) != 0 && ((up2 && low2) || (up1 && low2) || (up2 && low1))) {
            consider(d, p - 3, at2(d, p - 3) + 2 * matchScore - transposePenalty + own);
          }
        }
        if (B > own) {
          extends = true;
          S[here] = static_cast<int16_t>(B);
          O[here] = E;
          if (E < segmentOfCount) {
            if (segmentOf[E] == -1) {
              segmentOf[E] = static_cast<int16_t>(recordCount);
              records[recordCount].startDiag = static_cast<uint8_t>(A);
              records[recordCount].startPos = static_cast<uint8_t>(P);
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
        if (fresh >= lenLimit) break;  // the rest of this s[j] keeps origin 0
      }
    }
  }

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
        const int penalty = (r0.endDiag > r1.startDiag + 1 || r1.endDiag > r0.startDiag + 1) ? pairPenaltyShifted
                                                                                             : pairPenaltyAligned;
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
  for (int j = 0; j < m; ++j) {
    for (const uint8_t* at = PositionRow(stored[j]); *at != 0; ++at) {
      const int o = *at - 1;
      const size_t cell = Cell(n - 1 + j - o, std::min(j, o));
      S[cell] = 0;
      O[cell] = 0;
    }
  }
  return (1.0 + std::exp(-2.0)) / (1.0 + std::exp(-4.0 * (g - 0.5)));
}

}  // namespace Quorl
