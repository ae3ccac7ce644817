// How quorl-afc hosts the classifiers: exactly as any host of the library
// does. It links the three shared libraries, calls InitAFTextLibrary, takes
// the classifier factories from ClsFactoryPlatform and the text file
// representation factory from ExternalRepFactoryPlatform, builds document
// trees, and calls Train, Classify, Save and Load.
//
// Diagnostics. The libraries write a few diagnostic lines (an accepted
// fuzzy match to their output stream, fuzzy dictionary failures to their
// error stream) through DiagnosticOut()/DiagnosticErr(), which default to
// the process's standard streams. The tool owns standard output (results
// and reports go there), so LibrarySession points both streams at the null
// stream, or at standard error with --verbose; never at standard output.
//
// Not thread-safe except where noted: one LibrarySession per process, made
// on the main thread before any classifier exists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Classifier.h"
#include "framework/DocumentNode.h"
#include "framework/Factories.h"
#include "framework/Strings.h"
#include "tools/Args.h"
#include "tools/ExplainPage.h"
#include "tools/Output.h"

namespace Quorl::Tool {

inline const WString kAFClassifierName = u"AFTextClassifier";
inline const WString kInstructionClassifierName = u"InstructionClassifier";

class LibrarySession {
 public:
  // Silences the diagnostics, then InitAFTextLibrary.
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
};

// Sends the libraries' diagnostic lines to standard error (verbose) or to
// the null stream.
void RouteDiagnostics(bool verbose);

// A classifier reference that is given up when it goes out of scope.
class ClassifierRef {
 public:
  ClassifierRef() = default;
  explicit ClassifierRef(Classifier* c) : m_c(c) {}
  ~ClassifierRef() { Reset(); }
  ClassifierRef(ClassifierRef&& o) noexcept : m_c(o.m_c) { o.m_c = nullptr; }
  ClassifierRef& operator=(ClassifierRef&& o) noexcept {
    if (this != &o) {
      Reset();
      m_c = o.m_c;
      o.m_c = nullptr;
    }
    return *this;
  }
  Classifier* operator->() const { return m_c; }
  Classifier* get() const { return m_c; }
  void Reset() {
    if (m_c != nullptr) m_c->Release();
    m_c = nullptr;
  }
  // Hands the reference to the caller.
  Classifier* Detach() { return std::exchange(m_c, nullptr); }

 private:
  Classifier* m_c = nullptr;
};

// A document (or tree) reference, released when it goes out of scope.
class DocumentRef {
 public:
  explicit DocumentRef(DocumentNode* d) : m_d(d) {}
  ~DocumentRef() {
    if (m_d != nullptr) m_d->Release();
  }
  DocumentRef(const DocumentRef&) = delete;
  DocumentRef& operator=(const DocumentRef&) = delete;
  DocumentNode* get() const { return m_d; }
  DocumentNode* operator->() const { return m_d; }
  // Hands the reference to the caller.
  DocumentNode* Detach() { return std::exchange(m_d, nullptr); }

 private:
  DocumentNode* m_d;
};

// Sets a fixed mmap threshold for the process (once), so that each thread's
// heap does not keep the largest blocks it has freed (HostRunner.cpp). For
// runs on several threads.
void KeepLargeBlocksOutOfTheHeaps();

// True when a factory of that name is registered.
bool HasClassifier(const WString& name);

// A new classifier from the registered factory of that name. Throws
// ToolError "not available in this build" when there is none.
ClassifierRef CreateClassifier(const WString& name);

// Throws ToolError "<path>: cannot read: <why>" when the file cannot be
// opened or its first byte read.
void CheckReadable(const std::string& path);

// A new document with class id `classId` carrying a text representation of
// the file, made by the registered text file representation factory that
// serves the classifier's external tag. With checkReadable the file is
// checked to be readable first (CheckReadable); without, the library finds
// out when it reads the text, with a FileIOException, and the caller names
// the reason with CheckReadable then (classify does so, to spare every
// document an extra open). Throws ToolError naming the file.
DocumentNode* CreateDocument(Classifier& classifier, const std::string& path, uint32_t classId,
                             bool checkReadable = true);

// A new document with class id `classId` whose text is held in memory, for
// hosts that have no file: `bytes` are read exactly as the bytes of a file
// are (CreateDocumentFromBytes), `text` is taken as it stands
// (CreateDocumentFromText). Throws ToolError, or what the library raises.
DocumentNode* CreateDocumentFromBytes(Classifier& classifier, const std::string& bytes, uint32_t classId);
DocumentNode* CreateDocumentFromText(Classifier& classifier, const WString& text, uint32_t classId);
// CreateDocumentFromBytes, its errors a ToolError "<name>: <why>" (the tool's
// texts from standard input and lines).
DocumentNode* CreateNamedDocumentFromBytes(Classifier& classifier, const std::string& bytes, uint32_t classId,
                                           const std::string& name);

// The confidences attached to the document under the classifier's result
// tag, indexed by class id ([0] unused); empty when it has none.
std::vector<float> ReadConfidences(Classifier& classifier, DocumentNode& document);

struct Outcome {
  bool ok = false;
  std::vector<float> confidences;  // [class id], [0] unused
  std::string error;               // "<path>: <what is wrong>" when not ok
  // What ClassifyDocuments' `finish` made of it, for delivery in order. With
  // several jobs the texts of consecutive successful outcomes may be moved
  // into the last of them: joined in delivery order they stay the same.
  std::string text;
};

// One document of a run: the file `name`, or, when `inMemory`, the bytes of
// `text` (or those `line` points to, held elsewhere for the run: a line of
// a LineBlock), named `name` in results and messages (a line number, "-").
struct DocumentInput {
  std::string name;
  std::string text;
  bool inMemory = false;
  uint64_t size = 0;  // a file's size when it was found (CollectDocuments); 0: not known
  std::optional<std::string_view> line = std::nullopt;
  std::string_view Bytes() const { return line ? *line : std::string_view(text); }
};

// The files as documents of a run, with the sizes they were found with
// (none: not known).
std::vector<DocumentInput> FileInputs(std::vector<std::string> paths, const std::vector<uint64_t>& sizes = {});

// The most jobs a run uses: two per core (more only cost memory, one
// loaded model each).
unsigned MaxJobs();

// Classifies each document on its own with `jobs` classifiers, each made by
// `make` and used by one worker thread only: the first on the calling thread
// (its exceptions reach the caller before any result is delivered), the
// others on their worker threads at the same time, so `make` must be safe to
// call from several threads at once (loading from a shared, unchanging
// model is); a failure there is rethrown after the workers have stopped.
// Every classifier must be in the same state (loaded from the same model),
// so the outcome of a document does not depend on the worker. `jobs` is cut
// to the number of documents and to MaxJobs(). `deliver` is called
// on the calling thread, in input order. `finish`, when given, is called on
// the worker that classified the document, right after (several at once:
// it must be safe to call from several threads), for the work on an
// outcome that divides among the jobs, such as making its result line.
// Returns false when Ctrl-C stopped the run (documents after the stop are
// not delivered).
bool ClassifyDocuments(const std::vector<DocumentInput>& documents, unsigned jobs,
                       const std::function<ClassifierRef()>& make,
                       const std::function<void(size_t index, const Outcome& outcome)>& deliver,
                       const std::string& progressLabel,
                       const std::function<void(size_t index, Outcome& outcome)>& finish = {});

// What classify and rules classify read: the documents named by the
// arguments (files, folders, "-" for a list of paths on standard input), or
// standard input as one document (--text -), or a document per line of a
// file or of standard input (--lines FILE|-, named by their line numbers).
struct ClassifyInput {
  std::vector<std::string> arguments;
  bool textFromStdin = false;
  std::string linesFrom;  // empty: not --lines
  bool verbose = false;
};

// The ClassifyInput of classify's and rules classify's arguments and
// options (--text, --lines, --verbose). Throws UsageError.
ClassifyInput ParseClassifyInput(const std::string& command, const ParsedArgs& args);

// classify and rules classify: one result line per document on standard
// output in input order, errors on standard error. Returns the exit status.
// With `transform`, each result's values are transform(confidences)
// (calibrated probabilities) before they are ranked and printed.
int PrintClassifications(const std::string& command, const ResultOptions& options, unsigned jobs,
                         const ClassifyInput& input, const std::vector<std::string>& classNames,
                         const std::function<ClassifierRef()>& make,
                         const std::function<std::vector<float>(const std::vector<float>&)>& transform = {});

// The message of any exception the libraries raise, for one error line.
std::string DescribeException(const std::exception& e);

}  // namespace Quorl::Tool

namespace Quorl::Tool {

// Classifies one document with a classifier whose debugging highlights are
// switched on (attached under `highlightTag`) and writes the explain page
// ("-": to standard output); with `onlyClass` the page marks the features
// of that class only. Throws ToolError naming the file.
void ExplainDocument(Classifier& classifier, const Representation::RepTag& highlightTag, const std::string& path,
                     const std::vector<std::string>& classNames, const std::string& classifierName,
                     const std::string& pagePath, uint32_t onlyClass = 0);

// Classifies the document (made for this classifier, with its debugging
// highlights switched on) and gathers what the explain page shows; `path`
// names the document in the page and in errors. Throws ToolError.
ExplainInput ExplainClassified(Classifier& classifier, const Representation::RepTag& highlightTag,
                               DocumentNode& document, const std::string& path,
                               const std::vector<std::string>& classNames, const std::string& classifierName);

}  // namespace Quorl::Tool
