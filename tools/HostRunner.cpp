// The parallel classification of documents: workers take the next document
// index from a shared counter, classify it with their own classifier and
// park the outcome in its slot; the calling thread hands the slots out in
// input order as they fill. With one job everything runs on the calling
// thread.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/Exceptions.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Commands.h"
#include "tools/Progress.h"

#include <iostream>

namespace Quorl::Tool {

namespace {

// Classifies one document; false when the run was canceled.
bool ClassifyOne(Classifier& classifier, const std::string& path, Outcome& out) {
  try {
    DocumentRef doc(CreateDocument(classifier, path, 0, false));
    classifier.Classify(doc.get(), nullptr, false);
    out.confidences = ReadConfidences(classifier, *doc.get());
    out.ok = true;
  } catch (const UserCanceledException&) {
    return false;
  } catch (const ToolError& e) {
    out.error = e.what();
  } catch (const FileIOException& e) {
    // The library could not read the file: say why, as train does.
    try {
      CheckReadable(path);
      out.error = path + ": " + DescribeException(e);
    } catch (const ToolError& why) {
      out.error = why.what();
    }
  } catch (const std::exception& e) {
    out.error = path + ": " + DescribeException(e);
  }
  return true;
}

}  // namespace

bool ClassifyDocuments(const std::vector<std::string>& paths, unsigned jobs, const std::function<ClassifierRef()>& make,
                       const std::function<void(size_t, const Outcome&)>& deliver, const std::string& progressLabel) {
  if (jobs == 0) jobs = 1;
  if (jobs > paths.size()) jobs = static_cast<unsigned>(std::max<size_t>(paths.size(), 1));
  DocumentProgress progress(progressLabel, paths.size(), true);

  if (jobs == 1) {
    ClassifierRef c = make();
    ProgressCallBack cb(progressLabel, false);
    c->SetCallBack(&cb);
    for (size_t i = 0; i < paths.size(); ++i) {
      Outcome out;
      if (Interrupted() || !ClassifyOne(*c.get(), paths[i], out)) {
        progress.Finish();
        return false;
      }
      progress.Done();
      deliver(i, out);
    }
    progress.Finish();
    return true;
  }

  // Every job makes its own classifier, all side by side, so that loading N
  // models takes about as long as loading one: workers 1 .. N-1 on their
  // threads, the first on this thread meanwhile, so that a model the
  // classifier refuses reaches the caller (after the workers have stopped)
  // before any result is delivered.
  std::vector<ClassifierRef> classifiers(jobs);
  std::exception_ptr makeFailure;
  std::vector<std::optional<Outcome>> slots(paths.size());
  std::mutex mutex;
  std::condition_variable filled;
  std::atomic<size_t> next{0};
  std::atomic<bool> canceled{false};
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      canceled.store(true);
    }
    filled.notify_all();
  };
  auto work = [&](unsigned j) {
    if (j > 0) {
      try {
        classifiers[j] = make();
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!makeFailure) makeFailure = std::current_exception();
        }
        stop();
        return;
      }
    }
    ProgressCallBack cb(progressLabel, false);
    Classifier& c = *classifiers[j].get();
    c.SetCallBack(&cb);
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= paths.size() || canceled.load()) break;
      Outcome out;
      if (Interrupted() || !ClassifyOne(c, paths[i], out)) {
        stop();
        break;
      }
      progress.Done();
      {
        std::lock_guard<std::mutex> lock(mutex);
        slots[i] = std::move(out);
      }
      filled.notify_all();
    }
    c.SetCallBack(nullptr);
    // Given up here, so that the models are freed side by side too.
    classifiers[j].Reset();
  };
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work, j);
  try {
    classifiers[0] = make();
  } catch (...) {
    stop();
    for (std::thread& t : workers) t.join();
    throw;
  }
  workers.emplace_back(work, 0u);
  bool complete = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    filled.wait(lock, [&] { return slots[i].has_value() || canceled.load(); });
    if (!slots[i].has_value()) {
      complete = false;
      break;
    }
    Outcome out = std::move(*slots[i]);
    slots[i].reset();
    lock.unlock();
    deliver(i, out);
  }
  for (std::thread& t : workers) t.join();
  progress.Finish();
  if (makeFailure) std::rethrow_exception(makeFailure);
  return complete && !canceled.load();
}

int PrintClassifications(const std::string& command, OutputFormat format, unsigned jobs,
                         const std::vector<std::string>& arguments, const std::vector<std::string>& classNames,
                         const std::function<ClassifierRef()>& make) {
  std::vector<std::string> documents, errors;
  CollectDocuments(arguments, std::cin, documents, errors);
  for (const std::string& e : errors) ReportError(command, e);
  bool failed = !errors.empty();
  std::cout << FormatHeader(format);
  const bool complete = ClassifyDocuments(
      documents, jobs, make,
      [&](size_t i, const Outcome& out) {
        if (!out.ok) {
          std::cout.flush();
          ReportError(command, out.error);
          failed = true;
          return;
        }
        std::cout << FormatResult(format, documents[i], classNames, out.confidences);
      },
      command);
  std::cout.flush();
  if (!complete) {
    ReportError(command, "interrupted");
    return kExitInterrupted;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace Quorl::Tool
