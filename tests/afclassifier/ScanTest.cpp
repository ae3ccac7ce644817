// The feature scan of classification (hashes of substrings from running
// sums over a window of the text, the table's probe filter in front of its
// buckets) against a plain reading of the lookup rules: the prefix hash of
// each examined position grown one symbol at a time, every length asked of
// the table, the longest find kept (every find with allLengths). Random texts of a small alphabet (many separators,
// words of every length, texts longer than several windows) and features taken from them, for every combination of the
// settings the scan reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AFTestClassifier.h"
#include "featurestore/HashMixTable.h"

using namespace Quorl;
using namespace Quorl::Testing;

namespace {

struct Scan {
  std::vector<HashNode*> matched;
  uint32_t positions = 0;
};

Scan PlainScan(const HashPTable& table, const std::string& text, uint32_t minLen, uint32_t maxFeatureLen,
               bool wordsBegin, uint16_t wordsEnd, bool allLengths) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint64_t n = text.size();
  const uint64_t maxLen = std::min<uint64_t>(maxFeatureLen, 256);
  Scan out;
  const uint64_t limit = n > minLen ? n - minLen : 0;
  HashNode probe;
  for (uint64_t p = 0; p < limit; ++p) {
    if (wordsBegin && s[p] != 0) {
      while (p < limit && s[p] != 0) ++p;
    }
    if (std::min<uint64_t>(maxFeatureLen, n - p) < minLen) continue;
    uint32_t lprm = HashPTable::HashKey(minLen, s + p);
    uint64_t h = minLen;
    HashNode* exact = nullptr;
    while (h < maxLen && p + h < n) {
      if (wordsEnd > 0) {
        bool stop = false;
        while (s[p + h] != 0) {
          lprm += HashExtend(static_cast<uint32_t>(h), s[p + h]);
          ++h;
          if (h + 1 >= maxLen || p + h >= n) {
            stop = true;
            break;
          }
        }
        if (stop) break;
        lprm += HashExtend(static_cast<uint32_t>(h), 0);
        ++h;
      }
      probe.lprm = lprm;
      if (HashNode* found = table.Find(&probe)) {
        exact = found;
        if (allLengths) out.matched.push_back(found);
      }
      if (wordsEnd == 0) {
        lprm += HashExtend(static_cast<uint32_t>(h), s[p + h]);
        ++h;
      }
    }
    if (exact != nullptr && !allLengths) out.matched.push_back(exact);
    ++out.positions;
  }
  return out;
}

std::string RandomText(std::mt19937& rng, size_t length) {
  std::string text(length, '\0');
  // About one symbol in five a separator, runs of separators included; a
  // few bytes above 127.
  for (char& c : text)
    c = rng() % 5 == 0 ? '\0' : static_cast<char>(rng() % 50 == 0 ? 200 + rng() % 56 : 1 + rng() % 3);
  return text;
}

}  // namespace

TEST(FeatureScan, FindsWhatThePlainReadingOfTheRulesFinds) {
  std::mt19937 rng(3);
  std::vector<std::string> texts = {"", std::string(1, '\0'), std::string(5, '\1'), std::string(9, '\0')};
  for (const size_t length : {3, 10, 50, 200, 1000, 4100, 4400, 9000}) texts.push_back(RandomText(rng, length));
  texts.push_back(std::string(5000, '\1') + std::string(1, '\0') + RandomText(rng, 100));

  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  c->StartModel(2);
  // Features: substrings of the texts from separators and from anywhere, of
  // many lengths, a few of them much longer than the lookups reach.
  for (const std::string& text : texts) {
    for (int k = 0; k < 300 && text.size() > 1; ++k) {
      size_t start = rng() % (text.size() - 1);
      if (k % 2 == 0) {
        while (start < text.size() && text[start] != '\0') ++start;
        if (start >= text.size()) continue;
      }
      const size_t length = std::min<size_t>(text.size() - start, 1 + rng() % (k % 10 == 0 ? 255 : 24));
      const std::string key = text.substr(start, length);
      c->m_features->Insert(
          new HashNode(1 + k % 2, 1, static_cast<uint32_t>(key.size()), key.data(), true, c->m_features.get()));
    }
  }
  ASSERT_GT(c->m_features->count, 1000u);

  size_t found = 0;
  for (const uint32_t minLen : {1u, 3u}) {
    for (const uint32_t maxLen : {2u, 3u, 7u, 40u, 256u, 300u}) {
      for (const bool wordsBegin : {true, false}) {
        for (const auto& [wordsEnd, allLengths] : {std::pair{uint16_t{0}, false}, std::pair{uint16_t{2}, false},
                                                   std::pair{uint16_t{0}, true}, std::pair{uint16_t{2}, true}}) {
          AFVariants variants;
          variants.allLengths = allLengths;
          c->SetVariants(variants);
          c->SetMinFeatureLen(minLen);
          c->SetMaxFeatureLen(maxLen);
          c->SetWordsBegin(wordsBegin);
          c->SetWordsEnd(wordsEnd);
          for (const std::string& text : texts) {
            const Scan expected = PlainScan(*c->m_features, text, minLen, maxLen, wordsBegin, wordsEnd, allLengths);
            std::vector<std::pair<uint32_t, HashNode*>> matched;
            const uint32_t positions =
                c->MatchFeatures(text.data(), static_cast<uint32_t>(text.size()), nullptr, matched);
            std::vector<HashNode*> nodes;
            for (const auto& m : matched) nodes.push_back(m.second);
            ASSERT_EQ(positions, expected.positions)
                << "min " << minLen << " max " << maxLen << " begin " << wordsBegin << " end " << wordsEnd << " all "
                << allLengths << " length " << text.size();
            ASSERT_EQ(nodes, expected.matched)
                << "min " << minLen << " max " << maxLen << " begin " << wordsBegin << " end " << wordsEnd << " all "
                << allLengths << " length " << text.size();
            found += nodes.size();
          }
        }
      }
    }
  }
  EXPECT_GT(found, 10000u);
}
