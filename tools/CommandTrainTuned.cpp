// `train` with a validation set: --autotune searches the classifier's
// settings, --validation DIR or --calibrate learn a calibration of the
// confidences, and both go together.
//
// The validation set is the folder given with --validation (laid out as the
// training folder, classes matched by name; the final model is trained on
// the training folder alone), or else a seeded stratified fraction of the
// training folder (--validation-fraction, default 0.2; the final model is
// trained on all of it).
//
// Autotune runs trials until --autotune-duration seconds are spent (or
// --autotune-trials trials are done): each trains a classifier of its own on
// the training part and measures macro-F1 on the validation part (the
// figure `eval` gives: a document without a decision counts as wrong), on
// --autotune-jobs threads (default: every core, fewer when the estimated
// memory of that many trials at once, TrialMemoryEstimate, would pass
// --autotune-memory, half the machine's by default), one classifier per
// thread. Trials come from TrialSearch (Tuning.h); round r + 1 is drawn once
// rounds up to r - 1 are done, so that threads rarely wait. A trial still
// running at the end of the search is stopped and left out.
//
// One validation part is a noisy judge: among hundreds of trials the best
// figure is partly luck. So the search ends by re-checking its best
// --autotune-recheck trials of distinct settings (default 3) on the folds
// of the training folder (as many as the validation fraction gives, 5 by
// default; seeded, stratified): each candidate is trained on all folds but
// one and measured on that one, for every fold, and the highest mean
// macro-F1 over the folds wins (the better ranked in the search among
// equals). Three by default: in searches of 64 and 400 trials on two
// corpora, the best of the first eight by the folds was always among the
// first three, and held-out documents scored it 0.001 to 0.011 above the
// search's own best; three times five trainings fill 15 cores at once. The
// re-check always runs to its end, whatever the clock says, so
// that the choice depends on the trials' results alone; the search keeps
// back the time it and the final training will take, estimated from the
// times of the best trials so far. The chosen settings, their validation
// and fold figures are printed on standard output. The same seed and the
// same number of trials give the same model on any number of threads; the
// number of trials a budget allows depends on the machine, so the report
// names it for --autotune-trials.
//
// Calibration: from confidences under the settings chosen (Calibration.h):
// the final model's on the validation folder's documents, when there is one,
// else every training document's, each classified by a model trained
// without its fold (the re-check's fold models, when it ran on those
// folds). It is stored in the model file's "CALB" section.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "afclassifier/AFTextClassifier.h"
#include "framework/Exceptions.h"
#include "tools/Calibration.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Metrics.h"
#include "tools/ModelFile.h"
#include "tools/ModelSteps.h"
#include "tools/Output.h"
#include "tools/Progress.h"
#include "tools/Tuning.h"
#include "tools/Variants.h"

namespace Quorl::Tool {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Documents by class: files[k] are the documents of class id k + 1.
struct LabelledSet {
  std::vector<std::vector<std::string>> files;
  size_t Size() const {
    size_t n = 0;
    for (const auto& f : files) n += f.size();
    return n;
  }
};

// Documents with their class ids, in a fixed order.
struct Documents {
  std::vector<std::string> paths;
  std::vector<uint32_t> actual;
};

Documents Flatten(const LabelledSet& set) {
  Documents d;
  for (size_t k = 0; k < set.files.size(); ++k) {
    for (const std::string& f : set.files[k]) {
      d.paths.push_back(f);
      d.actual.push_back(static_cast<uint32_t>(k + 1));
    }
  }
  return d;
}

void Apply(const TrialSettings& s, AFTextClassifier& c) {
  c.SetMaxFeatures(s.maxFeatures);
  c.SetWordsBegin(s.wordsBegin);
  c.SetWordsEnd(s.wordsEnd);
  c.SetMinWordLen(s.minWordLen);
  c.SetMinClassEntropy(s.minClassEntropy);
  c.SetMinFeatureLen(s.minFeatureLen);
  c.SetMaxFeatureLen(s.maxFeatureLen);
  c.SetUseStrs(s.useStrs);
  c.SetFuzzyLen(s.fuzzyLen);
  c.SetVariants(s.variants);
}

TrialSettings SettingsOf(const AFTextClassifier& c) {
  TrialSettings s;
  s.maxFeatures = c.GetMaxFeatures();
  s.wordsBegin = c.GetWordsBegin();
  s.wordsEnd = c.GetWordsEnd();
  s.minWordLen = static_cast<uint8_t>(c.GetMinWordLen());
  s.minClassEntropy = c.GetMinClassEntropy();
  s.minFeatureLen = c.GetMinFeatureLen();
  s.maxFeatureLen = c.GetMaxFeatureLen();
  s.useStrs = c.GetUseStrs();
  s.fuzzyLen = c.GetFuzzyLen();
  s.variants = c.GetVariants();
  return s;
}

// root (class 0) -> one node per class -> its documents, as `train` builds
// it. Throws ToolError for a document that cannot be read.
DocumentNode* BuildTree(Classifier& c, const LabelledSet& set) {
  DocumentRef root(DocumentNode::Create());
  for (size_t k = 0; k < set.files.size(); ++k) {
    const uint32_t id = static_cast<uint32_t>(k + 1);
    DocumentNode* classNode = DocumentNode::Create();
    classNode->SetClassId(id);
    root->AddChild(classNode);
    for (const std::string& path : set.files[k]) classNode->AddChild(CreateDocument(c, path, id, false));
  }
  DocumentNode* tree = root.get();
  tree->AddRefCount();
  return tree;
}

// The confidences of every document, classified as one tree.
std::vector<std::vector<float>> ClassifyAll(Classifier& c, const std::vector<std::string>& paths) {
  DocumentRef root(DocumentNode::Create());
  std::vector<DocumentNode*> docs;
  for (const std::string& p : paths) {
    DocumentNode* d = CreateDocument(c, p, 0, false);
    root->AddChild(d);
    docs.push_back(d);
  }
  c.Classify(root.get(), nullptr, true);
  std::vector<std::vector<float>> out;
  out.reserve(docs.size());
  for (DocumentNode* d : docs) out.push_back(ReadConfidences(c, *d));
  return out;
}

double MacroF1(const std::vector<std::vector<float>>& confidences, const std::vector<uint32_t>& actual,
               const std::vector<std::string>& names) {
  Evaluation e(names);
  for (size_t i = 0; i < confidences.size(); ++i) e.Add(actual[i], BestClass(confidences[i]));
  return e.MacroF1();
}

// One trained classifier, from the configured settings.
ClassifierRef Train(const LabelledSet& set, const std::function<void(AFTextClassifier&)>& configure,
                    CallBack* callBack) {
  ClassifierRef c = CreateClassifier(kAFClassifierName);
  configure(AsAF(c));
  DocumentRef tree(BuildTree(*c.get(), set));
  c->SetCallBack(callBack);
  try {
    c->Train(tree.get(), nullptr);
  } catch (...) {
    c->SetCallBack(nullptr);
    throw;
  }
  c->SetCallBack(nullptr);
  return c;
}

// Runs the trials of the search on `jobs` threads.
class TrialRunner {
 public:
  TrialRunner(const LabelledSet& train, const Documents& validation, const std::vector<std::string>& names,
              const std::function<void(AFTextClassifier&)>& base, TrialSearch& search, unsigned jobs, size_t maxTrials,
              Clock::time_point deadline, double finalScale, size_t candidates, uint32_t folds)
      : m_train(train),
        m_validation(validation),
        m_names(names),
        m_base(base),
        m_search(search),
        m_jobs(jobs),
        m_maxTrials(maxTrials),
        m_deadline(deadline),
        m_finalScale(finalScale),
        m_candidates(candidates),
        m_folds(folds) {}

  void Run() {
    m_start = Clock::now();
    AddRound();
    AddRound();
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < m_jobs; ++j) threads.emplace_back([this] { Work(); });
    // Watch the budget: stop the trials still running when it is spent.
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (m_workersDone < m_jobs) {
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
        if (!m_stopped && (Interrupted() || Clock::now() >= EffectiveDeadline())) {
          m_stopped = true;
          for (CallBack* cb : m_callBacks) cb->SetCancel(true);
          m_changed.notify_all();
        }
      }
    }
    for (std::thread& t : threads) t.join();
    if (m_error) std::rethrow_exception(m_error);
  }

  const std::vector<TrialResult>& Results() const { return m_results; }
  double StartF1() const { return m_startF1; }
  bool StartDone() const { return m_startDone; }

 private:
  // Rounds are drawn in order; round r + 1 once rounds 0 .. r - 1 are done.
  void AddRound() {
    const size_t round = m_rounds.size();
    std::vector<TrialResult> earlier;
    for (const TrialResult& r : m_results) {
      if (r.index < (round >= 1 ? (round - 1) * kRoundSize : 0)) earlier.push_back(r);
    }
    m_rounds.push_back(m_search.Round(round, earlier));
    m_roundLeft.push_back(kRoundSize);
  }

  Clock::time_point EffectiveDeadline() const {
    const auto reserve = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_reserve));
    return m_deadline - reserve;
  }

  // Under the lock: the time to keep back for what follows the search, from
  // the longest of the best trials so far: the re-check (every candidate on
  // every fold, in rounds of as many trainings as there are threads; for one
  // candidate, the calibration's fold models) and the final training (scaled
  // to all documents).
  void UpdateReserve() {
    double longest = 0.0;
    size_t candidates = 0;
    for (const TrialResult& r : BestDistinct(m_results, m_candidates)) {
      longest = std::max(longest, r.seconds);
      ++candidates;
    }
    const size_t rounds = (candidates * m_folds + m_jobs - 1) / m_jobs;
    m_reserve = longest * (static_cast<double>(rounds) + m_finalScale);
  }

  void Work() {
    for (;;) {
      size_t index = 0;
      TrialSettings settings;
      ProgressCallBack cb("autotune", false);
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
          if (m_stopped || m_next >= m_maxTrials || Interrupted() || Clock::now() >= EffectiveDeadline()) {
            m_stopped = true;
            ++m_workersDone;
            m_changed.notify_all();
            return;
          }
          if (m_next / kRoundSize < m_rounds.size()) break;
          m_changed.wait(lock);
        }
        index = m_next++;
        settings = m_rounds[index / kRoundSize][index % kRoundSize];
        m_callBacks.push_back(&cb);
      }
      double macroF1 = 0.0;
      bool ok = false;
      const auto start = Clock::now();
      try {
        ClassifierRef c = Train(
            m_train,
            [&](AFTextClassifier& af) {
              m_base(af);
              Apply(settings, af);
              af.SetConceptsCount(0);  // not needed to measure
            },
            &cb);
        c->SetCallBack(&cb);
        const auto confidences = ClassifyAll(*c.get(), m_validation.paths);
        c->SetCallBack(nullptr);
        macroF1 = MacroF1(confidences, m_validation.actual, m_names);
        ok = true;
      } catch (const UserCanceledException&) {
        // Stopped at the end of the budget, or by Ctrl-C: left out.
      } catch (const BaseException& e) {
        // Settings the classifier cannot train with here (out of memory, a
        // table that cannot grow): the trial counts with macro-F1 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cerr << "autotune: trial " << index << " failed: " << DescribeException(e) << ": " << settings.Options()
                  << "\n";
        macroF1 = 0.0;
        ok = true;
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_error) m_error = std::current_exception();
        m_stopped = true;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_callBacks.erase(std::find(m_callBacks.begin(), m_callBacks.end(), &cb));
      if (ok) Record(index, settings, macroF1, Since(start));
      m_changed.notify_all();
    }
  }

  // Under the lock.
  void Record(size_t index, const TrialSettings& settings, double macroF1, double seconds) {
    m_results.push_back({index, settings, macroF1, seconds});
    UpdateReserve();
    if (index == 0) {
      m_startF1 = macroF1;
      m_startDone = true;
    }
    const bool better = !m_haveBest || macroF1 > m_bestF1 || (macroF1 == m_bestF1 && index < m_bestIndex);
    if (better) {
      m_haveBest = true;
      m_bestF1 = macroF1;
      m_bestIndex = index;
      char line[128];
      std::snprintf(line, sizeof line,
                    "autotune: %.0f s, trial %zu: validation macro-F1 %.4f (best so far): ", Since(m_start), index,
                    m_bestF1);
      std::cerr << line << settings.Options() << "\n";
    }
    const size_t round = index / kRoundSize;
    if (--m_roundLeft[round] == 0) {
      // Rounds done in order let the next one be drawn.
      while (m_doneRounds < m_roundLeft.size() && m_roundLeft[m_doneRounds] == 0) ++m_doneRounds;
      while (m_rounds.size() < m_doneRounds + 2) AddRound();
    }
  }

  const LabelledSet& m_train;
  const Documents& m_validation;
  const std::vector<std::string>& m_names;
  const std::function<void(AFTextClassifier&)>& m_base;
  TrialSearch& m_search;
  const unsigned m_jobs;
  const size_t m_maxTrials;
  const Clock::time_point m_deadline;
  const double m_finalScale;
  const size_t m_candidates;
  const uint32_t m_folds;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Clock::time_point m_start;
  std::vector<std::vector<TrialSettings>> m_rounds;
  std::vector<size_t> m_roundLeft;
  size_t m_doneRounds = 0;
  size_t m_next = 0;
  unsigned m_workersDone = 0;
  bool m_stopped = false;
  std::vector<CallBack*> m_callBacks;
  double m_reserve = 0.0;
  std::vector<TrialResult> m_results;
  std::exception_ptr m_error;
  bool m_haveBest = false;
  double m_bestF1 = 0.0;
  size_t m_bestIndex = 0;
  double m_startF1 = 0.0;
  bool m_startDone = false;
};

// The bytes of a set's documents, and the number of classes that have any.
std::pair<uint64_t, size_t> TextBytes(const LabelledSet& set) {
  uint64_t total = 0;
  size_t classes = 0;
  for (const auto& files : set.files) {
    if (files.empty()) continue;
    ++classes;
    for (const std::string& f : files) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(f, ec);
      if (!ec) total += size;
    }
  }
  return {total, classes};
}

uint64_t MeanClassBytes(const LabelledSet& set) {
  const auto [total, classes] = TextBytes(set);
  return classes == 0 ? 0 : total / classes;
}

// Models trained on all folds but one, for each of several settings.
struct FoldRuns {
  // [settings][document of Flatten(all)]: the confidences of the model
  // trained without the document's fold.
  std::vector<std::vector<std::vector<float>>> confidences;
  // [settings]: why a training failed (the classifier's own error), or
  // empty.
  std::vector<std::string> failed;
};

// Every (settings, fold) pair on up to `jobs` threads. A BaseException of
// one training marks its settings failed; Ctrl-C throws
// UserCanceledException; any other error is thrown.
FoldRuns RunFolds(const LabelledSet& all, const std::vector<std::vector<uint32_t>>& fold, uint32_t folds,
                  const std::vector<TrialSettings>& settings, const std::function<void(AFTextClassifier&)>& configure,
                  unsigned jobs) {
  const Documents docs = Flatten(all);
  FoldRuns out;
  out.confidences.assign(settings.size(), std::vector<std::vector<float>>(docs.paths.size()));
  out.failed.assign(settings.size(), {});
  std::mutex mutex;
  std::exception_ptr failure;
  std::atomic<size_t> next{0};
  const size_t tasks = settings.size() * folds;
  const auto work = [&] {
    for (size_t t = next++; t < tasks; t = next++) {
      const size_t s = t / folds;
      const uint32_t f = static_cast<uint32_t>(t % folds);
      LabelledSet part;
      part.files.assign(all.files.size(), {});
      std::vector<size_t> held;
      size_t d = 0;
      for (size_t k = 0; k < all.files.size(); ++k) {
        for (size_t i = 0; i < all.files[k].size(); ++i, ++d) {
          if (fold[k][i] == f) {
            held.push_back(d);
          } else {
            part.files[k].push_back(all.files[k][i]);
          }
        }
      }
      std::vector<std::string> paths;
      for (size_t h : held) paths.push_back(docs.paths[h]);
      try {
        ProgressCallBack cb("train", false);
        ClassifierRef c = Train(
            part,
            [&](AFTextClassifier& af) {
              configure(af);
              Apply(settings[s], af);
            },
            &cb);
        c->SetCallBack(&cb);
        const auto conf = ClassifyAll(*c.get(), paths);
        c->SetCallBack(nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t j = 0; j < held.size(); ++j) out.confidences[s][held[j]] = conf[j];
      } catch (const UserCanceledException&) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      } catch (const BaseException& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (out.failed[s].empty()) out.failed[s] = DescribeException(e);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min<size_t>(tasks, jobs); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return out;
}

// The machine's memory, 0 when it cannot be told.
uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

}  // namespace

std::vector<OptionSpec> TuningOptions() {
  return {
      {"autotune", 0, false, "", "search the settings that give the best validation macro-F1", "off"},
      {"autotune-duration", 0, true, "SECONDS", "time budget of --autotune, the final training included", "60"},
      {"autotune-trials", 0, true, "N", "at most this many trials (0: as many as the budget allows)", "0"},
      {"validation", 0, true, "DIR", "validation documents, laid out as <dir> (for --autotune and the calibration)",
       "a fraction of <dir>"},
      {"validation-fraction", 0, true, "X", "share of each class of <dir> held out for validation", "0.2"},
      {"calibrate", 0, false, "", "store a calibration of the confidences (implied by --validation and --autotune)",
       "off"},
      {"seed", 0, true, "N", "seed of the validation split and of the search", "1"},
      {"autotune-jobs", 0, true, "N", "trials in parallel, one classifier each", "every core"},
      {"autotune-recheck", 0, true, "N",
       "re-check the best N trials on folds of <dir> and keep the best mean (1: keep the best trial)", "3"},
      {"autotune-memory", 0, true, "MB",
       "fewer trials at once when their memory, estimated from the corpus size, would pass this", "half the machine's"},
  };
}

bool WantsValidation(const ParsedArgs& a) {
  return (a.Has("autotune") && a.Flag("autotune")) || a.Has("validation") ||
         (a.Has("calibrate") && a.Flag("calibrate"));
}

int RunTrainTuned(const ParsedArgs& a, const std::string& dir, const std::string& output,
                  const std::vector<ClassFolder>& classes, const std::function<void(AFTextClassifier&)>& configure) {
  const auto start = Clock::now();
  const bool autotune = a.Has("autotune") && a.Flag("autotune");
  const double duration = a.Has("autotune-duration") ? a.Double("autotune-duration") : 60.0;
  if (!(duration > 0.0) || duration > 1e7) throw UsageError("quorl-afc train: --autotune-duration must be above 0");
  const uint64_t trialCap = a.Has("autotune-trials") ? a.Unsigned("autotune-trials", 1u << 30) : 0;
  const double fraction = a.Has("validation-fraction") ? a.Double("validation-fraction") : 0.2;
  if (!(fraction > 0.0 && fraction < 1.0)) throw UsageError("quorl-afc train: --validation-fraction must be in (0, 1)");
  const uint64_t seed = a.Has("seed") ? a.Unsigned("seed", UINT64_MAX) : 1;
  const unsigned maxJobs = a.Has("autotune-jobs")
                               ? static_cast<unsigned>(std::max<uint64_t>(1, a.Unsigned("autotune-jobs", 1024)))
                               : std::max(1u, std::thread::hardware_concurrency());
  const size_t candidates = a.Has("autotune-recheck") ? a.Unsigned("autotune-recheck", 1, 100) : 3;
  const uint64_t memoryLimit =
      a.Has("autotune-memory") ? a.Unsigned("autotune-memory", 1, 1u << 30) << 20 : PhysicalMemory() / 2;

  std::vector<std::string> names;
  LabelledSet all;
  for (const ClassFolder& cf : classes) {
    names.push_back(cf.name);
    all.files.push_back(cf.files);
  }
  for (const auto& files : all.files) {
    for (const std::string& f : files) CheckReadable(f);
  }

  // The training and validation parts.
  LabelledSet train;
  LabelledSet validation;
  const bool separate = a.Has("validation");
  if (separate) {
    const std::string vdir = RequiredOption(a, "validation", "train");
    validation.files.assign(names.size(), {});
    WalkReport report;
    const std::vector<ClassFolder> folders = ListClassFolders(vdir, report);
    ReportWalk(std::cerr, "train", report, a.Flag("verbose"));
    if (!report.errors.empty()) throw ToolError(vdir + ": some class folders or documents cannot be used");
    for (const ClassFolder& cf : folders) {
      const auto it = std::find(names.begin(), names.end(), cf.name);
      if (it == names.end()) {
        ReportError("train", vdir + "/" + cf.name + ": no class of that name in " + dir + "; skipped");
        continue;
      }
      validation.files[static_cast<size_t>(it - names.begin())] = cf.files;
    }
    for (const auto& files : validation.files) {
      for (const std::string& f : files) CheckReadable(f);
    }
    train = all;
  } else {
    std::vector<size_t> sizes;
    for (const auto& files : all.files) sizes.push_back(files.size());
    const std::vector<std::vector<size_t>> held = StratifiedValidation(sizes, fraction, seed);
    train.files.assign(names.size(), {});
    validation.files.assign(names.size(), {});
    for (size_t k = 0; k < names.size(); ++k) {
      size_t h = 0;
      for (size_t i = 0; i < all.files[k].size(); ++i) {
        if (h < held[k].size() && held[k][h] == i) {
          validation.files[k].push_back(all.files[k][i]);
          ++h;
        } else {
          train.files[k].push_back(all.files[k][i]);
        }
      }
    }
  }
  const Documents valDocs = Flatten(validation);
  if (valDocs.paths.empty()) throw ToolError("no validation documents: nothing to tune or calibrate on");
  std::cerr << "train: " << CountText(train.Size(), "document", "documents") << " to train on, " << valDocs.paths.size()
            << " to validate on" << (separate ? "" : " (held out of " + EscapeMessage(dir) + ")") << "\n";

  // Trials at once: as many as asked, within the memory limit.
  const uint64_t perTrial = TrialMemoryEstimate(TextBytes(all).first);
  const unsigned jobs = memoryLimit == 0 ? maxJobs : JobsWithinMemory(maxJobs, perTrial, memoryLimit);
  if (jobs < maxJobs) {
    std::cerr << "train: " << jobs << " trainings at once, not " << maxJobs << ": about " << (perTrial >> 20)
              << " MB each (estimated from the corpus size) within the memory limit of " << (memoryLimit >> 20)
              << " MB (--autotune-memory)\n";
  }
  // The folds of the re-check and of the calibration.
  const uint32_t folds = static_cast<uint32_t>(std::clamp(std::lround(1.0 / fraction), 2L, 10L));
  std::vector<std::vector<uint32_t>> fold;
  {
    std::vector<size_t> sizes;
    for (const auto& files : all.files) sizes.push_back(files.size());
    fold = StratifiedFolds(sizes, folds, seed);
  }
  const Documents allDocs = Flatten(all);
  std::vector<uint32_t> foldOf;
  for (size_t k = 0; k < all.files.size(); ++k) foldOf.insert(foldOf.end(), fold[k].begin(), fold[k].end());

  // The settings: the configured ones, or the best trial's.
  ClassifierRef probe = CreateClassifier(kAFClassifierName);
  configure(AsAF(probe));
  const TrialSettings startSettings = SettingsOf(AsAF(probe));
  probe.Reset();
  TrialSettings chosen = startSettings;
  std::vector<std::vector<float>> trialConfidences;
  if (autotune) {
    TrialSearch search(startSettings, MeanClassBytes(train), seed);
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    const double finalScale = static_cast<double>(all.Size()) / std::max<size_t>(train.Size(), 1) * 1.2;
    TrialRunner runner(train, valDocs, names, configure, search, jobs, trialCap == 0 ? SIZE_MAX : trialCap, deadline,
                       finalScale, candidates, folds);
    std::cerr << "autotune: searching for " << duration << " s on " << jobs << " threads (seed " << seed << ")\n";
    runner.Run();
    if (Interrupted()) {
      ReportError("train", "interrupted; no model written");
      return kExitInterrupted;
    }
    const std::vector<TrialResult> best = BestDistinct(runner.Results(), candidates);
    if (best.empty()) throw ToolError("autotune: no trial finished within " + std::to_string(duration) + " s");
    const size_t searchTrials = runner.Results().size();
    size_t pick = 0;
    std::vector<double> pickFolds;
    if (best.size() > 1) {
      std::vector<TrialSettings> settings;
      for (const TrialResult& r : best) settings.push_back(r.settings);
      char at[64];
      std::snprintf(at, sizeof at, " (the search ended at %.1f s)\n", Since(start));
      std::cerr << "autotune: re-checking the best " << best.size() << " trials on " << folds
                << " folds of the training folder" << at;
      FoldRuns runs;
      try {
        runs = RunFolds(all, fold, folds, settings, configure, jobs);
      } catch (const UserCanceledException&) {
        ReportError("train", "interrupted; no model written");
        return kExitInterrupted;
      }
      std::vector<std::vector<double>> foldF1(best.size());
      for (size_t i = 0; i < best.size(); ++i) {
        if (!runs.failed[i].empty()) {
          std::cerr << "autotune: trial " << best[i].index << " failed in the re-check: " << runs.failed[i] << "\n";
          continue;
        }
        for (uint32_t f = 0; f < folds; ++f) {
          Evaluation e(names);
          for (size_t d = 0; d < allDocs.paths.size(); ++d) {
            if (foldOf[d] == f) e.Add(allDocs.actual[d], BestClass(runs.confidences[i][d]));
          }
          foldF1[i].push_back(e.MacroF1());
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "autotune: trial %zu: validation macro-F1 %.4f, mean over the folds %.4f: ", best[i].index,
                      best[i].macroF1, std::accumulate(foldF1[i].begin(), foldF1[i].end(), 0.0) / foldF1[i].size());
        std::cerr << line << best[i].settings.Options() << "\n";
      }
      {
        char done[64];
        std::snprintf(done, sizeof done, "autotune: re-check done at %.1f s\n", Since(start));
        std::cerr << done;
      }
      pick = ChooseByFoldMean(foldF1);
      if (pick == SIZE_MAX) throw ToolError("autotune: every re-checked trial failed");
      pickFolds = foldF1[pick];
      // Without a validation folder the calibration's folds are these:
      // the chosen candidate's fold models have classified every document.
      if (!separate) trialConfidences = std::move(runs.confidences[pick]);
    }
    chosen = best[pick].settings;
    char line[256];
    std::snprintf(line, sizeof line, "autotune: %zu trials in %.1f s on %u threads (seed %llu)\n", searchTrials,
                  Since(start), jobs, static_cast<unsigned long long>(seed));
    std::cout << line;
    if (runner.StartDone()) {
      std::snprintf(line, sizeof line, "validation macro-F1 %.4f (trial %zu; %.4f with the starting settings)\n",
                    best[pick].macroF1, best[pick].index, runner.StartF1());
    } else {
      std::snprintf(line, sizeof line, "validation macro-F1 %.4f (trial %zu)\n", best[pick].macroF1, best[pick].index);
    }
    std::cout << line;
    if (!pickFolds.empty()) {
      std::snprintf(
          line, sizeof line,
          "folds macro-F1 %.4f (mean of %u folds of the training folder; the best of %zu trials re-checked)\n",
          std::accumulate(pickFolds.begin(), pickFolds.end(), 0.0) / pickFolds.size(), folds, best.size());
      std::cout << line;
    }
    std::cout << "settings: " << chosen.Options() << "\n";
    std::cout.flush();
  }
  const auto configureChosen = [&](AFTextClassifier& af) {
    configure(af);
    Apply(chosen, af);
  };

  // The calibration's documents, without a validation folder: every
  // training document, each classified by a model trained without its fold
  // (each model on the chosen settings), so that the curve is fitted on all
  // the documents instead of the validation fraction alone.
  Documents calDocs = valDocs;
  if (!separate) {
    calDocs = allDocs;
    if (trialConfidences.empty()) {
      try {
        FoldRuns runs = RunFolds(all, fold, folds, {chosen}, configure, jobs);
        if (!runs.failed[0].empty()) throw ToolError(runs.failed[0]);
        trialConfidences = std::move(runs.confidences[0]);
      } catch (const UserCanceledException&) {
        ReportError("train", "interrupted; no model written");
        return kExitInterrupted;
      }
    }
  }

  // The final model: on the training folder (all of it).
  ProgressCallBack progress("train", true);
  ClassifierRef final;
  std::ostringstream stream;
  try {
    final = Train(all, configureChosen, &progress);
    progress.Finish();
    if (Interrupted()) throw UserCanceledException(21);
    final->Save(&stream);
  } catch (const UserCanceledException&) {
    progress.Finish();
    ReportError("train", "interrupted; no model written");
    return kExitInterrupted;
  }
  if (separate) {
    ProgressCallBack cb("train", false);
    final->SetCallBack(&cb);
    trialConfidences = ClassifyAll(*final.get(), valDocs.paths);
    final->SetCallBack(nullptr);
  }
  const Calibration calibration = Calibration::Fit(trialConfidences, calDocs.actual);
  {
    Reliability raw;
    for (size_t i = 0; i < trialConfidences.size(); ++i) {
      const uint32_t best = BestClass(trialConfidences[i]);
      if (best == 0) {
        raw.AddUndecided();
      } else {
        raw.Add(trialConfidences[i][best], best == calDocs.actual[i]);
      }
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "train: calibration from %zu documents (expected calibration error of the raw "
                  "confidences there: %.4f)\n",
                  trialConfidences.size(), raw.ExpectedCalibrationError());
    std::cerr << line;
  }

  std::map<std::string, std::string> sections;
  sections[kSectionCalibration] = calibration.Encode();
  if (HasClassificationVariants(chosen.variants)) sections[kSectionVariants] = EncodeVariantsSection(chosen.variants);
  const std::string bytes = EncodeModelFile(names, stream.str(), sections);
  if (Interrupted()) {
    ReportError("train", "interrupted; no model written");
    return kExitInterrupted;
  }
  WriteOutputFile(output, bytes);
  char summary[64];
  std::snprintf(summary, sizeof summary, ", %.1f s; model written to ", Since(start));
  std::cerr << "train: " << CountText(names.size(), "class", "classes") << ", "
            << CountText(all.Size(), "document", "documents") << summary
            << (output == "-" ? std::string("standard output") : EscapeMessage(output)) << "\n";
  return kExitOk;
}

}  // namespace Quorl::Tool
