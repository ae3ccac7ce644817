// FzyDict: Search and the string overlap score strOvrlp.
//
// Search filters the stored strings of a band of lengths around the query's
// by signature (a popcount of an AND each) and scores the candidates with
// strOvrlp, the lengths nearest the query's first; a candidate whose score
// provably stays below the caller's floor and the best so far (MayReach,
// from counts of what the two strings share and their longest common
// subsequence) is not scored. The answer to a query of at most 16 symbols
// is kept in the workspace, so that the same query with the same floor on
// the same preparation of the dictionary is answered from there. It
// allocates nothing.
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
#include "internal/ProcessorFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QUORL_FZY_X86 1
#elif defined(__SSE2__)
#include <emmintrin.h>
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

__attribute__((target("avx512f,avx512vl,avx512vpopcntdq,popcnt"))) uint32_t FilterAvx512(const uint32_t* signatures,
                                                                                         uint32_t begin, uint32_t end,
                                                                                         uint64_t query, uint32_t need,
                                                                                         uint32_t* out) {
  // On a little-endian machine the 64-bit lane k holds words 2k and 2k + 1
  // as Signature64 reads them.
  // The passing positions of eight signatures are packed to the front of
  // one vector of eight and stored whole, and the count moves on by the
  // number that passed: the count never exceeds k - begin, so the store
  // stays within the end - begin entries of out.
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(query));
  const __m512i least = _mm512_set1_epi64(need);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  uint32_t count = 0;
  uint32_t k = begin;
  for (; k + 8 <= end; k += 8) {
    const __m512i s = _mm512_loadu_si512(signatures + 2 * size_t{k});
    const __mmask8 pass = _mm512_cmpge_epu64_mask(_mm512_popcnt_epi64(_mm512_and_si512(s, q)), least);
    const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(k)), steps);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), _mm256_maskz_compress_epi32(pass, positions));
    count += static_cast<uint32_t>(__builtin_popcount(pass));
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
  if (QUORL_CPU_HAS(AVX512F) && QUORL_CPU_HAS(AVX512VL) && QUORL_CPU_HAS(AVX512_VPOPCNTDQ)) return FilterAvx512;
  if (QUORL_CPU_HAS(POPCNT)) return FilterPopcnt;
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

int FzyDict::Search(uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio, float floor) {
  if (!work) {
    DiagnosticErr() << "ABORT in Search\n";
    return 1;
  }
  return Search(*work, len, str, tag, score, passRatio, floor);
}

int FzyDict::Search(FzyWorkspace& ws, uint32_t len, const char* str, uint32_t* tag, float* score,
                    float* passRatio) const {
  return Search(ws, len, str, tag, score, passRatio, 0.0f);
}

namespace {

// Over two rows of 64 symbol counts (each at most 127): the sum of the
// smaller counts and the sum of the products.
#if defined(__SSE2__)
void CommonCounts(const uint8_t* a, const uint8_t* b, int* common, int* products) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sums = zero, dots = zero;
  for (int i = 0; i < 64; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_min_epu8(x, y), zero));
    // Products of counts up to 127 fit 16 bits; pairs of them, 32.
    const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    dots = _mm_add_epi32(dots, _mm_add_epi32(_mm_madd_epi16(low, ones), _mm_madd_epi16(high, ones)));
  }
  *common = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  dots = _mm_add_epi32(dots, _mm_srli_si128(dots, 8));
  dots = _mm_add_epi32(dots, _mm_srli_si128(dots, 4));
  *products = _mm_cvtsi128_si32(dots);
}
#else
void CommonCounts(const uint8_t* a, const uint8_t* b, int* common, int* products) {
  int c = 0, k = 0;
  for (int i = 0; i < 64; ++i) {
    c += std::min(a[i], b[i]);
    k += a[i] * b[i];
  }
  *common = c;
  *products = k;
}
#endif

// The number of bits set, without the processor's popcount instruction
// (the library is built for every x86-64).
inline int BitsSet(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The slot of a pair of symbols (one apart, or three with `far`) in a
// workspace's pair counts.
inline uint32_t PairSlot(uint8_t a, uint8_t b, bool far) { return (far ? 65536u : 0u) + (uint32_t{a} << 8 | b); }

// Counts the query's pairs into a workspace's pair counts, or clears them.
void SetPairCounts(uint8_t* pairs, const uint8_t* q, int n, bool count) {
  for (int o = 1; o < n; ++o) {
    uint8_t& near = pairs[PairSlot(q[o - 1], q[o], false)];
    near = count ? static_cast<uint8_t>(near + 1) : 0;
    if (o >= 3) {
      uint8_t& far = pairs[PairSlot(q[o - 3], q[o], true)];
      far = count ? static_cast<uint8_t>(far + 1) : 0;
    }
  }
}

// The similarity of a normalised alignment score g, as strOvrlp returns it.
double Similarity(double g) { return (1.0 + std::exp(-2.0)) / (1.0 + std::exp(-4.0 * (g - 0.5))); }

// The least g whose similarity can exceed `floor` (minus nothing: below it,
// Similarity(g) is below the floor by far more than its rounding), or
// -infinity when every g can (a floor of 0 or below, or NaN), +infinity
// when none can.
double LeastScoreAbove(float floor) {
  if (!(floor > 0.0f)) return -std::numeric_limits<double>::infinity();
  const double r = (1.0 + std::exp(-2.0)) / static_cast<double>(floor) - 1.0;
  if (!(r > 0.0)) return std::numeric_limits<double>::infinity();
  return 0.5 - std::log(r) / 4.0;
}

// Scores are compared with a bound only when they are apart by more than
// this: Similarity rises by more than 0.1 per unit of g over every g that
// strOvrlp makes (0 to below 1.5), so g values this far apart give
// similarities some 1e-10 apart, far beyond the error of exp and log.
constexpr double kScoreMargin = 1e-9;

}  // namespace

int FzyDict::Search(FzyWorkspace& ws, uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio,
                    float floor) const {
  if (!arraysReady || !sortedReady || !signaturesReady) {
    DiagnosticErr() << "ABORT in Search\n";
    return 1;
  }
  if (len <= minQueryLen || str == nullptr) {
    if (tag != nullptr) *tag = 0;
    if (score != nullptr) *score = 0.0f;
    return 0;
  }
  // A short query's earlier answer, or the slot its answer goes to.
  FzyWorkspace::CachedAnswer* slot = nullptr;
  uint64_t key[2] = {0, 0};
  uint32_t floorBits = 0;
  if (len <= FzyWorkspace::kCachedLength) {
    if (ws.answersOf != preparation) {
      ws.answersOf = preparation;
      if (++ws.answersEpoch == 0) {
        // After 2^32 changes of dictionary the epochs start again.
        for (uint32_t i = 0; i < uint32_t{1} << FzyWorkspace::kCacheBits; ++i) ws.answers[i].epoch = 0;
        ws.answersEpoch = 1;
      }
    }
    std::memcpy(key, str, len);
    std::memcpy(&floorBits, &floor, sizeof floorBits);
    const uint64_t mixed =
        (key[0] ^ (key[1] << 29 | key[1] >> 35) ^ uint64_t{floorBits} << 32 ^ len) * uint64_t{0x9E3779B97F4A7C15};
    slot = &ws.answers[mixed >> (64 - FzyWorkspace::kCacheBits)];
    if (slot->epoch == ws.answersEpoch && slot->len == len && slot->floorBits == floorBits && slot->key[0] == key[0] &&
        slot->key[1] == key[1]) {
      if (tag != nullptr) *tag = slot->tag;
      if (score != nullptr) *score = slot->score;
      if (passRatio != nullptr) *passRatio = slot->passRatio;
      return 0;
    }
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

  // A string can only matter when its g reaches `least` (the floor's) and
  // the best g so far; strings whose bound on g stays below both by the
  // margin are not scored, and neither is the similarity of a g that does.
  // Bounds need the query's counts, kept for queries shorter than lenLimit
  // (every stored string is); longer ones score every string.
  const int n = static_cast<int>(len);
  const uint8_t* q = reinterpret_cast<const uint8_t*>(str);
  const double least = LeastScoreAbove(floor);
  const bool bounded = len < lenLimit;
  // The query's counts in the workspace are set up for the first string
  // that needs them (many queries have no candidate at all), its pair
  // counts for the first that needs those.
  int queryRepeats = 0;
  bool counted = false, paired = false;
  auto countQuery = [&] {
    for (int o = 0; o < n; ++o) {
      ++ws.symbolCount[q[o]];
      if (o >= 1) queryRepeats += q[o - 1] == q[o];
      if (symbolIndex[q[o]] != kUncounted) ++ws.indexedCount[symbolIndex[q[o]]];
      if (n <= FzyWorkspace::kMaskedLength) ws.symbolMask[q[o]] |= uint64_t{1} << o;
    }
    counted = true;
  };

  // The lengths of the band from the query's own outwards (n, n + 1,
  // n - 1, ...), where the best strings usually are, so that the best so far
  // rules out more of the rest. The answer is the string the search in
  // ascending order (lengths, then `order`) meets first among the best: a
  // string replaces the best so far when it scores higher, or the same and
  // comes first in that order (k lower).
  uint64_t lengths[FzyWorkspace::kLenLimit + 1];
  uint32_t lengthCount = 0;
  if (lo <= hi) {
    const uint64_t centre = std::clamp<uint64_t>(len, lo, hi);
    lengths[lengthCount++] = centre;
    for (uint64_t d = 1; centre + d <= hi || centre >= lo + d; ++d) {
      if (centre + d <= hi) lengths[lengthCount++] = centre + d;
      if (centre >= lo + d) lengths[lengthCount++] = centre - d;
    }
  }
  double best = 0.0;
  double bestScore = -std::numeric_limits<double>::infinity();
  uint32_t bestTag = 0;
  uint32_t bestK = 0;
  uint32_t examined = 0;
  bool first = true;
  uint32_t passed[kFilterChunk];
  for (uint32_t l = 0; l < lengthCount; ++l) {
    const uint64_t L = lengths[l];
    const int m = static_cast<int>(L);
    const char* text = bandText.get() + bandTextStart[L];
    const uint32_t lengthEnd = lenStart[L + 1];
    // The least alignment score b that can give a needed g at this length,
    // for the `needed` it was found for.
    double boundFor = std::numeric_limits<double>::quiet_NaN();
    int leastB = 0;
    for (uint32_t from = lenStart[L]; from < lengthEnd; from += kFilterChunk) {
      const uint32_t count =
          filter(signatures.get(), from, std::min(lengthEnd, from + kFilterChunk), query, need, passed);
      for (uint32_t c = 0; c < count; ++c) {
        const uint32_t k = passed[c];
        const char* stored = text + size_t{k - lenStart[L]} * L;
        const double needed = std::max(least, bestScore) - kScoreMargin;
        if (bounded && needed > 0.0) {
          if (!(boundFor == needed)) {
            leastB = LeastAlignment(needed, n, m);
            boundFor = needed;
          }
          if (!counted) countQuery();
          if (!MayReach(ws, n, q, m, reinterpret_cast<const uint8_t*>(stored), k, queryRepeats, leastB, &paired)) {
            continue;
          }
        }
        const double g = Alignment(ws, n, str, m, stored, &first);
        first = false;
        if (g < needed) continue;
        const double sim = g < 0.0 ? 0.0 : Similarity(g);
        if (sim > best || (sim == best && best > 0.0 && k < bestK)) {
          best = sim;
          bestScore = g;
          bestTag = nodes[order[k]]->tag;
          bestK = k;
        }
      }
      examined += count;
    }
  }
  if (counted) {
    for (int o = 0; o < n; ++o) ws.symbolCount[q[o]] = 0;
    std::fill(ws.indexedCount, ws.indexedCount + FzyDict::kCountedSymbols, uint8_t{0});
    if (n <= FzyWorkspace::kMaskedLength) {
      for (int o = 0; o < n; ++o) ws.symbolMask[q[o]] = 0;
    }
  }
  if (paired) SetPairCounts(ws.pairCount.get(), q, n, false);
  const uint32_t total = end - begin;
  const float ratio =
      total > 0 ? static_cast<float>(examined) / static_cast<float>(total) : std::numeric_limits<float>::quiet_NaN();
  if (tag != nullptr) *tag = bestTag;
  if (score != nullptr) *score = static_cast<float>(best);
  if (passRatio != nullptr) *passRatio = ratio;
  if (slot != nullptr)
    *slot = {{key[0], key[1]}, floorBits, ws.answersEpoch, bestTag, static_cast<float>(best), ratio, len};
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
  const double g = Alignment(ws, n, q, m, s, first);
  return g < 0.0 ? 0.0 : Similarity(g);
}

double FzyDict::Normalised(int b, int n, int m) const {
  // Normalisation by the score of a perfect match.
  auto perfect = [&](int k) { return matchScore * k + 3 * endBonus + startBonus; };
  double h;
  if (n > shortQueryLen && m == n - 1) {
    h = static_cast<double>(b) / perfect(m) - lenDiffWeight;
  } else {
    h = static_cast<double>(b) / perfect(n);
  }
  return h * (1.0 - lenDiffWeight * static_cast<double>(std::max(n, m) - std::min(n, m)) / (n + m));
}

double FzyDict::Alignment(FzyWorkspace& ws, int n, const char* q, int m, const char* s, bool* first) const {
  if (q == nullptr || s == nullptr || !arraysReady) return -1.0;
  const int limit = static_cast<int>(lenLimit);
  if (n < 0 || m < 0 || n > 255 || n + m > 2 * limit + 1 || std::min(n, m) > limit) return -1.0;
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
    g = Normalised(b, n, m);
  }

  // Leave the grids as they were found.
  for (uint32_t i = 0; i < touchedCount; ++i) {
    S[touched[i]] = 0;
    O[touched[i]] = 0;
  }
  return g;
}

// Why MayReach bounds the alignment score b of strOvrlp.
//
// A match cell is (j, o) with s[j] = q[o]; it lies at diagonal
// d = n - 1 + j - o and position p = min(j, o). Every score in the grid is
// the score of a chain: its first cell's own score plus, for each later
// cell, the cell's own score and the step's term. A cell only extends a
// chain from a match cell (a step from an empty cell is never better than
// the cell alone), at a lower position on its own or a neighbouring
// diagonal, so a chain has at most one cell per position: at most
// nm = min(n, m) cells. Own scores are matchScore (7) plus startBonus (6)
// at (0, 0) and endBonus (2) at cells with p >= nm - 3 (at most three of a
// chain). The steps are:
//  - along the diagonal, one position on: + 0 (j and o both + 1);
//  - to the neighbouring diagonal, one or two positions on: - 6. Such a
//    step never lowers j or o, and keeps one of them only when it moves one
//    position and two neighbouring symbols of the other string are equal
//    (s[j - 1] = s[j], or q[o - 1] = q[o]): a "repeat" step. Every other
//    step raises both;
//  - along the diagonal, two positions on: + 7 - 14;
//  - along the diagonal, three positions on (a transposition): + 14 - 6,
//    from (j - 3, o - 3), which must be a match cell, and only when the
//    neighbouring diagonals hold match cells across the skipped positions.
//    Working through the three allowed pairs of such cells for a step below,
//    on or above the main diagonal: either one of the cells lies strictly
//    inside the step, with j - 3 < j' < j and o - 3 < o' < o (a "good"
//    transposition), or the step needs two pairs of equal neighbouring
//    symbols of one string, one at each of its ends (a "bad" one).
// A chain's score is thus at most 7 + 7 A + 15 T + r + 6 [s[0] = q[0]] + 6,
// where A counts the steps along the diagonal by one position, T the
// transpositions, r the other steps (each + 1 at most), and 6 covers the
// end bonuses. The chain's first cell and the cells its non-repeat steps
// reach rise in both j and o: together with the inner cell of each good
// transposition they form a common subsequence of s and q, so
// 1 + A + 2 Tg + Tb + rf <= C, the length of their longest common
// subsequence or, more loosely, the symbols the two strings have in common
// counted with multiplicity (rf: the non-repeat steps among r). Each step
// along the diagonal by one position ends a pair of neighbouring symbols
// common to both strings, each a different one: A <= Cb, the pairs in
// common counted with multiplicity; likewise each transposition's ends form
// a pair three apart: T = Tg + Tb <= Cg. Repeat steps and bad
// transpositions each use their own pairs of equal neighbours: repeats
// <= E and 2 Tb <= E, for E such pairs in s and q together. With
// X = A + 2 Tg + Tb <= min(C - 1, Cb + 2 Cg):
//   7 A + 15 T + rf = 7 (X + rf) + Tg + 8 Tb - 6 rf <= 7 (C - 1) + Tg + 8 Tb
//   and <= (C - 1) + 6 X + Tg + 8 Tb (taking rf = C - 1 - X),
// with Tg <= min(Cg, X / 2) and Tb <= min(E / 2, Cg); the repeats add at
// most E. Counting cells instead: without bonuses a chain scores at most 7
// a cell plus 8 a transposition, every other step adding nothing or less.
// The chosen b is the best segment's score, or two segments' scores joined,
// capped and less at least pairPenaltyAligned: segments of different
// origins are chains without common cells, so only one of them holds
// (0, 0), and together they have at most K cells, K the number of match
// cells (the sum over the symbols of the products of their counts). Hence
// b <= max(S, min(S2, cap) - 11), S the bound of one chain with its
// bonuses and S2 that of two. The stored string (or its counts), the
// query's counts (in the workspace) and the query's E give every term, in
// one pass for C and K (for queries of at most 64 symbols C is the longest
// common subsequence, from the query's positions as bits) and another over
// s for Cb and Cg when C and K alone do not decide.
int FzyDict::LeastAlignment(double needed, int n, int m) const {
  // Normalised rises with b: start from its inverse and step to the least b
  // that reaches; scores beyond kMaxAlignment cannot occur (a chain of
  // lenLimit cells of at most 15 each, joined with another, is below it).
  constexpr int kMaxAlignment = 1 << 13;
  auto reaches = [&](int b) { return Normalised(b, n, m) >= needed; };
  if (!reaches(kMaxAlignment)) return kMaxAlignment;
  const double unit = Normalised(1, n, m) - Normalised(0, n, m);
  int b = unit > 0.0 ? static_cast<int>(std::clamp((needed - Normalised(0, n, m)) / unit, 0.0, double{kMaxAlignment}))
                     : kMaxAlignment;
  while (b > 0 && reaches(b - 1)) --b;
  while (!reaches(b)) ++b;
  return b;
}

bool FzyDict::MayReach(FzyWorkspace& ws, int n, const uint8_t* q, int m, const uint8_t* s, uint32_t k, int queryRepeats,
                       int leastB, bool* paired) const {
  // C, a length no common subsequence exceeds, and the match cells (K: the
  // sum of the products of the counts). For a query of at most
  // kMaskedLength symbols C is the longest common subsequence, in one pass
  // over s with K and the string's pairs of equal neighbours: by the
  // bit-parallel recurrence over the query's positions as bits, after each
  // symbol of s the zero bits of v below n count the longest common
  // subsequence so far. Otherwise C is the symbols in common (the sum of
  // the smaller counts), from the string's counts by symbol index, or else
  // from the query's counts, taking each symbol of s from them and then
  // giving them back.
  int C = 0, K = 0, repeats = queryRepeats;
  if (n <= FzyWorkspace::kMaskedLength) {
    uint64_t v = ~uint64_t{0};
    for (int j = 0; j < m; ++j) {
      const uint8_t x = s[j];
      K += ws.symbolCount[x];
      if (j >= 1) repeats += s[j - 1] == x;
      const uint64_t u = v & ws.symbolMask[x];
      v = (v + u) | (v - u);
    }
    const uint64_t below = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    C = BitsSet(~v & below);
  } else if (symbolCounts) {
    static_assert(kCountedSymbols == 64 && sizeof(ws.indexedCount) == 64);
    CommonCounts(symbolCounts.get() + size_t{kCountedSymbols} * k, ws.indexedCount, &C, &K);
    repeats += stringRepeats[k];
  } else {
    uint8_t* symbols = ws.symbolCount;
    for (int j = 0; j < m; ++j) K += symbols[s[j]];
    uint8_t taken[FzyWorkspace::kLenLimit];
    for (int j = 0; j < m; ++j) {
      const uint8_t v = s[j];
      const uint8_t have = symbols[v];
      const uint8_t take = have != 0;
      symbols[v] = static_cast<uint8_t>(have - take);
      taken[C] = v;
      C += take;
      if (j >= 1) repeats += s[j - 1] == v;
    }
    for (int t = 0; t < C; ++t) ++symbols[taken[t]];
  }
  // Without a symbol in common there is no match cell, and g is 0, which
  // is never needed here.
  if (C == 0) return false;

  const int nm = std::min(n, m);
  const int start = s[0] == q[0] ? startBonus : 0;
  const int ends = 3 * endBonus;
  const int cap = startBonus + refMatchLen * matchScore + 3 * endBonus;
  const int penalty = std::min(pairPenaltyAligned, pairPenaltyShifted);
  const int most = C - 1;
  // Whether b <= max(S, min(S2, cap) - 11) reaches leastB, for a chain's
  // score without bonuses at most min(7 + steps, 7 min(K, nm) + 8 T) and
  // two chains' at most min(2 (7 + steps), 7 min(K, 2 nm) + 16 T), T
  // bounding the transpositions of a chain (nm = min(n, m)).
  auto reaches = [&](int steps, int T) {
    const int one = std::min(matchScore + steps, matchScore * std::min(K, nm) + 8 * T);
    const int two = std::min(2 * (matchScore + steps), matchScore * std::min(K, 2 * nm) + 16 * T);
    return std::max(one + start + ends, std::min(two + start + 2 * ends, cap) - penalty) >= leastB;
  };
  // First with the pair counts at their largest, which they need not be
  // counted for: X = C - 1, Tg <= (C - 1) / 2, Tb <= E / 2, T <= C - 1.
  if (!reaches(7 * most + most / 2 + 8 * (repeats / 2) + repeats, most)) return false;

  // Pairs in common, one and three apart.
  uint8_t* pairs = ws.pairCount.get();
  if (!*paired) {
    SetPairCounts(pairs, q, n, true);
    *paired = true;
  }
  uint32_t takenPairs[2 * FzyWorkspace::kLenLimit];
  int takenCount = 0;
  int Cb = 0, Cg = 0;
  // Takes one of a pair from the query's counts (branch-free): 1 when there
  // was one left.
  auto take = [&](uint32_t key) {
    const uint8_t have = pairs[key];
    const uint8_t took = have != 0;
    pairs[key] = static_cast<uint8_t>(have - took);
    takenPairs[takenCount] = key;
    takenCount += took;
    return int{took};
  };
  for (int j = 1; j < m; ++j) {
    Cb += take(PairSlot(s[j - 1], s[j], false));
    if (j >= 3) Cg += take(PairSlot(s[j - 3], s[j], true));
  }
  for (int t = 0; t < takenCount; ++t) ++pairs[takenPairs[t]];

  const int bad = std::min(repeats / 2, Cg);
  const int X = std::min(most, Cb + 2 * Cg);
  const int v1 = 7 * most + std::min(Cg, most / 2) + 8 * bad + repeats;
  const int v2 = most + 6 * X + std::min(Cg, X / 2) + 8 * bad + repeats;
  return reaches(std::min(v1, v2), std::min(Cg, most));
}

}  // namespace Quorl
