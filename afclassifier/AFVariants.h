// AFVariants: opt-in variants of how the Adaptive Feature Classifier selects,
// weights and ranks its features. All are off by default; with all of them
// off the classifier trains, stores and classifies exactly as without them.
//
// Training variants change only what training puts into the feature table;
// the model stream has its usual form, and a later Load needs to know
// nothing about them:
//  - uncappedConcentration: the class concentration that decides which
//    features lose their weight is computed from every repeated string of a
//    class text, not only from the MaxFeatures + 2 best of each. A common
//    phrase of a small class then counts for every class in which it
//    repeats, instead of looking exclusive to the class in whose capped list
//    it landed. After the weights are decided, each class keeps its
//    MaxFeatures + 2 strongest weighted features (by length x utility; as
//    many as the capped selection takes from one class text); all other
//    pairs, and the features left without pairs, are dropped.
//  - shareWeighting: a feature that keeps its weight counts for each of its
//    classes in proportion to that class's share s of its occurrence density
//    (the densities of the class concentration): utility u becomes
//    round((1 + u)^s - 1), so that its score term ln(1 + u) is scaled by s.
//    A feature of one class is unchanged.
//  - pruneWeightless: features whose utilities are all 0 are dropped from the
//    table, so that at a position a shorter weighted feature is found
//    instead of a longer weightless one (implied by uncappedConcentration).
//  - discriminativeEpochs (0: off): after the weights are decided, the
//    training documents are matched against the table as classification
//    matches them, and the weights w = ln(1 + u) of every class at every
//    feature are refit for that many epochs of an averaged multiclass margin
//    perceptron (WeightFit.h), kept at 0 or above, started from the counted
//    ones; a document's feature values are its score terms, r len(N) for a
//    feature matched at r positions, scaled to sum to 1. The fitted weights
//    are all scaled by one factor, which changes no decision, so that the
//    largest becomes 21, and stored as u = round(e^w - 1); a class that
//    gained weight at a feature where it had no pair gets one. The training
//    pass then runs with these utilities. With UseFzyDict the fit sees the
//    exact matches only. More than 2^25 weights (features x classes) are
//    refused: Train then throws BaseException id 25.
//    With discriminativeSvm = C above 0 the refit is instead one linear
//    support vector machine per class against the rest, with cost C, over
//    the document values scaled to unit Euclidean length, for
//    discriminativeEpochs passes (WeightFit.h), drawn towards the counted
//    weights times discriminativePrior (0: towards zero); its weights,
//    moved per feature so that the lowest class's is 0, are stored the same
//    way, and the features no training document matched keep their counted
//    weights times discriminativePrior (with 0 they lose their weight).
//
// The classification variants change which matches count and how scores
// become a decision; a host that stores a model keeps them beside the stream
// (the tool's model file does, in its "VARI" section) and sets them again
// after Load:
//  - relativeRanking: each class's normalised score is divided by the mean
//    own-class score of its training documents, r(c) = score(c) /
//    meanScore(c) (a class with no training documents, or a mean of 0, gets
//    r = 0); the class with the highest r wins (the lower id among equals),
//    and the confidence of class c is the usual sharpening of
//    r(c) / max(1, r(winner)), clamped to [0, 1]. Classes whose typical
//    documents match much (long class texts, many features) no longer win
//    by their size alone. No r above 0: every confidence is 0.
//  - logOddsScoring: instead of the scores, each class c sums, over the
//    distinct matched features that carry a weight, r x ln((u(c) + 0.5) /
//    L(c)), with r the positions the feature matched at, u(c) its utility
//    in class c (0 when it has no pair there) and L(c) the length of c's
//    class text; the confidences are the softmax of these sums over the
//    classes with training documents (those without get 0). A document that
//    matched no weighted feature gets 0 for every class. It takes
//    precedence over relativeRanking.
//  - allLengths: the scan records, at each examined position, every feature
//    found at any probed length (with UseStrs every node accepted as the
//    prefix grows; with UseFzyDict also a fuzzy hit longer than the longest
//    exact find), not only the longest; each distinct node counts with the
//    number r of positions it was found at, as usual. The training pass and
//    discriminativeEpochs see the same matches, so a model trained with it
//    is meant to be classified with it.
//  - sublinearCounts: a distinct feature matched at r positions counts
//    1 + ln r times instead of r, in the scores (2 (1 + ln r) ln(1 + u)
//    len(N)), in logOddsScoring's sums and, since the training pass and
//    discriminativeEpochs score the same way, in the training scores and the
//    fitted document values. A feature repeated through a long document no
//    longer outweighs the rest of it.
//  - backOff: a document whose matches all have utility 0 in every class (it
//    matched only features that lost their weight, and would get no
//    decision) is decided from those features' classes: each distinct
//    matched feature N, matched at r positions (1 + ln r with
//    sublinearCounts), adds r len(N) / k to each of the k classes with
//    training documents among its pairs (those whose class texts repeat it);
//    with s the sums, a class's confidence is 0.01 (s - min s) / (max s -
//    min s): at most 0.01, and far above the confidence of no evidence. When all sums are equal (no
//    such feature, or each carries every class) the document stays without
//    a decision. Training is unchanged.
//
// A plain value type; AFTextClassifier::SetVariants takes it. The steps
// that carry the variants out are internal to the plug-in
// (AFVariantSteps.h).
#pragma once

#include <cstdint>

namespace Quorl {

struct AFVariants {
  bool uncappedConcentration = false;
  bool shareWeighting = false;
  bool pruneWeightless = false;
  bool relativeRanking = false;
  bool logOddsScoring = false;
  bool allLengths = false;
  bool sublinearCounts = false;
  bool backOff = false;
  uint32_t discriminativeEpochs = 0;
  // The step of the fit (WeightFitSettings::rate).
  double discriminativeRate = 2.0;
  // Above 0: the fit is a support vector machine per class with this cost
  // (WeightFitSettings::svmCost), discriminativeEpochs its passes.
  double discriminativeSvm = 0.0;
  // With discriminativeSvm: the machines are drawn towards the counted
  // weights times this (WeightFitSettings::svmPrior).
  double discriminativePrior = 0.0;

  bool operator==(const AFVariants&) const = default;
};

}  // namespace Quorl
