/*
 * Tallies classification outcomes in a confusion matrix and reports the quality figures drawn from
 * it, as text or as JSON. Add is the one place that changes the counts; each score is worked out
 * from them anew when asked for, so a report reflects whatever has been added so far. Rows are
 * actual classes and columns predicted ones, both numbered from 1, with column 0 for documents
 * that got no decision.
 */
#include "tools/Metrics.h"

#include <algorithm>
#include <cstdio>

#include "tools/Output.h"

namespace Quorl::Tool {

// The matrix is sized from m_names, since the parameter has been moved from by then; this relies
// on m_names being declared before m_matrix in the class. Row 0 exists only to keep indices equal
// to class numbers and stays zero.
Evaluation::Evaluation(std::vector<std::string> classNames)
    : m_names(std::move(classNames)), m_matrix(m_names.size() + 1, std::vector<uint64_t>(m_names.size() + 1, 0)) {}

// An actual class out of range is ignored entirely and does not reach the total. A predicted one
// out of range counts as undecided, which lowers accuracy and the actual class's recall but no
// class's precision.
void Evaluation::Add(uint32_t actual, uint32_t predicted) {
  if (actual == 0 || actual > m_names.size()) return;
  if (predicted > m_names.size()) predicted = 0;
  ++m_matrix[actual][predicted];
  ++m_total;
  if (actual == predicted) ++m_correct;
}

uint64_t Evaluation::Undecided() const {
  uint64_t n = 0;
  for (size_t a = 1; a < m_matrix.size(); ++a) n += m_matrix[a][0];
  return n;
}

double Evaluation::Accuracy() const { return m_total == 0 ? 0.0 : static_cast<double>(m_correct) / m_total; }

uint64_t Evaluation::Support(uint32_t cls) const {
  uint64_t n = 0;
  for (uint64_t v : m_matrix[cls]) n += v;
  return n;
}

// Divides the diagonal by its column: 3 right and 1 document of another class predicted as this
// one give 0.75. A class never predicted gets 0 instead of a division by zero.
double Evaluation::Precision(uint32_t cls) const {
  uint64_t predicted = 0;
  for (size_t a = 1; a < m_matrix.size(); ++a) predicted += m_matrix[a][cls];
  return predicted == 0 ? 0.0 : static_cast<double>(m_matrix[cls][cls]) / predicted;
}

// Divides by the whole row, undecided column included: 3 right and 2 undecided give 0.6.
double Evaluation::Recall(uint32_t cls) const {
  const uint64_t support = Support(cls);
  return support == 0 ? 0.0 : static_cast<double>(m_matrix[cls][cls]) / support;
}

// Precision 0.75 and recall 0.6 give 0.9 / 1.35, about 0.667. Both are 0 when nothing was right,
// hence the guard.
double Evaluation::F1(uint32_t cls) const {
  const double p = Precision(cls), r = Recall(cls);
  return p + r == 0.0 ? 0.0 : 2.0 * p * r / (p + r);
}

double Evaluation::MacroF1() const {
  double sum = 0.0;
  uint32_t classes = 0;
  for (uint32_t c = 1; c <= m_names.size(); ++c) {
    // Classes without documents are left out of the mean, so F1 values of 0.8 and 0.4 beside an
    // unused class average 0.6, not 0.4.
    if (Support(c) == 0) continue;
    sum += F1(c);
    ++classes;
  }
  return classes == 0 ? 0.0 : sum / classes;
}

void Evaluation::Print(std::ostream& out) const {
  char line[256];
  std::snprintf(line, sizeof line, "documents  %llu\naccuracy   %.4f  (%llu of %llu)\nmacro-F1   %.4f\n\n",
                static_cast<unsigned long long>(m_total), Accuracy(), static_cast<unsigned long long>(m_correct),
                static_cast<unsigned long long>(m_total), MacroF1());
  out << line;
  if (Undecided() != 0) {
    std::snprintf(line, sizeof line, "undecided  %llu  (no evidence for any class)\n\n",
                  static_cast<unsigned long long>(Undecided()));
    out << line;
  }
  // Names from outside, shown escaped so that each stays in its cell.
  std::vector<std::string> names;
  for (const std::string& n : m_names) names.push_back(EscapeText(n));
  size_t width = 5;  // "class"
  for (const std::string& n : names) width = std::max(width, n.size());
  width = std::min<size_t>(width, 40);
  auto pad = [](std::string s, size_t w, bool right) {
    if (s.size() > w) s = s.substr(0, w);
    return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
  };
  out << pad("class", width, false) << "  precision  recall      F1  support\n";
  for (uint32_t c = 1; c <= m_names.size(); ++c) {
    // Only numbers go through the fixed buffer; names are written by pad, whatever their length.
    std::snprintf(line, sizeof line, "  %9.4f  %6.4f  %6.4f  %7llu\n", Precision(c), Recall(c), F1(c),
                  static_cast<unsigned long long>(Support(c)));
    out << pad(names[c - 1], width, false) << line;
  }
  // Matrix: each column as wide as its name or its largest count.
  std::vector<size_t> colWidth(m_names.size() + 1);
  for (uint32_t p = 0; p <= m_names.size(); ++p) {
    // Column 0 starts at 6, the length of "(none)". Names count for at most 12 characters and are
    // cut there, but the loop below widens a column for longer counts, so pad never cuts a number.
    colWidth[p] = p == 0 ? 6 : std::min<size_t>(std::max<size_t>(names[p - 1].size(), 1), 12);
    for (size_t a = 1; a < m_matrix.size(); ++a)
      colWidth[p] = std::max(colWidth[p], std::to_string(m_matrix[a][p]).size());
  }
  bool anyNone = false;
  for (size_t a = 1; a < m_matrix.size(); ++a) anyNone = anyNone || m_matrix[a][0] != 0;
  out << "\nconfusion matrix (rows: actual class, columns: predicted class)\n" << pad("", width, false);
  for (uint32_t p = 1; p <= m_names.size(); ++p) out << "  " << pad(names[p - 1], colWidth[p], true);
  if (anyNone) out << "  " << pad("(none)", colWidth[0], true);
  out << "\n";
  for (uint32_t a = 1; a <= m_names.size(); ++a) {
    out << pad(names[a - 1], width, false);
    for (uint32_t p = 1; p <= m_names.size(); ++p)
      out << "  " << pad(std::to_string(m_matrix[a][p]), colWidth[p], true);
    if (anyNone) out << "  " << pad(std::to_string(m_matrix[a][0]), colWidth[0], true);
    out << "\n";
  }
}

// `more` is inserted unchanged before the closing brace, so it must be empty or start with a comma
// followed by valid JSON members.
void Evaluation::PrintJson(std::ostream& out, const std::string& more) const {
  const auto count = [](uint64_t v) { return std::to_string(v); };
  const auto real = [](double v) { return FormatConfidence(v); };
  std::string json = "{\"documents\":" + count(m_total) + ",\"correct\":" + count(m_correct) +
                     ",\"undecided\":" + count(Undecided()) + ",\"accuracy\":" + real(Accuracy()) +
                     ",\"macro_f1\":" + real(MacroF1()) + ",\"classes\":[";
  for (uint32_t c = 1; c <= m_names.size(); ++c) {
    json += std::string(c > 1 ? "," : "") + "{\"class\":" + JsonString(m_names[c - 1]) +
            ",\"precision\":" + real(Precision(c)) + ",\"recall\":" + real(Recall(c)) + ",\"f1\":" + real(F1(c)) +
            ",\"support\":" + count(Support(c)) + "}";
  }
  // Rows: actual class; "predicted" by class name, "undecided" the
  // documents without a decision.
  json += "],\"confusion\":[";
  for (uint32_t a = 1; a <= m_names.size(); ++a) {
    json += std::string(a > 1 ? "," : "") + "{\"actual\":" + JsonString(m_names[a - 1]) + ",\"predicted\":{";
    for (uint32_t p = 1; p <= m_names.size(); ++p) {
      json += std::string(p > 1 ? "," : "") + JsonString(m_names[p - 1]) + ":" + count(m_matrix[a][p]);
    }
    // Kept beside "predicted" and not inside it, so that a class named "undecided" cannot clash
    // with this count.
    json += "},\"undecided\":" + count(m_matrix[a][0]) + "}";
  }
  out << json << "]" << more << "}\n";
}

}  // namespace Quorl::Tool
