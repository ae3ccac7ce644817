// Calibrated probabilities for the Adaptive Feature Classifier's
// confidences, and how well confidences are calibrated.
//
// The confidence is a sharpened score ratio, not a probability: documents
// reported at 0.5 to 0.9 may be right half of the time. A calibration maps
// each class's confidence to the probability that the document is of that
// class, learned on validation documents that training did not see.
//
// Method: isotonic regression (pool adjacent violators) of correctness on
// the decided class's share of the document's confidences (its confidence
// over their sum), over the decided validation documents of all classes
// together ("top-label" calibration). The document's class keeps the
// decision; its probability is the curve's value at its share, and the
// rest, 1 - p, is shared among the other classes in proportion to their
// confidences (equally when those are all 0), none of them reaching p (the
// rest is then not used up): ranked by probability, the classes keep the
// decision (where the curve gives 0, the decided class's probability is the
// smallest value above no evidence).
// The share rather than the confidence itself: the sharpening curve sends
// many documents of every kind to the same confidence (every score at or
// beyond the winner's smallest training score is exactly 1), while the
// share still tells a clear winner from a near tie. On held-out documents
// of three corpora the share's curve came out within 0.002 to 0.032 of the
// observed accuracy (expected calibration error), the confidence's within
// 0.001 to 0.060; models of an earlier kind, calibrated on the confidence,
// are still read and applied as they were.
// Isotonic rather than Platt scaling: the relation between either value and
// correctness is a monotone staircase of no fixed shape, which a
// two-parameter sigmoid fits badly at both ends; isotonic regression assumes
// only monotony and needs no tuning. One curve for all classes rather than
// one per class: on held-out documents, curves fitted per class (each on its
// 1/K share of the validation set) came out further from the observed
// accuracy than the pooled one. The curve is kept as knots (x, y), x and y
// non-decreasing, one knot per pooled block at the mean of its values (the
// centred form: the curve rises between blocks instead of keeping each
// block's value flat up to the next, which came out closer on held-out
// documents); a value between two knots gets the linear interpolation, one
// outside them the value of the nearest knot.
//
// "CALB" section payload (little-endian): u32 method (2: top-label
// isotonic of the share; 1: of the confidence, as models of an earlier kind
// have it), u32 n (knots, at most 1 << 20), n x (f32 x, f32 y), x in
// [0, 1] non-decreasing, y in [0, 1] non-decreasing. Anything else is
// refused (FormatError).
//
// Expected calibration error (ECE): the decided documents (those that got a
// class) in ten bins of equal width by the probability, or confidence, of
// their class; ECE = sum over bins of (documents in bin / documents) x
// |accuracy in bin - mean confidence in bin|. A document without a decision
// claims nothing and is left out (the report counts it).
//
// Pure; thread-safe for const use.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Quorl::Tool {

struct CalibrationCurve {
  std::vector<float> x;
  std::vector<float> y;
  // The calibrated value of a confidence.
  double Apply(double confidence) const;
};

// Isotonic regression of the labels (0 or 1) on the values: one knot per
// pooled block, at the mean of its values and its labels (equal values
// always pool). Empty input gives an empty curve, which maps everything to
// 0.
CalibrationCurve FitIsotonic(const std::vector<float>& values, const std::vector<uint8_t>& labels);

class Calibration {
 public:
  // What the curve is a function of.
  enum class Score : uint32_t {
    Confidence = 1,  // the decided class's confidence
    Share = 2,       // the decided class's confidence over their sum
  };

  Calibration() = default;
  explicit Calibration(CalibrationCurve curve, Score score = Score::Share)
      : m_curve(std::move(curve)), m_score(score) {}

  // Fits the curve from validation documents: confidences[d][id] (ids
  // 1..K, [0] unused) and actual[d] in 1..K. Documents without a decision
  // (BestClass 0) are left out.
  static Calibration Fit(const std::vector<std::vector<float>>& confidences, const std::vector<uint32_t>& actual);

  bool Empty() const { return m_curve.x.empty(); }
  const CalibrationCurve& Curve() const { return m_curve; }
  Score ScoreKind() const { return m_score; }
  // The value the curve maps, for a document decided for `best` (not 0).
  double ScoreOf(const std::vector<float>& confidences, uint32_t best) const;

  // The probabilities of a document ([0] 0, ids 1 .. size - 1) as described
  // above; all 0 for a document without a decision.
  std::vector<float> Probabilities(const std::vector<float>& confidences) const;

  std::string Encode() const;
  // Throws FormatError with the offset within the payload.
  static Calibration Decode(const std::string& payload);

 private:
  CalibrationCurve m_curve;
  Score m_score = Score::Share;
};

// The reliability of stated confidences: ten bins of width 0.1.
class Reliability {
 public:
  static constexpr int kBins = 10;
  // One decided document: the confidence (or probability) of its class and
  // whether that class is right.
  void Add(double confidence, bool correct);
  // One document without a decision.
  void AddUndecided() { ++m_undecided; }

  uint64_t Decided() const { return m_total; }
  uint64_t Undecided() const { return m_undecided; }
  // 0 when nothing was decided.
  double ExpectedCalibrationError() const;
  uint64_t Count(int bin) const { return m_count[bin]; }
  double MeanConfidence(int bin) const;
  double Accuracy(int bin) const;

  // "expected calibration error  0.0312  (<what>, 3540 decided documents)"
  // and the table of the bins that hold documents.
  void Print(std::ostream& out, const std::string& what) const;
  // The same as a JSON object: {"stated":what,"expected_calibration_error":
  // x,"decided":n,"undecided":n,"bins":[{"from","to","documents",
  // "mean_stated","accuracy"}...]} (the bins that hold documents).
  std::string Json(const std::string& what) const;
  // A self-contained HTML page: the reliability diagram (accuracy against
  // the mean stated value of each bin, beside the diagonal of perfect
  // calibration, bar widths by documents) as inline SVG, and the table.
  // `title` names the model and the documents.
  std::string Page(const std::string& title, const std::string& what) const;

 private:
  uint64_t m_count[kBins] = {};
  uint64_t m_correct[kBins] = {};
  double m_sum[kBins] = {};
  uint64_t m_total = 0;
  uint64_t m_undecided = 0;
};

}  // namespace Quorl::Tool
