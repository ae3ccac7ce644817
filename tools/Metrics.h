// Evaluation of a classifier on a labelled folder: accuracy, macro-F1,
// per-class precision, recall and F1, and the confusion matrix.
//
// Classes are 1 to K; a prediction of 0 means no decision (BestClass: no
// evidence for any class; the "(none)" column of the matrix and the
// "undecided" count of the report), which is always wrong.
// Precision of a class that was never predicted, and recall of a class with
// no documents, are 0; F1 is 0 when precision + recall is 0. Macro-F1 is the
// mean F1 over the classes that have documents in the evaluated set (a class
// without documents says nothing about the classifier). Not thread-safe.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Quorl::Tool {

class Evaluation {
 public:
  explicit Evaluation(std::vector<std::string> classNames);

  // actual in 1..K, predicted in 0..K.
  void Add(uint32_t actual, uint32_t predicted);

  uint64_t Total() const { return m_total; }
  // Documents that got no decision (predicted 0).
  uint64_t Undecided() const;
  double Accuracy() const;
  double Precision(uint32_t cls) const;
  double Recall(uint32_t cls) const;
  double F1(uint32_t cls) const;
  uint64_t Support(uint32_t cls) const;
  double MacroF1() const;
  uint64_t Cell(uint32_t actual, uint32_t predicted) const { return m_matrix[actual][predicted]; }

  // The report: totals, per-class table, matrix (rows: actual, columns:
  // predicted).
  void Print(std::ostream& out) const;
  // The same as one JSON object on one line: documents, correct, undecided,
  // accuracy, macro_f1, "classes" (class, precision, recall, f1, support)
  // and "confusion" (per actual class: "predicted" counts by class name
  // and "undecided").
  // `more`: further members of the object (",\"name\":value..."), written
  // after the others.
  void PrintJson(std::ostream& out, const std::string& more = "") const;

 private:
  std::vector<std::string> m_names;
  std::vector<std::vector<uint64_t>> m_matrix;  // [actual 0..K][predicted 0..K]
  uint64_t m_total = 0;
  uint64_t m_correct = 0;
};

}  // namespace Quorl::Tool
