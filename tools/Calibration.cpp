/*
 * Turns classifier confidences into probabilities through a fitted rising curve, and measures how
 * far stated values agree with the outcomes. Calibration::Fit reduces each decided document to a
 * score and a right-or-wrong label, and FitIsotonic pools these into the knots of the curve.
 * Probabilities computes the same kind of score for a new document and looks it up with Apply,
 * while Encode and Decode carry the score kind and the knots as bytes. Reliability works
 * separately: Add sorts decided documents into bins, from which the error figure and the JSON,
 * HTML and text reports are computed. Class id 0 means no decision throughout.
 */
#include "tools/Calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/ByteIO.h"
#include "tools/ByteReader.h"
#include "tools/ExplainPage.h"
#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

// The most knots Decode accepts; at 8 bytes each this is 8 MiB of payload.
constexpr uint32_t kMaxKnots = 1u << 20;

using ByteIO::AppendF32;
using ByteIO::AppendU32;

// Reads the payload front to back; every read is checked against what is
// left.
class PayloadReader {
 public:
  // Keeps a reference, so the payload must outlive the reader.
  explicit PayloadReader(const std::string& bytes) : m_bytes(bytes) {}
  uint32_t U32(const char* what) {
    // The subtraction cannot wrap, because m_at moves on only after this check and so stays within
    // the size. The offset reported counts from the start of the payload.
    if (m_bytes.size() - m_at < 4) throw FormatError(m_at, std::string("calibration: ") + what + " is cut short");
    const uint32_t v = ByteIO::LoadU32(reinterpret_cast<const uint8_t*>(m_bytes.data()) + m_at);
    m_at += 4;
    return v;
  }
  float F32(const char* what) {
    const uint32_t v = U32(what);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  size_t At() const { return m_at; }
  size_t Left() const { return m_bytes.size() - m_at; }

 private:
  const std::string& m_bytes;
  size_t m_at = 0;
};

}  // namespace

// Interpolates linearly between the two knots around c and holds the end values outside them; a
// curve without knots gives 0. With x {0.25, 0.75} and y {0.5, 1}, c = 0.375 lies a quarter of the
// way, so the result is 0.5 + 0.25 * 0.5 = 0.625. Requires x in ascending order and y of the same
// length.
double CalibrationCurve::Apply(double c) const {
  if (x.empty()) return 0.0;
  if (c <= x.front()) return y.front();
  if (c >= x.back()) return y.back();
  // Compared as doubles: a value just below a knot can round to it as a
  // float, and the knot found would then be past the last one.
  const size_t hi = static_cast<size_t>(
      std::upper_bound(x.begin(), x.end(), c, [](double v, float knot) { return v < knot; }) - x.begin());
  // The two end checks leave c strictly between the first and last knot, so hi is at least 1 and a
  // valid index.
  const size_t lo = hi - 1;
  if (x[hi] <= x[lo]) return y[hi];
  const double t = (c - x[lo]) / (static_cast<double>(x[hi]) - x[lo]);
  return y[lo] + t * (static_cast<double>(y[hi]) - y[lo]);
}

// Pools adjacent violators: neighbouring blocks merge until their share of right labels no longer
// falls. Values 0.1, 0.2, 0.3, 0.4 with labels 0, 1, 0, 1 start as means 0, 1, 0, 1; the middle
// two merge, giving the knots (0.1, 0), (0.25, 0.5), (0.4, 1). Needs a label for each value and
// values free of NaN, since sorting and grouping rely on comparison. Empty input gives an empty
// curve.
CalibrationCurve FitIsotonic(const std::vector<float>& values, const std::vector<uint8_t>& labels) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  // Holds sums instead of means, so that merging two blocks is plain addition; weight is the
  // number of values pooled.
  struct Block {
    double sumValues;
    double sumLabels;
    double weight;
  };
  std::vector<Block> blocks;
  for (size_t k = 0; k < order.size();) {
    // Equal values form one block from the start: they get one value.
    size_t e = k;
    double sum = 0.0;
    while (e < order.size() && values[order[e]] == values[order[k]]) sum += labels[order[e++]] != 0 ? 1.0 : 0.0;
    const double n = static_cast<double>(e - k);
    blocks.push_back({static_cast<double>(values[order[k]]) * n, sum, n});
    k = e;
    // Pool while the last block's mean is below the one before it.
    while (blocks.size() >= 2) {
      Block& b = blocks[blocks.size() - 1];
      Block& a = blocks[blocks.size() - 2];
      // Equal means stay separate blocks, so the curve can have flat stretches with several knots.
      if (a.sumLabels / a.weight <= b.sumLabels / b.weight) break;
      a.sumValues += b.sumValues;
      a.sumLabels += b.sumLabels;
      a.weight += b.weight;
      // b refers to the block removed here, so its sums must be added first. The loop then goes
      // round again, because the merged mean is lower than a's was and may now fall below the
      // block before it.
      blocks.pop_back();
    }
  }
  CalibrationCurve curve;
  for (const Block& b : blocks) {
    // Rounding to float keeps the knots in order: the means rise from one
    // block to the next, and rounding is monotone.
    curve.x.push_back(static_cast<float>(b.sumValues / b.weight));
    curve.y.push_back(static_cast<float>(b.sumLabels / b.weight));
  }
  return curve;
}

double Calibration::ScoreOf(const std::vector<float>& confidences, uint32_t best) const {
  if (m_score == Score::Confidence) return confidences[best];
  double sum = 0.0;
  for (size_t id = 1; id < confidences.size(); ++id) sum += confidences[id];
  return sum > 0.0 ? confidences[best] / sum : 0.0;
}

// Needs an actual class for each document. The curve is fitted on shares, so the result is marked
// Score::Share and later lookups use the same scale.
Calibration Calibration::Fit(const std::vector<std::vector<float>>& confidences, const std::vector<uint32_t>& actual) {
  // Serves only to reach ScoreOf; its empty curve is never applied.
  const Calibration shape(CalibrationCurve{}, Score::Share);
  std::vector<float> values;
  std::vector<uint8_t> labels;
  for (size_t d = 0; d < confidences.size(); ++d) {
    const uint32_t best = BestClass(confidences[d]);
    // Undecided documents have no best class to score and are left out; if none is decided, the
    // curve stays empty.
    if (best == 0) continue;
    values.push_back(static_cast<float>(shape.ScoreOf(confidences[d], best)));
    labels.push_back(best == actual[d] ? 1 : 0);
  }
  return Calibration(FitIsotonic(values, labels), Score::Share);
}

std::vector<float> Calibration::Probabilities(const std::vector<float>& confidences) const {
  std::vector<float> p(std::max<size_t>(confidences.size(), 1), 0.0f);
  const uint32_t best = BestClass(confidences);
  if (best == 0) return p;
  const double top = m_curve.Apply(ScoreOf(confidences, best));
  // A document keeps its decision even where the curve says 0 (every
  // validation document with so small a value was wrong): its class's
  // probability stays just above what counts as no evidence.
  const float floor = std::nextafter(std::max(0.0f, NoEvidenceConfidence()), 1.0f);
  p[best] = std::max(static_cast<float>(top), floor);
  double others = 0.0;
  size_t count = 0;
  for (size_t id = 1; id < confidences.size(); ++id) {
    if (id == best) continue;
    others += confidences[id];
    ++count;
  }
  for (size_t id = 1; id < confidences.size(); ++id) {
    if (id == best) continue;
    // Without any confidence in the other classes the rest is split evenly; count is at least 1
    // here, since this id was counted in the loop above.
    const double share = others > 0.0 ? confidences[id] / others : 1.0 / static_cast<double>(count);
    // Never up to the decided class's probability: the class stays the
    // first, whatever order the values are read in.
    p[id] = std::min(static_cast<float>((1.0 - top) * share), std::nextafter(p[best], 0.0f));
  }
  return p;
}

// Writes the score kind, the knot count, then an x and y pair for each knot: 8 + 8n bytes, so 32
// for three knots. Decode reads in the same order, so the two must change together.
std::string Calibration::Encode() const {
  std::string s;
  AppendU32(s, static_cast<uint32_t>(m_score));
  AppendU32(s, static_cast<uint32_t>(m_curve.x.size()));
  for (size_t i = 0; i < m_curve.x.size(); ++i) {
    AppendF32(s, m_curve.x[i]);
    AppendF32(s, m_curve.y[i]);
  }
  return s;
}

Calibration Calibration::Decode(const std::string& payload) {
  PayloadReader r(payload);
  const uint32_t method = r.U32("the method");
  if (method != static_cast<uint32_t>(Score::Confidence) && method != static_cast<uint32_t>(Score::Share)) {
    throw FormatError(0, "calibration: unknown method " + std::to_string(method));
  }
  const uint32_t n = r.U32("the knot count");
  // The count must match the bytes left exactly: three knots need 24. After this check the reads
  // in the loop cannot run short.
  if (n > kMaxKnots || n != r.Left() / 8 || r.Left() % 8 != 0) {
    throw FormatError(4, "calibration: " + std::to_string(n) + " knots, the section holds " + std::to_string(r.Left()) +
                             " bytes of them");
  }
  CalibrationCurve curve;
  for (uint32_t i = 0; i < n; ++i) {
    // Taken before the two reads, so that an error points at the start of the bad knot.
    const size_t knot = r.At();
    const float x = r.F32("a knot");
    const float y = r.F32("a knot");
    // Written as positive comparisons so that a NaN fails them and is refused.
    const bool inRange = x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
    // Equal neighbours are allowed, since rounding to float in FitIsotonic can make two knots
    // coincide. A falling x would break the binary search in Apply.
    const bool ordered = curve.x.empty() || (x >= curve.x.back() && y >= curve.y.back());
    if (!inRange || !ordered) {
      throw FormatError(knot, "calibration: knot " + std::to_string(i) + " is out of range or out of order");
    }
    curve.x.push_back(x);
    curve.y.push_back(y);
  }
  return Calibration(std::move(curve), static_cast<Score>(method));
}

void Reliability::Add(double confidence, bool correct) {
  // The clamp puts a confidence of exactly 1.0 into the last bin instead of one past it. The
  // reports label the bins in tenths, so those labels depend on kBins being 10.
  const int bin = std::clamp(static_cast<int>(std::floor(confidence * kBins)), 0, kBins - 1);
  ++m_count[bin];
  m_correct[bin] += correct ? 1 : 0;
  m_sum[bin] += confidence;
  ++m_total;
}

// An empty bin gives 0 here and in Accuracy, avoiding a division by zero; the reports skip such
// bins.
double Reliability::MeanConfidence(int bin) const { return m_count[bin] == 0 ? 0.0 : m_sum[bin] / m_count[bin]; }

double Reliability::Accuracy(int bin) const {
  return m_count[bin] == 0 ? 0.0 : static_cast<double>(m_correct[bin]) / m_count[bin];
}

// Averages the gap between accuracy and mean stated value, weighting each bin by its share of the
// documents. A bin with 4 of 10 documents, accuracy 0.5 and mean 0.9 adds 0.4 * 0.4 = 0.16.
double Reliability::ExpectedCalibrationError() const {
  if (m_total == 0) return 0.0;
  double ece = 0.0;
  for (int b = 0; b < kBins; ++b) {
    if (m_count[b] == 0) continue;
    ece += static_cast<double>(m_count[b]) / m_total * std::fabs(Accuracy(b) - MeanConfidence(b));
  }
  return ece;
}

std::string Reliability::Json(const std::string& what) const {
  std::string json = "{\"stated\":" + JsonString(what) +
                     ",\"expected_calibration_error\":" + FormatConfidence(ExpectedCalibrationError()) +
                     ",\"decided\":" + std::to_string(m_total) + ",\"undecided\":" + std::to_string(m_undecided) +
                     ",\"bins\":[";
  bool first = true;
  for (int b = 0; b < kBins; ++b) {
    // Empty bins are left out, so a reader must go by "from" and "to" and not by the position in
    // the array. This is also why the comma depends on first and not on b.
    if (m_count[b] == 0) continue;
    json += std::string(first ? "" : ",") + "{\"from\":" + FormatConfidence(b / 10.0) +
            ",\"to\":" + FormatConfidence((b + 1) / 10.0) + ",\"documents\":" + std::to_string(m_count[b]) +
            ",\"mean_stated\":" + FormatConfidence(MeanConfidence(b)) +
            ",\"accuracy\":" + FormatConfidence(Accuracy(b)) + "}";
    first = false;
  }
  return json + "]}";
}

// Only numbers go through the fixed buffer; title and what can be of any length and are escaped
// and appended as strings.
std::string Reliability::Page(const std::string& title, const std::string& what) const {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%.4f", ExpectedCalibrationError());
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Reliability: " + HtmlEscape(title) +
      "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "td,th{border:1px solid #999;padding:2px 8px;text-align:right}</style></head><body>\n<h1>Reliability</h1>\n<p>" +
      HtmlEscape(title) + "</p>\n<p>Expected calibration error <b>" + buffer + "</b> (" + HtmlEscape(what) + ", " +
      std::to_string(m_total) + " decided documents, " + std::to_string(m_undecided) + " without a decision)</p>\n";
  // 400 x 400 plot area at (50, 10): x the stated value, y the accuracy.
  page +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"470\" height=\"460\" role=\"img\">\n"
      "<rect x=\"50\" y=\"10\" width=\"400\" height=\"400\" fill=\"none\" stroke=\"#999\"/>\n"
      "<line x1=\"50\" y1=\"410\" x2=\"450\" y2=\"10\" stroke=\"#999\" stroke-dasharray=\"4\"/>\n";
  // Starts at 1 so that it can be divided by even when all bins are empty.
  uint64_t most = 1;
  for (int b = 0; b < kBins; ++b) most = std::max(most, m_count[b]);
  for (int b = 0; b < kBins; ++b) {
    if (m_count[b] == 0) continue;
    // Bars fill up to 36 units of a 40-unit column, and at least 15 percent of that so that sparse
    // bins stay visible. With 50 documents against a maximum of 200 the width is 9, and in bin 3
    // the bar starts at 50 + 120 + 15.5 = 185.5.
    const double width = 36.0 * std::max(0.15, static_cast<double>(m_count[b]) / static_cast<double>(most));
    const double x = 50 + 40.0 * b + (40.0 - width) / 2;
    // SVG's y axis points down, so a bar of height h starts at 410 - h: accuracy 0.75 gives a
    // height of 300 and a top at 110.
    const double h = 400.0 * Accuracy(b);
    std::snprintf(buffer, sizeof buffer,
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4a7ab5\"><title>%.1f-%.1f: "
                  "%llu documents, accuracy %.4f</title></rect>\n",
                  x, 410 - h, width, h, b / 10.0, (b + 1) / 10.0, static_cast<unsigned long long>(m_count[b]),
                  Accuracy(b));
    page += buffer;
    // The mean sets both coordinates, so the dot lies on the dashed diagonal and its height
    // against the bar's top shows the bin's gap.
    std::snprintf(buffer, sizeof buffer, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#c33\"/>\n",
                  50 + 400.0 * MeanConfidence(b), 410 - 400.0 * MeanConfidence(b));
    page += buffer;
  }
  // Labels every second tenth on both axes: t = 4 puts 0.4 at x = 210 and, on the left, at y =
  // 254.
  for (int t = 0; t <= 10; t += 2) {
    std::snprintf(buffer, sizeof buffer,
                  "<text x=\"%d\" y=\"428\" font-size=\"11\" text-anchor=\"middle\">%.1f</text>"
                  "<text x=\"44\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">%.1f</text>\n",
                  50 + 40 * t, t / 10.0, 414 - 40 * t, t / 10.0);
    page += buffer;
  }
  page +=
      "<text x=\"250\" y=\"450\" font-size=\"12\" text-anchor=\"middle\">stated value of the decided class "
      "(red: mean of the bin)</text>\n</svg>\n<p>Bars: accuracy of each bin, width by its documents; dashed: "
      "perfect calibration.</p>\n<table><tr><th>bin</th><th>documents</th><th>mean stated</th><th>accuracy</th>"
      "<th>gap</th></tr>\n";
  for (int b = 0; b < kBins; ++b) {
    if (m_count[b] == 0) continue;
    // The signed gap is positive where documents were right more often than stated and negative
    // where the stated values were too high.
    std::snprintf(buffer, sizeof buffer,
                  "<tr><td>%.1f-%.1f</td><td>%llu</td><td>%.4f</td><td>%.4f</td><td>%+.4f</td></tr>\n", b / 10.0,
                  (b + 1) / 10.0, static_cast<unsigned long long>(m_count[b]), MeanConfidence(b), Accuracy(b),
                  Accuracy(b) - MeanConfidence(b));
    page += buffer;
  }
  return page + "</table>\n</body></html>\n";
}

// The first line, what included, must fit the 160-byte buffer, since snprintf cuts off the rest
// along with the newline.
void Reliability::Print(std::ostream& out, const std::string& what) const {
  char line[160];
  std::snprintf(line, sizeof line, "expected calibration error  %.4f  (%s, %llu decided documents)\n",
                ExpectedCalibrationError(), what.c_str(), static_cast<unsigned long long>(m_total));
  out << line << "\nreliability (decided documents by the stated value of their class)\n"
      << "bin        documents  mean stated  accuracy     gap\n";
  for (int b = 0; b < kBins; ++b) {
    if (m_count[b] == 0) continue;
    // The field widths match the heading written above, so change both together.
    std::snprintf(line, sizeof line, "%.1f-%.1f  %11llu  %11.4f  %8.4f  %+7.4f\n", b / 10.0, (b + 1) / 10.0,
                  static_cast<unsigned long long>(m_count[b]), MeanConfidence(b), Accuracy(b),
                  Accuracy(b) - MeanConfidence(b));
    out << line;
  }
}

}  // namespace Quorl::Tool
