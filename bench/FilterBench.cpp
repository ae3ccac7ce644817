// Filtering throughput of AsciiTextFilter, in MB/s of input text, on a mix
// of real English (the GPL text when the system has it) and letters in
// German, French, Spanish, Polish, Russian and Greek; 8-bit and 16-bit text,
// with and without the character map. MinWordLen 3, no digits, as the
// Adaptive Feature Classifier uses it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/AsciiTextFilter.h"
#include "framework/Strings.h"

using namespace Quorl;

namespace {

// UTF-8 (the source files are UTF-8).
const char* const kSample =
    "Sehr geehrte Damen und Herren, für Ihre Anfrage vom 12. März bedanken wir uns. Die Größe der "
    "Lieferung hängt von der Verfügbarkeit ab; wir müssen die Straßenbahn nehmen.\n"
    "Madame, Monsieur, nous avons bien reçu votre lettre. L'élève a été reçu à l'école; "
    "où est la fenêtre? Ça dépend du cœur et de la maîtrise.\n"
    "Estimado señor, el niño pequeño comió una manzana en el año dos mil; ¿dónde está la estación?\n"
    "Szanowni Państwo, zażółć gęślą jaźń; dziękujemy za współpracę i życzymy miłego dnia.\n"
    "Уважаемые господа, съешь же ещё этих мягких французских булок, да выпей чаю. Спасибо за письмо.\n"
    "Αγαπητέ κύριε, ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Ευχαριστούμε για την επιστολή σας.\n";

std::string ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// About 2 MB of UTF-8: the English text and the multi-language sample, by
// turns.
const std::string& Utf8Text() {
  static const std::string text = [] {
    std::string english = ReadFile("/usr/share/common-licenses/GPL-3");
    if (english.empty()) english = "This program is free software: you can redistribute it and/or modify it.\n";
    std::string all;
    while (all.size() < (2u << 20)) {
      all += english.substr(0, 8000);
      for (int i = 0; i < 8; ++i) all += kSample;
    }
    return all;
  }();
  return text;
}

const WString& WideText() {
  static const WString text = Utf8ToWide(Utf8Text());
  return text;
}

// The Latin-1 part of the wide text (other characters left out), as bytes.
const std::string& EightBitText() {
  static const std::string text = [] {
    std::string out;
    for (char16_t c : WideText())
      if (c < 0x100) out.push_back(static_cast<char>(c));
    return out;
  }();
  return text;
}

template <class Char, bool kWithMap>
void Run(benchmark::State& state, const Char* text, size_t count) {
  AsciiTextFilter* filter = AsciiTextFilter::Create(3, false);
  std::vector<uint8_t> out(4 * count + 3);
  CharacterMap map;
  uint32_t written = 0;
  for (auto _ : state) {
    if constexpr (sizeof(Char) == 1) {
      written = kWithMap ? filter->FilterTextA(text, static_cast<uint32_t>(count), out.data(),
                                               static_cast<uint32_t>(out.size() - 1), map)
                         : filter->FilterTextA(text, static_cast<uint32_t>(count), out.data(),
                                               static_cast<uint32_t>(out.size() - 1));
    } else {
      written = kWithMap ? filter->FilterTextW(text, static_cast<uint32_t>(count), out.data(),
                                               static_cast<uint32_t>(out.size() - 1), map)
                         : filter->FilterTextW(text, static_cast<uint32_t>(count), out.data(),
                                               static_cast<uint32_t>(out.size() - 1));
    }
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count * sizeof(Char)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
  state.counters["symbols/char"] = static_cast<double>(written) / static_cast<double>(count);
  filter->Release();
}

void BM_FilterText8Bit(benchmark::State& state) {
  Run<char, false>(state, EightBitText().data(), EightBitText().size());
}
void BM_FilterText8BitWithMap(benchmark::State& state) {
  Run<char, true>(state, EightBitText().data(), EightBitText().size());
}
void BM_FilterText16Bit(benchmark::State& state) { Run<char16_t, false>(state, WideText().data(), WideText().size()); }
void BM_FilterText16BitWithMap(benchmark::State& state) {
  Run<char16_t, true>(state, WideText().data(), WideText().size());
}

// Building the tables of a new filter (Create and InitFilter).
void BM_FilterCreate(benchmark::State& state) {
  for (auto _ : state) {
    AsciiTextFilter* filter = AsciiTextFilter::Create(3, false);
    benchmark::DoNotOptimize(filter);
    filter->Release();
  }
}

}  // namespace

BENCHMARK(BM_FilterText8Bit);
BENCHMARK(BM_FilterText8BitWithMap);
BENCHMARK(BM_FilterText16Bit);
BENCHMARK(BM_FilterText16BitWithMap);
BENCHMARK(BM_FilterCreate);
