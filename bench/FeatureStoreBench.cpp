// Feature store throughput: inserts and finds on a table of one million
// features, and fuzzy searches against a 100,000-node dictionary built from
// real words (without a floor, and with the classifier's default threshold
// 0.9 as floor), each with its heap allocations per call.
//
// The words come from /usr/share/dict/words when present, otherwise from the
// license and copyright texts under /usr/share; features are single words
// and runs of two and three words (0 between words, letters as symbols 1 to
// 26), topped up with generated strings when the texts run short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"

using namespace Quorl;

namespace {

// Lower-case words of the available texts, in text order.
std::vector<std::string> CorpusWords() {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::exists("/usr/share/dict/words")) files.emplace_back("/usr/share/dict/words");
  for (const char* dir : {"/usr/share/common-licenses", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto& p = it->path();
      if (it->is_regular_file(ec) && (p.parent_path() == "/usr/share/common-licenses" || p.filename() == "copyright"))
        files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> words;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string w;
    char c;
    while (in.get(c)) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c >= 'a' && c <= 'z') {
        w.push_back(static_cast<char>(c - 'a' + 1));
      } else if (!w.empty()) {
        words.push_back(w);
        w.clear();
      }
    }
  }
  return words;
}

// n distinct symbol strings of 1 to 127 symbols.
std::vector<std::string> Features(size_t n) {
  static const std::vector<std::string> words = CorpusWords();
  std::set<std::string> seen;
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (s.size() > 127) s.resize(127);
    if (out.size() < n && seen.insert(s).second) out.push_back(std::move(s));
  };
  for (const auto& w : words) add(w);
  for (size_t i = 1; i < words.size() && out.size() < n; ++i) add(words[i - 1] + '\0' + words[i]);
  for (size_t i = 2; i < words.size() && out.size() < n; ++i) add(words[i - 2] + '\0' + words[i - 1] + '\0' + words[i]);
  std::mt19937 rng(1);
  while (out.size() < n) {
    std::string s(3 + rng() % 30, '\0');
    for (auto& c : s) c = static_cast<char>(1 + rng() % 26);
    add(s);
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

constexpr size_t kTableFeatures = 1000000;
constexpr size_t kDictionaryNodes = 100000;

const std::vector<std::string>& TableFeatures() {
  static const std::vector<std::string> f = Features(kTableFeatures);
  return f;
}

HashPTable* Fill(const std::vector<std::string>& features) {
  auto* t = new HashPTable(true);
  uint32_t cls = 1;
  for (const auto& f : features) {
    t->Insert(new HashNode(cls, 1, static_cast<uint32_t>(f.size()), f.data(), true, t));
    cls = cls % 20 + 1;
  }
  return t;
}

void BM_FeatureTableInsert(benchmark::State& state) {
  const auto& features = TableFeatures();
  for (auto _ : state) {
    HashPTable* t = Fill(features);
    benchmark::DoNotOptimize(t->count);
    state.PauseTiming();
    state.counters["buckets"] = t->size;
    delete t;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * features.size()));
}
BENCHMARK(BM_FeatureTableInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FeatureTableFind(benchmark::State& state) {
  static HashPTable* table = Fill(TableFeatures());
  // Half hits, half misses.
  std::vector<uint32_t> lprms;
  std::mt19937 rng(2);
  for (size_t i = 0; i < 4096; ++i) {
    const auto& f = TableFeatures()[rng() % kTableFeatures];
    lprms.push_back(i % 2 == 0 ? HashPTable::HashKey(static_cast<uint32_t>(f.size()), f.data()) : rng() | 1);
  }
  HashNode probe;
  size_t i = 0, found = 0;
  const uint64_t before = AllocCounter::Count();
  for (auto _ : state) {
    probe.lprm = lprms[i++ & 4095];
    const HashNode* n = table->Find(&probe);
    found += n != nullptr;
    benchmark::DoNotOptimize(n);
  }
  state.counters["allocs/call"] = double(AllocCounter::Count() - before) / double(state.iterations());
  state.counters["hit share"] = double(found) / double(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FeatureTableFind);

// Searches of the 100,000-node dictionary; with a floor of range(0) / 100
// (0: none) as FindFuzzyHit searches for a threshold, which skips the strings
// that cannot score above it.
void BM_FuzzySearch(benchmark::State& state) {
  static const std::vector<std::string> words = Features(kDictionaryNodes);
  static HashPTable* table = Fill(words);
  static FzyDict* dict = [] {
    auto* d = new FzyDict(table, 64, 128);
    d->PreparefDictForSearch();
    return d;
  }();
  const float floor = static_cast<float>(state.range(0)) / 100.0f;
  // Queries: stored strings of 5 to 40 symbols with one symbol changed.
  std::vector<std::string> queries;
  std::mt19937 rng(3);
  while (queries.size() < 1024) {
    std::string q = words[rng() % words.size()];
    if (q.size() < 5 || q.size() > 40) continue;
    q[rng() % q.size()] = static_cast<char>(1 + rng() % 26);
    queries.push_back(q);
  }
  size_t i = 0, hits = 0;
  double passed = 0;
  const uint64_t before = AllocCounter::Count();
  for (auto _ : state) {
    const std::string& q = queries[i++ & 1023];
    uint32_t tag = 0;
    float score = 0, ratio = 0;
    dict->Search(static_cast<uint32_t>(q.size()), q.data(), &tag, &score, &ratio, floor);
    hits += (tag != 0 && score > 0.9f);
    passed += ratio == ratio ? ratio : 0;
    benchmark::DoNotOptimize(score);
  }
  state.counters["allocs/call"] = double(AllocCounter::Count() - before) / double(state.iterations());
  state.counters["hits>0.9"] = double(hits) / double(state.iterations());
  state.counters["nodes"] = double(table->count);
  state.counters["pass ratio"] = passed / double(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FuzzySearch)->Arg(0)->Arg(90);

}  // namespace
