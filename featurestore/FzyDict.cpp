// FzyDict: construction, node storage, and the preparation for search
// (ordering by length, signatures).
//
// Signature ("XSS") of a string s of n symbols, taken as signed 8-bit
// values: a 61-bit set in two words (bits 0..31 in the first, 32..60 in the
// second) with bit s(i) mod 61 for every symbol and bit (|s(i) - s(i+1)| +
// 32) mod 61 for every neighbour pair. A negative remainder (symbols 0x80 and
// above) sets bit (r mod 32) of the second word. Covered by
// tests/featurestore/FzyDictTest.cpp.
#include "featurestore/FzyDict.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "featurestore/HashPTable.h"
#include "framework/Diagnostics.h"
#include "framework/Exceptions.h"

namespace Quorl {

namespace {

constexpr int kSignatureModulus = 61;

template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n > 0 ? n : 1]());
}

template <typename T>
std::unique_ptr<T[]> Allocate(size_t n) {
  std::unique_ptr<T[]> array = TryAllocate<T>(n);
  if (!array) throw BaseException(ErrorId::kNoMemory, u"FzyDict: no memory for the working arrays");
  return array;
}

}  // namespace

FzyWorkspace::FzyWorkspace()
    : positions(Allocate<uint8_t>(kPositionBytes)),
      scoreGrid(Allocate<int16_t>(size_t{2 * kLenLimit + 2} * kLenLimit)),
      originGrid(Allocate<uint16_t>(size_t{2 * kLenLimit + 2} * kLenLimit)),
      segments(Allocate<FzySegment>(size_t{kLenLimit} * kLenLimit)),
      segmentOf(Allocate<int16_t>(2 * kLenLimit)),
      segmentOfCount(2 * kLenLimit),
      touched(Allocate<uint16_t>(size_t{2 * kLenLimit + 2} * kLenLimit)),
      pairCount(Allocate<uint8_t>(kPairKeys)),
      answers(Allocate<CachedAnswer>(size_t{1} << kCacheBits)) {
  // strOvrlp expects every entry at -1 and leaves them so.
  std::fill(segmentOf.get(), segmentOf.get() + segmentOfCount, int16_t{-1});
}

FzyWorkspace::~FzyWorkspace() = default;

FzyDict::FzyDict() {
  initPrms();
  initArrays();
}

FzyDict::FzyDict(unsigned short, unsigned short) : FzyDict() {}

FzyDict::FzyDict(HashPTable* source, unsigned short, unsigned short) {
  initPrms();
  if (source == nullptr || source->storeStrings == 0 || source->buckets == nullptr) {
    DiagnosticErr() << "cannot initialize FzyDict!\n";
    return;
  }
  initArrays();
  table = source;
  fDictStoreStringsFlag = source->storeStrings;
  for (uint32_t i = 0; i < source->size; ++i) {
    const HashNode* node = source->buckets[i];
    if (node != nullptr && node->key != nullptr) {
      // Nodes beyond the capacity ceiling are simply not in the dictionary.
      addNodeTofDict(node->len, reinterpret_cast<const char*>(node->key), i, false);
    }
  }
}

FzyDict::~FzyDict() { Release(); }

void FzyDict::initPrms() {
  symbolRows = 256;
  minQueryLen = 4;
  lenLimit = 128;
  lenWindow = 3;
  XSSDist1 = 4;
  XSSDist2 = 5;
  lenDiffWeight = 0.01f;
  matchScore = 7;
  startBonus = 6;
  endBonus = 2;
  lowerDiagPenalty = 6;
  upperDiagPenalty = 6;
  transposePenalty = 6;
  skipPenalty = 14;
  pairPenaltyAligned = 11;
  pairPenaltyShifted = 14;
  shortQueryLen = 4;
  refMatchLen = 9;
  fDictMaxNodes = 0x100000;
  fDictAllocNodes = 47662;
  nodeCount = 0;
  table = nullptr;
  fDictStoreStringsFlag = 0;
  arraysReady = 0;
  sortedReady = 0;
  signaturesReady = 0;
}

void FzyDict::initArrays() {
  if (arraysReady) return;
  // On a failure the arrays made so far stay with their owning members,
  // which the unwinding constructor frees.
  work.reset(new (std::nothrow) FzyWorkspace());
  if (!work) throw BaseException(5, u"FzyDict: no memory for the working arrays");
  for (int i = 0; i < 256; ++i) bitCount[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
  if (fDictAllocNodes > 0 && fDictAllocNodes <= fDictMaxNodes) nodes = Allocate<_fNode*>(fDictAllocNodes);
  signatureWords = 2 * fDictAllocNodes;
  signatures = Allocate<uint32_t>(signatureWords);
  arraysReady = 1;
}

int FzyDict::releaseArrays() {
  if (!arraysReady) return 1;
  work.reset();
  ClearFDict();
  arraysReady = 0;
  return 0;
}

void FzyDict::ClearFDict() {
  if (nodes) {
    for (int32_t i = 0; i < nodeCount; ++i) releasefNode(nodes[i]);
  }
  nodeCount = 0;
  nodes.reset();
  order.reset();
  orderCapacity = 0;
  lenStart.reset();
  sigStart.reset();
  signatures.reset();
  signatureWords = 0;
  bandText.reset();
  symbolCounts.reset();
  stringRepeats.reset();
  sortedReady = 0;
  signaturesReady = 0;
}

void FzyDict::Release() {
  ClearFDict();
  releaseArrays();
}

_fNode* FzyDict::initfNode(uint32_t len, const char* str, uint32_t tag, bool copy) {
  if (len > lenLimit - 1) len = lenLimit - 1;
  if (len == 0 || str == nullptr) return nullptr;
  _fNode* node = new (std::nothrow) _fNode;
  if (node == nullptr) return nullptr;
  node->len = static_cast<uint8_t>(len);
  node->tag = tag;
  node->ownsStr = copy ? 1 : 0;
  if (copy) {
    char* own = new (std::nothrow) char[len];
    if (own == nullptr) {
      delete node;
      return nullptr;
    }
    std::memcpy(own, str, len);
    node->str = own;
  } else {
    node->str = str;
  }
  return node;
}

void FzyDict::releasefNode(_fNode* node) {
  if (node == nullptr) return;
  if (node->ownsStr && node->len > 0) delete[] node->str;
  delete node;
}

int FzyDict::resizeFDict() {
  uint32_t capacity;
  if (uint64_t{2} * fDictAllocNodes < fDictMaxNodes) {
    capacity = fDictAllocNodes > 0 ? 2 * fDictAllocNodes : 1;
  } else if (fDictAllocNodes < fDictMaxNodes) {
    capacity = fDictMaxNodes;
  } else {
    return 1;
  }
  std::unique_ptr<_fNode*[]> grownNodes = TryAllocate<_fNode*>(capacity);
  if (!grownNodes) return 1;
  std::unique_ptr<uint32_t[]> grownOrder, grownSignatures;
  if (order) {
    grownOrder = TryAllocate<uint32_t>(capacity);
    if (!grownOrder) return 1;
    std::memcpy(grownOrder.get(), order.get(), sizeof(uint32_t) * std::min(orderCapacity, capacity));
  }
  if (signatures) {
    grownSignatures = TryAllocate<uint32_t>(size_t{2} * capacity);
    if (!grownSignatures) return 1;
    std::memcpy(grownSignatures.get(), signatures.get(), sizeof(uint32_t) * std::min(signatureWords, 2 * capacity));
  }
  if (nodes) std::memcpy(grownNodes.get(), nodes.get(), sizeof(_fNode*) * static_cast<uint32_t>(nodeCount));
  nodes = std::move(grownNodes);
  if (grownOrder) {
    order = std::move(grownOrder);
    orderCapacity = capacity;
  }
  if (grownSignatures) {
    signatures = std::move(grownSignatures);
    signatureWords = 2 * capacity;
  }
  fDictAllocNodes = capacity;
  return 0;
}

int FzyDict::addNodeTofDict(uint32_t len, const char* str, uint32_t tag, bool copy) {
  if (!nodes) return 2;
  if (static_cast<uint32_t>(nodeCount) + 1 >= fDictAllocNodes && resizeFDict() != 0) return 1;
  _fNode* node = initfNode(len, str, tag, copy);
  if (node == nullptr) return 2;
  nodes[nodeCount++] = node;
  return 0;
}

void FzyDict::radixSort() {
  // One counting-sort pass keyed by length; equal lengths keep their order.
  for (uint32_t L = 0; L <= lenLimit; ++L) lenStart[L] = 0;
  for (int32_t i = 0; i < nodeCount; ++i) ++lenStart[nodes[i]->len + 1u];
  for (uint32_t L = 1; L <= lenLimit; ++L) lenStart[L] += lenStart[L - 1];
  // lenStart[L] now counts the nodes shorter than L; place with a running
  // cursor per length held in sigStart, which preparation fills afterwards.
  for (uint32_t L = 0; L < lenLimit; ++L) sigStart[L] = lenStart[L];
  for (int32_t i = 0; i < nodeCount; ++i) order[sigStart[nodes[i]->len]++] = static_cast<uint32_t>(i);
  lenStart[lenLimit] = static_cast<uint32_t>(nodeCount);
}

int FzyDict::PreparefDictForSearch() {
  sortedReady = 0;
  signaturesReady = 0;
  const uint32_t n = static_cast<uint32_t>(nodeCount);
  order = TryAllocate<uint32_t>(n);
  orderCapacity = order ? n : 0;
  if (!order) return 1;
  lenStart = TryAllocate<uint32_t>(lenLimit + 1);
  if (!lenStart) return 2;
  sigStart = TryAllocate<uint32_t>(lenLimit + 1);
  if (!sigStart) return 3;
  radixSort();
  sortedReady = 1;
  signatures = TryAllocate<uint32_t>(size_t{2} * n);
  signatureWords = signatures ? 2 * n : 0;
  if (!signatures) {
    sortedReady = 0;
    return 4;
  }
  // The strings in `order` sequence, one after the other: the strings of
  // length L begin at bandTextStart[L], L bytes each.
  uint64_t textBytes = 0;
  for (uint32_t L = 0; L < lenLimit; ++L) textBytes += uint64_t{L} * (lenStart[L + 1] - lenStart[L]);
  bandText = TryAllocate<char>(textBytes);
  if (!bandText) {
    sortedReady = 0;
    return 5;
  }
  uint32_t w = 0;
  uint64_t at = 0;
  for (uint32_t L = 0; L < lenLimit; ++L) {
    sigStart[L] = w;
    bandTextStart[L] = at;
    for (uint32_t k = lenStart[L]; k < lenStart[L + 1]; ++k) {
      const _fNode* node = nodes[order[k]];
      setXSS(node->len, node->str, &signatures[w], &signatures[w + 1]);
      w += 2;
      std::memcpy(bandText.get() + at, node->str, L);
      at += L;
    }
  }
  sigStart[lenLimit] = w;
  bandTextStart[lenLimit] = at;
  PrepareSymbolCounts();
  signaturesReady = 1;
  static std::atomic<uint64_t> preparations{0};
  preparation = ++preparations;
  return 0;
}

void FzyDict::PrepareSymbolCounts() {
  symbolCounts.reset();
  stringRepeats.reset();
  std::fill(symbolIndex, symbolIndex + 256, uint8_t{kUncounted});
  const uint32_t n = static_cast<uint32_t>(nodeCount);
  const uint8_t* text = reinterpret_cast<const uint8_t*>(bandText.get());
  const uint64_t textBytes = bandTextStart[lenLimit];
  bool seen[256] = {};
  for (uint64_t i = 0; i < textBytes; ++i) seen[text[i]] = true;
  uint32_t distinct = 0;
  for (int v = 0; v < 256; ++v) {
    if (!seen[v]) continue;
    if (distinct < kCountedSymbols) symbolIndex[v] = static_cast<uint8_t>(distinct);
    ++distinct;
  }
  if (distinct > kCountedSymbols) {
    std::fill(symbolIndex, symbolIndex + 256, uint8_t{kUncounted});
    return;
  }
  symbolCounts = TryAllocate<uint8_t>(size_t{kCountedSymbols} * n);
  stringRepeats = TryAllocate<uint8_t>(n);
  if (!symbolCounts || !stringRepeats) {
    symbolCounts.reset();
    stringRepeats.reset();
    return;
  }
  // Strings have at most lenLimit - 1 symbols: every count fits a byte.
  for (uint32_t L = 0; L < lenLimit; ++L) {
    for (uint32_t k = lenStart[L]; k < lenStart[L + 1]; ++k) {
      const uint8_t* str = text + bandTextStart[L] + uint64_t{k - lenStart[L]} * L;
      uint8_t* counts = symbolCounts.get() + size_t{kCountedSymbols} * k;
      uint8_t repeats = 0;
      for (uint32_t j = 0; j < L; ++j) {
        ++counts[symbolIndex[str[j]]];
        if (j >= 1) repeats = static_cast<uint8_t>(repeats + (str[j - 1] == str[j]));
      }
      stringRepeats[k] = repeats;
    }
  }
}

void FzyDict::SetBit2(uint32_t* words, int bit) {
  if (bit >= 0 && bit < 32) {
    words[0] |= 1u << bit;
  } else {
    words[1] |= 1u << (static_cast<unsigned>(bit) & 31u);  // 32..60, or a negative remainder
  }
}

bool FzyDict::TestBit(uint32_t word, int bit) { return ((word >> (static_cast<unsigned>(bit) & 31u)) & 1u) != 0; }

void FzyDict::setXSS(uint32_t len, const char* str, uint32_t* word1, uint32_t* word2) const {
  uint32_t words[2] = {0, 0};
  for (uint32_t i = 0; i < len; ++i) {
    const int v = static_cast<int8_t>(str[i]);
    SetBit2(words, v % kSignatureModulus);
    if (i + 1 < len) {
      const int next = static_cast<int8_t>(str[i + 1]);
      SetBit2(words, (std::abs(v - next) + 32) % kSignatureModulus);
    }
  }
  *word1 = words[0];
  *word2 = words[1];
}

}  // namespace Quorl
