// The parallel classification of documents: workers take the next document
// index from a shared counter, classify it with their own classifier and
// park the outcome in its slot; the calling thread hands the slots out in
// input order as they fill. With one job everything runs on the calling
// thread.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/Exceptions.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

// Classifies one document; false when the run was canceled.
bool ClassifyOne(Classifier& classifier, const DocumentInput& input, Outcome& out) {
  const std::string& path = input.name;
  try {
    DocumentRef doc(input.inMemory ? CreateNamedDocumentFromBytes(classifier, input.text, 0, path)
                                   : CreateDocument(classifier, path, 0, false));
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

std::vector<DocumentInput> FileInputs(const std::vector<std::string>& paths) {
  std::vector<DocumentInput> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) inputs[i].name = paths[i];
  return inputs;
}

unsigned MaxJobs() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

bool ClassifyDocuments(const std::vector<DocumentInput>& documents, unsigned jobs,
                       const std::function<ClassifierRef()>& make,
                       const std::function<void(size_t, const Outcome&)>& deliver, const std::string& progressLabel) {
  if (jobs == 0) jobs = 1;
  if (jobs > MaxJobs()) {
    std::cerr << "quorl-afc " << progressLabel << ": --jobs " << jobs << " is more than two per core; using "
              << MaxJobs() << "\n";
    jobs = MaxJobs();
  }
  if (jobs > documents.size()) jobs = static_cast<unsigned>(std::max<size_t>(documents.size(), 1));
  DocumentProgress progress(progressLabel, documents.size(), true);

  if (jobs == 1) {
    ClassifierRef c = make();
    ProgressCallBack cb(progressLabel, false);
    c->SetCallBack(&cb);
    for (size_t i = 0; i < documents.size(); ++i) {
      Outcome out;
      if (Interrupted() || !ClassifyOne(*c.get(), documents[i], out)) {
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
  std::vector<std::optional<Outcome>> slots(documents.size());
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
      if (i >= documents.size() || canceled.load()) break;
      Outcome out;
      if (Interrupted() || !ClassifyOne(c, documents[i], out)) {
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
  for (size_t i = 0; i < documents.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    filled.wait(lock, [&] { return slots[i].has_value() || canceled.load(); });
    if (!slots[i].has_value()) {
      complete = false;
      break;
    }
    Outcome out = std::move(*slots[i]);
    slots[i].reset();
    lock.unlock();
    try {
      deliver(i, out);
    } catch (...) {
      // A failed delivery (standard output cannot be written) stops the
      // workers before the error goes on.
      stop();
      for (std::thread& t : workers) t.join();
      progress.Finish();
      throw;
    }
  }
  for (std::thread& t : workers) t.join();
  progress.Finish();
  if (makeFailure) std::rethrow_exception(makeFailure);
  return complete && !canceled.load();
}

ClassifyInput ParseClassifyInput(const std::string& command, const ParsedArgs& a) {
  ClassifyInput in;
  in.arguments = a.Positionals();
  in.verbose = a.Flag("verbose");
  const std::string prefix = "quorl-afc " + command + ": ";
  if (a.Has("text")) {
    if (a.Get("text") != "-") throw UsageError(prefix + "--text takes - (the document is read from standard input)");
    in.textFromStdin = true;
  }
  if (a.Has("lines")) {
    in.linesFrom = a.Get("lines");
    if (in.linesFrom.empty()) throw UsageError(prefix + "--lines needs a file, or - for standard input");
  }
  if (in.textFromStdin && !in.linesFrom.empty()) throw UsageError(prefix + "--text and --lines exclude each other");
  if ((in.textFromStdin || !in.linesFrom.empty()) && !in.arguments.empty()) {
    throw UsageError(prefix + "no documents may be given with " + (in.textFromStdin ? "--text" : "--lines") +
                     " (unexpected " + in.arguments[0] + ")");
  }
  if (!in.textFromStdin && in.linesFrom.empty() && in.arguments.empty()) {
    throw UsageError(prefix + "no documents given (files, folders, - for a list of paths, --text - or --lines FILE)");
  }
  return in;
}

int PrintClassifications(const std::string& command, const ResultOptions& options, unsigned jobs,
                         const ClassifyInput& input, const std::vector<std::string>& classNames,
                         const std::function<ClassifierRef()>& make,
                         const std::function<std::vector<float>(const std::vector<float>&)>& transform) {
  std::vector<DocumentInput> documents;
  bool failed = false;
  if (input.textFromStdin) {
    documents.push_back({"-", ReadStandardInput(kMaxDocumentBytes), true});
  } else if (!input.linesFrom.empty()) {
    std::vector<std::string> lines = ReadLines(input.linesFrom);
    documents.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) documents[i] = {std::to_string(i + 1), std::move(lines[i]), true};
  } else {
    std::vector<std::string> paths, emptyFolders;
    WalkReport report;
    CollectDocuments(input.arguments, paths, report, &emptyFolders);
    ReportWalk(std::cerr, command, report, input.verbose);
    for (const std::string& f : emptyFolders) ReportError(command, f + ": warning: no documents in this folder");
    failed = !report.errors.empty();
    documents = FileInputs(paths);
  }
  ResultOptions shown = options;
  shown.lineNumbers = !input.linesFrom.empty();
  std::cout << FormatHeader(shown);
  const bool complete = ClassifyDocuments(
      documents, jobs, make,
      [&](size_t i, const Outcome& out) {
        if (!out.ok) {
          std::cout.flush();
          CheckStandardOutput();
          ReportError(command, out.error);
          failed = true;
          return;
        }
        std::cout << FormatResult(shown, documents[i].name, classNames,
                                  transform ? transform(out.confidences) : out.confidences);
      },
      command);
  std::cout.flush();
  CheckStandardOutput();
  if (!complete) {
    ReportError(command, "interrupted");
    return kExitInterrupted;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace Quorl::Tool
