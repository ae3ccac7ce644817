// FzyDict: the fuzzy dictionary, which finds for a string of symbols the
// stored string most like it.
//
// A classifier builds one over its feature table (HashPTable) when fuzzy
// matching is on, calls PreparefDictForSearch once, and then only searches.
// Each node (_fNode) refers to a table key and carries the key's bucket index
// as its tag, so that a hit leads back to the table node: buckets[tag].
//
// Search examines the stored strings of nearly the query's length whose
// 61-bit signatures share enough bits with the query's, scores each with
// strOvrlp (a local alignment on the diagonals of the match matrix, joined
// over at most two segments, normalised and mapped through a logistic
// curve), and returns the best, with a similarity between about 0.135 and 1.
//
// Ownership: the dictionary owns its nodes, the strings it copied, and all
// arrays. Nodes built from a table point into the table's keys, so the table
// must outlive the dictionary and must not grow or be read while it is in
// use. Not copyable.
//
// Threads: the dictionary's own working arrays (an FzyWorkspace) serve one
// search at a time. Once prepared, the dictionary itself is only read by
// Search: threads that each bring their own FzyWorkspace may search one
// dictionary at once through the Search and strOvrlp that take one. Search
// allocates nothing. A workspace keeps the answers of recent searches of
// short queries (which texts repeat often) for the dictionary it searched
// last, so a repeated search returns the same answer at once.
//
// Throws: BaseException id 5 when the working arrays cannot be allocated at
// construction. Search and the preparation report by return codes; the
// diagnostic lines "cannot initialize FzyDict!" and "ABORT in Search" go to
// DiagnosticErr().
//
// Tag 0 is both bucket 0 of the table and "no hit". Search scores a node
// with tag 0 like any other (for every query length), instead of giving up
// the whole search when one is met, and a search without a hit leaves the
// score at 0: callers tell a hit in bucket 0 from "no hit" by its score
// above 0, so the string of bucket 0 is found like any other.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Export.h"

namespace Quorl {

class HashPTable;

// One stored string of the dictionary.
struct _fNode {
  uint8_t len = 0;            // 1 .. lenLimit - 1 symbols
  const char* str = nullptr;  // usually into a table key, not owned
  uint32_t tag = 0;           // the caller's value: the bucket index for a table
  uint8_t ownsStr = 0;        // 1 when str is a private copy
};

// A segment of aligned match cells found by strOvrlp (6 bytes).
struct FzySegment {
  uint8_t startDiag;
  uint8_t endDiag;
  uint8_t startPos;
  uint8_t endPos;
  int16_t score;
};
static_assert(sizeof(FzySegment) == 6);

// The working arrays of one search: the query's position lists, the score
// and origin grids and the segment records of strOvrlp. A dictionary has one
// of its own; a thread that searches a shared dictionary brings another.
// Not copyable.
class QUORL_EXPORT FzyWorkspace {
 public:
  // Throws BaseException id 5 when the arrays cannot be allocated.
  FzyWorkspace();
  ~FzyWorkspace();
  FzyWorkspace(const FzyWorkspace&) = delete;
  FzyWorkspace& operator=(const FzyWorkspace&) = delete;

 private:
  friend class FzyDict;

  // The dictionaries' length bound (FzyDict's lenLimit), for which the grids
  // are sized.
  static constexpr uint32_t kLenLimit = 128;
  // The query's position lists, one after the other, each ending in 0:
  // positionStart[v] is where the list of symbol v begins, and a symbol
  // that is not in the query points at the empty list at offset 0. At most
  // 255 positions and 255 ends: kPositionBytes bytes.
  static constexpr uint32_t kPositionBytes = 512;
  std::unique_ptr<uint8_t[]> positions;
  uint16_t positionStart[256] = {};
  std::unique_ptr<int16_t[]> scoreGrid;
  std::unique_ptr<uint16_t[]> originGrid;
  std::unique_ptr<FzySegment[]> segments;
  std::unique_ptr<int16_t[]> segmentOf;
  uint32_t segmentOfCount = 0;
  // The grid cells a strOvrlp call set, which it clears before it returns;
  // each cell at most once, so as many entries as the grid has cells.
  std::unique_ptr<uint16_t[]> touched;
  // The query's symbol counts, and its counts of symbol pairs one apart
  // (entries 0 .. 65535) and three apart (65536 ..), keyed by the two
  // symbols: what the score bound of a search compares a stored string
  // with. Set by a search for its query and cleared before it returns.
  uint8_t symbolCount[256] = {};
  // The same symbol counts by the dictionary's symbol index (see
  // FzyDict::symbolIndex), when it has one.
  alignas(64) uint8_t indexedCount[64] = {};
  std::unique_ptr<uint8_t[]> pairCount;
  static constexpr uint32_t kPairKeys = 2 * 65536;
  // Answers of earlier searches of queries of at most kCachedLength
  // symbols, by query, floor and dictionary (a search's answer depends on
  // nothing else): texts repeat their short groups of words often. An entry
  // counts only while its epoch is the workspace's, which moves on whenever
  // the workspace searches another dictionary (or another preparation of
  // one) than the last.
  struct CachedAnswer {
    uint64_t key[2];  // the query's symbols, zero-padded
    uint32_t floorBits;
    uint32_t epoch;
    uint32_t tag;
    float score;
    float passRatio;
    uint32_t len;
  };
  static constexpr uint32_t kCachedLength = 16;
  static constexpr int kCacheBits = 12;
  std::unique_ptr<CachedAnswer[]> answers;
  uint64_t answersOf = 0;  // the preparation the entries belong to
  uint32_t answersEpoch = 0;

  // For a query of at most kMaskedLength symbols, each symbol's positions
  // in it as bits (bit o for position o). Set and cleared like the counts.
  static constexpr int kMaskedLength = 64;
  uint64_t symbolMask[256] = {};

  // The query's 1-based positions of a symbol, ending in 0.
  const uint8_t* PositionList(uint8_t symbol) const { return positions.get() + positionStart[symbol]; }
};

class QUORL_EXPORT FzyDict {
 public:
  // An empty dictionary with its working arrays.
  FzyDict();
  // The same; the two values (a symbol count and a length bound) do not
  // change the dimensions, which are always 256 symbols and 128 lengths.
  FzyDict(unsigned short symbols, unsigned short lengthBound);
  // A dictionary over the key bytes of a table, one node per bucket with a
  // key, in ascending bucket order, tag = bucket index. A null table or one
  // without strings gives "cannot initialize FzyDict!" and a dictionary
  // without arrays or nodes, whose searches abort.
  FzyDict(HashPTable* table, unsigned short symbols, unsigned short lengthBound);
  ~FzyDict();
  FzyDict(const FzyDict&) = delete;
  FzyDict& operator=(const FzyDict&) = delete;

  // Adds a string (cut to 127 symbols), copying it when copy is true and
  // otherwise pointing at it. Returns 0 when added, 1 when the capacity is
  // at its ceiling (fDictMaxNodes - 1 nodes), 2 when no node could be made
  // (length 0, null string, no memory, a dictionary without arrays).
  int addNodeTofDict(uint32_t len, const char* str, uint32_t tag, bool copy);

  // Orders the nodes by length, computes their signatures and lays their
  // strings out by length. Returns 0, or 1 to 5 when the order array,
  // lenStart, sigStart, the signature array or the copy of the strings
  // cannot be allocated (the dictionary then stays unprepared).
  int PreparefDictForSearch();

  // True after a PreparefDictForSearch that succeeded: Search then runs.
  bool IsPrepared() const { return arraysReady && sortedReady && signaturesReady; }

  // Finds the stored string most like the query.
  //  0: the search ran. tag = the best node's tag and score = its
  //     similarity (0 and 0 when no string passed the filter), passRatio =
  //     the share of examined strings that passed the signature filter (NaN
  //     when the band of lengths holds none). A query of minQueryLen (4)
  //     symbols or fewer, or a null query, gives tag 0 and score 0 and
  //     leaves passRatio untouched.
  //  1: the dictionary is not prepared or has no arrays: "ABORT in Search"
  //     on DiagnosticErr(), outputs untouched.
  // Ties go to the string met first (shorter, then earlier in bucket order).
  int Search(uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio);
  // The search with a floor (see below) on the dictionary's own arrays.
  int Search(uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio, float floor);
  int Search(uint32_t len, const uint8_t* str, uint32_t* tag, float* score, float* passRatio) {
    return Search(len, reinterpret_cast<const char*>(str), tag, score, passRatio);
  }
  // The same search with the caller's working arrays: reads the dictionary
  // only, so threads with a workspace each may search at once.
  int Search(FzyWorkspace& work, uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio) const;
  // The same search for a caller that only takes a hit scoring above
  // `floor`: strings that provably cannot score above both the floor and
  // the best string found so far are not scored. When the best string
  // scores above the floor, tag and score are those of the search without
  // a floor; otherwise score is at most the floor (tag and score may then
  // be those of a lesser string, or 0 and 0). passRatio is unchanged by the
  // floor. A floor of 0 or below, or NaN, scores every string that passes
  // the filter.
  int Search(FzyWorkspace& work, uint32_t len, const char* str, uint32_t* tag, float* score, float* passRatio,
             float floor) const;

  // The similarity of query q (n symbols) and stored string s (m symbols):
  // (1 + e^-2) / (1 + e^(-4 (g - 0.5))) for the normalised alignment score
  // g. *first says that the query changed since the previous call, so that
  // the query's position lists are rebuilt; strOvrlp does not change it.
  // Null strings give 0.0, and so do lengths beyond the working grids
  // (n + m > 257, min(n, m) > 128 or n > 255).
  double strOvrlp(int n, const char* q, int m, const char* s, bool* first);
  // The same with the caller's working arrays.
  double strOvrlp(FzyWorkspace& work, int n, const char* q, int m, const char* s, bool* first) const;

 private:
  friend struct FzyDictTestPeer;

  void initPrms();
  void initArrays();
  int releaseArrays();
  void ClearFDict();
  void Release();
  _fNode* initfNode(uint32_t len, const char* str, uint32_t tag, bool copy);
  void releasefNode(_fNode* node);
  int resizeFDict();
  void radixSort();
  void setXSS(uint32_t len, const char* str, uint32_t* word1, uint32_t* word2) const;
  // Signature bits two strings share, counted byte by byte (inline: the
  // search filter calls it once per string of the band).
  uint16_t compXSS(uint32_t a1, uint32_t a2, uint32_t b1, uint32_t b2) const {
    const uint32_t x = a1 & b1, y = a2 & b2;
    return static_cast<uint16_t>(bitCount[x & 0xFF] + bitCount[(x >> 8) & 0xFF] + bitCount[(x >> 16) & 0xFF] +
                                 bitCount[x >> 24] + bitCount[y & 0xFF] + bitCount[(y >> 8) & 0xFF] +
                                 bitCount[(y >> 16) & 0xFF] + bitCount[y >> 24]);
  }
  static void SetBit2(uint32_t* words, int bit);
  static bool TestBit(uint32_t word, int bit);

  void BuildPositionLists(FzyWorkspace& work, int n, const uint8_t* query) const;
  // strOvrlp's normalised alignment score g (similarity = logistic(g)), or
  // -1 for arguments strOvrlp answers with 0.0.
  double Alignment(FzyWorkspace& work, int n, const char* q, int m, const char* s, bool* first) const;
  // The normalisation of an alignment score b for lengths n and m;
  // non-decreasing in b.
  double Normalised(int b, int n, int m) const;
  // The least alignment score b with Normalised(b, n, m) >= needed (for a
  // needed above 0), or a score no alignment reaches.
  int LeastAlignment(double needed, int n, int m) const;
  // False when strOvrlp's alignment score b for query q (n symbols, its
  // counts in the workspace, queryRepeats pairs of equal neighbours) and
  // stored string s
  // (m symbols) is provably below leastB (above 0), from counts of the
  // symbols and symbol pairs the two have in common and from the length of
  // their longest common subsequence.
  // k is the string's place in `order`.
  // *paired says whether the query's pair counts are in the workspace;
  // MayReach counts them when it needs them and they are not.
  bool MayReach(FzyWorkspace& work, int n, const uint8_t* q, int m, const uint8_t* s, uint32_t k, int queryRepeats,
                int leastB, bool* paired) const;
  void PrepareSymbolCounts();

  // Cells of the score and origin grids: rows are diagonals, columns
  // positions, `width` columns a row. A call of strOvrlp lays its grid with
  // width min(n, m) (every position of a match cell is below it), so the
  // cells it touches lie close together; a zero row lies on each side of the
  // n + m - 1 diagonals, so that neighbour diagonals -1 and n + m - 1 read
  // as empty. The grids hold 2 x lenLimit + 2 rows of lenLimit cells, enough
  // for every width and length strOvrlp accepts.
  static size_t Cell(int d, int p, int width) {
    return static_cast<size_t>(d + 1) * static_cast<size_t>(width) + static_cast<size_t>(p);
  }
  uint32_t symbolRows = 256;
  uint32_t minQueryLen = 4;
  uint32_t lenLimit = 128;
  uint32_t lenWindow = 3;
  uint32_t XSSDist1 = 4;
  uint32_t XSSDist2 = 5;
  float lenDiffWeight = 0.01f;
  int16_t matchScore = 7;
  int16_t startBonus = 6;
  int16_t endBonus = 2;
  int16_t lowerDiagPenalty = 6;
  int16_t upperDiagPenalty = 6;
  int16_t transposePenalty = 6;
  int16_t skipPenalty = 14;
  int16_t pairPenaltyAligned = 11;
  int16_t pairPenaltyShifted = 14;
  int16_t shortQueryLen = 4;
  int16_t refMatchLen = 9;
  uint32_t fDictMaxNodes = 0x100000;
  uint32_t fDictAllocNodes = 47662;
  int32_t nodeCount = 0;
  std::unique_ptr<_fNode*[]> nodes;
  std::unique_ptr<uint32_t[]> order;
  std::unique_ptr<uint32_t[]> lenStart;
  std::unique_ptr<uint32_t[]> sigStart;
  std::unique_ptr<uint32_t[]> signatures;
  // A copy of the node strings in `order` sequence: a search reads the
  // strings of its band from one piece of memory instead of from the table's
  // keys all over the heap. The L-symbol strings begin at bandTextStart[L].
  std::unique_ptr<char[]> bandText;
  uint64_t bandTextStart[129] = {};
  // When the stored strings use at most kCountedSymbols distinct symbols:
  // each symbol's index among them (kUncounted for the others), each
  // string's counts of them (kCountedSymbols bytes a string, in `order`
  // sequence) and each string's pairs of equal neighbours. Null otherwise
  // (or when there was no memory for them): a search then counts from the
  // strings themselves, with the same results.
  static constexpr uint32_t kCountedSymbols = 64;
  static constexpr uint8_t kUncounted = 0xFF;
  uint8_t symbolIndex[256] = {};
  std::unique_ptr<uint8_t[]> symbolCounts;
  std::unique_ptr<uint8_t[]> stringRepeats;
  HashPTable* table = nullptr;
  uint8_t fDictStoreStringsFlag = 0;
  uint8_t arraysReady = 0;
  uint8_t sortedReady = 0;
  uint8_t signaturesReady = 0;
  uint8_t bitCount[256] = {};
  // The dictionary's own working arrays (made with the others).
  std::unique_ptr<FzyWorkspace> work;
  // Allocated lengths of order and signatures (entries, words), which
  // resizeFDict keeps in step with the node capacity.
  uint32_t orderCapacity = 0;
  uint32_t signatureWords = 0;
  // Unique to each preparation that succeeded (0: none yet): what a
  // workspace's cached answers are kept for.
  uint64_t preparation = 0;
};

}  // namespace Quorl
