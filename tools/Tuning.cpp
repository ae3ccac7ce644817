/*
 * Draws the settings that tuning trials use, ranks the trials' results and splits documents into
 * validation sets and folds. Randomness comes from SeededRandom, seeded through Mix with the
 * caller's seed and a number for the round or class, so a run can be repeated exactly.
 * TrialSearch::Round ranks the earlier results, fills a round from Draw and Change, and remembers
 * what it handed out in m_tried. That memory makes the order of calls matter: rounds are to be
 * asked for in sequence from 0. The functions after it keep no state.
 */
#include "tools/Tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/Variants.h"

namespace Quorl::Tool {

namespace {

constexpr uint32_t kMinMaxFeatures = 500;
constexpr uint16_t kWordsEnd[] = {0, 1, 2, 3};
constexpr uint8_t kMinWordLen[] = {1, 2, 3, 4};
constexpr uint32_t kMinFeatureLen[] = {2, 3, 4, 5};
constexpr uint32_t kMaxFeatureLen[] = {6, 8, 12, 16, 24, 32, 40, 64};
constexpr uint32_t kDiscriminativeEpochs[] = {3, 10, 30};
constexpr uint16_t kFuzzyLen[] = {2, 3, 5, 8};
constexpr double kSvmCost[] = {0.3, 1.0, 3.0};
constexpr double kSvmPrior[] = {0.0, 0.1, 0.2, 0.5};
// The number of cases in ChangeOne, its default included (0 to 19). A new setting needs both a
// case and a higher count, or it is never drawn.
constexpr unsigned kDimensions = 20;

template <typename T, size_t N>
T Pick(const T (&values)[N], SeededRandom& rng) {
  return values[rng.Below(N)];
}

// Two significant digits.
uint32_t Round2(double v) {
  if (v < 100) return static_cast<uint32_t>(std::lround(v));
  const double scale = std::pow(10.0, std::floor(std::log10(v)) - 1);
  return static_cast<uint32_t>(std::lround(v / scale) * scale);
}

// Derives a separate seed from a pair of numbers, so that neighbouring rounds or classes do not
// get related streams.
uint64_t Mix(uint64_t a, uint64_t b) {
  SeededRandom r(a * 0x9E3779B97F4A7C15ull + b);
  return r.Next();
}

}  // namespace

uint64_t SeededRandom::Next() {
  uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t SeededRandom::Below(uint64_t n) {
  // The limit is a multiple of n, so each remainder is equally frequent below it. For n = 2 it is
  // 2^64 - 2, and the two highest values are drawn again. n = 0 would divide by zero.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    const uint64_t v = Next();
    if (v < limit) return v % n;
  }
}

// The top 53 bits fill a double's precision exactly; the largest result is 1 - 2^-53, so 1 is
// never returned.
double SeededRandom::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

std::string TrialSettings::Options() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "--max-features %u --words-begin=%d --words-end %u --min-word-len %u --min-class-entropy %.2f "
                "--min-feature-len %u --max-feature-len %u",
                maxFeatures, wordsBegin ? 1 : 0, wordsEnd, minWordLen, minClassEntropy, minFeatureLen, maxFeatureLen);
  std::string options = text;
  if (useStrs) options += " --use-strs --fuzzy-len " + std::to_string(fuzzyLen);
  const std::string v = VariantOptionsText(variants);
  return v.empty() ? options : options + " " + v;
}

TrialSearch::TrialSearch(const TrialSettings& start, uint64_t meanClassBytes, uint64_t seed)
    : m_start(start), m_seed(seed) {
  // Takes six bytes as a word: 60,000 bytes give 10,000 words and a bound of 40,000. The lower
  // clamp also keeps the bound above kMinMaxFeatures, so the logarithmic range in ChangeOne is
  // never empty.
  const double words = static_cast<double>(meanClassBytes) / 6.0;
  m_maxFeaturesBound = static_cast<uint32_t>(std::clamp(4.0 * words, 5000.0, 300000.0));
}

// Redraws one setting, then puts settings without effect back to their starting values. Because
// this happens on each call, Draw's ascending order matters: useStrs (13) must be settled before
// fuzzyLen (14), and the epochs (12) before the cost (18) and the prior (19), or a drawn value
// would be reset at once.
void TrialSearch::ChangeOne(TrialSettings& s, unsigned which, SeededRandom& rng) const {
  switch (which) {
    case 0: {
      const double lo = std::log(static_cast<double>(kMinMaxFeatures));
      const double hi = std::log(static_cast<double>(m_maxFeaturesBound));
      // Uniform in the logarithm: with a bound of 50,000, half the draws fall below 5,000, the
      // geometric middle of 500 and 50,000.
      s.maxFeatures = Round2(std::exp(lo + (hi - lo) * rng.Unit()));
      break;
    }
    case 1:
      s.wordsBegin = rng.Below(2) == 0;
      break;
    case 2:
      s.wordsEnd = Pick(kWordsEnd, rng);
      break;
    case 3:
      s.minWordLen = Pick(kMinWordLen, rng);
      break;
    case 4:
      s.minClassEntropy = 0.05 * static_cast<double>(rng.Below(19));
      break;
    case 5:
      s.minFeatureLen = Pick(kMinFeatureLen, rng);
      break;
    case 6:
      s.maxFeatureLen = Pick(kMaxFeatureLen, rng);
      break;
    case 7:
      s.variants.uncappedConcentration = rng.Below(2) == 0;
      break;
    case 8:
      s.variants.shareWeighting = rng.Below(3) == 0;
      break;
    case 9:
      s.variants.pruneWeightless = rng.Below(3) == 0;
      break;
    case 10:
      s.variants.relativeRanking = rng.Below(3) == 0;
      break;
    case 11:
      s.variants.logOddsScoring = rng.Below(3) == 0;
      break;
    case 12:
      s.variants.discriminativeEpochs = rng.Below(2) == 0 ? 0 : Pick(kDiscriminativeEpochs, rng);
      break;
    case 13:
      s.useStrs = rng.Below(3) == 0;
      break;
    case 14:
      s.fuzzyLen = Pick(kFuzzyLen, rng);
      break;
    case 15:
      s.variants.allLengths = rng.Below(2) == 0;
      break;
    case 16:
      s.variants.sublinearCounts = rng.Below(2) == 0;
      break;
    case 17:
      s.variants.backOff = rng.Below(2) == 0;
      break;
    case 18:
      s.variants.discriminativeSvm = rng.Below(2) == 0 ? 0.0 : Pick(kSvmCost, rng);
      break;
    default:
      s.variants.discriminativePrior = Pick(kSvmPrior, rng);
      break;
  }
  // Rounded the same way every time, so that equal settings compare equal;
  // FuzzyLen matters only with UseStrs.
  s.minClassEntropy = std::round(s.minClassEntropy * 100.0) / 100.0;
  if (!s.useStrs) s.fuzzyLen = m_start.fuzzyLen;
  // The machines' cost matters only with the refit, their prior only with
  // the machines.
  if (s.variants.discriminativeEpochs == 0) s.variants.discriminativeSvm = m_start.variants.discriminativeSvm;
  // Must follow the line above, which may just have set the cost back to 0.
  if (s.variants.discriminativeSvm == 0.0) s.variants.discriminativePrior = m_start.variants.discriminativePrior;
}

TrialSettings TrialSearch::Draw(SeededRandom& rng) const {
  TrialSettings s = m_start;
  for (unsigned d = 0; d < kDimensions; ++d) ChangeOne(s, d, rng);
  return s;
}

TrialSettings TrialSearch::Change(const TrialSettings& base, SeededRandom& rng) const {
  TrialSettings s = base;
  // One or two changes. Both may hit the same setting, and a redraw may return the old value;
  // Round's check for fresh settings catches a result that equals its base.
  const unsigned changes = 1 + static_cast<unsigned>(rng.Below(2));
  for (unsigned c = 0; c < changes; ++c) ChangeOne(s, static_cast<unsigned>(rng.Below(kDimensions)), rng);
  return s;
}

bool RanksAbove(const TrialResult& a, const TrialResult& b) {
  // The index breaks ties, so std::sort, which is not stable, still gives one fixed order. macroF1
  // must not be NaN, which would break the ordering that sort relies on.
  return a.macroF1 != b.macroF1 ? a.macroF1 > b.macroF1 : a.index < b.index;
}

std::vector<TrialSettings> TrialSearch::Round(size_t round, const std::vector<TrialResult>& earlier) {
  SeededRandom rng(Mix(m_seed, round));
  std::vector<TrialResult> ranked = earlier;
  std::sort(ranked.begin(), ranked.end(), RanksAbove);
  std::vector<TrialSettings> out;
  // Compares doubles exactly, which works because ChangeOne rounds what it draws.
  const auto fresh = [&](const TrialSettings& s) {
    return std::find(m_tried.begin(), m_tried.end(), s) == m_tried.end() &&
           std::find(out.begin(), out.end(), s) == out.end();
  };
  const auto add = [&](const std::function<TrialSettings()>& make) {
    TrialSettings s = make();
    // After 20 more tries a repeat is accepted, so a nearly exhausted space cannot hang the round.
    for (int attempt = 0; attempt < 20 && !fresh(s); ++attempt) s = make();
    out.push_back(s);
  };
  if (round == 0) out.push_back(m_start);
  const size_t parents = std::min<size_t>(4, ranked.size());
  while (out.size() < kRoundSize) {
    if (round > 0 && parents > 0 && out.size() % 2 == 1) {
      // Odd slots from round 1 on change a good trial. With four parents, slots 1, 3, 5 and 7 take
      // ranks 0 to 3 and slot 9 starts again at 0, so each parent gets two children.
      const TrialSettings& parent = ranked[out.size() / 2 % parents].settings;
      add([&] { return Change(parent, rng); });
    } else {
      add([&] { return Draw(rng); });
    }
  }
  m_tried.insert(m_tried.end(), out.begin(), out.end());
  return out;
}

const TrialResult* BestResult(const std::vector<TrialResult>& results) {
  const TrialResult* best = nullptr;
  for (const TrialResult& r : results) {
    if (best == nullptr || RanksAbove(r, *best)) best = &r;
  }
  return best;
}

std::vector<TrialResult> BestDistinct(const std::vector<TrialResult>& results, size_t k) {
  std::vector<const TrialResult*> ranked;
  for (const TrialResult& r : results) ranked.push_back(&r);
  // Sorts pointers, which spares copying the settings and leaves the input in order. Among equal
  // settings the best ranked comes first and is the one kept.
  std::sort(ranked.begin(), ranked.end(),
            [](const TrialResult* a, const TrialResult* b) { return RanksAbove(*a, *b); });
  std::vector<TrialResult> out;
  for (const TrialResult* r : ranked) {
    if (out.size() == k) break;
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const TrialResult& o) { return o.settings == r->settings; });
    if (!seen) out.push_back(*r);
  }
  return out;
}

size_t ChooseByFoldMean(const std::vector<std::vector<double>>& foldF1) {
  size_t best = SIZE_MAX;
  double bestMean = 0.0;
  for (size_t i = 0; i < foldF1.size(); ++i) {
    if (foldF1[i].empty()) continue;
    double sum = 0.0;
    for (double f : foldF1[i]) sum += f;
    const double mean = sum / static_cast<double>(foldF1[i].size());
    // SIZE_MAX marks "none yet", so even a mean of 0 can be chosen. The strict comparison keeps
    // the earlier candidate: {0.5, 0.75}, {}, {0.625, 0.625} gives 0.
    if (best == SIZE_MAX || mean > bestMean) {
      best = i;
      bestMean = mean;
    }
  }
  return best;
}

uint64_t TrialMemoryEstimate(uint64_t trainingBytes) {
  // Saturates instead of wrapping, so that a huge corpus leads JobsWithinMemory to one job, not to
  // many.
  return trainingBytes > UINT64_MAX / 160 ? UINT64_MAX : trainingBytes * 160;
}

unsigned JobsWithinMemory(unsigned jobs, uint64_t perTrialBytes, uint64_t limitBytes) {
  const uint64_t fit = perTrialBytes == 0 ? jobs : limitBytes / perTrialBytes;
  // With 8 jobs and 2 GB a trial, 10 GB allow 5 and 1 GB still allows 1. Raising jobs to 1 keeps
  // the clamp's bounds in order when it is 0.
  return static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, std::max(jobs, 1u)));
}

std::vector<std::vector<size_t>> StratifiedValidation(const std::vector<size_t>& classSizes, double fraction,
                                                      uint64_t seed) {
  std::vector<std::vector<size_t>> out(classSizes.size());
  for (size_t c = 0; c < classSizes.size(); ++c) {
    const size_t n = classSizes[c];
    if (n < 2) continue;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Each class has its own stream, so its split does not depend on the other classes' sizes. The
    // offset differs from the one in StratifiedFolds, which keeps the two shuffles apart under one
    // seed.
    SeededRandom rng(Mix(seed, 1000003 + c));
    for (size_t i = n - 1; i > 0; --i) std::swap(order[i], order[rng.Below(i + 1)]);
    size_t k = static_cast<size_t>(std::llround(static_cast<double>(n) * fraction));
    // At 0.2, 7 documents give 1.4, so 1; 2 documents give 0.4, so 0, raised to 1. The upper bound
    // leaves one for training, and needs the n < 2 check above to be valid.
    k = std::clamp<size_t>(k, 1, n - 1);
    out[c].assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
    std::sort(out[c].begin(), out[c].end());
  }
  return out;
}

std::vector<std::vector<uint32_t>> StratifiedFolds(const std::vector<size_t>& classSizes, uint32_t folds,
                                                   uint64_t seed) {
  std::vector<std::vector<uint32_t>> out(classSizes.size());
  for (size_t c = 0; c < classSizes.size(); ++c) {
    const size_t n = classSizes[c];
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    SeededRandom rng(Mix(seed, 2000003 + c));
    // The test for n > 0 keeps n - 1 from wrapping on an empty class.
    for (size_t i = n > 0 ? n - 1 : 0; i > 0; --i) std::swap(order[i], order[rng.Below(i + 1)]);
    out[c].assign(n, 0);
    // Fold sizes differ by at most one: 7 documents in 3 folds give 3, 2 and 2. A class with fewer
    // documents than folds is absent from the last ones. `folds` must not be 0.
    for (size_t i = 0; i < n; ++i) out[c][order[i]] = static_cast<uint32_t>(i % folds);
  }
  return out;
}

}  // namespace Quorl::Tool
