/*
 * Moves a set of classifier variants between its three forms: command-line options, the AFVariants
 * struct and a binary section. VariantOptions declares the options, VariantsFromArgs reads them
 * into the struct and VariantOptionsText writes the struct back as options. The section holds only
 * the variants listed in kStored, and that one table drives the encoder, the decoder and
 * HasClassificationVariants. The option functions do not use the table, so a new variant has to be
 * added to each of them by hand, under the same name.
 */
#include "tools/Variants.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/ByteIO.h"
#include "tools/ByteReader.h"

namespace Quorl::Tool {

namespace {

// These numbers are written into the section, so they must stay as they are: renumbering would
// make existing sections decode to other variants. Ids start at 1, since the decoder uses 0 as
// "none read yet".
constexpr uint32_t kRelativeRanking = 1;
constexpr uint32_t kLogOddsScoring = 2;
constexpr uint32_t kAllLengths = 3;
constexpr uint32_t kSublinearCounts = 4;
constexpr uint32_t kBackOff = 5;

// The classification-time variants by their "VARI" id, in ascending order.
struct StoredVariant {
  uint32_t id;
  // A pointer to member: v.*on is this variant's switch in whichever AFVariants is at hand, for
  // reading and for writing.
  bool AFVariants::*on;
};
// The encoder writes in table order and the decoder refuses ids that do not ascend, so a row out
// of place would produce sections that cannot be read back.
constexpr StoredVariant kStored[] = {{kRelativeRanking, &AFVariants::relativeRanking},
                                     {kLogOddsScoring, &AFVariants::logOddsScoring},
                                     {kAllLengths, &AFVariants::allLengths},
                                     {kSublinearCounts, &AFVariants::sublinearCounts},
                                     {kBackOff, &AFVariants::backOff}};

using ByteIO::AppendU32;

// Does no bounds check of its own; at + 4 must not exceed the size, which DecodeVariantsSection
// establishes before it calls.
uint32_t GetU32(const std::string& s, size_t at) {
  return ByteIO::LoadU32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

}  // namespace

// The names and number ranges appear again in VariantsFromArgs and have to agree with it.
std::vector<OptionSpec> VariantOptions() {
  return {
      {"uncapped-concentration", 0, false, "",
       "variant: the class concentration from all repeats of a class, then its max-features strongest weighted "
       "features",
       "off"},
      {"share-weighting", 0, false, "", "variant: a feature counts for each class by that class's share of it", "off"},
      {"prune-weightless", 0, false, "", "variant: features without weight are dropped from the model", "off"},
      {"relative-ranking", 0, false, "",
       "variant: classes ranked by score relative to their own mean training score (kept in the model)", "off"},
      {"log-odds-scoring", 0, false, "",
       "variant: confidences from the log-odds of the matched features' class rates (kept in the model)", "off"},
      {"all-lengths", 0, false, "",
       "variant: every feature found at a position counts, not only the longest (kept in the model)", "off"},
      {"sublinear-counts", 0, false, "",
       "variant: a feature found at r positions of a document counts 1 + ln r times, not r (kept in the model)", "off"},
      {"back-off", 0, false, "",
       "variant: a document that matched only features without weight is decided by the classes whose texts repeat "
       "them, when they favour some (kept in the model)",
       "off"},
      WholeOption("discriminative-weights", 0,
                  "variant: refit the learned weights on the training documents' own matches for this many epochs "
                  "of an averaged margin perceptron (0: off)",
                  "0", 0, 1000),
      RealOption("discriminative-rate",
                 "variant: the step of --discriminative-weights, as a share of a document's score terms", "2", 0.01,
                 100),
      RealOption("discriminative-svm",
                 "variant: with --discriminative-weights N, refit by one linear support vector machine per class "
                 "with this cost, N passes (0: the perceptron)",
                 "0", 0, 1000),
      RealOption("discriminative-prior",
                 "variant: --discriminative-svm draws its weights towards the counted ones times this (0: towards "
                 "zero)",
                 "0", 0, 100),
  };
}

// `v` arrives as a copy holding the starting values; an option that was not given leaves its field
// as it came.
AFVariants VariantsFromArgs(const ParsedArgs& a, AFVariants v) {
  const auto flag = [&a](const char* name, bool& value) {
    if (a.Has(name)) value = a.Flag(name);
  };
  flag("uncapped-concentration", v.uncappedConcentration);
  flag("share-weighting", v.shareWeighting);
  flag("prune-weightless", v.pruneWeightless);
  flag("relative-ranking", v.relativeRanking);
  flag("log-odds-scoring", v.logOddsScoring);
  flag("all-lengths", v.allLengths);
  flag("sublinear-counts", v.sublinearCounts);
  flag("back-off", v.backOff);
  if (a.Has("discriminative-weights")) {
    v.discriminativeEpochs = static_cast<uint32_t>(a.Unsigned("discriminative-weights", 1000));
  }
  if (a.Has("discriminative-rate")) v.discriminativeRate = a.Double("discriminative-rate", 0.01, 100);
  if (a.Has("discriminative-svm")) v.discriminativeSvm = a.Double("discriminative-svm", 0, 1000);
  if (a.Has("discriminative-prior")) v.discriminativePrior = a.Double("discriminative-prior", 0, 100);
  return v;
}

// Writes switches only when they are on, in a fixed order, so equal sets give equal text.
// allLengths with 10 epochs becomes "--all-lengths --discriminative-weights 10", and no switch on
// and no epochs give an empty string.
std::string VariantOptionsText(const AFVariants& v) {
  std::string text;
  const auto add = [&text](bool on, const char* option) {
    if (!on) return;
    if (!text.empty()) text += " ";
    text += option;
  };
  add(v.uncappedConcentration, "--uncapped-concentration");
  add(v.shareWeighting, "--share-weighting");
  add(v.pruneWeightless, "--prune-weightless");
  add(v.relativeRanking, "--relative-ranking");
  add(v.logOddsScoring, "--log-odds-scoring");
  add(v.allLengths, "--all-lengths");
  add(v.sublinearCounts, "--sublinear-counts");
  add(v.backOff, "--back-off");
  // The rate, cost and prior act only in the refit, so without epochs they are left out even when
  // set. Inside, each is written only if it differs from a default-constructed AFVariants. Their
  // leading space needs no check, as the text already holds the epochs.
  if (v.discriminativeEpochs != 0) {
    if (!text.empty()) text += " ";
    text += "--discriminative-weights " + std::to_string(v.discriminativeEpochs);
    if (v.discriminativeRate != AFVariants{}.discriminativeRate) {
      char rate[64];
      // %g drops trailing zeros, so 3.0 is written as 3, and keeps at most six significant digits.
      std::snprintf(rate, sizeof rate, " --discriminative-rate %g", v.discriminativeRate);
      text += rate;
    }
    if (v.discriminativeSvm != AFVariants{}.discriminativeSvm) {
      char cost[64];
      std::snprintf(cost, sizeof cost, " --discriminative-svm %g", v.discriminativeSvm);
      text += cost;
    }
    if (v.discriminativePrior != AFVariants{}.discriminativePrior) {
      char prior[64];
      std::snprintf(prior, sizeof prior, " --discriminative-prior %g", v.discriminativePrior);
      text += prior;
    }
  }
  return text;
}

// Tells whether a section would have any entry. Variants outside kStored, such as shareWeighting,
// do not count, so the result can be false while some are on.
bool HasClassificationVariants(const AFVariants& v) {
  for (const StoredVariant& stored : kStored) {
    if (v.*stored.on) return true;
  }
  return false;
}

// Layout: a 32-bit count, then an id and the value 1 for each variant that is on. Log-odds scoring
// with back-off gives 2, 2, 1, 5, 1, which is 20 bytes; no variant gives just a count of 0 in 4
// bytes.
std::string EncodeVariantsSection(const AFVariants& v) {
  uint32_t n = 0;
  for (const StoredVariant& stored : kStored) n += v.*stored.on ? 1 : 0;
  std::string s;
  AppendU32(s, n);
  for (const StoredVariant& stored : kStored) {
    if (!(v.*stored.on)) continue;
    AppendU32(s, stored.id);
    AppendU32(s, 1);
  }
  return s;
}

// Accepts only what EncodeVariantsSection can produce and throws FormatError otherwise, with the
// offset in the payload where a bad entry was found. Fields that the section does not cover keep
// their AFVariants defaults.
AFVariants DecodeVariantsSection(const std::string& payload) {
  if (payload.size() < 4) throw FormatError(0, "variants: the count is cut short");
  const uint32_t n = GetU32(payload, 0);
  // The product is taken in 64 bits: in 32 bits a count of 536,870,912 times 8 would wrap to 0 and
  // a bare 4-byte payload would pass. The exact match also keeps the reads in the loop within the
  // payload.
  if (payload.size() != 4 + uint64_t{n} * 8) {
    throw FormatError(0, "variants: " + std::to_string(n) + " entries need " + std::to_string(4 + uint64_t{n} * 8) +
                             " bytes, the section has " + std::to_string(payload.size()));
  }
  AFVariants v;
  uint32_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = 4 + size_t{i} * 8;
    const uint32_t id = GetU32(payload, at);
    const uint32_t value = GetU32(payload, at + 4);
    bool* on = nullptr;
    for (const StoredVariant& stored : kStored) {
      if (stored.id == id) on = &(v.*stored.on);
    }
    // An unknown id stops the decoding instead of being skipped, so the caller never gets a set
    // that silently lacks a stored variant.
    if (on == nullptr) throw FormatError(at, "variants: unknown variant " + std::to_string(id));
    // A variant that is off is simply absent; an entry with value 0 would be a second way to write
    // the same set.
    if (value != 1)
      throw FormatError(at + 4, "variants: variant " + std::to_string(id) + " has value " + std::to_string(value));
    // In ascending id order, each once: one payload per set of variants.
    if (id <= last) throw FormatError(at, "variants: variant " + std::to_string(id) + " given twice or out of order");
    last = id;
    *on = true;
  }
  return v;
}

}  // namespace Quorl::Tool
