// The class feature learner.
//
// Cost: building the entries is linear; the sort takes O(n log n) entry
// comparisons of at most one span each (WordsEnd > 0) or up to the first
// difference (WordsEnd 0); the group walk is one pass over the n - 1 adjacent
// pairs, each costing at most the longest feature length. Candidates are at
// most n. tests/afclassifier/ClassFeaturesTest.cpp compares the learner with
// a brute-force twin that enumerates every prefix of every entry.
//
// The group walk. G[l] > 0 says that the group of entries sharing their first
// l bytes opened at sorted entry G[l] - 1; P is the common prefix of the
// previous adjacent pair. When the common prefix p of the next pair drops
// below P, the groups of lengths P down to p + 1 end at the current entry and
// are offered as candidates. Group starts grow with the length, so the
// lengths that close with the same start form one run, and only the longest
// acceptable length of each run is recorded. Groups that reach the last
// sorted entry never close and learn nothing.
//
// Common prefixes are counted only up to the longest feature length: a group
// of a longer length could never be recorded, and the groups of the lengths
// up to it are the same whether the count goes on or not.
#include "afclassifier/ClassFeatures.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "afclassifier/OrderedParallel.h"
#include "framework/Sorting.h"

namespace Quorl {

namespace {

// The bytes the entry compares: its limit, or the rest of the text with the
// end marker.
inline uint32_t SpanOf(const SuffixEntry& e, uint32_t n) { return e.limit == kNoSpanLimit ? n + 1 - e.start : e.limit; }

// Eight bytes as one number, the first the most significant, on a host of
// either byte order (one load, and a byte swap on a little-endian host).
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
                "the sort keys need a little- or big-endian host");
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The longest feature this learner can record.
inline uint32_t LongestFeature(const ClassFeatureSettings& s) {
  return std::min(s.maxFeatureLen, kMaxStorableFeatureLen);
}

int CompareEntryPointers(const void* a, const void* b, const void* context) {
  const auto* ctx = static_cast<const SuffixEntryContext*>(context);
  return CompareSuffixEntries(*static_cast<const SuffixEntry*>(a), *static_cast<const SuffixEntry*>(b), ctx->text,
                              ctx->n);
}

// The number of equal leading bytes of two entries, counted up to cap.
inline uint32_t CommonPrefix(const char* text, const SuffixEntry& a, const SuffixEntry& b, uint32_t cap) {
  const char* pa = text + a.start;
  const char* pb = text + b.start;
  uint32_t k = 0;
  while (k < cap && pa[k] == pb[k]) ++k;
  return k;
}

}  // namespace

std::vector<SuffixEntry> BuildSuffixEntries(const char* text, uint32_t n, const ClassFeatureSettings& settings) {
  std::vector<SuffixEntry> entries;
  if (!settings.wordsBegin) {
    entries.resize(n);
    for (uint32_t i = 0; i < n; ++i) entries[i] = {i, kNoSpanLimit};
    return entries;
  }
  for (uint32_t j = 0; j + 2 <= n; ++j) {
    const auto next = static_cast<signed char>(text[j + 1]);
    if (text[j] == 0 && next >= 1) entries.push_back({j, kNoSpanLimit});
  }
  const uint32_t count = static_cast<uint32_t>(entries.size());
  const uint32_t w = settings.wordsEnd;
  if (w == 0 || count == 0) return entries;
  // Entry k spans its own word and the next w - 1 words with their
  // separators, through the 0 that starts the word after them; entries too
  // close to the end span through the 0 that starts the last word. The last
  // entry spans its word and whatever follows it up to the end marker.
  const uint32_t last = count - 1;
  for (uint32_t k = 0; k < last; ++k) {
    const uint32_t to = (static_cast<uint64_t>(k) + w < count) ? k + w : last;
    entries[k].limit = entries[to].start - entries[k].start + 1;
  }
  entries[last].limit = n - entries[last].start;
  return entries;
}

int CompareSuffixEntries(const SuffixEntry& a, const SuffixEntry& b, const char* text, uint32_t n) {
  if (a.start == b.start) return 0;
  const uint32_t la = SpanOf(a, n);
  const uint32_t lb = SpanOf(b, n);
  const auto* pa = reinterpret_cast<const signed char*>(text + a.start);
  const auto* pb = reinterpret_cast<const signed char*>(text + b.start);
  const uint32_t m = std::min(la, lb);
  for (uint32_t k = 0; k < m; ++k) {
    if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
  }
  if (la != lb) return la < lb ? -1 : 1;
  return a.start < b.start ? -1 : 1;
}

namespace {

// The sort key of an entry at a depth of its span: 128 bits, see
// SortSuffixEntries.
using Digit = unsigned __int128;
constexpr uint32_t kDigitBytes = sizeof(Digit) - 1;

inline Digit DigitAt(const SuffixEntry& e, uint32_t depth, const char* text, uint32_t n) {
  const uint32_t left = SpanOf(e, n) - depth;
  const uint32_t from = e.start + depth;
  const auto* p = reinterpret_cast<const uint8_t*>(text + from);
  Digit d = 0;
  if (uint64_t{from} + 16 <= uint64_t{n} + 1) {
    // Sixteen bytes at once (the buffer holds n + 1): big-endian, flipped,
    // the sixteenth dropped, bytes past the span cleared.
    d = (Digit{LoadBigEndian64(p) ^ 0x8080808080808080ull} << 64) | (LoadBigEndian64(p + 8) ^ 0x8080808080808080ull);
    d = (d >> 8) << 8;
    if (left == 0) {
      d = 0;
    } else if (left < kDigitBytes) {
      d &= ~((Digit{1} << (8 * (kDigitBytes + 1 - left))) - 1);
    }
  } else {
    for (uint32_t k = 0; k < kDigitBytes && k < left; ++k) {
      d |= Digit{static_cast<uint8_t>(p[k] ^ 0x80)} << (8 * (kDigitBytes - k));
    }
  }
  return d | std::min<uint32_t>(left, kDigitBytes + 1);
}

// An entry with its digit, as two halves (24 bytes, where a 128-bit member
// would align the record to 32).
struct Keyed {
  uint64_t high;
  uint64_t low;
  SuffixEntry entry;

  void SetDigit(Digit d) {
    high = static_cast<uint64_t>(d >> 64);
    low = static_cast<uint64_t>(d);
  }
  bool SameDigit(const Keyed& o) const { return high == o.high && low == o.low; }
  // The digit's low byte: how many span bytes are left, up to 16.
  uint32_t Left() const { return static_cast<uint32_t>(low & 0xFF); }
};

// The order of keyed entries: by digit, then by start (a type of its own,
// so that the sort inlines it).
struct ByDigit {
  bool operator()(const Keyed& a, const Keyed& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.entry.start < b.entry.start;
  }
};

// Sorts the `count` entries at `first`, which agree on their first `depth`
// span bytes.
void SortRange(SuffixEntry* first, size_t count, const char* text, uint32_t n, uint32_t depth) {
  if (count < 2) return;
  std::vector<Keyed> keyed(count);
  for (size_t i = 0; i < count; ++i) {
    keyed[i].SetDigit(DigitAt(first[i], depth, text, n));
    keyed[i].entry = first[i];
  }
  struct Run {
    size_t begin, end;
    uint32_t depth;
  };
  std::vector<Run> runs{{0, count, depth}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    Keyed* const from = keyed.data() + run.begin;
    Keyed* const to = keyed.data() + run.end;
    if (run.depth != depth) {
      for (Keyed* k = from; k != to; ++k) k->SetDigit(DigitAt(k->entry, run.depth, text, n));
    }
    std::sort(from, to, ByDigit{});
    for (size_t i = run.begin; i < run.end;) {
      size_t j = i + 1;
      while (j < run.end && keyed[j].SameDigit(keyed[i])) ++j;
      if (j - i > 1 && keyed[i].Left() > kDigitBytes) runs.push_back({i, j, run.depth + kDigitBytes});
      i = j;
    }
  }
  for (size_t i = 0; i < count; ++i) first[i] = keyed[i].entry;
}

}  // namespace

void SortSuffixEntries(std::vector<SuffixEntry>& entries, const char* text, uint32_t n, unsigned threads) {
  // The entry order is a strict total order, so any correct sort yields the
  // one order that q3sortb yields with CompareSuffixEntries (the tests check
  // it). This one is a most-significant-digit radix sort with 128-bit
  // digits: the digit of an entry at depth d holds its span bytes d to
  // d + 14, each flipped so that signed order becomes unsigned order and 0
  // where the span has ended, and in its low byte min(span - d, 16). At the
  // first differing byte either both spans have a real byte, or the one that
  // has none is a prefix of the other and orders first; when the fifteen
  // bytes agree, the low byte orders the shorter span first. Entries are
  // sorted by (digit, start); a run of equal digits whose low byte is 16
  // shares fifteen more bytes and is sorted again at depth d + 15; a run
  // whose low byte is below 16 holds equal spans, already ordered by start.
  // Fifteen bytes hold the two words of a default span, so few runs go on.
  //
  // Many entries are first put into buckets by the digit's first two bytes
  // (in bucket order, which is the order of those bytes), and each bucket is
  // sorted on its own, on up to `threads` threads: the digits are then held
  // for one bucket per thread at a time, not for all entries at once.

  // Entries at word starts all begin with the 0 byte: begin past it.
  const bool sameFirst = std::all_of(entries.begin(), entries.end(),
                                     [&](const SuffixEntry& e) { return text[e.start] == text[entries[0].start]; });
  const uint32_t depth = (!entries.empty() && sameFirst) ? 1 : 0;
  if (entries.size() < kBucketedSortEntries) {
    SortRange(entries.data(), entries.size(), text, n, depth);
    return;
  }
  constexpr size_t kBuckets = size_t{1} << 16;
  std::vector<uint16_t> bucketOf(entries.size());
  std::vector<size_t> begins(kBuckets + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    bucketOf[i] = static_cast<uint16_t>(DigitAt(entries[i], depth, text, n) >> 112);
    ++begins[size_t{bucketOf[i]} + 1];
  }
  for (size_t b = 0; b < kBuckets; ++b) begins[b + 1] += begins[b];
  {
    // Into their buckets in place (each entry moved once, no second array of
    // entries): the entry at the next free place of bucket b goes to the
    // next free place of its own bucket, and the one found there goes on the
    // same way, until one of bucket b fills the place.
    std::vector<size_t> next(begins.begin(), begins.end() - 1);
    for (size_t b = 0; b < kBuckets; ++b) {
      while (next[b] < begins[b + 1]) {
        SuffixEntry e = entries[next[b]];
        uint16_t c = bucketOf[next[b]];
        while (c != b) {
          const size_t to = next[c]++;
          std::swap(e, entries[to]);
          std::swap(c, bucketOf[to]);
        }
        bucketOf[next[b]] = c;
        entries[next[b]++] = e;
      }
    }
  }
  bucketOf = {};
  std::vector<size_t> used;
  for (size_t b = 0; b < kBuckets; ++b) {
    if (begins[b + 1] - begins[b] > 1) used.push_back(b);
  }
  ForEachInRuns(used.size(), threads, [&](size_t k) {
    const size_t b = used[k];
    SortRange(entries.data() + begins[b], begins[b + 1] - begins[b], text, n, depth);
  });
}

void SortSuffixEntriesQ3(std::vector<SuffixEntry>& entries, const char* text, uint32_t n) {
  std::vector<void*> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = &entries[i];
  const SuffixEntryContext ctx{text, n};
  q3sortb(order.data(), static_cast<uint32_t>(order.size()), &ctx, CompareEntryPointers);
  std::vector<SuffixEntry> sorted(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) sorted[i] = *static_cast<const SuffixEntry*>(order[i]);
  entries.swap(sorted);
}

std::vector<FeatureCandidate> FindFeatureCandidates(const char* text, uint32_t n,
                                                    const std::vector<SuffixEntry>& sorted,
                                                    const ClassFeatureSettings& settings) {
  std::vector<FeatureCandidate> candidates;
  const uint32_t count = static_cast<uint32_t>(sorted.size());
  const uint32_t longest = LongestFeature(settings);
  if (count < 2 || longest == 0) return candidates;

  // The common prefix of adjacent entries b and b + 1.
  auto prefix = [&](uint32_t b) {
    const SuffixEntry& x = sorted[b];
    const SuffixEntry& y = sorted[b + 1];
    return CommonPrefix(text, x, y, std::min({longest, SpanOf(x, n), SpanOf(y, n)}));
  };

  std::vector<uint32_t> groupStart(longest + 1, 0);  // G, indexed by length
  uint32_t previous = prefix(0);                     // P
  for (uint32_t l = 1; l <= previous; ++l) groupStart[l] = 1;

  for (uint32_t b = 1; b + 1 < count; ++b) {
    const uint32_t p = prefix(b);
    if (p > previous) {
      for (uint32_t l = previous + 1; l <= p; ++l) groupStart[l] = b + 1;
    } else if (p < previous) {
      uint32_t last = 0;  // the g of the candidate recorded last in this step
      for (uint32_t l = previous; l > p; --l) {
        const uint32_t g = groupStart[l];
        groupStart[l] = 0;
        if (g == 0 || g == last) continue;
        const uint32_t f = b - g + 2;
        if (f < settings.minFreq || l < settings.minFeatureLen || l > settings.maxFeatureLen) continue;
        const uint32_t start = sorted[g - 1].start;
        if (settings.wordsEnd != 0 && text[start + l - 1] != 0) continue;
        candidates.push_back(
            {g - 1, f, static_cast<uint16_t>(l), start, uint64_t{f} * l, FeatureCandidate::State::kOpen});
        last = g;
      }
    }
    previous = p;
  }
  return candidates;
}

void ExcludeLeftExtensions(std::vector<FeatureCandidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const FeatureCandidate& a, const FeatureCandidate& b) {
    if (a.frequency != b.frequency) return a.frequency < b.frequency;
    if (a.End() != b.End()) return a.End() < b.End();
    return a.length < b.length;
  });
  for (size_t k = candidates.size(); k-- > 1;) {
    FeatureCandidate& hi = candidates[k];
    FeatureCandidate& lo = candidates[k - 1];
    if (hi.End() != lo.End() || hi.frequency != lo.frequency) continue;
    (hi.length <= lo.length ? hi : lo).state = FeatureCandidate::State::kExcluded;
  }
}

std::vector<FeatureCandidate> SelectFeatures(std::vector<FeatureCandidate>& candidates, uint32_t maxFeatures) {
  std::vector<void*> order(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) order[i] = &candidates[i];
  q3sort(order.data(), static_cast<uint32_t>(order.size()), nullptr, [](const void* a, const void* b, const void*) {
    const auto& x = *static_cast<const FeatureCandidate*>(a);
    const auto& y = *static_cast<const FeatureCandidate*>(b);
    if (x.score != y.score) return x.score > y.score ? -1 : 1;
    if (x.length != y.length) return x.length > y.length ? -1 : 1;
    if (x.End() != y.End()) return x.End() < y.End() ? -1 : 1;
    return 0;
  });
  std::vector<FeatureCandidate> chosen;
  uint64_t inserted = 0;
  for (void* p : order) {
    auto& c = *static_cast<FeatureCandidate*>(p);
    if (c.state == FeatureCandidate::State::kExcluded) continue;
    c.state = FeatureCandidate::State::kUsed;
    chosen.push_back(c);
    if (inserted > maxFeatures) break;  // the cap is checked after the insertion
    ++inserted;
  }
  return chosen;
}

std::vector<FeatureCandidate> LearnClassFeatures(const char* text, uint32_t n, const ClassFeatureSettings& settings) {
  if (n < settings.minFeatureLen) return {};
  // std::bad_alloc passes: a class whose features cannot be learnt fails the
  // training (Train reports it as id 5), never a model without that class.
  std::vector<SuffixEntry> entries = BuildSuffixEntries(text, n, settings);
  if (entries.size() < 2) return {};
  SortSuffixEntries(entries, text, n, settings.threads);
  std::vector<FeatureCandidate> candidates = FindFeatureCandidates(text, n, entries, settings);
  entries = {};
  ExcludeLeftExtensions(candidates);
  return SelectFeatures(candidates, settings.maxFeatures);
}

}  // namespace Quorl
