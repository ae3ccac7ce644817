#include "tools/Calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/ByteReader.h"
#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

constexpr uint32_t kTopLabelIsotonic = 1;
constexpr uint32_t kMaxKnots = 1u << 20;

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutF32(std::string& s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(s, v);
}

// Reads the payload front to back; every read is checked against what is
// left.
class PayloadReader {
 public:
  explicit PayloadReader(const std::string& bytes) : m_bytes(bytes) {}
  uint32_t U32(const char* what) {
    if (m_bytes.size() - m_at < 4) throw FormatError(m_at, std::string("calibration: ") + what + " is cut short");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(m_bytes[m_at + i])) << (8 * i);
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

double CalibrationCurve::Apply(double c) const {
  if (x.empty()) return 0.0;
  if (c <= x.front()) return y.front();
  if (c >= x.back()) return y.back();
  const size_t hi = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), static_cast<float>(c)) - x.begin());
  const size_t lo = hi - 1;
  if (x[hi] <= x[lo]) return y[hi];
  const double t = (c - x[lo]) / (static_cast<double>(x[hi]) - x[lo]);
  return y[lo] + t * (static_cast<double>(y[hi]) - y[lo]);
}

CalibrationCurve FitIsotonic(const std::vector<float>& values, const std::vector<uint8_t>& labels) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  struct Block {
    float lo, hi;
    double sum;
    double weight;
  };
  std::vector<Block> blocks;
  for (size_t k = 0; k < order.size();) {
    // Equal values form one block from the start: they get one value.
    size_t e = k;
    double sum = 0.0;
    while (e < order.size() && values[order[e]] == values[order[k]]) sum += labels[order[e++]] != 0 ? 1.0 : 0.0;
    blocks.push_back({values[order[k]], values[order[k]], sum, static_cast<double>(e - k)});
    k = e;
    // Pool while the last block's mean is below the one before it.
    while (blocks.size() >= 2) {
      Block& b = blocks[blocks.size() - 1];
      Block& a = blocks[blocks.size() - 2];
      if (a.sum / a.weight <= b.sum / b.weight) break;
      a.hi = b.hi;
      a.sum += b.sum;
      a.weight += b.weight;
      blocks.pop_back();
    }
  }
  CalibrationCurve curve;
  for (const Block& b : blocks) {
    const float v = static_cast<float>(b.sum / b.weight);
    curve.x.push_back(b.lo);
    curve.y.push_back(v);
    if (b.hi > b.lo) {
      curve.x.push_back(b.hi);
      curve.y.push_back(v);
    }
  }
  return curve;
}

Calibration Calibration::Fit(const std::vector<std::vector<float>>& confidences,
                             const std::vector<uint32_t>& actual) {
  std::vector<float> values;
  std::vector<uint8_t> labels;
  for (size_t d = 0; d < confidences.size(); ++d) {
    const uint32_t best = BestClass(confidences[d]);
    if (best == 0) continue;
    values.push_back(confidences[d][best]);
    labels.push_back(best == actual[d] ? 1 : 0);
  }
  return Calibration(FitIsotonic(values, labels));
}

std::vector<float> Calibration::Probabilities(const std::vector<float>& confidences) const {
  std::vector<float> p(std::max<size_t>(confidences.size(), 1), 0.0f);
  const uint32_t best = BestClass(confidences);
  if (best == 0) return p;
  const double top = m_curve.Apply(confidences[best]);
  p[best] = static_cast<float>(top);
  double others = 0.0;
  size_t count = 0;
  for (size_t id = 1; id < confidences.size(); ++id) {
    if (id == best) continue;
    others += confidences[id];
    ++count;
  }
  for (size_t id = 1; id < confidences.size(); ++id) {
    if (id == best) continue;
    const double share = others > 0.0 ? confidences[id] / others : 1.0 / static_cast<double>(count);
    // Never up to the decided class's probability: the class stays the
    // first, whatever order the values are read in.
    p[id] = std::min(static_cast<float>((1.0 - top) * share), std::nextafter(p[best], 0.0f));
  }
  return p;
}

std::string Calibration::Encode() const {
  std::string s;
  PutU32(s, kTopLabelIsotonic);
  PutU32(s, static_cast<uint32_t>(m_curve.x.size()));
  for (size_t i = 0; i < m_curve.x.size(); ++i) {
    PutF32(s, m_curve.x[i]);
    PutF32(s, m_curve.y[i]);
  }
  return s;
}

Calibration Calibration::Decode(const std::string& payload) {
  PayloadReader r(payload);
  const uint32_t method = r.U32("the method");
  if (method != kTopLabelIsotonic) throw FormatError(0, "calibration: unknown method " + std::to_string(method));
  const uint32_t n = r.U32("the knot count");
  if (n > kMaxKnots || n != r.Left() / 8 || r.Left() % 8 != 0) {
    throw FormatError(4, "calibration: " + std::to_string(n) + " knots, the section holds " +
                             std::to_string(r.Left()) + " bytes of them");
  }
  CalibrationCurve curve;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t knot = r.At();
    const float x = r.F32("a knot");
    const float y = r.F32("a knot");
    const bool inRange = x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
    const bool ordered = curve.x.empty() || (x >= curve.x.back() && y >= curve.y.back());
    if (!inRange || !ordered) {
      throw FormatError(knot, "calibration: knot " + std::to_string(i) + " is out of range or out of order");
    }
    curve.x.push_back(x);
    curve.y.push_back(y);
  }
  return Calibration(std::move(curve));
}

void Reliability::Add(double confidence, bool correct) {
  const int bin = std::clamp(static_cast<int>(std::floor(confidence * kBins)), 0, kBins - 1);
  ++m_count[bin];
  m_correct[bin] += correct ? 1 : 0;
  m_sum[bin] += confidence;
  ++m_total;
}

double Reliability::MeanConfidence(int bin) const { return m_count[bin] == 0 ? 0.0 : m_sum[bin] / m_count[bin]; }

double Reliability::Accuracy(int bin) const {
  return m_count[bin] == 0 ? 0.0 : static_cast<double>(m_correct[bin]) / m_count[bin];
}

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
    if (m_count[b] == 0) continue;
    json += std::string(first ? "" : ",") + "{\"from\":" + FormatConfidence(b / 10.0) +
            ",\"to\":" + FormatConfidence((b + 1) / 10.0) + ",\"documents\":" + std::to_string(m_count[b]) +
            ",\"mean_stated\":" + FormatConfidence(MeanConfidence(b)) + ",\"accuracy\":" +
            FormatConfidence(Accuracy(b)) + "}";
    first = false;
  }
  return json + "]}";
}

void Reliability::Print(std::ostream& out, const std::string& what) const {
  char line[160];
  std::snprintf(line, sizeof line, "expected calibration error  %.4f  (%s, %llu decided documents)\n",
                ExpectedCalibrationError(), what.c_str(), static_cast<unsigned long long>(m_total));
  out << line << "\nreliability (decided documents by the stated value of their class)\n"
      << "bin        documents  mean stated  accuracy     gap\n";
  for (int b = 0; b < kBins; ++b) {
    if (m_count[b] == 0) continue;
    std::snprintf(line, sizeof line, "%.1f-%.1f  %11llu  %11.4f  %8.4f  %+7.4f\n", b / 10.0, (b + 1) / 10.0,
                  static_cast<unsigned long long>(m_count[b]), MeanConfidence(b), Accuracy(b),
                  Accuracy(b) - MeanConfidence(b));
    out << line;
  }
}

}  // namespace Quorl::Tool
