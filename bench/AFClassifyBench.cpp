// Classification throughput of the Adaptive Feature Classifier (MB of
// symbol text per second) with a model of about 100,000 features: exact
// lookup by hash, string lookup (UseStrs), and with the fuzzy dictionary
// (mode 0, 1, 2; the text has one misspelt word in five);
// and the model's Save and Load. Allocations per call are reported next to
// the throughput.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "afclassifier/AFTextClassifier.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/Diagnostics.h"
#include "framework/Results.h"

namespace {

using namespace Quorl;

constexpr uint32_t kClasses = 10;
constexpr uint32_t kFeatures = 100000;
constexpr size_t kTextBytes = 1 << 20;

class BenchClassifier : public AFTextClassifier {
 public:
  static BenchClassifier* Make() {
    auto* c = new BenchClassifier();
    c->AddRefCount();
    return c;
  }
  using AFTextClassifier::ClassifyBuffer;
  using AFTextClassifier::m_classData;
  using AFTextClassifier::m_classTextLen;
  using AFTextClassifier::m_features;
  using AFTextClassifier::m_fzyDict;
  using AFTextClassifier::m_maxClassId;
};

// Words of 2 to 8 symbols (1..26); a text is words separated by 0 bytes.
struct Corpus {
  std::vector<std::string> words;
  std::string text;

  Corpus() {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(2, 8), symbol(1, 26);
    for (int i = 0; i < 40000; ++i) {
      std::string w;
      for (int n = length(rng); n > 0; --n) w.push_back(static_cast<char>(symbol(rng)));
      words.push_back(w);
    }
    // Zipf-like choice: frequent words are reused often. One word in five
    // has one symbol changed, as a misspelling, so that exact lookups miss
    // there and the fuzzy dictionary has work.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    text.push_back('\0');
    while (text.size() < kTextBytes) {
      std::string word = words[static_cast<size_t>(words.size() * u(rng) * u(rng))];
      if (u(rng) < 0.2) word[word.size() / 2] = static_cast<char>(symbol(rng));
      text += word;
      text.push_back('\0');
    }
  }
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

// One- and two-word features of the corpus's words, spread over the classes.
void BuildModel(BenchClassifier* c) {
  const Corpus& corpus = TheCorpus();
  c->m_features = std::make_unique<HashPTable>(true);
  c->m_maxClassId = kClasses;
  c->m_classData.clear();
  c->m_classData.resize(kClasses + 1);
  for (uint32_t k = 1; k <= kClasses; ++k) {
    c->m_classData[k].classId = k;
    c->m_classData[k].docCount = 1;
    c->m_classData[k].minScore = -5.0f;
  }
  c->m_classTextLen.assign(kClasses + 1, 1000000);
  std::mt19937 rng(99);
  std::uniform_int_distribution<uint32_t> cls(1, kClasses), count(1, 20);
  const auto& w = corpus.words;
  for (uint32_t i = 0; c->m_features->count < kFeatures; ++i) {
    std::string key(1, '\0');
    key += w[i % w.size()];
    key.push_back('\0');
    if (i >= w.size()) {
      key += w[(i * 7919u) % w.size()];
      key.push_back('\0');
    }
    for (int pairs = 1 + static_cast<int>(i % 3); pairs > 0; --pairs) {
      c->m_features->Insert(
          new HashNode(cls(rng), count(rng), static_cast<uint32_t>(key.size()), key.data(), true, c->m_features.get()));
    }
  }
}

enum Mode { kExact, kStrings, kFuzzy };

void BM_AFClassifyBuffer(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  std::unique_ptr<BenchClassifier, void (*)(BenchClassifier*)> c(BenchClassifier::Make(),
                                                                 [](BenchClassifier* p) { p->Release(); });
  BuildModel(c.get());
  if (mode == kStrings) {
    c->SetUseStrs(true);
    c->m_features->BuildSortedNodes();
  }
  if (mode == kFuzzy) {
    c->SetUseFzyDict(true);
    c->m_fzyDict = std::make_unique<FzyDict>(c->m_features.get(), 64, 64);
    c->m_fzyDict->PreparefDictForSearch();
  }
  SetDiagnosticStreams(&NullDiagnosticStream(), &NullDiagnosticStream());
  const std::string& text = TheCorpus().text;
  // The fuzzy search is far slower; a shorter text keeps the run short.
  const uint32_t length = static_cast<uint32_t>(mode == kFuzzy ? text.size() / 16 : text.size());
  uint64_t allocations = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    const uint64_t before = AllocCounter::Count();
    FullResult* r = c->ClassifyBuffer(text.data(), length, 0, nullptr);
    allocations += AllocCounter::Count() - before;
    ++calls;
    benchmark::DoNotOptimize(r);
    r->Release();
  }
  SetDiagnosticStreams(nullptr, nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(calls) * length);
  state.counters["allocs/call"] = static_cast<double>(allocations) / static_cast<double>(calls);
  state.counters["features"] = c->m_features->count;
}
BENCHMARK(BM_AFClassifyBuffer)
    ->Arg(kExact)
    ->Arg(kStrings)
    ->Arg(kFuzzy)
    ->ArgNames({"mode"})
    ->Unit(benchmark::kMillisecond);

void BM_AFModelSave(benchmark::State& state) {
  std::unique_ptr<BenchClassifier, void (*)(BenchClassifier*)> c(BenchClassifier::Make(),
                                                                 [](BenchClassifier* p) { p->Release(); });
  BuildModel(c.get());
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream os;
    c->Save(&os);
    bytes = os.str().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AFModelSave)->Unit(benchmark::kMillisecond);

void BM_AFModelLoad(benchmark::State& state) {
  std::unique_ptr<BenchClassifier, void (*)(BenchClassifier*)> c(BenchClassifier::Make(),
                                                                 [](BenchClassifier* p) { p->Release(); });
  BuildModel(c.get());
  std::ostringstream os;
  c->Save(&os);
  const std::string model = os.str();
  for (auto _ : state) {
    std::istringstream is(model);
    c->Load(&is);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_AFModelLoad)->Unit(benchmark::kMillisecond);

}  // namespace
