// The models of `quorl-afc serve` and the classifiers loaded from them.
//
// A Generation is one load of the model file (and of the rules, when the
// server has them): the model's names, checksum and sections, and a pool of
// classifiers, as many as the server has worker threads, that share the one
// loaded model (each with its own working state). A
// request takes a Lease on one classifier of the current generation for its
// whole duration, so a classifier is only ever used by one thread at a time,
// and the request finishes on the generation it started with even when a
// reload replaces it meanwhile (the lease keeps its generation alive).
//
// ServedModels holds the current generation. Reload loads a new one beside
// it and puts it in place only when everything loaded; a missing or damaged
// file leaves the old one serving. Current and Reload are thread-safe;
// reloads run one at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/CallBack.h"
#include "tools/Commands.h"
#include "tools/Host.h"
#include "tools/ModelSteps.h"

namespace Quorl::Tool {

using ServeClock = std::chrono::steady_clock;

// Classifiers of one kind, loaded alike, handed out one per request.
class ClassifierPool {
 public:
  explicit ClassifierPool(std::vector<ClassifierRef> classifiers);
  ~ClassifierPool();
  ClassifierPool(const ClassifierPool&) = delete;
  ClassifierPool& operator=(const ClassifierPool&) = delete;

  // A free classifier, waiting for one until the deadline; null when none
  // came free in time.
  Classifier* Take(ServeClock::time_point deadline);
  void Give(Classifier* classifier);
  size_t Size() const { return m_all.size(); }

 private:
  std::vector<ClassifierRef> m_all;
  std::vector<Classifier*> m_free;
  std::mutex m_mutex;
  std::condition_variable m_freed;
};

struct Generation {
  uint64_t number = 0;
  Model model;  // its stream is dropped once the classifiers are loaded
  std::vector<std::pair<std::string, std::string>> settings;
  std::string loadedAt;     // UTC, ISO 8601
  double loadedAtUnix = 0;  // seconds since 1970
  double loadSeconds = 0;
  std::unique_ptr<ClassifierPool> classifiers;
  // The rules, when the server has them.
  std::string rulesPath;
  uint32_t rulesChecksum = 0;
  std::vector<std::string> ruleNames;  // [0] names class id 1; empty: ids
  std::unique_ptr<ClassifierPool> rules;
};

// The cancel flag of a classifier, raised once the request's time is up
// (checked by the classifier between documents).
class DeadlineCallBack : public CallBack {
 public:
  explicit DeadlineCallBack(ServeClock::time_point deadline) : m_deadline(deadline) {}
  void SetCurrent(uint32_t position, bool* cancel) override;
  void SetStatus(const WString& status, bool* cancel) override;
  void Increment(uint32_t step, bool* cancel) override;

 private:
  void Check(bool* cancel) const;
  ServeClock::time_point m_deadline;
};

// One classifier of a generation's pool, for one request on one thread.
class Lease {
 public:
  // Throws HttpError 503 when no classifier comes free before the deadline.
  Lease(std::shared_ptr<Generation> generation, bool rules, ServeClock::time_point deadline);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  Classifier& Get() { return *m_classifier; }
  const Generation& Of() const { return *m_generation; }

 private:
  std::shared_ptr<Generation> m_generation;
  ClassifierPool* m_pool;
  Classifier* m_classifier;
  DeadlineCallBack m_callBack;
};

class ServedModels {
 public:
  // Loads the first generation; throws ToolError. `options` name the rules'
  // class names (--names), as for rules classify.
  ServedModels(std::string modelPath, std::string rulesPath, ParsedArgs options, unsigned workers);

  std::shared_ptr<Generation> Current() const;
  // Loads the files again. Returns the new generation, or throws ToolError
  // (the old generation still serving).
  std::shared_ptr<Generation> Reload();

  const std::string& ModelPath() const { return m_modelPath; }
  bool HasRules() const { return !m_rulesPath.empty(); }

 private:
  std::shared_ptr<Generation> Load(uint64_t number) const;

  std::string m_modelPath;
  std::string m_rulesPath;
  ParsedArgs m_options;
  unsigned m_workers;
  std::mutex m_reloading;
  mutable std::mutex m_mutex;
  std::shared_ptr<Generation> m_current;
};

}  // namespace Quorl::Tool
