// Training throughput of the Adaptive Feature Classifier.
//
// The corpus is made deterministically from the words of the licence texts
// Debian ships (/usr/share/common-licenses, falling back to the project's own
// sources): each class draws most of its words from its own share of the
// vocabulary and repeats phrases it used before, so that class texts have
// repeats to learn, as real mail and letters do. 24 MB of symbol text in 8
// classes.
//
// BM_LearnClassFeatures runs the learner of one class text at a time on the
// symbol texts directly. BM_Train trains a classifier on a tree of the same
// texts cut into documents of 32 KB (filtering, class features, global
// features, the training pass). Counters: MB/s of symbol text (the joined
// class texts), peak resident set (ru_maxrss) of the process so far, in MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/ClassFeatures.h"
#include "featurestore/HashPTable.h"
#include "framework/DocumentNode.h"
#include "framework/TextRepresentation.h"

namespace {

std::vector<std::string> CorpusWords() {
  std::set<std::string> unique;
  std::vector<std::filesystem::path> dirs{"/usr/share/common-licenses", std::string(QUORL_SOURCE_DIR) + "/framework"};
  for (const auto& dir : dirs) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string word;
      char c;
      while (in.get(c)) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z') {
          word += c;
        } else {
          if (word.size() >= 2) unique.insert(word);
          word.clear();
        }
      }
    }
  }
  return {unique.begin(), unique.end()};
}

// Text of one class: lower-case words separated by spaces.
std::string ClassText(const std::vector<std::string>& words, uint32_t cls, uint32_t classes, size_t bytes,
                      std::mt19937& rng) {
  std::string text;
  std::vector<uint32_t> recent;  // word indexes used so far
  const uint32_t share = static_cast<uint32_t>(words.size()) / classes;
  auto emit = [&](uint32_t w) {
    text += words[w];
    text += (recent.size() % 12 == 11) ? '\n' : ' ';
    recent.push_back(w);
  };
  while (text.size() < bytes) {
    const uint32_t r = rng() % 100;
    if (r < 30 && recent.size() > 8) {  // repeat a phrase of 2 to 5 words
      const uint32_t len = 2 + rng() % 4;
      const size_t from = rng() % (recent.size() - len);
      for (uint32_t k = 0; k < len; ++k) emit(recent[from + k]);
    } else if (r < 75) {  // a word of the class's own vocabulary
      emit(cls * share +
           static_cast<uint32_t>(std::min<double>(share - 1, std::exponential_distribution<>(0.02)(rng))));
    } else {  // a word of the whole vocabulary
      emit(rng() % static_cast<uint32_t>(words.size()));
    }
    if (recent.size() > 4000) recent.erase(recent.begin(), recent.begin() + 2000);
  }
  return text;
}

// The class texts as characters.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> texts = [] {
    const std::vector<std::string> words = CorpusWords();
    std::mt19937 rng(42);
    std::vector<std::string> t;
    constexpr uint32_t kClasses = 8;
    for (uint32_t c = 0; c < kClasses; ++c) t.push_back(ClassText(words, c, kClasses, 3u << 20, rng));
    return t;
  }();
  return texts;
}

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The symbol text of a class text, as the filter writes it for lower-case
// ASCII words: 0 before every word and after the last, a to z as 1 to 26.
std::string Symbols(const std::string& text) {
  std::string s(1, '\0');
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      s += static_cast<char>(c - 'a' + 1);
    } else if (s.back() != '\0') {
      s += '\0';
    }
  }
  if (s.back() != '\0') s += '\0';
  return s;
}

void BM_LearnClassFeatures(benchmark::State& state) {
  std::vector<std::string> texts;
  std::vector<std::string> buffers;
  size_t total = 0;
  for (const auto& t : Corpus()) {
    texts.push_back(Symbols(t));
    buffers.push_back(texts.back() + Quorl::kClassTextEndMarker);
    total += texts.back().size();
  }
  Quorl::ClassFeatureSettings settings;
  settings.wordsEnd = static_cast<uint16_t>(state.range(0));
  size_t features = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < texts.size(); ++i) {
      features += Quorl::LearnClassFeatures(buffers[i].data(), static_cast<uint32_t>(texts[i].size()), settings).size();
    }
  }
  benchmark::DoNotOptimize(features);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(total) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = PeakRssMB();
  state.counters["corpus_MB"] = static_cast<double>(total) / 1e6;
}
BENCHMARK(BM_LearnClassFeatures)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

class TrainBenchClassifier : public Quorl::AFTextClassifier {
 public:
  static TrainBenchClassifier* Make() {
    auto* c = new TrainBenchClassifier();
    c->AddRefCount();
    return c;
  }
  using Quorl::AFTextClassifier::m_classTextLen;
  using Quorl::AFTextClassifier::m_features;
};

// root -> one folder per class -> documents of about 32 KB.
Quorl::DocumentNode* TrainingTree() {
  using Quorl::DocumentNode;
  DocumentNode* root = DocumentNode::Create();
  const std::vector<std::string>& texts = Corpus();
  for (uint32_t cls = 1; cls <= texts.size(); ++cls) {
    DocumentNode* folder = DocumentNode::Create();
    folder->SetClassId(cls);
    const std::string& t = texts[cls - 1];
    for (size_t from = 0; from < t.size();) {
      size_t to = std::min(t.size(), from + 32768);
      while (to < t.size() && t[to] != ' ' && t[to] != '\n') ++to;
      DocumentNode* doc = DocumentNode::Create();
      doc->SetClassId(cls);
      Quorl::TextRepresentation* rep = Quorl::TextRepresentation::Create(nullptr);
      rep->SetTextA(t.substr(from, to - from));
      doc->AddRepresentation(rep);
      folder->AddChild(doc);
      from = to;
    }
    root->AddChild(folder);
  }
  return root;
}

void BM_Train(benchmark::State& state) {
  Quorl::DocumentNode* root = TrainingTree();
  TrainBenchClassifier* c = TrainBenchClassifier::Make();
  c->SetUseFzyDict(state.range(0) != 0);
  double symbols = 0;
  for (auto _ : state) {
    c->Train(root, nullptr);
    symbols = 0;
    for (uint32_t len : c->m_classTextLen) symbols += len;
  }
  state.counters["MB/s"] = benchmark::Counter(symbols * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["symbol_MB"] = symbols / 1e6;
  state.counters["features"] = c->m_features->count;
  state.counters["peakRSS_MB"] = PeakRssMB();
  c->Release();
  root->Release();
}
BENCHMARK(BM_Train)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
