// Classification of the Adaptive Feature Classifier.
//
// ClassifyBuffer examines a document's symbol text position by position (by
// default only at the 0 separators before words). At each position it looks
// up the longest learned feature starting there: by hash, each length probed
// in turn (HashKey is a sum of per-position terms, so the hash of any
// substring comes in constant time from running sums over the text, see
// SymbolWindow), or with UseStrs by binary search in the table's ordered
// node list, which narrows the range of keys sharing the text's prefix as
// the prefix grows. Without an exact hit the fuzzy dictionary may supply one
// (UseFzyDict).
//
// Each distinct matched feature N, matched at r positions, lowers the score
// of every class c it carries (utility u) by 2 r ln(1 + u) len(N). Scores
// are divided by the number of examined positions; the lowest score wins.
// Each class's score divided by the winner's smallest training score,
// clamped to [0, 1] and sharpened three times with
// f(t) = 2 (cos(pi (1 - t) / 3) - 0.5), is its confidence.
//
// The steps, in ClassifyBuffer's order: MatchFeatures (the scan, with
// FeatureScan's lookups by hash or by string and HighlightMatch),
// ScoreMatches, NormaliseScores, then RecordTrainingScores while training,
// or LowestScoringClass and ComputeConfidences. The fuzzy-hit rule is
// FindFuzzyHit's (featurestore/FuzzyHit.h), shared with the Instruction
// Classifier.
//
// Cost: one pass over the text for the running sums and the next separator
// of each position, then at most MaxFeatureLen - MinFeatureLen probes per
// position, each a few arithmetic operations and a word of the table's probe
// filter (ProbeFilter.h), which turns away nearly all hashes the table does
// not hold; only the others go to the buckets. One probe node, one window of
// sums and one matched list per call, nothing allocated per position.
// Matched nodes are sorted by their hash (unique within a table), which
// fixes the order of the float subtractions, so results are the same from
// run to run.
//
// Tests: tests/afclassifier/ClassifyTest.cpp, ScanTest.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/AFVariantSteps.h"
#include "afclassifier/OrderedParallel.h"
#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Diagnostics.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "framework/Sorting.h"
#include "framework/TextHighlighting.h"
#include "internal/Attach.h"
#include "internal/DocumentWalk.h"
#include "internal/LibraryResources.h"
#include "internal/NodeCast.h"
#include "internal/OutOfMemory.h"
#include "internal/PassProgress.h"
#include "internal/Released.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

namespace {

// Longest key a table node can hold.
constexpr uint32_t kMaxKeyLen = 255;

// The sharpening curve, applied three times to a clamped score ratio.
double Sharpen(double t) { return 2.0 * (std::cos(std::numbers::pi * (1.0 - t) / 3.0) - 0.5); }

// The confidence of a clamped ratio g. The two ends, which most classes of
// most documents get (a class without evidence 0, the winner 1), are the
// curve's own values computed once.
const float g_sharpenedZero = static_cast<float>(Sharpen(Sharpen(Sharpen(0.0))));
const float g_sharpenedOne = static_cast<float>(Sharpen(Sharpen(Sharpen(1.0))));

float SharpenedConfidence(double g) {
  if (g == 0.0) return g_sharpenedZero;
  if (g == 1.0) return g_sharpenedOne;
  return static_cast<float>(Sharpen(Sharpen(Sharpen(g))));
}

}  // namespace

namespace {

// The two status texts of a classification, read from the library's string
// table once: a host that classifies one document per call would otherwise
// pay two copies of them a document.
struct ClassifyStatusTexts {
  WString preparing = LibraryResMgr().GetString(MessageId::kAFPreparing);
  WString performing = LibraryResMgr().GetString(MessageId::kAFPerforming);
};

const ClassifyStatusTexts& StatusTexts() {
  static const ClassifyStatusTexts texts;
  return texts;
}

}  // namespace

void AFTextClassifier::Classify(DocumentNode* root, Cache* cache, bool recurse) try {
  if (!m_features) return;
  CallBack* callBack = GetCallBack();
  if (!m_training && callBack != nullptr) ReportStatus(callBack, StatusTexts().preparing, ErrorId::kClassifyCanceled);
  uint32_t maxClassId = 0;
  uint32_t documentCount = 0;
  CreateInternalRep(root, cache, recurse, maxClassId, documentCount);
  if (callBack != nullptr) {
    callBack->SetMaximum(documentCount);
    if (!m_training) ReportStatus(callBack, StatusTexts().performing, ErrorId::kClassifyCanceled);
    ReportCurrent(callBack, 0, ErrorId::kClassifyCanceled);
  }
  ClassifyDocTree(root, recurse);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while classifying");
}

void AFTextClassifier::ClassifyDocTree(DocumentNode* node, bool recurse) {
  if (m_training && !m_debugging) {
    const unsigned threads = TrainingThreadCount();
    if (threads > 1) {
      ClassifyTrainingSetInParallel(node, recurse, threads);
      return;
    }
  }
  const RepTag internalTag = GetInternalRepTag();
  const RepTag resultTag = GetClsResultRepTag();
  ForEachDocument(node, recurse, [&](DocumentNode* document) {
    auto* rep = NodeAs<TextIntRep>(document->GetRepresentation(internalTag));
    if (rep == nullptr) return;
    // The text is released however this document's step ends.
    auto release = [](TextIntRep* r) { r->ReleaseIntText(); };
    std::unique_ptr<TextIntRep, decltype(release)> textGuard(rep, release);
    const char* text = reinterpret_cast<const char*>(rep->GetIntText());
    const uint32_t length = rep->GetIntTextLen();
    // A result of the document's last classification that only the
    // document holds is filled anew in place (a host that classifies one
    // document after another in it makes no new result); any other is
    // replaced by a new one.
    FullResult* reused = nullptr;
    if (Node* old = document->GetRepresentation(resultTag)) {
      reused = old->GetRefCount() == 1 && old->GetFeature() == nullptr ? NodeAs<FullResult>(old) : nullptr;
      if (reused == nullptr) document->RemoveRepresentation(resultTag)->Release();
    }
    // As with a new result, a step that fails leaves the document none,
    // and so does training, which makes none.
    auto dropReused = [&] {
      if (reused != nullptr) document->RemoveRepresentation(resultTag)->Release();
      reused = nullptr;
    };
    try {
      if (length > m_minFeatureLen) {
        TextHighlighting* highlighting = nullptr;
        if (m_debugging) {
          highlighting = TextHighlighting::Create();
          AttachUnderTag(document, highlighting, m_debuggingTag);
        }
        FullResult* result = ClassifyBuffer(text, length, document->GetClassId(), highlighting, reused);
        if (result == nullptr) {
          dropReused();
        } else if (result != reused) {
          AttachUnderTag(document, result, resultTag);
        }
        reused = nullptr;  // filled: it stays, as a new one would
        if (highlighting != nullptr) highlighting->AdjustCharOffsets(rep->GetCharMap());
      } else if (reused != nullptr) {
        reused->SetResults(std::vector<float>());
      } else {
        AttachUnderTag(document, FullResult::Create(), resultTag);
      }
    } catch (...) {
      dropReused();
      throw;
    }
    textGuard.reset();
    ReportIncrement(GetCallBack(), 1, ErrorId::kClassifyCanceled);
  });
}

namespace {

// A matched feature with its hash, the key that orders the matches.
using Match = std::pair<uint32_t, HashNode*>;

// The hashes of a text's substrings, each in constant time, over a window
// of the text. HashKey is a sum of per-position terms, so with the sums
//   A[j] = sum over k < j of (2k + 1) T[w_k],  B[j] = sum over k < j of T[w_k]
// over the window's symbols w (T the mixing table, all wrapping modulo
// 2^32) the hash of the h symbols at offset f of the window is
//   (A[f + h] - A[f]) - 2f (B[f + h] - B[f]),
// the number HashKey gives for them. The window also holds, for each
// offset, the offset of the next 0 symbol. It serves kPositions positions
// from its start with keys of fewer than `reach` symbols, and covers
// kPositions + reach symbols (fewer at the end of the text): a 0 symbol
// beyond it is beyond every key such a position can have.
class SymbolWindow {
 public:
  static constexpr uint64_t kPositions = 4096;
  static constexpr uint64_t kLocalEntries = 512;

  // What the window knows at an offset j.
  struct Entry {
    uint32_t weighted;  // A[j]
    uint32_t plain;     // B[j]
    uint32_t nextZero;  // the offset of the first 0 symbol at or after j, Size() when none
  };

  SymbolWindow(const uint8_t* symbols, uint64_t length, uint64_t reach)
      : m_symbols(symbols),
        m_length(length),
        m_reach(reach),
        m_capacity(std::min<uint64_t>(length, kPositions + reach)) {}

  // Makes the window serve position i (moved to start there when i is
  // beyond the positions it serves); returns i's offset in the window.
  uint64_t Cover(uint64_t i) {
    if (m_entries != nullptr && i - m_base < kPositions) return i - m_base;
    if (m_entries == nullptr) {
      if (m_capacity + 1 <= kLocalEntries) {
        m_entries = m_local;
      } else {
        m_heap = std::make_unique_for_overwrite<Entry[]>(m_capacity + 1);
        m_entries = m_heap.get();
      }
    }
    m_base = i;
    m_size = std::min<uint64_t>(m_length - i, kPositions + m_reach);
    const uint64_t n = m_size;
    Entry* e = m_entries;
    const uint8_t* s = m_symbols + i;
    uint32_t sumA = 0;
    uint32_t sumB = 0;
    for (uint64_t j = 0; j < n; ++j) {
      e[j].weighted = sumA;
      e[j].plain = sumB;
      const uint32_t t = HashMixTable[s[j]];
      sumA += static_cast<uint32_t>(2 * j + 1) * t;
      sumB += t;
    }
    e[n] = {sumA, sumB, static_cast<uint32_t>(n)};
    auto next = static_cast<uint32_t>(n);
    for (uint64_t j = n; j-- > 0;) {
      if (s[j] == 0) next = static_cast<uint32_t>(j);
      e[j].nextZero = next;
    }
    return 0;
  }

  // Offsets 0 .. Size().
  const Entry* Entries() const { return m_entries; }
  // The symbols the window covers.
  uint64_t Size() const { return m_size; }

 private:
  const uint8_t* m_symbols;
  const uint64_t m_length;
  const uint64_t m_reach;
  const uint64_t m_capacity;
  // capacity + 1 entries, set up at the first Cover: those of a short text
  // in the window itself, a longer text's on the heap.
  Entry* m_entries = nullptr;
  std::unique_ptr<Entry[]> m_heap;
  Entry m_local[kLocalEntries];
  uint64_t m_base = 0;
  uint64_t m_size = 0;
};

// The feature lookups of one symbol text. At each examined position the
// scan looks up the longest feature starting there, by hash or by string;
// the settings are the classifier's, the probe one node for the whole text.
class FeatureScan {
 public:
  struct Settings {
    HashPTable* table = nullptr;
    FzyDict* fuzzyDictionary = nullptr;      // null: no fuzzy lookup
    FzyWorkspace* fuzzyWorkspace = nullptr;  // null: the dictionary's own
    std::ostream* diagnostics = nullptr;     // where accepted fuzzy hits are printed
    AsciiTextFilter* filter = nullptr;
    float fuzzyThreshold = 0.0f;
    uint32_t minFeatureLen = 0;
    uint32_t maxFeatureLen = 0;
    uint16_t wordsEnd = 0;
    uint16_t fuzzyLen = 0;
    bool wordsBegin = false;
    bool useStrs = false;
    bool allLengths = false;  // every find at a position counts, not only the longest
  };

  FeatureScan(const Settings& settings, const char* text, uint64_t length)
      : m_settings(settings),
        m_text(text),
        m_symbols(reinterpret_cast<const uint8_t*>(text)),
        m_length(length),
        m_minLen(settings.minFeatureLen),
        // Lookups never go beyond the longest key a node can hold, so
        // lengths stay within a node's 8-bit `len`; with MaxFeatureLen up
        // to 256 this is MaxFeatureLen itself.
        m_maxLen(std::min<uint64_t>(settings.maxFeatureLen, kMaxKeyLen + 1)),
        m_sortedNodes(settings.table != nullptr ? settings.table->sortedNodes : nullptr),
        m_sortedCount(settings.table != nullptr ? static_cast<int32_t>(settings.table->count) : 0),
        m_window(m_symbols, length, m_maxLen) {}

  // The positions examined: each word start (every position without
  // WordsBegin) up to the last one that leaves room for the shortest
  // feature. Without a table nothing can be looked up, and no position is
  // examined.
  uint64_t Limit() const { return m_settings.table != nullptr && m_length > m_minLen ? m_length - m_minLen : 0; }

  // From position i to the next word start (i itself when it is one, or
  // when features may start anywhere); at most the limit.
  uint64_t NextStart(uint64_t i, uint64_t limit) const {
    if (m_settings.wordsBegin && m_symbols[i] != 0) {
      while (i < limit && m_symbols[i] != 0) ++i;
    }
    return i;
  }

  // Examines every position (Limit, NextStart) and calls record(node, i)
  // for the feature chosen at position i; returns the number of positions
  // examined, those not too close to the end.
  template <class Record>
  uint32_t Run(Record&& record) {
    if (!m_settings.useStrs) {
      if (m_settings.allLengths) return RunByHashAllLengths(record);
      const bool fuzzy = m_settings.fuzzyDictionary != nullptr;
      if (m_settings.wordsEnd > 0) return fuzzy ? RunByHash<true, true>(record) : RunByHash<true, false>(record);
      return fuzzy ? RunByHash<false, true>(record) : RunByHash<false, false>(record);
    }
    const uint64_t limit = Limit();
    uint32_t positions = 0;
    for (uint64_t i = 0; i < limit; ++i) {
      i = NextStart(i, limit);
      uint32_t keyLen = 0;
      if (!Examined(i, &keyLen)) continue;
      PlaceKey(i, keyLen);
      if (m_settings.allLengths) {
        LookUpByString(i, [&](HashNode* found) { record(found, i); });
      } else if (HashNode* chosen = LookUpByString(i)) {
        record(chosen, i);
      }
      ++positions;
    }
    return positions;
  }

 private:
  // Gives the probe the key starting at position i. The probe is made at the
  // first examined position, whose key length is the largest of all
  // positions; later positions rewrite its key in place.
  void PlaceKey(uint64_t i, uint32_t keyLen) {
    if (m_probe->key != nullptr) std::memcpy(m_probe->key, m_text + i, keyLen);
  }

  // Whether position i is examined: false when it is too close to the end
  // for the shortest feature. Gives the length of the key at i (the
  // longest a node holds at most) and makes the probe that string lookups
  // compare and accepted fuzzy hits print (with the text's key and one
  // pair) at the first position, whose key length is the largest.
  bool Examined(uint64_t i, uint32_t* keyLen) {
    const uint64_t k = std::min<uint64_t>(m_settings.maxFeatureLen, m_length - i);
    if (k < m_minLen) return false;
    *keyLen = static_cast<uint32_t>(std::min<uint64_t>(k, kMaxKeyLen));
    if (m_settings.useStrs || m_settings.fuzzyDictionary != nullptr) {
      if (!m_probe) m_probe = std::make_unique<HashNode>(0, 0, *keyLen, m_text + i, true, m_settings.table);
    } else if (*keyLen == 0) {
      HashPTable::HashKey(0, m_text + i);  // refuses the empty key, as making that probe would
    }
    return true;
  }

  // Hash lookups, with or without WordsEnd and the fuzzy dictionary: at
  // each position the lengths probed grow from the shortest feature length
  // one symbol at a time (with WordsEnd one whole word at a time, so that
  // only keys ending just after a 0 separator are probed), each length's
  // hash taken from the window and asked of the table's probe filter first.
  // The longest exact find wins; where no exact find has been made yet, the
  // fuzzy dictionary may supply a hit, which wins when it is longer than
  // the exact one. One call for the whole text, so that the loop's values
  // stay in registers.
  // With allLengths every exact find is recorded, and the fuzzy hit too
  // when it is longer than the longest of them.
  template <class Record>
  uint32_t RunByHashAllLengths(Record& record) {
    const bool fuzzy = m_settings.fuzzyDictionary != nullptr;
    if (m_settings.wordsEnd > 0) {
      return fuzzy ? RunByHash<true, true, true>(record) : RunByHash<true, false, true>(record);
    }
    return fuzzy ? RunByHash<false, true, true>(record) : RunByHash<false, false, true>(record);
  }

  template <bool kWordsEnd, bool kFuzzy, bool kAllLengths = false, class Record>
  __attribute__((noinline)) uint32_t RunByHash(Record& record) {
    const uint64_t limit = Limit();
    if (limit == 0) return 0;
    const HashPTable& table = *m_settings.table;
    const ProbeFilter& filter = table.GetProbeFilter();
    uint32_t positions = 0;
    for (uint64_t i = 0; i < limit; ++i) {
      i = NextStart(i, limit);
      uint32_t keyLen = 0;
      if (!Examined(i, &keyLen)) continue;
      if (m_minLen == 0) HashPTable::HashKey(0, m_text + i);  // refuses the empty key
      // Offsets in the window from i's offset f on; h counts from i.
      const uint64_t f = m_window.Cover(i);
      const SymbolWindow::Entry* e = m_window.Entries() + f;
      const uint32_t a0 = e[0].weighted;
      const uint32_t b0 = e[0].plain;
      const uint32_t twiceF = 2u * static_cast<uint32_t>(f);
      // Lengths below hLimit are looked up; a word whose end lies at or
      // beyond endLimit (the longest length probed, or no 0 symbol left in
      // the window) ends the lookups at this position.
      const uint64_t hLimit = std::min<uint64_t>(m_maxLen, m_length - i);
      const uint64_t endLimit = std::min<uint64_t>(m_window.Size() - f, m_maxLen > 0 ? m_maxLen - 1 : 0);
      uint64_t h = m_minLen;
      HashNode* exact = nullptr;
      HashNode* fuzzy = nullptr;
      while (h < hLimit) {
        if constexpr (kWordsEnd) {
          // To the end of the word, then past its separator.
          const uint64_t end = e[h].nextZero - f;
          if (end > h && end >= endLimit) break;
          h = end + 1;
        }
        const uint32_t lprm = (e[h].weighted - a0) - twiceF * (e[h].plain - b0);
        if (filter.MayHold(lprm)) {
          HashNode& probe = kFuzzy ? *m_probe : m_hashProbe;
          probe.lprm = lprm;
          if (HashNode* found = table.Find(&probe)) {
            exact = found;
            if constexpr (kAllLengths) record(found, i);
          }
        }
        if constexpr (kFuzzy) {
          if (exact == nullptr) {
            if (HashNode* hit = LookUpFuzzy(i, h, lprm, keyLen)) fuzzy = hit;
          }
        }
        if constexpr (!kWordsEnd) ++h;
      }
      HashNode* chosen = fuzzy != nullptr && (exact == nullptr || fuzzy->len > exact->len) ? fuzzy : exact;
      if constexpr (kAllLengths) {
        if (chosen != nullptr && chosen == fuzzy) record(chosen, i);
      } else if (chosen != nullptr) {
        record(chosen, i);
      }
      ++positions;
    }
    return positions;
  }

  // The fuzzy dictionary's hit for the h symbols at position i (whose hash
  // is lprm), printed when there is one; or null.
  HashNode* LookUpFuzzy(uint64_t i, uint64_t h, uint32_t lprm, uint32_t keyLen) {
    float score = 0.0f;
    HashNode* hit = FindFuzzyHit(*m_settings.fuzzyDictionary, *m_settings.table, static_cast<uint32_t>(h), m_text + i,
                                 m_settings.fuzzyThreshold, &score, m_settings.fuzzyWorkspace);
    if (hit != nullptr) {
      PlaceKey(i, keyLen);
      m_probe->lprm = lprm;
      m_probe->len = static_cast<uint8_t>(h);
      m_probe->Print(m_settings.filter, m_settings.diagnostics != nullptr ? *m_settings.diagnostics : DiagnosticOut());
    }
    return hit;
  }

  // String lookup in the table's ordered node list: the range of keys
  // sharing the text's prefix narrows as the prefix grows; the last prefix
  // length at whose range start a key of nearly that length stands (within
  // len / FuzzyLen, exactly with FuzzyLen 0) gives the node.
  HashNode* LookUpByString(uint64_t i) {
    return LookUpByString(i, [](HashNode*) {});
  }

  // The same lookup, calling found(node) for each node accepted on the way
  // (each once, shortest first); returns the last.
  template <class Found>
  HashNode* LookUpByString(uint64_t i, Found&& found) {
    if (m_sortedNodes == nullptr || m_probe->key == nullptr || m_sortedCount <= 0) return nullptr;
    int32_t lo = 0;
    int32_t hi = m_sortedCount - 1;
    int32_t sortedIndex = -1;
    void* const* list = reinterpret_cast<void* const*>(m_sortedNodes);
    for (uint64_t h = m_minLen; h < m_maxLen && i + h < m_length; ++h) {
      m_probe->len = static_cast<uint8_t>(h);
      const uint32_t bound = static_cast<uint32_t>(h);
      const int32_t first = binsearchL(list, lo, hi, m_probe.get(), &bound, CompareHashNodeKeys);
      if (first < 0) break;
      const uint32_t stored = m_sortedNodes[first]->len;
      const uint64_t diff = stored >= h ? stored - h : h - stored;
      if ((m_settings.fuzzyLen == 0 ? stored == h : diff <= stored / m_settings.fuzzyLen) && first != sortedIndex) {
        sortedIndex = first;
        found(m_sortedNodes[first]);
      }
      hi = binsearchU(list, lo, hi, m_probe.get(), &bound, CompareHashNodeKeys);
      lo = first;
    }
    return sortedIndex >= 0 ? m_sortedNodes[sortedIndex] : nullptr;
  }

  const Settings& m_settings;
  const char* m_text;
  const uint8_t* m_symbols;
  const uint64_t m_length;
  const uint64_t m_minLen;
  const uint64_t m_maxLen;
  HashNode** m_sortedNodes;
  const int32_t m_sortedCount;
  std::unique_ptr<HashNode> m_probe;  // for string lookups and fuzzy hits
  HashNode m_hashProbe;               // for hash lookups: only its lprm is read
  SymbolWindow m_window;
};

// Lowers the score of every class a matched feature carries, by
// 2 r ln(1 + u) len for a feature matched at r positions with utility u.
// Sorting by hash puts equal nodes side by side and fixes the order of the
// float subtractions.
template <bool kSublinear = false>
void ScoreMatches(std::vector<Match>& matched, std::vector<float>& scores, uint32_t maxClassId) {
  std::sort(matched.begin(), matched.end(), [](const Match& a, const Match& b) { return a.first < b.first; });
  for (size_t a = 0; a < matched.size();) {
    size_t b = a;
    while (b < matched.size() && matched[b].second == matched[a].second) ++b;
    const HashNode* node = matched[a].second;
    const double r = kSublinear ? SublinearCount(b - a) : static_cast<double>(b - a);
    for (uint32_t j = 0; j < node->pairCount; ++j) {
      const uint32_t cls = node->pairs[j].classId;
      if (cls > maxClassId) continue;  // a class the model has no slot for
      const double u = node->pairs[j].utility;
      const float decrement = static_cast<float>(2.0 * r * std::log(1.0 + u) * node->len);
      scores[cls] = scores[cls] - decrement;
    }
    a = b;
  }
}

// ScoreMatches with sublinearCounts, out of line.
__attribute__((noinline)) void ScoreMatchesSublinear(std::vector<Match>& matched, std::vector<float>& scores,
                                                     uint32_t maxClassId) {
  ScoreMatches<true>(matched, scores, maxClassId);
}

// Divides the scores by the number of examined positions.
void NormaliseScores(std::vector<float>& scores, uint32_t positions, uint32_t maxClassId) {
  if (positions == 0) return;
  const float divisor = static_cast<float>(positions);
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) scores[cls] = scores[cls] / divisor;
}

// The class with the lowest score (the first of equals), or 0 when no
// position was examined or no score is below 100000.
uint32_t LowestScoringClass(const std::vector<float>& scores, uint32_t positions, uint32_t maxClassId) {
  uint32_t bestClass = 0;
  if (positions == 0) return bestClass;
  double bound = 100000.0;
  for (uint32_t cls = 1; cls <= maxClassId; ++cls) {
    if (scores[cls] < bound) {
      bound = scores[cls];
      bestClass = cls;
    }
  }
  return bestClass;
}

// The back-off of a document whose scores are all 0 (it matched only
// weightless features): its matches, found again by match(list), decide when
// they favour some classes; returns whether they did (the confidences are
// then in scores). Kept out of line, off the path of every other document.
template <class MatchAgain>
__attribute__((noinline)) bool BackOff(std::vector<float>& scores, const std::vector<AFClassData>& classData,
                                       uint32_t maxClassId, bool sublinear, MatchAgain&& match) {
  if (!std::all_of(scores.begin() + 1, scores.end(), [](float score) { return score == 0.0f; })) return false;
  std::vector<Match> weightless;
  match(weightless);
  return BackOffConfidences(std::move(weightless), classData, maxClassId, sublinear, scores);
}

}  // namespace

FullResult* AFTextClassifier::ClassifyBuffer(const char* text, uint32_t length, uint32_t classId,
                                             TextHighlighting* highlighting, FullResult* into) {
  const uint32_t maxClassId = m_maxClassId;
  // The result to fill: `into`, or a new one (released should a step throw).
  auto fill = [into](const std::vector<float>& values) {
    if (into != nullptr) {
      into->SetResults(values);
      return into;
    }
    Released<FullResult> result(FullResult::Create());
    result->SetResults(values);
    return result.release();
  };
  if (!m_training && m_variants.logOddsScoring) {
    // The opt-in log-odds scoring reads the matches themselves.
    std::vector<std::pair<uint32_t, HashNode*>> matched;
    MatchFeatures(text, length, highlighting, matched);
    std::vector<float> confidences(static_cast<size_t>(maxClassId) + 1, 0.0f);
    std::vector<std::pair<uint32_t, HashNode*>> weightless;
    if (m_variants.backOff) weightless = matched;
    const bool evidence = LogOddsConfidences(std::move(matched), m_classData, m_classTextLen, maxClassId,
                                             m_variants.sublinearCounts, confidences);
    if (!evidence && m_variants.backOff) {
      BackOffConfidences(std::move(weightless), m_classData, maxClassId, m_variants.sublinearCounts, confidences);
    }
    return fill(confidences);
  }
  // The scores and the matches in the classifier's own buffers, kept from
  // one text to the next (a large text's are not kept).
  std::vector<float>& scores = m_work.scores;
  std::vector<Match>& matched = m_work.matched;
  uint32_t hits = 0;
  const uint32_t positions = ScoreText(text, length, highlighting, scores, hits, nullptr, nullptr, &matched);
  if (matched.capacity() > ClassifyWork::kKeptMatches) std::vector<Match>().swap(matched);
  if (m_training) {
    RecordTrainingScores(classId, scores, positions, hits);
    return nullptr;
  }
  // Only weightless features matched: the opt-in back-off decides from
  // them when they are found in some classes' texts but not all.
  if (m_variants.backOff && hits != 0 &&
      BackOff(scores, m_classData, maxClassId, m_variants.sublinearCounts,
              [&](std::vector<Match>& weightless) { MatchFeatures(text, length, nullptr, weightless); })) {
  } else if (m_variants.relativeRanking) {
    RelativeConfidences(scores, m_classData, maxClassId, hits);
  } else {
    const uint32_t bestClass = LowestScoringClass(scores, positions, maxClassId);
    ComputeConfidences(scores, bestClass, hits);
  }
  return fill(scores);
}

uint32_t AFTextClassifier::ScoreText(const char* text, uint32_t length, TextHighlighting* highlighting,
                                     std::vector<float>& scores, uint32_t& hits, FzyWorkspace* workspace,
                                     std::ostream* diagnostics, std::vector<Match>* matchBuffer) const {
  const uint32_t maxClassId = m_maxClassId;
  scores.assign(static_cast<size_t>(maxClassId) + 1, 0.0f);
  std::vector<Match> ownMatches;
  std::vector<Match>& matched = matchBuffer != nullptr ? *matchBuffer : ownMatches;
  matched.clear();
  // A buffer of the call's own gets room for the usual text at once; a kept
  // one grows to what its texts need, and stays.
  if (matchBuffer == nullptr) matched.reserve(std::min<uint64_t>(static_cast<uint64_t>(length) + 1, 4096));
  const uint32_t positions = MatchFeatures(text, length, highlighting, matched, workspace, diagnostics);
  hits = static_cast<uint32_t>(matched.size());
  if (m_variants.sublinearCounts) {
    ScoreMatchesSublinear(matched, scores, maxClassId);
  } else {
    ScoreMatches(matched, scores, maxClassId);
  }
  NormaliseScores(scores, positions, maxClassId);
  return positions;
}

uint32_t AFTextClassifier::MatchFeatures(const char* text, uint32_t length, TextHighlighting* highlighting,
                                         std::vector<std::pair<uint32_t, HashNode*>>& matched, FzyWorkspace* workspace,
                                         std::ostream* diagnostics) const {
  // UseStrs set by a host built against the earlier inline setter, which
  // did not build the ordered list that Load leaves out while the string
  // lookups are off: built here, while no other classifier shares the table
  // (a table just trained or loaded with its list returns at once).
  if (m_useStrs && m_features && m_features.use_count() == 1 && m_features->EnsureOrderedList() != 0) {
    throw std::bad_alloc();
  }
  FeatureScan::Settings settings;
  settings.table = m_features.get();
  settings.fuzzyDictionary = m_useFzyDict ? m_fzyDict.get() : nullptr;
  settings.fuzzyWorkspace = workspace != nullptr ? workspace : m_fzyWorkspace.get();
  settings.diagnostics = diagnostics;
  settings.filter = m_textFilter;
  settings.fuzzyThreshold = m_fzyThreshold;
  settings.minFeatureLen = m_minFeatureLen;
  settings.maxFeatureLen = m_maxFeatureLen;
  settings.wordsEnd = m_wordsEnd;
  settings.fuzzyLen = m_fuzzyLen;
  settings.wordsBegin = m_wordsBegin;
  settings.useStrs = m_useStrs;
  settings.allLengths = m_variants.allLengths;
  FeatureScan scan(settings, text, length);
  return scan.Run([&](HashNode* chosen, uint64_t i) {
    matched.emplace_back(chosen->lprm, chosen);
    if (highlighting != nullptr) HighlightMatch(highlighting, chosen, static_cast<uint32_t>(i));
  });
}

void AFTextClassifier::HighlightMatch(TextHighlighting* highlighting, const HashNode* node, uint32_t position) const {
  for (uint32_t j = 0; j < node->pairCount; ++j) {
    const uint32_t cls = node->pairs[j].classId;
    const uint32_t u = node->pairs[j].utility;
    if (m_debuggingClass == 0 || cls == m_debuggingClass || u > 1) {
      highlighting->AddHighlightItem(static_cast<int32_t>(position), node->len,
                                     static_cast<float>(static_cast<double>(node->len) * u), cls);
    }
  }
}

void AFTextClassifier::RecordTrainingScores(uint32_t classId, const std::vector<float>& scores, uint32_t positions,
                                            uint32_t hits) {
  if (classId == 0 || classId >= m_classData.size() || classId > m_maxClassId) return;
  AFClassData& r = m_classData[classId];
  // A text without an examined position has matched nothing: rate 0.
  const double rate = positions > 0 ? static_cast<double>(hits) / positions : 0.0;
  const float s = scores[classId];
  r.classId = classId;
  r.docCount += 1;
  r.minMatchRate = static_cast<float>(std::min<double>(r.minMatchRate, rate));
  // Summed in double, then stored as f32.
  r.meanMatchRate = static_cast<float>(r.meanMatchRate + (positions > 0 ? hits * 1.0 / positions : 0.0));
  r.minScore = std::min(r.minScore, s);
  r.maxScore = std::max(r.maxScore, s);
  r.meanScore += s;
  r.scoreVariance += s * s;
}

void AFTextClassifier::ComputeConfidences(std::vector<float>& scores, uint32_t bestClass, uint32_t hits) const {
  const AFClassData* winner = ClassRecord(bestClass);
  for (uint32_t cls = 1; cls <= m_maxClassId; ++cls) {
    const AFClassData* record = ClassRecord(cls);
    float confidence = 0.0f;
    if (record != nullptr && record->docCount != 0 && bestClass != 0 && hits != 0 && winner != nullptr &&
        winner->minScore != 0.0f) {
      const double x = static_cast<double>(scores[cls]) / winner->minScore;
      const double g = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
      confidence = SharpenedConfidence(g);
    }
    scores[cls] = confidence;
  }
}

}  // namespace Quorl
