// The rules XML and the stored classifier: exporting and importing a rule
// set of realistic shape (rules of three phrases with accented words), and
// Save / Load of the same set.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "AllocCounter.h"
#include "instrclassifier/InstructionClassifier.h"
#include "internal/Released.h"

using namespace Quorl;

namespace {

Released<InstructionClassifier> RuleSet(int rules) {
  Released<InstructionClassifier> c(InstructionClassifier::Create());
  for (int i = 0; i < rules; ++i) {
    Released<Instruction> rule(Instruction::Create(static_cast<uint32_t>(1 + i % 20)));
    rule->SetRelevance(10 + i % 40);
    rule->AddPhrase(u"R\u00e9clamation num\u00e9ro " + Utf8ToWide(std::to_string(i)), false);
    rule->AddPhrase(u"Betrag f\u00e4llig", false);
    rule->AddPhrase(u"merci beaucoup", i % 3 == 0);
    c->AppendInstruction(rule.get());
  }
  return c;
}

void BM_ExportXMLText(benchmark::State& state) {
  auto c = RuleSet(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    c->ExportXMLText(0, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["rules/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportXMLText)->Arg(1000)->Arg(10000);

void BM_ImportXMLText(benchmark::State& state) {
  auto source = RuleSet(static_cast<int>(state.range(0)));
  std::string text;
  source->ExportXMLText(0, text);
  uint64_t allocations = 0;
  for (auto _ : state) {
    Released<InstructionClassifier> c(InstructionClassifier::Create());
    const uint64_t before = AllocCounter::Count();
    c->ImportXMLText(text, 0);
    allocations += AllocCounter::Count() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["rules/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  state.counters["allocs/rule"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportXMLText)->Arg(1000)->Arg(10000);

void BM_SaveLoad(benchmark::State& state) {
  auto source = RuleSet(static_cast<int>(state.range(0)));
  size_t stored = 0;
  for (auto _ : state) {
    std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
    source->Save(&s);
    stored = s.str().size();
    Released<InstructionClassifier> c(InstructionClassifier::Create());
    c->Load(&s);
  }
  state.counters["stored bytes"] = static_cast<double>(stored);
  state.counters["rules/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveLoad)->Arg(10000);

}  // namespace
