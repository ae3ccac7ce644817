// Classifiers of one model, kept for reuse, and the parallel classification
// of documents with them.
//
// Every classifier of a pool is made by the same function from the same
// unchanging model (loaded for each, or sharing one load), so every one
// gives the same confidences for a document;
// a classifier is used by one thread at a time (taken from the pool, given
// back after the run). Take and Give are thread-safe; a pool outlives the
// runs that use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "python/src/Documents.h"
#include "tools/Host.h"

namespace Quorl::Python {

class ClassifierPool {
 public:
  explicit ClassifierPool(std::function<Tool::ClassifierRef()> make) : m_make(std::move(make)) {}

  // An idle classifier, or a new one. Throws what `make` throws.
  Tool::ClassifierRef Take();
  void Give(Tool::ClassifierRef classifier);

 private:
  std::function<Tool::ClassifierRef()> m_make;
  std::mutex m_mutex;
  std::vector<Tool::ClassifierRef> m_idle;
};

// The confidences of every document for class ids 1 to `classes`, row by
// row (documents[i] in row i), with `jobs` threads, one classifier each,
// taken from the pool: the same numbers for any number of jobs. Runs
// without Python (call it with the interpreter lock released). A document
// that fails leaves its row 0 and its error in errors[i]; everything else
// is still classified. When `stop` turns true the threads end after their
// current document (the rest is left unclassified).
void ClassifyAll(ClassifierPool& pool, const std::vector<DocumentInput>& documents, uint32_t classes, unsigned jobs,
                 std::vector<float>& confidences, std::vector<std::exception_ptr>& errors,
                 const std::atomic<bool>& stop);

}  // namespace Quorl::Python
