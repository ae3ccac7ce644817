// RunInOrder: numbered items prepared and committed strictly in order on
// the calling thread, their work done meanwhile on worker threads.
//
// Training uses it for the steps that divide cleanly (the features of each
// class text, the scores of each training document): whatever touches the
// classifier, the documents, the cache or the host's callback runs in
// prepare and commit on the caller's thread in the order of one thread;
// only work, which reads shared data and writes its own item, runs on the
// workers. So the outcome is the same for any number of threads.
//
// Threads: with threads <= 1 no thread is started and each item is
// prepared, worked and committed in turn. Otherwise min(threads, n)
// workers run work(i, worker) (worker in 0 .. threads - 1, one item at a
// time per worker), and at most `window` items are prepared but not yet
// committed.
//
// Throws: an exception from work(i) is raised on the calling thread in place
// of commit(i); one from prepare or commit passes through at once. Either
// way the workers finish the item they have and are joined before
// RunInOrder returns or throws. std::system_error when a thread cannot be
// started.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Quorl {

// Consecutive items in runs, each run one item of RunInOrder, so that a
// short item does not cost a hand-over of its own: about sixteen runs per
// thread, of 1 to 64 items.
class ItemRuns {
 public:
  ItemRuns(size_t items, unsigned threads)
      : m_items(items), m_length(std::clamp<size_t>(items / (size_t{16} * std::max(threads, 1u)), 1, 64)) {}
  size_t Count() const { return (m_items + m_length - 1) / m_length; }
  // One past the last item of run r.
  size_t End(size_t r) const { return std::min(m_items, (r + 1) * m_length); }
  // Calls step(i) for each item i of run r, in order.
  template <typename Step>
  void ForEach(size_t r, Step&& step) const {
    for (size_t i = r * m_length; i < End(r); ++i) step(i);
  }

 private:
  size_t m_items;
  size_t m_length;
};

namespace OrderedParallelDetail {

// RunInOrder; with `take` (a permutation of 0 .. n - 1) the workers take
// the items in that order, and every item is prepared before any is taken.
template <typename Prepare, typename Work, typename Commit>
void Run(size_t n, unsigned threads, size_t window, const size_t* take, Prepare&& prepare, Work&& work,
         Commit&& commit) {
  if (threads <= 1 || n <= 1) {
    for (size_t i = 0; i < n; ++i) {
      prepare(i);
      work(i, 0u);
      commit(i);
    }
    return;
  }
  window = take != nullptr ? n : std::max<size_t>(window, 1);
  struct Shared {
    std::mutex mutex;
    std::condition_variable prepared;  // workers wait for items
    std::condition_variable finished;  // the caller waits for results
    size_t preparedCount = 0;
    size_t next = 0;
    bool stop = false;
    std::vector<char> done;
    std::vector<std::exception_ptr> errors;
  } shared;
  shared.done.assign(n, 0);
  shared.errors.resize(n);

  auto worker = [&shared, &work, take, n](unsigned id) {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        // With a take order the items are taken once all are prepared.
        shared.prepared.wait(lock, [&] {
          const size_t ready = take == nullptr || shared.preparedCount == n ? shared.preparedCount : 0;
          return shared.stop || shared.next < ready;
        });
        if (shared.stop) return;
        i = take != nullptr ? take[shared.next] : shared.next;
        ++shared.next;
      }
      std::exception_ptr error;
      try {
        work(i, id);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.done[i] = 1;
        shared.errors[i] = error;
      }
      shared.finished.notify_all();
    }
  };

  std::vector<std::thread> pool;
  // Stops and joins the workers however this function is left.
  struct Joiner {
    Shared& shared;
    std::vector<std::thread>& pool;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.stop = true;
      }
      shared.prepared.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } joiner{shared, pool};
  const unsigned count = static_cast<unsigned>(std::min<size_t>(threads, n));
  for (unsigned t = 0; t < count; ++t) pool.emplace_back(worker, t);

  size_t preparedHere = 0;
  for (size_t i = 0; i < n; ++i) {
    while (preparedHere < n && preparedHere < i + window) {
      prepare(preparedHere);
      ++preparedHere;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.preparedCount = preparedHere;
      }
      if (take == nullptr) {
        shared.prepared.notify_one();
      } else if (preparedHere == n) {
        shared.prepared.notify_all();
      }
    }
    std::exception_ptr error;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.finished.wait(lock, [&] { return shared.done[i] != 0; });
      error = shared.errors[i];
    }
    if (error) std::rethrow_exception(error);
    commit(i);
  }
}

}  // namespace OrderedParallelDetail

template <typename Prepare, typename Work, typename Commit>
void RunInOrder(size_t n, unsigned threads, size_t window, Prepare&& prepare, Work&& work, Commit&& commit) {
  OrderedParallelDetail::Run(n, threads, window, nullptr, prepare, work, commit);
}

// RunInOrder over takeOrder.size() items, all prepared at once and worked in
// takeOrder (a permutation of the indexes: say the longest items first, so
// that none of them starts last and keeps the others waiting); commit(i)
// still runs in index order, as soon as items 0 .. i are worked. With one
// thread every item is worked and committed in index order.
template <typename Work, typename Commit>
void RunInOrderTaking(const std::vector<size_t>& takeOrder, unsigned threads, Work&& work, Commit&& commit) {
  OrderedParallelDetail::Run(
      takeOrder.size(), threads, takeOrder.size(), takeOrder.data(), [](size_t) {}, work, commit);
}

// step(i) for every i in 0 .. n - 1, on up to `threads` threads (with
// threads <= 1 on the calling thread, in order), consecutive items in runs
// (ItemRuns); for independent steps that read shared data and write only
// their own item's. An exception from a step ends its run and is raised on
// the calling thread, that of the earliest run first, as in one pass in
// order; the workers are joined first.
template <typename Step>
void ForEachInRuns(size_t n, unsigned threads, Step&& step) {
  const ItemRuns runs(n, threads);
  RunInOrder(
      runs.Count(), threads, size_t{4} * std::max(threads, 1u), [](size_t) {},
      [&](size_t r, unsigned) { runs.ForEach(r, step); }, [](size_t) {});
}

}  // namespace Quorl
