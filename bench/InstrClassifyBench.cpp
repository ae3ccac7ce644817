// Instruction Classifier throughput: 1,000 rules of 1 to 4 phrases (1 to 3
// words each) in 20 classes, against 10 KB documents, exact and fuzzy.
//
//   BM_InstrClassify/<fuzzy>   Classify over a tree of 16 text files: reading,
//                              filtering and matching, documents per second.
//   BM_InstrMatch/<fuzzy>      the matching of one document's symbol text
//                              alone (no file, no filter).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "featurestore/FzyDict.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Diagnostics.h"
#include "framework/Results.h"
#include "instrclassifier/InstructionClassifier.h"
#include "textrep/TextFileRepFactory.h"

namespace Quorl {

// The benchmark's window into the classifier (the tests have their own).
class InstructionClassifierTestPeer {
 public:
  static void Rebuild(InstructionClassifier& c) { c.RebuildIndexAndDictionary(); }
  static FullResult* Match(const InstructionClassifier& c, const std::vector<uint8_t>& text) {
    return c.ClassifyBuffer(text.data(), static_cast<uint32_t>(text.size()), nullptr);
  }
  static std::vector<uint8_t> Symbols(InstructionClassifier& c, const std::string& text) {
    std::vector<uint8_t> out(4 * text.size() + 3);
    out.resize(c.m_textFilter->FilterTextA(text.data(), static_cast<uint32_t>(text.size()), out.data(),
                                           static_cast<uint32_t>(out.size() - 1)));
    return out;
  }
};

}  // namespace Quorl

using namespace Quorl;
using Peer = InstructionClassifierTestPeer;

namespace {

struct Corpus {
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> rules;  // phrases of each rule
  std::vector<std::string> documents;

  Corpus() {
    std::mt19937 rng(17);
    for (int w = 0; w < 3000; ++w) {
      std::string word;
      const int n = 3 + static_cast<int>(rng() % 8);
      for (int k = 0; k < n; ++k) word += static_cast<char>('a' + rng() % 26);
      words.push_back(word);
    }
    auto phrase = [&] {
      std::string p;
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) p += (k ? " " : "") + words[rng() % words.size()];
      return p;
    };
    for (int r = 0; r < 1000; ++r) {
      std::vector<std::string> phrases;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) phrases.push_back(phrase());
      rules.push_back(phrases);
    }
    for (int d = 0; d < 16; ++d) {
      std::string text;
      while (text.size() < 10 * 1024) {
        // Now and then a phrase of a rule, else a word of the vocabulary.
        if (rng() % 20 == 0)
          text += rules[rng() % rules.size()][0];
        else
          text += words[rng() % words.size()];
        text += rng() % 12 == 0 ? ".\n" : " ";
      }
      documents.push_back(text);
    }
  }
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

InstructionClassifier* MakeClassifier(bool fuzzy) {
  InstructionClassifier* c = InstructionClassifier::Create();
  c->SetFzyDictStatus(fuzzy);
  const Corpus& corpus = TheCorpus();
  for (size_t r = 0; r < corpus.rules.size(); ++r) {
    Instruction* rule = Instruction::Create(1 + static_cast<uint32_t>(r % 20));
    rule->SetRelevance(10 + static_cast<int32_t>(r % 41));
    for (const std::string& p : corpus.rules[r]) rule->AddPhrase(Utf8ToWide(p), false);
    c->AppendInstruction(rule);
    rule->Release();
  }
  return c;
}

void BM_InstrClassify(benchmark::State& state) {
  SetDiagnosticStreams(&NullDiagnosticStream(), &NullDiagnosticStream());
  const Corpus& corpus = TheCorpus();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("instr-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  DocumentNode* root = DocumentNode::Create();
  TextFileRepFactory* factory = TextFileRepFactory::Create();
  for (size_t d = 0; d < corpus.documents.size(); ++d) {
    const std::filesystem::path path = dir / ("doc" + std::to_string(d) + ".txt");
    std::ofstream(path, std::ios::binary) << corpus.documents[d];
    DocumentNode* doc = DocumentNode::Create();
    doc->AddRepresentation(factory->CreateRepresentation(Utf8ToWide(path.string()), nullptr));
    root->AddChild(doc);
  }
  factory->Release();
  InstructionClassifier* c = MakeClassifier(state.range(0) != 0);
  c->Classify(root, nullptr, true);  // builds the index and the internal representations
  const uint64_t allocs = AllocCounter::Count();
  for (auto _ : state) c->Classify(root, nullptr, true);
  const double docs = static_cast<double>(state.iterations() * corpus.documents.size());
  state.counters["docs/s"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  state.counters["allocs/doc"] = static_cast<double>(AllocCounter::Count() - allocs) / docs;
  c->Release();
  root->Release();
  std::filesystem::remove_all(dir);
  SetDiagnosticStreams(nullptr, nullptr);
}
BENCHMARK(BM_InstrClassify)->Arg(0)->Arg(1)->ArgName("fuzzy")->Unit(benchmark::kMillisecond);

void BM_InstrMatch(benchmark::State& state) {
  SetDiagnosticStreams(&NullDiagnosticStream(), &NullDiagnosticStream());
  const Corpus& corpus = TheCorpus();
  InstructionClassifier* c = MakeClassifier(state.range(0) != 0);
  Peer::Rebuild(*c);
  std::vector<std::vector<uint8_t>> texts;
  for (const std::string& d : corpus.documents) texts.push_back(Peer::Symbols(*c, d));
  size_t next = 0, docs = 0;
  for (auto _ : state) {
    FullResult* r = Peer::Match(*c, texts[next]);
    benchmark::DoNotOptimize(r);
    r->Release();
    next = (next + 1) % texts.size();
    ++docs;
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
  c->Release();
  SetDiagnosticStreams(nullptr, nullptr);
}
BENCHMARK(BM_InstrMatch)->Arg(0)->Arg(1)->ArgName("fuzzy")->Unit(benchmark::kMillisecond);

}  // namespace
