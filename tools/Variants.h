// The opt-in variants of the Adaptive Feature Classifier (AFVariants.h) as
// `train` options, and the model file's "VARI" section that keeps the
// classification-time ones.
//
// Options (flags, all off by default, and three numbers):
//   --uncapped-concentration  training: concentration from all repeats, then
//                             MaxFeatures weighted features per class
//   --share-weighting         training: weights scaled by class share
//   --prune-weightless        training: weightless features dropped
//   --relative-ranking        classification: scores relative to the class's
//                             mean training score; stored in "VARI"
//   --log-odds-scoring        classification: log-odds of the matched
//                             features' class rates; stored in "VARI"
//   --all-lengths             classification (and the training pass and
//                             refit): every feature found at a position
//                             counts, not only the longest; stored in "VARI"
//   --sublinear-counts        classification (and the training pass and
//                             refit): a feature found at r positions counts
//                             1 + ln r times; stored in "VARI"
//   --back-off                classification: a document with only
//                             weightless matches is decided by their
//                             classes; stored in "VARI"
//   --discriminative-weights N  training: N epochs of a discriminative
//                             refit of the weights (a number, 0: off)
//   --discriminative-rate X   training: the step of that refit (default 2)
//   --discriminative-svm C    training: that refit by support vector
//                             machines of cost C instead (0: off)
//   --discriminative-prior X  training: those machines drawn towards X
//                             times the counted weights (default 0)
//
// "VARI" payload, all integers little-endian: u32 n, then n entries of
// (u32 variant id, u32 value), in ascending id order. Id 1 is
// relativeRanking, id 2 logOddsScoring, id 3 allLengths, id 4
// sublinearCounts, id 5 backOff, each with value 1 (on). A payload
// with another id or value, an id twice, or of another length, is refused
// (FormatError): a variant this build does not know would classify
// differently. A model without classification-time variants has no "VARI"
// section. Pure functions, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "afclassifier/AFVariants.h"
#include "tools/Args.h"

namespace Quorl::Tool {

// The option specs of the variants, for `train`.
std::vector<OptionSpec> VariantOptions();

// The variants the options ask for; a variant whose option is not given
// keeps its value in `base`.
AFVariants VariantsFromArgs(const ParsedArgs& args, AFVariants base = {});

// The variants as `train` options ("--share-weighting ..."; "" for none).
std::string VariantOptionsText(const AFVariants& variants);

// True when the variants include one that classification must know.
bool HasClassificationVariants(const AFVariants& variants);

// The "VARI" payload of the classification-time variants.
std::string EncodeVariantsSection(const AFVariants& variants);
// The classification-time variants of a "VARI" payload (training variants
// off). Throws FormatError with the offset within the payload.
AFVariants DecodeVariantsSection(const std::string& payload);

}  // namespace Quorl::Tool
