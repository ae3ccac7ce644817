// The parallel classification of documents: workers take the next run of
// consecutive documents from a shared counter, classify them with their own
// classifier and park the outcomes with the run; the calling thread hands
// the runs out in input order as they fill. With one job everything runs on
// the calling thread.
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "afclassifier/OrderedParallel.h"
#include "framework/Exceptions.h"
#include "framework/Strings.h"
#include "framework/TextRepresentation.h"
#include "tools/Commands.h"
#include "tools/FileBatch.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

// Files up to this size are read by the tool itself into a buffer of the
// thread's (ReadSmallFile); larger ones the library reads.
constexpr uint64_t kReadByTheToolBytes = uint64_t{1} << 20;

// A job's byte buffer is kept from one document to the next up to this
// size; a larger one is given back once its document has its text.
void ShedLargeBuffer(std::string& buffer) {
  if (buffer.capacity() > (size_t{64} << 10)) std::string().swap(buffer);
}

// The document a job classifies in, one document after another: one
// DocumentNode holding one TextRepresentation, given each document's text
// (or file) in turn. The classifier keeps the internal text and the result
// it attached to the document and fills them anew, so a document costs no
// new objects. After a failure the next document starts from new ones. For
// classifiers that read text representations (Reusable); others get a new
// document each.
class JobDocument {
 public:
  static bool Reusable(Classifier& classifier) {
    return classifier.GetExternalRepTag() == TextRepresentation::GetDefaultTag();
  }

  // The document holding `bytes`, read exactly as a file's bytes are
  // (CreateNamedDocumentFromBytes, with its errors).
  DocumentNode& WithBytes(const std::string& bytes, const std::string& name) {
    TextRepresentation& text = Text();
    try {
      if (!text.GetFileName().empty()) text.SetFileName(WString());
      text.SetTextBytes(bytes);
    } catch (const UserCanceledException&) {
      throw;
    } catch (const std::exception& e) {
      throw ToolError(name + ": " + DescribeException(e));
    }
    return *m_document;
  }
  // The same for bytes held elsewhere, copied into a buffer of the job's.
  DocumentNode& WithBytes(std::string_view bytes, const std::string& name) {
    try {
      m_bytes.assign(bytes);
    } catch (const std::bad_alloc&) {
      throw ToolError(name + ": " + DescribeException(BaseException(ErrorId::kNoMemory)));
    }
    DocumentNode& document = WithBytes(m_bytes, name);
    ShedLargeBuffer(m_bytes);
    return document;
  }

  // The document of the file, read by the library when it classifies it
  // (CreateDocument without the check of readability, with its errors).
  DocumentNode& WithFile(const std::string& path) {
    if (!IsValidUtf8(path.data(), path.size())) {
      throw ToolError(path + ": the path is not UTF-8, which the library cannot open");
    }
    Text().SetFileName(Utf8ToWide(path));
    return *m_document;
  }

  // Gives up the objects: the next document gets new ones.
  void Drop() {
    if (m_document != nullptr) m_document->Release();
    m_document = nullptr;
    m_text = nullptr;
  }

  JobDocument() = default;
  JobDocument(const JobDocument&) = delete;
  JobDocument& operator=(const JobDocument&) = delete;
  ~JobDocument() { Drop(); }

 private:
  TextRepresentation& Text() {
    if (m_document == nullptr) {
      TextRepresentation* text = TextRepresentation::Create(nullptr);
      if (text == nullptr) throw BaseException(ErrorId::kNoMemory);
      DocumentNode* document = DocumentNode::Create();
      if (!document->AddRepresentation(text)) {
        text->Release();
        document->Release();
        throw ToolError("the library's text representation cannot be attached");
      }
      m_document = document;
      m_text = text;  // the document's
    }
    return *m_text;
  }

  DocumentNode* m_document = nullptr;
  TextRepresentation* m_text = nullptr;
  std::string m_bytes;
};

// The document of a file, in the job's document: the bytes of a small file
// read here (read ahead with the files after it before `end`, or on its
// own; decoded as the library decodes a file), other files named for the
// library to read.
DocumentNode& FileDocument(JobDocument& job, const std::vector<DocumentInput>& documents, size_t i, size_t end,
                           FileBatch& batch) {
  const std::string& path = documents[i].name;
  // A path that is not UTF-8 is refused by WithFile, as before.
  if (IsValidUtf8(path.data(), path.size())) {
    const std::string* ahead = batch.Get(i, end, [&documents](size_t k) {
      const DocumentInput& d = documents[k];
      return d.inMemory ? FileBatch::File{} : FileBatch::File{&d.name, d.size};
    });
    if (ahead != nullptr) return job.WithBytes(*ahead, path);
    thread_local std::string bytes;
    if (ReadSmallFile(path, kReadByTheToolBytes, bytes)) {
      DocumentNode& doc = job.WithBytes(bytes, path);
      ShedLargeBuffer(bytes);  // the text is the document's own now
      return doc;
    }
  }
  return job.WithFile(path);
}

// Classifies document `i` (of a run of consecutive ones before `end`, whose
// files `batch` reads ahead), in `job`'s document when that is given; false
// when the run was canceled.
bool ClassifyOne(Classifier& classifier, JobDocument* job, const std::vector<DocumentInput>& documents, size_t i,
                 size_t end, FileBatch& batch, Outcome& out) {
  const DocumentInput& input = documents[i];
  const std::string& path = input.name;
  // A document that failed is not used again.
  struct DropUnlessDone {
    JobDocument* job;
    bool done = false;
    ~DropUnlessDone() {
      if (!done && job != nullptr) job->Drop();
    }
  } guard{job};
  try {
    std::optional<DocumentRef> own;
    DocumentNode* doc = nullptr;
    if (job != nullptr) {
      doc = !input.inMemory ? &FileDocument(*job, documents, i, end, batch)
            : input.line    ? &job->WithBytes(*input.line, path)
                            : &job->WithBytes(input.text, path);
    } else {
      own.emplace(input.inMemory ? CreateNamedDocumentFromBytes(classifier, std::string(input.Bytes()), 0, path)
                                 : CreateDocument(classifier, path, 0, false));
      doc = own->get();
    }
    classifier.Classify(doc, nullptr, false);
    out.confidences = ReadConfidences(classifier, *doc);
    out.ok = true;
    guard.done = true;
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

// Moves the texts of each streak of successful outcomes into the streak's
// last one, so that a run's output is delivered, written and freed in a few
// pieces instead of one per document; the texts joined in order, and
// their order against the errors, stay as they were.
void JoinTexts(std::vector<Outcome>& outcomes) {
  std::string streak;
  for (size_t k = 0; k < outcomes.size(); ++k) {
    Outcome& out = outcomes[k];
    if (!out.ok) continue;
    const bool last = k + 1 == outcomes.size() || !outcomes[k + 1].ok;
    if (streak.empty() && last) continue;
    streak += out.text;
    out.text.clear();
    out.text.shrink_to_fit();
    if (last) {
      out.text = std::move(streak);
      streak = std::string();
    }
  }
}

}  // namespace

// With several jobs every worker thread allocates from a heap (malloc
// arena) of its own, and glibc raises its mmap threshold to the size of
// the largest block freed, up to 32 MiB: after one large document each
// heap keeps that document's buffers for good, one such set per job. A
// fixed threshold (glibc's initial 128 KiB) maps every block above it on its
// own and returns it at once, so the memory of a run grows with the
// documents in flight and not with the largest document each job met (and
// that of a training with the class texts in work, not with every buffer
// each training thread has held).
void KeepLargeBlocksOutOfTheHeaps() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

std::vector<DocumentInput> FileInputs(std::vector<std::string> paths, const std::vector<uint64_t>& sizes) {
  std::vector<DocumentInput> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs[i].name = std::move(paths[i]);
    if (i < sizes.size()) inputs[i].size = sizes[i];
  }
  return inputs;
}

unsigned MaxJobs() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

bool ClassifyDocuments(const std::vector<DocumentInput>& documents, unsigned jobs,
                       const std::function<ClassifierRef()>& make,
                       const std::function<void(size_t, const Outcome&)>& deliver, const std::string& progressLabel,
                       const std::function<void(size_t, Outcome&)>& finish) {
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
    FileBatch batch;
    JobDocument document;
    JobDocument* reused = JobDocument::Reusable(*c.get()) ? &document : nullptr;
    for (size_t i = 0; i < documents.size(); ++i) {
      Outcome out;
      if (Interrupted() || !ClassifyOne(*c.get(), reused, documents, i, documents.size(), batch, out)) {
        progress.Finish();
        return false;
      }
      if (finish) finish(i, out);
      progress.Done();
      deliver(i, out);
    }
    progress.Finish();
    return true;
  }

  // The documents go out in runs of consecutive ones (ItemRuns), so that
  // the hand-over (an atomic flag, and a lock and a wake-up only when this
  // thread waits for that run) is paid per run and not per document: a
  // worker takes the next run, classifies its documents
  // into the run's outcomes and marks it done; this thread delivers the
  // runs in order and frees their outcomes. At most kWindow runs per job
  // are taken but not yet delivered, so the outcomes in memory stay bounded
  // however slowly the deliveries go.
  //
  // Every job makes its own classifier, all side by side: workers 1 .. N-1
  // on their threads, the first on this thread meanwhile, so that a model
  // the classifier refuses reaches the caller (after the workers have
  // stopped) before any result is delivered.
  constexpr size_t kWindow = 16;
  KeepLargeBlocksOutOfTheHeaps();
  const ItemRuns runs(documents.size(), jobs);
  const size_t runCount = runs.Count();
  const size_t window = kWindow * jobs;
  constexpr size_t kNobody = SIZE_MAX;
  // A run's outcomes are written by its worker before `done` is set, and
  // read by this thread only once it is: no lock for them. The lock guards
  // the waits: this thread's for the run it delivers next (`waitedFor`,
  // seen by the worker that sets that run done), and the workers' for room
  // in the window.
  struct RunState {
    std::vector<Outcome> outcomes;
    std::atomic<bool> done{false};
  };
  std::vector<ClassifierRef> classifiers(jobs);
  std::exception_ptr makeFailure;
  std::vector<RunState> state(runCount);
  std::mutex mutex;
  std::condition_variable filled;          // this thread waits for the run it delivers next
  std::condition_variable space;           // workers wait for room in the window
  std::atomic<size_t> waitedFor{kNobody};  // the run this thread waits for
  std::atomic<size_t> delivered{0};        // runs delivered so far
  std::atomic<unsigned> waitingWorkers{0};
  std::atomic<size_t> next{0};
  std::atomic<bool> canceled{false};
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      canceled.store(true);
    }
    filled.notify_all();
    space.notify_all();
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
    FileBatch batch;
    JobDocument document;
    JobDocument* reused = JobDocument::Reusable(c) ? &document : nullptr;
    for (;;) {
      const size_t r = next.fetch_add(1);
      if (r >= runCount || canceled.load()) break;
      if (r >= delivered.load() + window) {
        std::unique_lock<std::mutex> lock(mutex);
        ++waitingWorkers;
        space.wait(lock, [&] { return r < delivered.load() + window || canceled.load(); });
        --waitingWorkers;
        if (canceled.load()) break;
      }
      std::vector<Outcome> outcomes;
      bool stopped = false;
      const size_t end = runs.End(r);  // the run's files are read ahead up to its end
      runs.ForEach(r, [&](size_t i) {
        if (stopped) return;
        Outcome out;
        if (canceled.load() || Interrupted() || !ClassifyOne(c, reused, documents, i, end, batch, out)) {
          stopped = true;
          return;
        }
        if (finish) finish(i, out);
        progress.Done();
        outcomes.push_back(std::move(out));
      });
      if (stopped) {
        stop();
        break;
      }
      JoinTexts(outcomes);
      state[r].outcomes = std::move(outcomes);
      state[r].done.store(true);
      if (waitedFor.load() == r) {
        // This thread waits for the run, or is about to: the lock makes sure
        // that it either sees the run done or is asleep when woken.
        { std::lock_guard<std::mutex> lock(mutex); }
        filled.notify_one();
      }
    }
    c.SetCallBack(nullptr);
    // Given up here, so that the documents and classifiers are freed side
    // by side too.
    document.Drop();
    classifiers[j].Reset();
  };
  std::vector<std::thread> workers;
  auto joinAll = [&] {
    for (std::thread& t : workers) t.join();
  };
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work, j);
  try {
    classifiers[0] = make();
  } catch (...) {
    stop();
    joinAll();
    throw;
  }
  workers.emplace_back(work, 0u);
  bool complete = true;
  for (size_t r = 0; r < runCount && complete; ++r) {
    if (!state[r].done.load()) {
      std::unique_lock<std::mutex> lock(mutex);
      waitedFor.store(r);
      filled.wait(lock, [&] { return state[r].done.load() || canceled.load(); });
      waitedFor.store(kNobody);
    }
    if (!state[r].done.load()) {
      complete = false;
      break;
    }
    std::vector<Outcome> outcomes = std::move(state[r].outcomes);
    delivered.store(r + 1);
    if (waitingWorkers.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      space.notify_all();
    }
    size_t k = 0;
    try {
      runs.ForEach(r, [&](size_t i) { deliver(i, outcomes[k++]); });
    } catch (...) {
      // A failed delivery (standard output cannot be written) stops the
      // workers before the error goes on.
      stop();
      joinAll();
      progress.Finish();
      throw;
    }
  }
  joinAll();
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
  LineBlock lines;
  std::vector<DocumentInput> documents;
  bool failed = false;
  if (input.textFromStdin) {
    documents.push_back({"-", ReadStandardInput(kMaxDocumentBytes), true});
  } else if (!input.linesFrom.empty()) {
    // The lines stay in their block for the run: no string of its own each.
    lines = ReadLineBlock(input.linesFrom);
    documents.resize(lines.Count());
    for (size_t i = 0; i < lines.Count(); ++i) {
      documents[i].name = std::to_string(i + 1);
      documents[i].inMemory = true;
      documents[i].line = lines.Line(i);
    }
  } else {
    std::vector<std::string> paths, emptyFolders;
    std::vector<uint64_t> sizes;
    WalkReport report;
    SetWalkThreads(std::min(jobs, MaxJobs()));
    CollectDocuments(input.arguments, paths, report, &emptyFolders, &sizes);
    ReportWalk(std::cerr, command, report, input.verbose);
    for (const std::string& f : emptyFolders) ReportError(command, f + ": warning: no documents in this folder");
    failed = !report.errors.empty();
    documents = FileInputs(std::move(paths), sizes);
  }
  ResultOptions shown = options;
  shown.lineNumbers = !input.linesFrom.empty();
  std::cout << FormatHeader(shown);
  const bool complete = ClassifyDocuments(
      documents, jobs, make,
      [&](size_t, const Outcome& out) {
        if (!out.ok) {
          std::cout.flush();
          CheckStandardOutput();
          ReportError(command, out.error);
          failed = true;
          return;
        }
        std::cout << out.text;
      },
      command,
      // The result lines are made on the workers, side by side; the
      // confidences are no longer needed then.
      [&](size_t i, Outcome& out) {
        if (!out.ok) return;
        out.text = FormatResult(shown, documents[i].name, classNames,
                                transform ? transform(out.confidences) : out.confidences);
        std::vector<float>().swap(out.confidences);
      });
  std::cout.flush();
  CheckStandardOutput();
  if (!complete) {
    ReportError(command, "interrupted");
    return kExitInterrupted;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace Quorl::Tool
