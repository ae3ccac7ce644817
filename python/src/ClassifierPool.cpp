/*
 * Lends out classifiers under a mutex and spreads a list of documents over worker threads. Each
 * worker takes one classifier, draws document indexes from a shared atomic counter and writes its
 * results straight into the matching row. It returns the classifier once the list or the run has
 * ended.
 */
#include "python/src/ClassifierPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace Quorl::Python {

Tool::ClassifierRef ClassifierPool::Take() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_idle.empty()) {
      Tool::ClassifierRef c = std::move(m_idle.back());
      m_idle.pop_back();
      return c;
    }
  }
  // Made after the lock is released, so a slow load holds up no other Take or Give; several
  // threads may therefore run m_make at once.
  return m_make();
}

void ClassifierPool::Give(Tool::ClassifierRef classifier) {
  if (classifier.get() == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_idle.push_back(std::move(classifier));
}

void ClassifyAll(ClassifierPool& pool, const std::vector<DocumentInput>& documents, uint32_t classes, unsigned jobs,
                 std::vector<float>& confidences, std::vector<std::exception_ptr>& errors,
                 const std::atomic<bool>& stop) {
  const size_t n = documents.size();
  confidences.assign(n * classes, 0.0f);
  errors.assign(n, nullptr);
  if (n == 0) return;
  // 8 jobs for 3 documents become 3, and 0 jobs become 1.
  jobs = static_cast<unsigned>(std::clamp<size_t>(jobs, 1, n));

  std::atomic<size_t> next{0};
  std::exception_ptr takeFailure;
  std::mutex failureMutex;
  auto work = [&] {
    Tool::ClassifierRef c;
    try {
      c = pool.Take();
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!takeFailure) takeFailure = std::current_exception();
      return;
    }
    for (;;) {
      // Every fetch_add yields a different index, so no two threads touch the same row or error
      // slot and neither vector needs a lock.
      const size_t i = next.fetch_add(1);
      if (i >= n || stop.load()) break;
      try {
        Tool::DocumentRef doc(MakeDocument(*c.get(), documents[i], 0));
        c->Classify(doc.get(), nullptr, false);
        const std::vector<float> row = Tool::ReadConfidences(*c.get(), *doc.get());
        // Class id 1 goes to column 0: with 3 classes, id 1 of document 2 lands at 2 * 3 + 1 - 1 =
        // 6.
        for (uint32_t id = 1; id <= classes && id < row.size(); ++id) confidences[i * classes + id - 1] = row[id];
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    pool.Give(std::move(c));
  };
  if (jobs == 1) {
    work();
  } else {
    std::vector<std::thread> workers;
    try {
      workers.reserve(jobs);
      for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the calling thread works too.
      work();
    }
    for (std::thread& t : workers) t.join();
  }
  // Without a classifier no document was read by the thread that failed,
  // the others took its share; only when none could start is it an error.
  if (takeFailure && next.load() < n) std::rethrow_exception(takeFailure);
}

}  // namespace Quorl::Python
