/*
 * Loads the model and rules files into generations and lends their classifiers to requests. Load
 * builds a complete Generation without touching the current one, and Reload then swaps the pointer
 * under a short lock. A Lease takes a classifier from the generation's pool, attaches a callback
 * that raises the cancel flag at the deadline, and undoes both when it ends. Its raw pointers stay
 * valid because it also holds the generation, which owns the pool.
 */
#include "tools/ServeModels.h"

#include <ctime>
#include <exception>
#include <functional>
#include <thread>

#include "afclassifier/AFTextClassifier.h"
#include "framework/Exceptions.h"
#include "tools/Files.h"
#include "tools/ModelFile.h"
#include "tools/ServeRequest.h"

namespace Quorl::Tool {

ClassifierPool::ClassifierPool(std::vector<ClassifierRef> classifiers) : m_all(std::move(classifiers)) {
  for (const ClassifierRef& c : m_all) m_free.push_back(c.get());
}

ClassifierPool::~ClassifierPool() = default;

Classifier* ClassifierPool::Take(ServeClock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before the clock, so a free classifier is returned even when the
  // deadline has already passed; Load counts on this when it passes the current time.
  if (!m_freed.wait_until(lock, deadline, [this] { return !m_free.empty(); })) return nullptr;
  Classifier* c = m_free.back();
  m_free.pop_back();
  return c;
}

void ClassifierPool::Give(Classifier* classifier) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(classifier);
  }
  m_freed.notify_one();
}

void DeadlineCallBack::Check(bool* cancel) const {
  if (cancel != nullptr && ServeClock::now() >= m_deadline) *cancel = true;
}

void DeadlineCallBack::SetCurrent(uint32_t position, bool* cancel) {
  CallBack::SetCurrent(position, cancel);
  Check(cancel);
}

void DeadlineCallBack::SetStatus(const WString& status, bool* cancel) {
  CallBack::SetStatus(status, cancel);
  Check(cancel);
}

void DeadlineCallBack::Increment(uint32_t step, bool* cancel) {
  CallBack::Increment(step, cancel);
  Check(cancel);
}

// With `rules` set the generation must have a rules pool, since m_pool is used at once. The
// initialisers read m_generation, not the moved-from parameter, and so depend on it being declared
// first. When the constructor throws, the destructor does not run, so no null classifier is given
// back.
Lease::Lease(std::shared_ptr<Generation> generation, bool rules, ServeClock::time_point deadline)
    : m_generation(std::move(generation)),
      m_pool(rules ? m_generation->rules.get() : m_generation->classifiers.get()),
      m_classifier(nullptr),
      m_callBack(deadline) {
  m_classifier = m_pool->Take(deadline);
  if (m_classifier == nullptr) {
    throw HttpError(
        503, "time limit exceeded while waiting for one of the " + std::to_string(m_pool->Size()) + " classifiers");
  }
  m_classifier->SetCallBack(&m_callBack);
}

Lease::~Lease() {
  // The callback dies with this lease, so it is detached before Give; afterwards another thread
  // may already hold the classifier.
  m_classifier->SetCallBack(nullptr);
  m_pool->Give(m_classifier);
}

namespace {

// `count` classifiers made by `make`, side by side on as many threads; the
// first failure is rethrown once all have ended.
std::vector<ClassifierRef> MakeMany(unsigned count, const std::function<ClassifierRef()>& make) {
  std::vector<ClassifierRef> out(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::thread> threads;
  // Slot 0 is made on the calling thread, so `count` must be at least 1, which the ServedModels
  // constructor ensures. Each thread writes only its own slots and needs no lock; an exception is
  // stored because one leaving a thread would end the program.
  for (unsigned i = 1; i < count; ++i) {
    threads.emplace_back([&, i] {
      try {
        out[i] = make();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
  }
  try {
    out[0] = make();
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  return out;
}

}  // namespace

ServedModels::ServedModels(std::string modelPath, std::string rulesPath, ParsedArgs options, unsigned workers)
    : m_modelPath(std::move(modelPath)),
      m_rulesPath(std::move(rulesPath)),
      m_options(std::move(options)),
      m_workers(workers == 0 ? 1 : workers) {
  m_current = Load(1);
}

std::shared_ptr<Generation> ServedModels::Load(uint64_t number) const {
  const auto start = ServeClock::now();
  auto g = std::make_shared<Generation>();
  g->number = number;
  g->model = ReadModel(m_modelPath);
  {
    // One load; the other classifiers share its model.
    std::vector<ClassifierRef> all;
    all.push_back(LoadClassifier(g->model));
    auto* loaded = dynamic_cast<AFTextClassifier*>(all.front().get());
    if (loaded == nullptr) throw ToolError(m_modelPath + ": the factory made a classifier of another class");
    while (all.size() < m_workers) all.emplace_back(loaded->CreateSharingModel());
    g->classifiers = std::make_unique<ClassifierPool>(std::move(all));
  }
  g->model.DropStream();
  if (Classifier* any = g->classifiers->Take(ServeClock::now())) {
    g->settings = ClassifierSettings(*any);
    g->classifiers->Give(any);
  }
  if (!m_rulesPath.empty()) {
    // The rules are read once here, so the checksum and each pooled classifier come from the same
    // bytes even if the file changes meanwhile.
    const RulesFile rules = ReadRules(m_rulesPath);
    g->rulesPath = m_rulesPath;
    g->rulesChecksum = Crc32(rules.bytes);
    g->ruleNames = ReadRuleClassNames(m_options, m_rulesPath);
    g->rules = std::make_unique<ClassifierPool>(MakeMany(m_workers, [&] { return LoadRules(rules); }));
  }
  g->loadSeconds = std::chrono::duration<double>(ServeClock::now() - start).count();
  const auto wall = std::chrono::system_clock::now();
  g->loadedAtUnix = std::chrono::duration<double>(wall.time_since_epoch()).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(wall);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  g->loadedAt = buffer;
  return g;
}

std::shared_ptr<Generation> ServedModels::Current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_current;
}

std::shared_ptr<Generation> ServedModels::Reload() {
  std::lock_guard<std::mutex> one(m_reloading);
  // m_reloading is held throughout, so the number cannot change before the swap. If Load throws,
  // m_current is untouched and the number is used again: after a failed load of 4, the next
  // attempt is 4 too.
  const uint64_t next = Current()->number + 1;
  std::shared_ptr<Generation> g = Load(next);
  // Declared outside the block so that the old generation is released after m_mutex, and calls to
  // Current do not wait for it to be freed.
  std::shared_ptr<Generation> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::move(m_current);
    m_current = g;
  }
  // `old` is freed here, or by the last request that still holds it.
  return g;
}

}  // namespace Quorl::Tool
