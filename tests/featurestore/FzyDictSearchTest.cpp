// Fuzzy search and the string overlap score, checked against the worked
// cases and against a plain reference written straight from the algorithm
// (maps for the grids, every (j, o) pair tried, no position lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Diagnostics.h"
#include "tests/featurestore/FzyDictTestPeer.h"

using namespace Quorl;

namespace {

using Str = std::vector<uint8_t>;

// ---- Reference overlap score -------------------------------------------
struct RefSegment {
  // One chain of linked cells. The start is fixed when the chain is first extended; the end and
  // the score are overwritten by each later extension, so they describe the last one made, not the
  // best.
  int startDiag, endDiag, startPos, endPos, score;
};

struct RefTrace {
  std::map<std::pair<int, int>, int> firstScores;  // (d, p) -> score after the scoring pass
  std::vector<RefSegment> segments;                // records in creation order
  int b = 0;
};

// Scaled so that g = 1 gives exactly 1: both exponents are then -2 and the fraction has equal
// parts. g = 0 gives about 0.135.
double Logistic(double g) { return (1.0 + std::exp(-2.0)) / (1.0 + std::exp(-4.0 * (g - 0.5))); }

// Two passes over the match cells: the first gives each cell its own score, the second links cells
// into chains and replaces the score by the running total. The chains are then thinned, at most
// two are joined, and the total is set against the score of a perfect match.
double RefOverlap(const Str& q, const Str& s, RefTrace* trace = nullptr) {
  const int n = static_cast<int>(q.size()), m = static_cast<int>(s.size());
  const int match = 7, start = 6, end = 2, lower = 6, upper = 6, transpose = 6, skip = 14;
  struct Cell {
    int j, o, d, p;
  };
  // Match cells in visiting order: j ascending, then query position
  // ascending; a symbol keeps at most 127 query positions.
  std::vector<Cell> cells;
  for (int j = 0; j < m; ++j) {
    for (int o = 0; o < n; ++o) {
      if (s[j] != q[o]) continue;
      int before = 0;
      for (int k = 0; k < o; ++k) before += q[k] == q[o];
      if (before >= 127) continue;
      // d numbers the diagonal, n - 1 being the one where both positions are equal, and p counts
      // along it from the edge of the grid.
      cells.push_back({j, o, n - 1 + j - o, std::min(j, o)});
    }
  }
  // S holds scores and O chain ids; a pair that is not in the map reads as 0. Stored scores are
  // positive, so a score of 0 means that there is no match cell.
  std::map<std::pair<int, int>, int> S, O;
  auto sc = [&](int d, int p) {
    auto it = S.find({d, p});
    return it == S.end() ? 0 : it->second;
  };
  auto og = [&](int d, int p) {
    auto it = O.find({d, p});
    return it == O.end() ? 0 : it->second;
  };
  for (const Cell& c : cells) {
    int v = match;
    if (c.j == 0 && c.o == 0) v += start;
    // With n = m = 5 the main diagonal gets 7 + 6 at p = 0, 7 at p = 1 and 7 + 2 at p = 2, 3 and
    // 4, because the end bonus needs p >= 5 - 3.
    if (c.d >= m - 3 && c.p >= std::min(n, m) - 3) v += end;
    S[{c.d, c.p}] = v;
  }
  if (trace) trace->firstScores = S;

  std::vector<RefSegment> recs;
  std::map<int, int> segOf;
  int fresh = 1;
  int skippingJ = -1;
  for (const Cell& c : cells) {
    // Once the ids run out, the rest of the row is passed over. Those cells keep the score of the
    // first pass and have no id, so a later cell that extends one of them records the chain under
    // id 0.
    if (c.j == skippingJ) continue;
    const int d = c.d, p = c.p, own = sc(d, p);
    bool extended = false;
    if (p >= 1) {
      // B is the best total so far, E the chain id and (A, P) the cell it comes from. The direct
      // predecessor is tried first and alt needs a strictly higher value, so on equal totals the
      // earlier candidate stays.
      int B = sc(d, p - 1) + own, E = og(d, p - 1), A = d, P = p - 1;
      auto alt = [&](int sd, int sp, int value, bool condition) {
        if (condition && value > B) {
          B = value;
          E = og(sd, sp);
          A = sd;
          P = sp;
        }
      };
      if (p == 1) {
        alt(d + 1, 0, sc(d + 1, 0) - upper + own, sc(d + 1, 0) != 0);
        // No presence test is needed: an absent neighbour scores 0 and gives own - 6, while B is
        // at least own.
        alt(d - 1, 0, sc(d - 1, 0) - lower + own, true);
      } else if (p == 2) {
        alt(d + 1, 1, sc(d + 1, 1) - upper + own, sc(d + 1, 1) != 0);
        alt(d - 1, 1, sc(d - 1, 1) - lower + own, true);
        alt(d, 0, sc(d, 0) + match - skip + own, true);
      } else {
        alt(d + 1, p - 1, sc(d + 1, p - 1) - upper + own, sc(d + 1, p - 1) != 0);
        alt(d - 1, p - 1, sc(d - 1, p - 1) - lower + own, true);
        // Jumps over one position on the same diagonal, crediting it as a match and charging the
        // skip, a net cost of 7. An earlier total of 13 and an own score of 9 give 13 + 7 - 14 + 9
        // = 15.
        alt(d, p - 2, sc(d, p - 2) + match - skip + own, true);
        alt(d + 1, p - 2, sc(d + 1, p - 2) - upper + own, sc(d + 1, p - 2) != 0);
        alt(d - 1, p - 2, sc(d - 1, p - 2) - lower + own, true);
        // Two swapped neighbours: {1, 2, 3, 4} against {1, 3, 2, 4} match at p = 0 on the main
        // diagonal, at p = 1 on the diagonals to both sides, and at p = 3 on the main one again.
        // The last cell then gets 13 + 14 - 6 + 9 = 30, more than the 19 it gets by stepping in
        // from a side diagonal.
        const bool t = sc(d, p - 3) != 0 && ((sc(d + 1, p - 2) != 0 && sc(d - 1, p - 2) != 0) ||
                                             (sc(d + 1, p - 1) != 0 && sc(d - 1, p - 2) != 0) ||
                                             (sc(d + 1, p - 2) != 0 && sc(d - 1, p - 1) != 0));
        alt(d, p - 3, sc(d, p - 3) + 2 * match - transpose + own, t);
      }
      if (B > own) {
        extended = true;
        S[{d, p}] = B;
        O[{d, p}] = E;
        // A record appears only with the first extension, so a lone match leaves none, and it
        // starts at the predecessor.
        if (!segOf.count(E)) {
          segOf[E] = static_cast<int>(recs.size());
          recs.push_back({A, 0, P, 0, 0});
        }
        RefSegment& r = recs[segOf[E]];
        r.endDiag = d;
        r.endPos = p;
        r.score = B;
      }
    }
    if (!extended) {
      O[{d, p}] = fresh++;
      // Id 127 is the last before the limit: after it fresh is 128, and from then on each cell
      // that starts a chain ends its row.
      if (fresh >= 128) skippingJ = c.j;
    }
  }
  if (trace) trace->segments = recs;

  std::vector<RefSegment> kept;
  for (const RefSegment& r : recs)
    if (r.score > 2 * match) kept.push_back(r);
  // Two empty strings also leave here, before the division by n + m below.
  if (kept.empty()) return Logistic(0.0);
  int b;
  auto byScore = [](const RefSegment& a, const RefSegment& c) { return a.score > c.score; };
  if (kept.size() == 1) {
    b = kept[0].score;
  } else {
    // Stable, so chains of equal score stay in creation order, and that order decides which of
    // them may remove the other.
    std::stable_sort(kept.begin(), kept.end(), byScore);
    // Back from (d, p) to the positions in the two strings: p is the smaller of both, and past
    // diagonal n - 1 that is the query position. For n = 5, d = 3, p = 2 this returns j = 2 and o
    // = 3.
    auto toJ = [&](int d, int p) { return d > n - 1 ? d + p - n + 1 : p; };
    auto toO = [&](int d, int p) { return d > n - 1 ? p : p - d + n - 1; };
    struct Box {
      int x1, x2, y1, y2;
    };
    auto box = [&](const RefSegment& r) {
      const int dl = std::min(r.startDiag, r.endDiag), dh = std::max(r.startDiag, r.endDiag);
      const int pl = std::min(r.startPos, r.endPos), ph = std::max(r.startPos, r.endPos);
      return Box{toJ(dl, pl), toJ(dh, ph), toO(dl, pl), toO(dh, ph)};
    };
    // A weaker chain is dropped when its range in either string lies inside that of a stronger
    // one, with one symbol of slack at the upper end. Dropping sets the score to 0 and leaves the
    // entry in place, so a dropped chain can still cover later ones. The inner loop ends at the
    // first dropped chain it meets.
    for (size_t i = 0; i + 1 < kept.size(); ++i) {
      const Box bi = box(kept[i]);
      for (size_t v = i + 1; v < kept.size(); ++v) {
        if (kept[v].score <= 0) break;
        const Box bv = box(kept[v]);
        if (bi.x1 <= bv.x1 && bv.x2 <= bi.x2 + 1) kept[v].score = 0;
        if (bi.y1 <= bv.y1 && bv.y2 <= bi.y2 + 1) kept[v].score = 0;
      }
    }
    std::stable_sort(kept.begin(), kept.end(), byScore);
    size_t strong = 0;
    while (strong < kept.size() && kept[strong].score >= 2 * match) ++strong;
    if (strong <= 1) {
      b = kept[0].score;
    } else {
      const RefSegment &r0 = kept[0], &r1 = kept[1];
      const int penalty = (r0.endDiag > r1.startDiag + 1 || r1.endDiag > r0.startDiag + 1) ? 14 : 11;
      // The sum is capped before the penalty: 47 and 30 give 75 - 11 = 64 or 75 - 14 = 61. A
      // survivor has at least 15, more than either penalty, so the max matters only when the cap
      // bites: with 70 in front, 64 loses and b stays 70.
      b = std::max(std::min(r0.score + r1.score, 75) - penalty, r0.score);
    }
  }
  if (trace) trace->b = b;
  // The float constant widened to double, not 0.01 itself; the tests compare doubles exactly, so
  // the low bits count.
  const double w = 0.01f;
  // Seven for each symbol plus 6 for the start and 3 * 2 for the end, so 47 for five symbols.
  auto perfect = [&](int k) { return 7 * k + 12; };
  const double h = (n > 4 && m == n - 1) ? double(b) / perfect(m) - w : double(b) / perfect(n);
  return Logistic(h * (1.0 - w * double(std::max(n, m) - std::min(n, m)) / (n + m)));
}

// The symbols of a string; never null, also for an empty one (a null
// string is a case of its own).
const char* Chars(const Str& s) { return s.empty() ? "" : reinterpret_cast<const char*>(s.data()); }

// The flag asks for the position lists of the query to be built, and here each call may bring
// another query.
double Overlap(FzyDict& d, const Str& q, const Str& s) {
  bool first = true;
  return d.strOvrlp(static_cast<int>(q.size()), Chars(q), static_cast<int>(s.size()), Chars(s), &first);
}

struct CapturedErr {
  std::ostringstream err;
  CapturedErr() { SetDiagnosticStreams(nullptr, &err); }
  // Runs before err is destroyed, so the diagnostics do not keep a pointer to a dead stream.
  ~CapturedErr() { SetDiagnosticStreams(nullptr, nullptr); }
};

struct Hit {
  int rc;
  uint32_t tag;
  float score;
  float ratio;
};

Hit Find(FzyDict& d, const Str& q) {
  Hit h{-1, 999, -1.0f, -1.0f};
  h.rc = d.Search(static_cast<uint32_t>(q.size()), q.data(), &h.tag, &h.score, &h.ratio);
  return h;
}

// A prepared dictionary of copied strings with tags 1, 2, ...
void Fill(FzyDict& d, const std::vector<Str>& strings, uint32_t firstTag = 1) {
  for (size_t i = 0; i < strings.size(); ++i) {
    ASSERT_EQ(
        d.addNodeTofDict(static_cast<uint32_t>(strings[i].size()), reinterpret_cast<const char*>(strings[i].data()),
                         firstTag + static_cast<uint32_t>(i), true),
        0);
  }
  ASSERT_EQ(d.PreparefDictForSearch(), 0);
}

const Str kFive = {1, 2, 3, 4, 5};

}  // namespace

TEST(StrOvrlp, IdenticalFiveSymbolsScoreExactlyOne) {
  FzyDict d;
  EXPECT_EQ(Overlap(d, kFive, kFive), 1.0);
  RefTrace trace;
  EXPECT_EQ(RefOverlap(kFive, kFive, &trace), 1.0);
  std::vector<int> diagonal;
  // Diagonal 4 is n - 1, the main one. Its scores add up to 47, the perfect value for five
  // symbols, so g is 1 and the comparison can be exact.
  for (int p = 0; p < 5; ++p) diagonal.push_back(trace.firstScores.at({4, p}));
  EXPECT_EQ(diagonal, (std::vector<int>{13, 7, 9, 9, 9}));
  ASSERT_EQ(trace.segments.size(), 1u);
  EXPECT_EQ(trace.segments[0].score, 47);
}

TEST(StrOvrlp, OneSymbolLongerOrShorter) {
  FzyDict d;
  const Str six = {1, 2, 3, 4, 5, 6};
  // Query of six whose first five are stored: h = 47/47 - 0.01.
  const double w = 0.01f;
  const double sixVsFive = Logistic((1.0 - w) * (1.0 - w / 11));
  EXPECT_DOUBLE_EQ(Overlap(d, six, kFive), sixVsFive);
  EXPECT_NEAR(sixVsFive, 0.9947, 1e-4);
  // Query of five, stored five plus one: h = 1.
  const double fiveVsSix = Logistic(1.0 - w / 11);
  EXPECT_DOUBLE_EQ(Overlap(d, kFive, six), fiveVsSix);
  EXPECT_NEAR(fiveVsSix, 0.99957, 1e-5);
}

TEST(StrOvrlp, NoStrongSegmentGivesTheFloor) {
  FzyDict d;
  const double floor = (1.0 + std::exp(-2.0)) / (1.0 + std::exp(2.0));
  EXPECT_NEAR(floor, 0.1353, 1e-4);
  EXPECT_DOUBLE_EQ(Overlap(d, kFive, {9, 10, 11, 12, 13}), floor);
  // Two matches at the start of the stored string, without the start bonus:
  // a chain of 7 + 7 = 14, not above 14.
  EXPECT_DOUBLE_EQ(Overlap(d, kFive, {2, 3, 9, 9, 9}), floor);
  EXPECT_DOUBLE_EQ(RefOverlap(kFive, {2, 3, 9, 9, 9}), floor);
  // A null string returns 0.0, which is below the floor that an empty string gets.
  EXPECT_EQ(d.strOvrlp(5, nullptr, 5, "abcde", nullptr), 0.0);
  EXPECT_EQ(d.strOvrlp(5, "abcde", 5, nullptr, nullptr), 0.0);
}

TEST(StrOvrlp, MatchesTheReferenceOnEveryShortString) {
  FzyDict d;
  // Every pair of strings of length 0 to 5 over three symbols.
  std::vector<Str> all = {{}};
  // Each pass extends the strings of the previous length, those from start to end, by each of the
  // three symbols: 1 + 3 + 9 + 27 + 81 + 243 = 364.
  for (size_t start = 0; all.back().size() < 5;) {
    const size_t end = all.size();
    for (size_t i = start; i < end; ++i)
      for (uint8_t c = 1; c <= 3; ++c) {
        Str s = all[i];
        s.push_back(c);
        all.push_back(s);
      }
    start = end;
  }
  ASSERT_EQ(all.size(), 364u);
  for (const Str& q : all) {
    bool first = true;
    for (const Str& s : all) {
      // One query, many stored strings: the position lists are built once.
      const double got = d.strOvrlp(static_cast<int>(q.size()), Chars(q), static_cast<int>(s.size()), Chars(s), &first);
      first = false;
      ASSERT_EQ(got, RefOverlap(q, s)) << q.size() << " " << s.size();
    }
  }
}

TEST(StrOvrlp, MatchesTheReferenceOnSeededRandomStrings) {
  FzyDict d;
  std::mt19937 rng(20240817);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + static_cast<int>(rng() % 6);
    const int n = static_cast<int>(rng() % 40), m = static_cast<int>(rng() % 40);
    Str q(n), s(m);
    for (auto& c : q) c = static_cast<uint8_t>(1 + rng() % alphabet);
    // Stored strings are often edits of the query.
    if (round % 2 == 0 && n > 0) {
      s = q;
      for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
        const size_t at = rng() % (s.size() + 1);
        switch (rng() % 3) {
          case 0:
            s.insert(s.begin() + at, static_cast<uint8_t>(1 + rng() % alphabet));
            break;
          case 1:
            if (at < s.size()) s.erase(s.begin() + at);
            break;
          default:
            if (at + 1 < s.size()) std::swap(s[at], s[at + 1]);
        }
      }
    } else {
      for (auto& c : s) c = static_cast<uint8_t>(1 + rng() % alphabet);
    }
    ASSERT_EQ(Overlap(d, q, s), RefOverlap(q, s)) << round;
  }
}

TEST(StrOvrlp, ManyChainsReachTheOriginLimit) {
  FzyDict d;
  // Repetitive long strings start more than 127 chains.
  for (const auto& [n, m, alphabet] :
       std::vector<std::tuple<int, int, int>>{{127, 127, 1}, {130, 127, 2}, {60, 127, 3}}) {
    // With {127, 127, 1} the first row alone uses ids 1 to 127, and each later row stops after its
    // first cell. No chain is extended, so even these equal strings score the floor in the
    // reference.
    Str q(n), s(m);
    for (int i = 0; i < n; ++i) q[i] = static_cast<uint8_t>(1 + (i * 7 / 3) % alphabet);
    for (int i = 0; i < m; ++i) s[i] = static_cast<uint8_t>(1 + (i * 5 / 2) % alphabet);
    ASSERT_EQ(Overlap(d, q, s), RefOverlap(q, s)) << n << " " << m;
    ASSERT_EQ(Overlap(d, q, q.size() <= 127 ? q : s), RefOverlap(q, q.size() <= 127 ? q : s));
  }
  // Cells are cleared: a plain case still gives its exact value afterwards.
  EXPECT_EQ(Overlap(d, kFive, kFive), 1.0);
}

TEST(FzySearch, ShortQueriesAnswerNoMatch) {
  FzyDict d;
  // Holds the very query, so the empty answer comes from its length and not from a lack of
  // candidates.
  Fill(d, {{1, 2, 3, 4}, kFive});
  Hit h{-1, 5, 2.0f, 3.0f};
  const uint8_t four[] = {1, 2, 3, 4};
  EXPECT_EQ(d.Search(4, four, &h.tag, &h.score, &h.ratio), 0);
  EXPECT_EQ(h.tag, 0u);
  EXPECT_EQ(h.score, 0.0f);
  EXPECT_EQ(h.ratio, 3.0f);  // untouched
}

TEST(FzySearch, UnpreparedDictionaryAborts) {
  CapturedErr captured;
  FzyDict d;
  d.addNodeTofDict(5, "\x01\x02\x03\x04\x05", 1, true);
  Hit h = Find(d, kFive);
  EXPECT_EQ(h.rc, 1);
  EXPECT_EQ(h.tag, 999u);
  EXPECT_EQ(captured.err.str(), "ABORT in Search\n");
}

TEST(FzySearch, IdenticalStringIsFoundWithScoreOne) {
  FzyDict d;
  Fill(d, {{7, 8, 9, 10, 11}, kFive, {1, 2, 3, 4, 6}});
  Hit h = Find(d, kFive);
  EXPECT_EQ(h.rc, 0);
  EXPECT_EQ(h.tag, 2u);
  EXPECT_EQ(h.score, 1.0f);
  EXPECT_FLOAT_EQ(h.ratio, 2.0f / 3.0f);  // {7..11} fails the signature filter
}

TEST(FzySearch, LengthBands) {
  // One stored string per dictionary, which passes the signature filter: a
  // prefix of the query, or the query with its last symbol repeated.
  auto variant = [](const Str& q, size_t L) {
    Str s(q.begin(), q.begin() + std::min(L, q.size()));
    while (s.size() < L) s.push_back(q.back());
    return s;
  };
  const Str eight = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const auto& [query, lo, hi] : std::vector<std::tuple<Str, size_t, size_t>>{{kFive, 4, 5}, {eight, 5, 10}}) {
    for (size_t L = 1; L <= 14; ++L) {
      FzyDict d;
      Fill(d, {variant(query, L)}, 3);
      const Hit h = Find(d, query);
      EXPECT_EQ(h.rc, 0);
      const bool inBand = L >= lo && L <= hi;
      EXPECT_EQ(h.tag, inBand ? 3u : 0u) << query.size() << " vs " << L;
      if (!inBand) {
        EXPECT_EQ(h.score, 0.0f);
        EXPECT_TRUE(std::isnan(h.ratio));
      }
    }
  }
}

TEST(FzySearch, SignatureTolerances) {
  FzyDict d0;
  FzyDictTestPeer peer(d0);
  const Str eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // Short query: tolerance 4 (3 missing bits pass, 4 do not).
  const Str pass5 = {1, 3, 5, 40, 60}, fail5 = {1, 3, 20, 40, 60};
  // The signature of 1 to 5 has bits 1 to 5 and bit 33 for the difference of 1 between neighbours.
  // The first string lacks 2, 4 and 33, the second also 5.
  ASSERT_EQ(peer.missing(kFive, pass5), 3);
  ASSERT_EQ(peer.missing(kFive, fail5), 4);
  // Long query: tolerance 5.
  const Str pass8 = {1, 2, 3, 4, 20, 40, 60, 80}, fail8 = {1, 2, 3, 20, 40, 60, 80, 100};
  // Here the query has bits 1 to 8 and 33. Both strings have a neighbour difference of 1, so only
  // symbols are missing: 5 to 8 in the first, 4 to 8 in the second.
  ASSERT_EQ(peer.missing(eight, pass8), 4);
  ASSERT_EQ(peer.missing(eight, fail8), 5);
  for (const auto& [query, pass, fail] :
       std::vector<std::tuple<Str, Str, Str>>{{kFive, pass5, fail5}, {eight, pass8, fail8}}) {
    FzyDict d;
    Fill(d, {fail, pass});
    const Hit h = Find(d, query);
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.tag, 2u);
    EXPECT_FLOAT_EQ(h.ratio, 0.5f);
    EXPECT_FLOAT_EQ(h.score, static_cast<float>(RefOverlap(query, pass)));
  }
}

TEST(FzySearch, TiesGoToTheStringMetFirst) {
  FzyDict d;
  const Str a = {1, 2, 3, 9, 5}, b = {1, 2, 3, 9, 5};
  Fill(d, {{20, 21, 22, 23, 24}, b, a}, 10);
  EXPECT_EQ(Find(d, kFive).tag, 11u);
}

TEST(FzySearch, TagZeroIsScoredNotAnAbort) {
  // Long query (more than 7 symbols) with a tag-0 string in its band: the
  // search runs on and finds the better string.
  CapturedErr captured;
  FzyDict d;
  const Str query = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Fill(d, {{1, 2, 3, 4, 5, 6, 7, 30, 31}, query}, 0);
  Hit h = Find(d, query);
  EXPECT_EQ(h.rc, 0);
  EXPECT_EQ(h.tag, 1u);
  EXPECT_EQ(h.score, 1.0f);
  // When the tag-0 string is the best, the answer is tag 0: no usable hit.
  FzyDict e;
  Fill(e, {query, {1, 2, 3, 4, 5, 6, 7, 30, 31}}, 0);
  h = Find(e, query);
  EXPECT_EQ(h.rc, 0);
  // A query without a match also answers tag 0; the score tells the two apart.
  EXPECT_EQ(h.tag, 0u);
  EXPECT_EQ(h.score, 1.0f);
  EXPECT_EQ(captured.err.str(), "");
}

TEST(FzySearch, AWorkspaceAnswersEachDictionaryAndPreparationForItself) {
  // A workspace remembers the answers of short queries: searching two
  // dictionaries in turn, or one prepared again with another string, must
  // give each its own answer, as a fresh workspace does.
  const Str query = {1, 2, 3, 4, 5, 6};
  FzyDict a, b;
  Fill(a, {{1, 2, 3, 4, 5, 7}, {9, 9, 9, 9, 9}}, 10);
  Fill(b, {{9, 9, 9, 9, 9}, {1, 2, 3, 4, 6, 5}}, 20);
  auto search = [&](const FzyDict& d, FzyWorkspace& ws, float floor) {
    Hit h{-1, 999, -1.0f, -1.0f};
    h.rc = d.Search(ws, static_cast<uint32_t>(query.size()), reinterpret_cast<const char*>(query.data()), &h.tag,
                    &h.score, &h.ratio, floor);
    return h;
  };
  auto fresh = [&](const FzyDict& d, float floor) {
    FzyWorkspace ws;
    return search(d, ws, floor);
  };
  auto same = [](const Hit& x, const Hit& y) {
    return x.rc == y.rc && x.tag == y.tag && x.score == y.score && x.ratio == y.ratio;
  };
  FzyWorkspace shared;
  // The first round fills the shared workspace, the later ones meet its remembered answers. The
  // dictionaries alternate and so do the floors, so an answer kept for the wrong dictionary or
  // floor would show.
  for (int round = 0; round < 3; ++round) {
    for (const float floor : {0.0f, 0.5f}) {
      const Hit fromA = search(a, shared, floor), fromB = search(b, shared, floor);
      EXPECT_TRUE(same(fromA, fresh(a, floor))) << round;
      EXPECT_TRUE(same(fromB, fresh(b, floor))) << round;
      EXPECT_EQ(fromA.tag, 10u);
      EXPECT_EQ(fromB.tag, 21u);
    }
  }
  // The query itself goes into the same object a, so its address does not reveal the change and
  // the workspace must notice the new preparation.
  ASSERT_EQ(
      a.addNodeTofDict(static_cast<uint32_t>(query.size()), reinterpret_cast<const char*>(query.data()), 30, true), 0);
  ASSERT_EQ(a.PreparefDictForSearch(), 0);
  const Hit again = search(a, shared, 0.0f);
  EXPECT_EQ(again.tag, 30u);
  EXPECT_EQ(again.score, 1.0f);
}

TEST(FzySearch, MatchesABruteForceSearchOverATable) {
  // A table of random words, the dictionary over it, and random queries
  // (edits of stored words and random strings), against a search written
  // directly: band, filter, reference score, first best. The searches with
  // a floor must find the same best string whenever it scores above the
  // floor, and nothing above the floor otherwise. Over 8 symbols the
  // dictionary counts them for its score bound; over 100 it cannot (more
  // than 64) and counts from the strings.
  for (const int symbols : {8, 100}) {
    SCOPED_TRACE(symbols);
    HashPTable t(true);
    std::mt19937 rng(77);
    auto symbol = [&] { return static_cast<uint8_t>(1 + rng() % symbols); };
    for (int i = 0; i < 400; ++i) {
      Str w(3 + rng() % 12);
      for (auto& c : w) c = symbol();
      t.Insert(new HashNode(1, 1, static_cast<uint32_t>(w.size()), w.data(), true, &t));
    }
    FzyDict d(&t, 64, 64);
    ASSERT_EQ(d.PreparefDictForSearch(), 0);
    FzyDictTestPeer peer(d);
    // Ascending, the order in which the dictionary takes its nodes; the choice among equal scores
    // below depends on it.
    std::vector<uint32_t> buckets;
    for (uint32_t i = 0; i < t.size; ++i)
      if (t.buckets[i]) buckets.push_back(i);
    for (int round = 0; round < 300; ++round) {
      Str q;
      if (round % 2 == 0) {
        const HashNode* n = t.buckets[buckets[rng() % buckets.size()]];
        q.assign(n->key, n->key + n->len);
        if (!q.empty()) q[rng() % q.size()] = symbol();
        if (rng() % 2) q.push_back(symbol());
      } else {
        q.resize(5 + rng() % 10);
        for (auto& c : q) c = symbol();
      }
      const size_t len = q.size();
      // Expected.
      size_t lo, hi;
      int tolerance;
      if (len <= 4) {
        lo = 1, hi = 0, tolerance = 0;
      } else if (len - 4 <= 3) {
        // Lengths 5, 6 and 7 search 4 to 5, 4 to 7 and 4 to 9.
        lo = 4, hi = 2 * len - 5, tolerance = 4;
      } else {
        // A query of 8 searches 5 to 10, one of 12 searches 9 to 14; the upper end never passes
        // 127.
        lo = std::max<size_t>(len - 3, 4), hi = std::min<size_t>(len + 3, 128) - 1, tolerance = 5;
      }
      double best = 0;
      uint32_t bestTag = 0;
      int examined = 0, total = 0;
      for (size_t L = lo; L <= hi; ++L) {
        for (uint32_t b : buckets) {
          const HashNode* n = t.buckets[b];
          if (n->len != L) continue;
          const Str s(n->key, n->key + n->len);
          ++total;
          if (peer.missing(q, s) >= tolerance) continue;
          ++examined;
          const double sim = RefOverlap(q, s);
          // Strictly greater: on equal scores the shorter string wins, then the lower bucket.
          if (sim > best) best = sim, bestTag = b;
        }
      }
      const Hit h = Find(d, q);
      // The second answer may come from memory and must be the same; NaN is tested apart, as it is
      // not equal to itself.
      const Hit repeated = Find(d, q);
      ASSERT_EQ(h.rc, 0);
      ASSERT_TRUE(repeated.tag == h.tag && repeated.score == h.score &&
                  (repeated.ratio == h.ratio || (std::isnan(h.ratio) && std::isnan(repeated.ratio))));
      ASSERT_EQ(h.tag, bestTag) << round;
      ASSERT_EQ(h.score, static_cast<float>(best)) << round;
      if (len > 4 && total > 0) {
        ASSERT_FLOAT_EQ(h.ratio, float(examined) / float(total));
      }
      // The last floor is the best score itself: the comparison below is strict, so that case
      // takes the else branch.
      for (const float floor : {0.3f, 0.6f, 0.8f, 0.9f, 1.0f, static_cast<float>(best)}) {
        Hit f{-1, 999, -1.0f, -1.0f};
        f.rc = d.Search(static_cast<uint32_t>(len), reinterpret_cast<const char*>(q.data()), &f.tag, &f.score, &f.ratio,
                        floor);
        ASSERT_EQ(f.rc, 0);
        if (h.score > floor) {
          ASSERT_EQ(f.tag, h.tag) << round << " " << floor;
          ASSERT_EQ(f.score, h.score) << round << " " << floor;
        } else {
          ASSERT_LE(f.score, floor) << round;
        }
        if (len > 4 && total > 0) {
          // Exact: a floor may cut down the scoring but must not change the counts behind the
          // ratio.
          ASSERT_EQ(f.ratio, h.ratio);
        }
      }
    }
  }
}
