// The search of `train --autotune`: the settings a trial tries, how trials
// are drawn, and the seeded stratified validation split. Pure and
// deterministic: the same seed and the same results of earlier rounds give
// the same trials on every machine (a portable generator, no standard
// distributions). Thread-safe.
//
// Search space (the Adaptive Feature Classifier's settings):
//   MaxFeatures      log-uniform between 500 and a bound from the corpus:
//                    four times the mean class text in words (bytes / 6), at
//                    least 5,000 and at most 300,000; two significant digits
//   WordsBegin       on or off
//   WordsEnd         0 to 3
//   MinWordLen       1 to 4
//   MinClassEntropy  0 to 0.90 in steps of 0.05
//   MinFeatureLen    2 to 5
//   MaxFeatureLen    6, 8, 12, 16, 24, 32, 40 or 64
//   UseStrs          on (a third of the draws) or off
//   FuzzyLen         2, 3, 5 or 8 (used with UseStrs)
//   the variants     each on or off (AFVariants.h); discriminative
//                    weights off or 3, 10 or 30 epochs (at the rate
//                    given, default 2), by support vector machines of
//                    cost 0.3, 1 or 3 in half the draws with it, drawn
//                    towards 0, 0.1, 0.2 or 0.5 times the counted
//                    weights; all
//                    lengths, sublinear counts and the back-off each on
//                    in half the draws
// Trials come in rounds of kRoundSize. Round 0 is the starting settings
// (the classifier's defaults with the user's options) and random draws;
// each later round is half random draws and half changes of one or two
// settings of the best trials so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "afclassifier/AFVariants.h"

namespace Quorl::Tool {

// The settings a trial gives the classifier.
struct TrialSettings {
  uint32_t maxFeatures = 5000;
  bool wordsBegin = true;
  uint16_t wordsEnd = 2;
  uint8_t minWordLen = 3;
  double minClassEntropy = 0.6;
  uint32_t minFeatureLen = 3;
  uint32_t maxFeatureLen = 40;
  bool useStrs = false;
  uint16_t fuzzyLen = 5;
  AFVariants variants;

  // As `train` options, in a fixed order.
  std::string Options() const;
  bool operator==(const TrialSettings&) const = default;
};

// A small portable generator (splitmix64).
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : m_state(seed) {}
  uint64_t Next();
  // Uniform in [0, n) (n > 0), by rejection: no modulo bias.
  uint64_t Below(uint64_t n);
  // Uniform in [0, 1).
  double Unit();

 private:
  uint64_t m_state;
};

inline constexpr size_t kRoundSize = 16;

struct TrialResult {
  size_t index;  // position in the sequence of trials
  TrialSettings settings;
  double macroF1;
  double seconds = 0.0;  // wall time of its training and validation
};

// Ranks results: the higher macro-F1 first, the earlier trial among equals.
bool RanksAbove(const TrialResult& a, const TrialResult& b);

class TrialSearch {
 public:
  // `start`: the settings of trial 0; `meanClassBytes`: the mean byte size of
  // a class's training documents, which bounds MaxFeatures.
  TrialSearch(const TrialSettings& start, uint64_t meanClassBytes, uint64_t seed);

  // The settings of round `round` (kRoundSize trials), given the results of
  // every earlier round (in any order). Never repeats settings tried before
  // when another draw can avoid it.
  std::vector<TrialSettings> Round(size_t round, const std::vector<TrialResult>& earlier);

  uint32_t MaxFeaturesBound() const { return m_maxFeaturesBound; }

 private:
  TrialSettings Draw(SeededRandom& rng) const;
  TrialSettings Change(const TrialSettings& base, SeededRandom& rng) const;
  void ChangeOne(TrialSettings& s, unsigned which, SeededRandom& rng) const;

  TrialSettings m_start;
  uint32_t m_maxFeaturesBound;
  uint64_t m_seed;
  std::vector<TrialSettings> m_tried;
};

// The best result: highest macro-F1, the earlier trial among equals; null
// for none.
const TrialResult* BestResult(const std::vector<TrialResult>& results);

// The `k` best results of distinct settings, best first (RanksAbove): the
// candidates that the search's end re-checks on folds of the training
// documents.
std::vector<TrialResult> BestDistinct(const std::vector<TrialResult>& results, size_t k);

// The candidate that the re-check keeps: the highest mean macro-F1 over the
// folds, the better ranked in the search among equals (`foldF1[i]` holds
// the figures of the i-th candidate of BestDistinct; an empty one, a
// candidate whose re-check failed, is passed over). SIZE_MAX for none.
size_t ChooseByFoldMean(const std::vector<std::vector<double>>& foldF1);

// A rough upper estimate of one trial's peak memory from the bytes of the
// documents it trains on: 160 times the text. Single trainings with the
// richest settings of the search (features at every position, 2 to 64
// symbols long, string lookups, the refit with 30 epochs) peaked at 117 to
// 163 times their text beyond the process's own 32 MB.
uint64_t TrialMemoryEstimate(uint64_t trainingBytes);

// The trials to run at once within `limitBytes`: at least 1, at most
// `jobs`.
unsigned JobsWithinMemory(unsigned jobs, uint64_t perTrialBytes, uint64_t limitBytes);

// A seeded stratified split of each class's documents (given sorted): about
// `fraction` of each class, at least one document when the class has two or
// more, goes to validation, the rest stays for training. Returns, per class,
// the indexes of its validation documents in ascending order.
std::vector<std::vector<size_t>> StratifiedValidation(const std::vector<size_t>& classSizes, double fraction,
                                                      uint64_t seed);

// A seeded stratified assignment of each class's documents to `folds` folds
// (each class shuffled, then dealt out in turn): out[c][i] is the fold of
// document i of class c.
std::vector<std::vector<uint32_t>> StratifiedFolds(const std::vector<size_t>& classSizes, uint32_t folds,
                                                   uint64_t seed);

}  // namespace Quorl::Tool
