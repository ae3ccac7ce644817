// ClassFeatures: finds the features of one class text, the repeated byte
// strings of symbol text that training inserts into the feature table.
//
// A class text is the joined symbol text of the training documents of one
// class (0 separates words, symbols are 1 to 127), followed by the end marker
// 0x7F at index n. The learner takes one suffix entry per word start (or per
// index without WordsBegin), sorts them, walks adjacent entries once with an
// array of group starts indexed by prefix length, and records for every group
// of equal prefixes the longest acceptable length as a candidate. Candidates
// whose occurrences all continue to the left in the same way are dropped, the
// rest are ranked by frequency times length, and the best MaxFeatures + 2 are
// the class's features.
//
// Plain functions over caller-owned bytes; no shared state, safe to call from
// several threads on different texts. They throw nothing of their own except
// std::bad_alloc when working memory cannot be had, which they pass on (Train
// reports it as id 5), and std::system_error when the sort is given several
// threads and one cannot be started. The sort keys are built the same way on little- and
// big-endian hosts.
//
// Choices this learner makes where a plain reading leaves room:
//  - Feature length: a feature table node holds at most 255 bytes, so the
//    longest feature is min(MaxFeatureLen, 255); longer repeats are skipped.
//  - Span limits are kept exactly in 32 bits (kNoSpanLimit for "none"); a span
//    of 255 bytes or more never wraps around to a small limit.
//  - The last word start's entry gets the span to the end of the text (its
//    own word and the separator after it). It sorts by its bytes like every
//    other entry, and its common prefix with a neighbour is what it would be
//    without any limit on its side.
//  - Entries whose compared spans are equal sort by their start index, so the
//    entry order is a strict total order: every correct sort gives the same
//    order. The first (earliest) occurrence of a span represents it.
//  - Candidates with equal score rank longer first, then by the earlier end
//    index of their representative occurrence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorl {

// The settings of the classifier that shape features.
struct ClassFeatureSettings {
  uint32_t maxFeatures = 5000;
  uint32_t minFeatureLen = 3;
  uint32_t maxFeatureLen = 40;
  uint32_t minFreq = 2;
  bool wordsBegin = true;
  uint16_t wordsEnd = 2;
  // Threads the suffix sort of one class text may run on.
  unsigned threads = 1;
};

// The longest feature a feature table node can hold.
constexpr uint32_t kMaxStorableFeatureLen = 255;

// The class text's end marker, written at index n.
constexpr char kClassTextEndMarker = 0x7F;

// "No limit": the entry compares up to the end marker.
constexpr uint32_t kNoSpanLimit = UINT32_MAX;

// One suffix of the class text: its start index and the most bytes it may
// share with a neighbour (kNoSpanLimit for none).
struct SuffixEntry {
  uint32_t start;
  uint32_t limit;
};

struct FeatureCandidate {
  enum class State : uint8_t { kOpen, kExcluded, kUsed };

  uint32_t firstEntry;  // index, in sorted order, of the group's first entry
  uint32_t frequency;   // number of entries in the group
  uint16_t length;      // the shared prefix length
  uint32_t start;       // text index of the first entry's suffix
  uint64_t score;       // frequency x length (64 bits: never wraps)
  State state;

  // The text index just past the representative occurrence.
  uint32_t End() const { return start + length; }
};

// The suffix entries of a class text of n bytes, in text order. text[n] is
// the end marker.
std::vector<SuffixEntry> BuildSuffixEntries(const char* text, uint32_t n, const ClassFeatureSettings& settings);

// The order of two entries (q3sort comparison; context: SuffixEntryContext).
// Bytes compare as signed 8-bit values up to the smaller span; a span that is
// a prefix of the other orders first; equal spans order by start index.
struct SuffixEntryContext {
  const char* text;
  uint32_t n;
};
int CompareSuffixEntries(const SuffixEntry& a, const SuffixEntry& b, const char* text, uint32_t n);

// From this many entries on, SortSuffixEntries sorts them in buckets of
// their first two span bytes, each bucket on its own.
constexpr size_t kBucketedSortEntries = size_t{1} << 16;

// Sorts the entries into CompareSuffixEntries order (with a key of the first
// span bytes and an inlined comparison: several times faster than q3sortb),
// the buckets of many entries on up to `threads` threads; the order is the
// same for any number.
void SortSuffixEntries(std::vector<SuffixEntry>& entries, const char* text, uint32_t n, unsigned threads = 1);
// The same order through the base library's q3sortb and CompareSuffixEntries.
void SortSuffixEntriesQ3(std::vector<SuffixEntry>& entries, const char* text, uint32_t n);

// The candidates of the sorted entries, in the order their groups close,
// all open.
std::vector<FeatureCandidate> FindFeatureCandidates(const char* text, uint32_t n,
                                                    const std::vector<SuffixEntry>& sorted,
                                                    const ClassFeatureSettings& settings);

// Marks excluded every candidate that has the same frequency and end index as
// a longer one: a repeat whose occurrences are all preceded by the same bytes.
// Reorders the candidates.
void ExcludeLeftExtensions(std::vector<FeatureCandidate>& candidates);

// Orders the candidates by score, highest first (equal scores: longer first,
// then earlier end), marks used the first maxFeatures + 2 that are not
// excluded, and returns those in that order.
std::vector<FeatureCandidate> SelectFeatures(std::vector<FeatureCandidate>& candidates, uint32_t maxFeatures);

// All of the above: the features of one class text in the order they are to
// be inserted. Empty when the text is shorter than MinFeatureLen or has fewer
// than two entries; std::bad_alloc when working memory cannot be had.
std::vector<FeatureCandidate> LearnClassFeatures(const char* text, uint32_t n, const ClassFeatureSettings& settings);

}  // namespace Quorl
