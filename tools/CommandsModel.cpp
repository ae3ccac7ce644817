// The commands of the Adaptive Feature Classifier: train, classify, eval,
// export-stream, concepts, explain.
//
// The settings, the concepts texts and the debugging highlights are the
// classifier's own members (AFTextClassifier.h); the rest goes through the
// Classifier interface that every host uses. The tool reaches the classifier
// only through its factory.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/OrderedParallel.h"
#include "framework/AsciiTextFilter.h"
#include "framework/ByteIO.h"
#include "framework/Exceptions.h"
#include "tools/ByteReader.h"
#include "tools/Calibration.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/LabelledLines.h"
#include "tools/Metrics.h"
#include "tools/ModelFile.h"
#include "tools/ModelSteps.h"
#include "tools/Output.h"
#include "tools/Progress.h"
#include "tools/Symbols.h"
#include "tools/Variants.h"

namespace Quorl::Tool {

namespace {

// A setting of the classifier as a `train` option, with the range of values
// that mean something to the classifier.
struct Setting {
  const char* option;
  const char* help;
  ValueKind kind;  // Text: a flag
  double min;
  double max;
};

const Setting kSettings[] = {
    {"max-features", "features taken from each class text (0 is refused: it would still take two)", ValueKind::Whole, 1,
     0xFFFFFFFFu},
    {"min-feature-len", "shortest feature, in symbols", ValueKind::Whole, 1, 255},
    {"max-feature-len", "longest feature, in symbols (at least --min-feature-len)", ValueKind::Whole, 1, 255},
    {"min-freq", "fewest occurrences of a feature in its class", ValueKind::Whole, 1, 0xFFFFFFFFu},
    {"words-begin", "features start at a word start, and are looked up only there", ValueKind::Text, 0, 1},
    {"words-end", "0: features end anywhere; n: end at a word end, span at most n words", ValueKind::Whole, 0, 0xFFFF},
    {"store-strs", "features keep their strings (needed by --use-strs, --fuzzy and --concepts)", ValueKind::Text, 0, 1},
    {"use-strs", "find features by string comparison instead of by hash", ValueKind::Text, 0, 1},
    {"fuzzy-len", "length tolerance of the string lookups of --use-strs, in symbols", ValueKind::Whole, 0, 255},
    {"fuzzy", "look positions without an exact feature up in the fuzzy dictionary", ValueKind::Text, 0, 1},
    {"fzy-threshold", "lowest fuzzy score that counts as a match", ValueKind::Real, 0, 1},
    {"concepts", "features listed per class in its concepts text (0: none; at most --max-features)", ValueKind::Whole,
     0, 0xFFFF},
    {"use-digits", "digits are symbols (otherwise separators)", ValueKind::Text, 0, 1},
    {"min-word-len", "shortest word the text filter keeps", ValueKind::Whole, 1, 255},
    {"min-class-entropy", "class concentration at or below which a feature loses its weight", ValueKind::Real, 0, 1},
};

std::string Real(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

std::string DefaultOf(AFTextClassifier& c, const std::string& option) {
  if (option == "max-features") return std::to_string(c.GetMaxFeatures());
  if (option == "min-feature-len") return std::to_string(c.GetMinFeatureLen());
  if (option == "max-feature-len") return std::to_string(c.GetMaxFeatureLen());
  if (option == "min-freq") return std::to_string(c.GetMinFreq());
  if (option == "words-end") return std::to_string(c.GetWordsEnd());
  if (option == "words-begin") return c.GetWordsBegin() ? "on" : "off";
  if (option == "store-strs") return c.GetStoreStrs() ? "on" : "off";
  if (option == "fuzzy-len") return std::to_string(c.GetFuzzyLen());
  if (option == "use-strs") return c.GetUseStrs() ? "on" : "off";
  if (option == "fuzzy") return c.GetUseFzyDict() ? "on" : "off";
  if (option == "fzy-threshold") return Real(c.GetFzyThreshold());
  if (option == "concepts") return std::to_string(c.GetConceptsCount());
  if (option == "use-digits") return c.GetUseDigits() ? "on" : "off";
  if (option == "min-word-len") return std::to_string(c.GetMinWordLen());
  if (option == "min-class-entropy") return Real(c.GetMinClassEntropy());
  return "";
}

}  // namespace

AFTextClassifier& AsAF(const ClassifierRef& c) {
  auto* af = dynamic_cast<AFTextClassifier*>(c.get());
  if (af == nullptr)
    throw ToolError(WideToUtf8(kAFClassifierName) + ": the factory made a classifier of another class");
  return *af;
}

// Checks the settings, each in its range and against each other, then
// applies them in an order that respects the coupled setters: StoreStrs
// before what needs it, MaxFeatures before the concepts count that it caps.
void ApplyTrainSettings(AFTextClassifier& c, const ParsedArgs& a) {
  // Each in its range (the parser checks the options of `train` already;
  // other hosts hand settings in directly).
  for (const Setting& s : kSettings) {
    if (!a.Has(s.option)) continue;
    if (s.kind == ValueKind::Whole) {
      a.Unsigned(s.option, static_cast<uint64_t>(s.min), static_cast<uint64_t>(s.max));
    } else if (s.kind == ValueKind::Real) {
      a.Double(s.option, s.min, s.max);
    } else {
      const std::string v = a.Get(s.option);
      if (!v.empty() && v != "0" && v != "1" && v != "true" && v != "false" && v != "yes" && v != "no") {
        a.Refuse(s.option, "is a flag; it takes 0 or 1, not '" + EscapeMessage(v) + "'");
      }
    }
  }
  const auto whole = [&a](const char* name, uint64_t current) {
    return a.Has(name) ? a.Unsigned(name, 0xFFFFFFFFu) : current;
  };
  const uint64_t minLen = whole("min-feature-len", c.GetMinFeatureLen());
  const uint64_t maxLen = whole("max-feature-len", c.GetMaxFeatureLen());
  if (minLen > maxLen) {
    a.Refuse(a.Has("min-feature-len") ? "min-feature-len" : "max-feature-len",
             "must keep --min-feature-len (" + std::to_string(minLen) + ") at most --max-feature-len (" +
                 std::to_string(maxLen) + ")");
  }
  const uint64_t maxFeatures = whole("max-features", c.GetMaxFeatures());
  if (a.Has("concepts") && a.Unsigned("concepts", 0xFFFF) > maxFeatures) {
    a.Refuse("concepts", "must be at most --max-features (" + std::to_string(maxFeatures) + ")");
  }
  if (a.Has("store-strs") && !a.Flag("store-strs")) {
    for (const char* needs : {"use-strs", "fuzzy"}) {
      if (a.Flag(needs)) a.Refuse(needs, "needs the features' strings, which --store-strs=0 drops");
    }
    if (a.Has("concepts") && a.Unsigned("concepts", 0xFFFF) != 0) {
      a.Refuse("concepts", "needs the features' strings, which --store-strs=0 drops");
    }
  }
  if (a.Has("store-strs")) c.SetStoreStrs(a.Flag("store-strs"));
  if (a.Has("max-features")) c.SetMaxFeatures(static_cast<uint32_t>(maxFeatures));
  c.SetMinFeatureLen(static_cast<uint32_t>(minLen));
  c.SetMaxFeatureLen(static_cast<uint32_t>(maxLen));
  if (a.Has("min-freq")) c.SetMinFreq(static_cast<uint32_t>(a.Unsigned("min-freq", 0xFFFFFFFFu)));
  if (a.Has("words-begin")) c.SetWordsBegin(a.Flag("words-begin"));
  if (a.Has("words-end")) c.SetWordsEnd(static_cast<uint16_t>(a.Unsigned("words-end", 0xFFFF)));
  if (a.Has("use-strs")) c.SetUseStrs(a.Flag("use-strs"));
  if (a.Has("fuzzy-len")) c.SetFuzzyLen(static_cast<uint16_t>(a.Unsigned("fuzzy-len", 0xFFFF)));
  if (a.Has("fuzzy")) c.SetUseFzyDict(a.Flag("fuzzy"));
  if (a.Has("fzy-threshold")) c.SetFzyThreshold(a.Double("fzy-threshold"));
  if (a.Has("concepts")) c.SetConceptsCount(static_cast<uint16_t>(a.Unsigned("concepts", 0xFFFF)));
  if (a.Has("use-digits")) c.SetUseDigits(a.Flag("use-digits"));
  if (a.Has("min-word-len")) c.SetMinWordLen(static_cast<unsigned char>(a.Unsigned("min-word-len", 0xFF)));
  if (a.Has("min-class-entropy")) c.SetMinClassEntropy(a.Double("min-class-entropy"));
  c.SetVariants(VariantsFromArgs(a, c.GetVariants()));
}

namespace {

// CheckModelFile's part after decoding; `stream` is the file's classifier
// stream.
void WalkUnlessChecksummed(const ModelFile& file, std::string_view stream) {
  // A version-2 file whose checksum holds is the file as it was written: a
  // damaged copy is refused above, with the offset of the checksum. The
  // classifier's Load checks every field of the stream itself and
  // LoadClassifier that it ends where the file says, so the tool's own walk
  // would only repeat them. Older files and bare streams carry no checksum:
  // the walk finds the offset of a fault in them.
  if (file.version >= 2 && file.hasChecksum && file.ChecksumHolds()) return;
  std::ostream sink(nullptr);
  DumpOptions quiet;
  quiet.topFeatures = 0;
  DumpClassifierStream(stream, file.streamOffset, file.classNames, sink, quiet);
}

}  // namespace

ModelFile CheckModelFile(const std::string& bytes) {
  ModelFile file = DecodeModelFile(bytes);
  WalkUnlessChecksummed(file, file.stream);
  return file;
}

std::string TrainModelFile(Classifier& c, DocumentNode& root, const std::vector<std::string>& names) {
  c.Train(&root, nullptr);
  if (Interrupted()) throw UserCanceledException(ErrorId::kTrainCanceled);
  std::ostringstream stream;
  if (!c.Save(&stream)) throw ToolError("the classifier could not store the trained model");
  // A classification-time variant goes beside the stream, which does not
  // hold it.
  std::map<std::string, std::string> sections;
  const auto* af = dynamic_cast<const AFTextClassifier*>(&c);
  if (af != nullptr && HasClassificationVariants(af->GetVariants())) {
    sections[kSectionVariants] = EncodeVariantsSection(af->GetVariants());
  }
  return EncodeModelFile(names, stream.str(), sections);
}

namespace {

// The sections of the model file, checked.
void ReadSections(const ModelFile& file, Model& m) {
  for (const auto& [tag, payload] : file.sections) {
    try {
      if (tag == kSectionVariants) m.variants = DecodeVariantsSection(payload);
      if (tag == kSectionCalibration) m.calibration = Calibration::Decode(payload);
    } catch (const FormatError& e) {
      const std::string what = e.what();
      const size_t colon = what.find(": ");
      throw ToolError(m.path + ": damaged model: section " + tag + ", byte " + std::to_string(e.GetOffset()) +
                      " of it: " + (colon == std::string::npos ? what : what.substr(colon + 2)));
    }
  }
}

}  // namespace

// The bytes of a model file, and what holds them.
struct FileBytes {
  std::string_view view;
  std::shared_ptr<const void> owner;
};

// The bytes of a model file, read with one read() into a buffer whose pages
// are made at once (a model is often megabytes, and the pages of a buffer
// filled piece by piece are faulted in one at a time). Anything out of the
// ordinary (the file cannot be opened, is not a regular file, is too large,
// or changes size while it is read) goes to ReadWholeFile, which reads it
// the general way or says what is wrong.
FileBytes ReadModelBytes(const std::string& path) {
  std::shared_ptr<char[]> buffer;
  size_t size = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxStoredFileBytes) {
      size = static_cast<size_t>(st.st_size);
      try {
        // One byte more than the file holds, to see that it did not grow.
        buffer = std::make_shared_for_overwrite<char[]>(size + 1);
      } catch (const std::bad_alloc&) {
        buffer.reset();
      }
    }
    if (buffer != nullptr) {
      const uintptr_t page = 4096;
      const auto at = reinterpret_cast<uintptr_t>(buffer.get());
      const uintptr_t first = (at + page - 1) & ~(page - 1);
      const uintptr_t last = (at + size + 1) & ~(page - 1);
      // Only a hint: an older kernel refuses it, and the read faults the
      // pages in as before.
      if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
      size_t got = 0;
      while (got < size + 1) {
        const ssize_t n = ::read(fd, buffer.get() + got, size + 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got != size) buffer.reset();
    }
    ::close(fd);
  }
  if (buffer == nullptr) {
    auto whole = std::make_shared<const std::string>(ReadWholeFile(path));
    return {*whole, whole};
  }
  return {std::string_view(buffer.get(), size), buffer};
}

Model ReadModel(const std::string& path) {
  if (path.empty()) throw UsageError("-m <model> is required");
  const FileBytes bytes = ReadModelBytes(path);
  Model m;
  m.path = path;
  try {
    // CheckModelFile's steps, with the stream left in the bytes read.
    std::string_view stream;
    ModelFile file = DecodeModelFile(bytes.view, stream);
    WalkUnlessChecksummed(file, stream);
    m.checksum = file.fileChecksum;
    m.names = std::move(file.classNames);
    ReadSections(file, m);
    m.stream = stream;
    m.bytes = bytes.owner;
  } catch (const FormatError& e) {
    throw ToolError(path + ": damaged model: " + e.what());
  }
  return m;
}

void ModelFromFile(ModelFile file, Model& m) {
  m.names = std::move(file.classNames);
  ReadSections(file, m);
  auto stream = std::make_shared<const std::string>(std::move(file.stream));
  m.stream = *stream;
  m.bytes = std::move(stream);
}

ClassifierRef LoadClassifier(const Model& m) {
  ClassifierRef c = CreateClassifier(kAFClassifierName);
  ByteIO::MemoryInput in(m.stream);  // read in place, not copied
  bool ok = false;
  try {
    ok = c->Load(&in);
  } catch (const std::exception& e) {
    throw ToolError(m.path + ": damaged model: " + DescribeException(e));
  }
  if (!ok) throw ToolError(m.path + ": damaged model: the classifier did not accept the stream");
  // The classifier reads what its stream holds; anything after it in the
  // file's stream is not the model written.
  const std::streamoff end = in.tellg();
  if (end >= 0 && static_cast<uint64_t>(end) < m.stream.size()) {
    throw ToolError(m.path + ": damaged model: " + std::to_string(m.stream.size() - static_cast<uint64_t>(end)) +
                    " bytes after the end of the classifier stream");
  }
  AsAF(c).SetVariants(m.variants);
  return c;
}

std::vector<std::pair<std::string, std::string>> ClassifierSettings(Classifier& classifier) {
  auto* af = dynamic_cast<AFTextClassifier*>(&classifier);
  std::vector<std::pair<std::string, std::string>> out;
  if (af == nullptr) return out;
  for (const Setting& s : kSettings) out.emplace_back(s.option, DefaultOf(*af, s.option));
  return out;
}

namespace {

// Keeps the object until the process exits, and does not destroy it then:
// a command's last step need not take a loaded model apart node block by
// node block when the process's exit returns all of its memory at once. Held
// from a pointer of static storage, so leak checkers see it as reachable.
// For the commands of a tool process only (one thread, the main one).
void LeaveToProcessExit(std::shared_ptr<const void> object) {
  static auto* const kept = new std::vector<std::shared_ptr<const void>>();
  kept->push_back(std::move(object));
}

// Makes the classifiers of classify and eval from one load of the model: it
// is loaded at once, so that a model the classifier refuses is reported
// before any output. The first call gets the loaded classifier (a reference
// of its own: this function keeps one), every later one a classifier sharing
// its model (CreateSharingModel) with working state of its own, so N jobs
// cost one load and one model in memory. The workers ask from their threads
// at the same time: the first is handed out under a lock, and making a
// sharing classifier only reads the loaded one, also while it classifies.
// The loaded classifier and the file's bytes are left to the process's
// exit.
std::function<ClassifierRef()> FirstLoadedThenMore(const Model& m) {
  struct Loaded {
    std::mutex mutex;
    ClassifierRef classifier;
    bool handedOut = false;
  };
  auto loaded = std::make_shared<Loaded>();
  loaded->classifier = LoadClassifier(m);
  LeaveToProcessExit(loaded);
  LeaveToProcessExit(m.bytes);
  return [loaded] {
    {
      std::lock_guard<std::mutex> lock(loaded->mutex);
      if (!loaded->handedOut) {
        loaded->handedOut = true;
        loaded->classifier->AddRefCount();
        return ClassifierRef(loaded->classifier.get());
      }
    }
    return ClassifierRef(AsAF(loaded->classifier).CreateSharingModel());
  };
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

std::vector<OptionSpec> TrainSettingOptions() {
  std::vector<OptionSpec> options;
  ClassifierRef c = CreateClassifier(kAFClassifierName);
  AFTextClassifier& af = AsAF(c);
  for (const Setting& s : kSettings) {
    const std::string fallback = DefaultOf(af, s.option);
    if (s.kind == ValueKind::Whole) {
      options.push_back(
          WholeOption(s.option, 0, s.help, fallback, static_cast<uint64_t>(s.min), static_cast<uint64_t>(s.max)));
    } else if (s.kind == ValueKind::Real) {
      options.push_back(RealOption(s.option, s.help, fallback, s.min, s.max));
    } else {
      options.push_back({s.option, 0, false, "", s.help, fallback});
    }
  }
  return options;
}

namespace {

// What names an input of lines in messages.
std::string LinesName(const std::string& source) { return source == "-" ? "standard input" : source; }

// The labelled lines of `--lines`, in input order.
std::vector<LabelledText> ReadLabelledLines(const std::string& source) {
  std::vector<std::string> lines = ReadLines(source);
  return ParseLabelledLines(lines, LinesName(source));
}

}  // namespace

int RunTrain(const ParsedArgs& a) {
  const bool fromLines = a.Has("lines");
  if (fromLines && !a.Positionals().empty()) {
    throw UsageError("quorl-afc train: no folder may be given with --lines (unexpected " + a.Positionals()[0] + ")");
  }
  if (!fromLines && a.Positionals().size() != 1) {
    throw UsageError("quorl-afc train: needs exactly one folder <dir> (or --lines FILE)");
  }
  const std::string output = RequiredOption(a, "output", "train");
  const auto start = std::chrono::steady_clock::now();
  if (fromLines && WantsValidation(a)) {
    throw UsageError("quorl-afc train: --autotune, --validation and --calibrate take a folder <dir>, not --lines");
  }

  // Settings and the output first: a mistake there is found before the
  // corpus is read.
  ClassifierRef c = CreateClassifier(kAFClassifierName);
  ApplyTrainSettings(AsAF(c), a);
  CheckOutputWritable(output);
  // The classifier's 0 is one thread per core.
  AsAF(c).SetTrainingThreads(a.Has("jobs") ? Jobs(a) : 0);
  // The checks of every document (a stat, an open) run on as many threads.
  const unsigned threads = a.Has("jobs") ? Jobs(a) : std::max(1u, std::thread::hardware_concurrency());
  if (threads > 1) KeepLargeBlocksOutOfTheHeaps();

  // root (class 0) -> one node per class (class id k) -> its documents, all
  // siblings, so that the classifier joins them into one class text.
  DocumentRef root(DocumentNode::Create());
  std::vector<std::string> names;
  size_t documents = 0;
  auto addClass = [&](const std::string& name) {
    names.push_back(name);
    DocumentNode* classNode = DocumentNode::Create();
    classNode->SetClassId(static_cast<uint32_t>(names.size()));
    root->AddChild(classNode);
    return classNode;
  };
  std::string source;
  std::vector<std::string> inputs;  // the documents' files, in corpus order (none with --lines)
  if (fromLines) {
    source = a.Get("lines");
    if (source.empty()) throw UsageError("quorl-afc train: --lines needs a file, or - for standard input");
    CheckNotAnInput(output, {source});
    // Grouped by label in sorted order: class ids 1 to K, as class folders get.
    std::map<std::string, std::vector<LabelledText>> byLabel;
    for (LabelledText& t : ReadLabelledLines(source)) byLabel[t.label].push_back(std::move(t));
    if (byLabel.empty()) throw ToolError(LinesName(source) + ": no labelled lines");
    std::vector<std::string> labels;
    for (const auto& entry : byLabel) labels.push_back(entry.first);
    const std::string problem = ClassNamesProblem(labels);
    if (!problem.empty()) throw ToolError(LinesName(source) + ": " + problem + "; no model written");
    for (auto& [label, texts] : byLabel) {
      DocumentNode* classNode = addClass(label);
      for (LabelledText& t : texts) {
        const std::string name = LinesName(source) + ": line " + std::to_string(t.line);
        classNode->AddChild(CreateNamedDocumentFromBytes(*c.get(), t.text, static_cast<uint32_t>(names.size()), name));
        ++documents;
      }
    }
  } else {
    source = a.Positionals()[0];
    const std::string& dir = source;
    WalkReport report;
    std::vector<std::string> loose;
    SetWalkThreads(threads);
    const std::vector<ClassFolder> classes = ListClassFolders(dir, report, &loose);
    ReportWalk(std::cerr, "train", report, a.Flag("verbose"));
    for (const std::string& f : loose) ReportError("train", f + ": warning: not in a class folder; ignored");
    bool unusable = !report.errors.empty();
    for (const ClassFolder& cf : classes) {
      if (cf.files.empty()) {
        ReportError("train", dir + "/" + cf.name + ": class folder without documents");
        unusable = true;
      }
      documents += cf.files.size();
      inputs.insert(inputs.end(), cf.files.begin(), cf.files.end());
    }
    if (documents == 0) throw ToolError(dir + ": the class folders hold no documents");
    if (unusable) throw ToolError(dir + ": some class folders or documents cannot be used; no model written");
    {
      std::vector<std::string> folderNames;
      for (const ClassFolder& cf : classes) folderNames.push_back(cf.name);
      const std::string problem = ClassNamesProblem(folderNames);
      if (!problem.empty()) throw ToolError(dir + ": " + problem + "; no model written");
    }
    {
      // With the identities the walk found; the first document that is the
      // output, in corpus order, is the one reported.
      std::vector<FileId> ids;
      for (const ClassFolder& cf : classes) ids.insert(ids.end(), cf.ids.begin(), cf.ids.end());
      CheckNotAnInput(output, inputs, ids);
    }
    if (WantsValidation(a)) {
      return RunTrainTuned(a, dir, output, classes, [&a](AFTextClassifier& af) { ApplyTrainSettings(af, a); });
    }
    // The documents are made on the threads and put into the tree, and
    // their problems reported, in corpus order. The files are not opened
    // here: the library reads each once, and a file it cannot read is named
    // after it fails (below).
    std::vector<uint32_t> classOf;
    for (size_t k = 0; k < classes.size(); ++k) classOf.insert(classOf.end(), classes[k].files.size(), uint32_t(k + 1));
    std::vector<DocumentNode*> made(inputs.size(), nullptr);
    std::vector<std::string> problems(inputs.size());
    // Releases the documents not yet in the tree however this block is left.
    struct Unplaced {
      std::vector<DocumentNode*>& documents;
      ~Unplaced() {
        for (DocumentNode* d : documents) {
          if (d != nullptr) d->Release();
        }
      }
    } unplaced{made};
    ForEachInRuns(inputs.size(), threads, [&](size_t i) {
      try {
        made[i] = CreateDocument(*c.get(), inputs[i], classOf[i], false);
      } catch (const ToolError& e) {
        problems[i] = e.what();
      }
    });
    bool unreadable = false;
    size_t i = 0;
    for (const ClassFolder& cf : classes) {
      DocumentNode* classNode = addClass(cf.name);
      for (size_t f = 0; f < cf.files.size(); ++f, ++i) {
        if (!problems[i].empty()) {
          ReportError("train", problems[i]);
          unreadable = true;
          continue;
        }
        classNode->AddChild(made[i]);
        made[i] = nullptr;
      }
    }
    if (unreadable) throw ToolError(dir + ": some documents cannot be read; no model written");
  }
  const std::string& dir = source;

  ProgressCallBack progress("train", true);
  c->SetCallBack(&progress);
  std::string bytes;
  try {
    bytes = TrainModelFile(*c.get(), *root.get(), names);
    progress.Finish();
  } catch (const UserCanceledException&) {
    progress.Finish();
    c->SetCallBack(nullptr);
    ReportError("train", "interrupted; no model written");
    return kExitInterrupted;
  } catch (const FileIOException& e) {
    progress.Finish();
    c->SetCallBack(nullptr);
    // The library could not read a document: every file that cannot be read
    // is named, found out on the threads and reported in corpus order.
    std::vector<std::string> problems(inputs.size());
    ForEachInRuns(inputs.size(), threads, [&](size_t i) {
      try {
        CheckReadable(inputs[i]);
      } catch (const ToolError& why) {
        problems[i] = why.what();
      }
    });
    bool unreadable = false;
    for (const std::string& problem : problems) {
      if (problem.empty()) continue;
      ReportError("train", problem);
      unreadable = true;
    }
    if (unreadable) throw ToolError(dir + ": some documents cannot be read; no model written");
    throw ToolError(dir + ": training failed: " + DescribeException(e));
  } catch (const std::exception& e) {
    progress.Finish();
    c->SetCallBack(nullptr);
    throw ToolError(dir + ": training failed: " + DescribeException(e));
  }
  c->SetCallBack(nullptr);
  // The document tree and the trained classifier (for a large corpus a
  // sizeable part of the run to take apart) are left to the process's exit.
  LeaveToProcessExit(std::shared_ptr<DocumentNode>(root.Detach(), [](DocumentNode* d) { d->Release(); }));
  LeaveToProcessExit(std::shared_ptr<Classifier>(c.Detach(), [](Classifier* k) { k->Release(); }));
  if (output == "-") {
    WriteOutputFile(output, bytes);
    std::cerr << "train: " << CountText(names.size(), "class", "classes") << ", "
              << CountText(documents, "document", "documents") << "; model written to standard output\n";
    return kExitOk;
  }
  AtomicFile file(output);
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (Interrupted()) {
    file.Abandon();
    ReportError("train", "interrupted; no model written");
    return kExitInterrupted;
  }
  file.Commit();
  char summary[160];
  std::snprintf(summary, sizeof summary, ", %.1f s; model written to ", Seconds(start));
  std::cerr << "train: " << CountText(names.size(), "class", "classes") << ", "
            << CountText(documents, "document", "documents") << summary << EscapeMessage(output) << "\n";
  return kExitOk;
}

int RunClassify(const ParsedArgs& a) {
  const ResultOptions options = ParseResultOptions("classify", a);
  const unsigned jobs = Jobs(a);
  const ClassifyInput input = ParseClassifyInput("classify", a);
  const Model model = ReadModel(RequiredOption(a, "model", "classify"));
  if (options.top > model.names.size()) {
    a.Refuse("top", "must be from 1 to " + std::to_string(model.names.size()) + ", the model's classes");
  }
  if (a.Has("probabilities") && a.Flag("probabilities")) {
    if (model.calibration.Empty()) {
      throw ToolError(model.path +
                      ": the model has no calibration (train it with --autotune, --validation or "
                      "--calibrate)");
    }
    return PrintClassifications("classify", options, jobs, input, model.names, FirstLoadedThenMore(model),
                                [&model](const std::vector<float>& c) { return model.calibration.Probabilities(c); });
  }
  return PrintClassifications("classify", options, jobs, input, model.names, FirstLoadedThenMore(model));
}

int RunEval(const ParsedArgs& a) {
  const bool fromLines = a.Has("lines");
  if (fromLines && !a.Positionals().empty()) {
    throw UsageError("quorl-afc eval: no folder may be given with --lines (unexpected " + a.Positionals()[0] + ")");
  }
  if (!fromLines && a.Positionals().size() != 1)
    throw UsageError("quorl-afc eval: needs exactly one folder <dir> (or --lines FILE)");
  const OutputFormat format = ParseOutputFormat("eval", a.Get("format", "text"), "text");
  const Model model = ReadModel(RequiredOption(a, "model", "eval"));
  auto idOf = [&](const std::string& name) {
    for (size_t k = 0; k < model.names.size(); ++k) {
      if (model.names[k] == name) return static_cast<uint32_t>(k + 1);
    }
    return uint32_t{0};
  };
  std::vector<DocumentInput> documents;
  std::vector<uint32_t> actual;
  bool failed = false;
  std::string where;
  if (fromLines) {
    const std::string source = a.Get("lines");
    if (source.empty()) throw UsageError("quorl-afc eval: --lines needs a file, or - for standard input");
    where = LinesName(source);
    std::map<std::string, size_t> unknown;
    for (LabelledText& t : ReadLabelledLines(source)) {
      const uint32_t id = idOf(t.label);
      if (id == 0) {
        ++unknown[t.label];
        continue;
      }
      documents.push_back({std::to_string(t.line), std::move(t.text), true});
      actual.push_back(id);
    }
    for (const auto& [label, n] : unknown) {
      ReportError("eval", where + ": warning: " + CountText(n, "line", "lines") + " labelled " + label +
                              ": the model has no class of that name; skipped");
    }
    if (documents.empty()) throw ToolError(where + ": no lines labelled with the model's classes");
  } else {
    const std::string dir = a.Positionals()[0];
    where = dir;
    WalkReport report;
    const std::vector<ClassFolder> classes = ListClassFolders(dir, report);
    ReportWalk(std::cerr, "eval", report, a.Flag("verbose"));
    failed = !report.errors.empty();
    for (const ClassFolder& cf : classes) {
      const uint32_t id = idOf(cf.name);
      if (id == 0) {
        ReportError("eval", dir + "/" + cf.name + ": warning: the model has no class of that name; skipped");
        continue;
      }
      for (size_t k = 0; k < cf.files.size(); ++k) {
        documents.push_back({cf.files[k], "", false, cf.sizes[k]});
        actual.push_back(id);
      }
    }
    if (documents.empty()) throw ToolError(dir + ": no documents in folders named after the model's classes");
  }
  Evaluation evaluation(model.names);
  Reliability reliability;
  const bool complete = ClassifyDocuments(
      documents, Jobs(a), FirstLoadedThenMore(model),
      [&](size_t i, const Outcome& out) {
        if (!out.ok) {
          ReportError("eval", out.error);
          failed = true;
          return;
        }
        const uint32_t best = BestClass(out.confidences);
        evaluation.Add(actual[i], best);
        if (best == 0) {
          reliability.AddUndecided();
        } else {
          const double stated = model.calibration.Empty() ? out.confidences[best]
                                                          : model.calibration.Probabilities(out.confidences)[best];
          reliability.Add(stated, best == actual[i]);
        }
      },
      "eval");
  if (!complete) {
    ReportError("eval", "interrupted");
    return kExitInterrupted;
  }
  const std::string stated = model.calibration.Empty() ? "raw confidences" : "calibrated probabilities";
  if (a.Has("reliability-html")) {
    WriteOutputFile(a.Get("reliability-html"), reliability.Page(model.path + " on " + where, stated));
  }
  if (format == OutputFormat::Json) {
    evaluation.PrintJson(
        std::cout, ",\"calibration\":" +
                       reliability.Json(model.calibration.Empty() ? "raw confidences" : "calibrated probabilities"));
  } else {
    evaluation.Print(std::cout);
    std::cout << "\n";
    reliability.Print(std::cout, model.calibration.Empty() ? "raw confidences; the model has no calibration"
                                                           : "calibrated probabilities");
  }
  return failed ? kExitFailure : kExitOk;
}

int RunExportStream(const ParsedArgs& a) {
  if (!a.Positionals().empty()) throw UsageError("quorl-afc export-stream: unexpected argument " + a.Positionals()[0]);
  const Model model = ReadModel(RequiredOption(a, "model", "export-stream"));
  const std::string output = RequiredOption(a, "output", "export-stream");
  CheckNotAnInput(output, {model.path});
  WriteOutputFile(output, model.stream);
  return kExitOk;
}

namespace {

// The class a user names: by its name, or else by its id (1 to `count`).
// Throws ToolError naming the model when there is no such class.
uint32_t ClassByNameOrId(const Model& model, const std::string& want, size_t count) {
  for (size_t k = 0; k < model.names.size(); ++k) {
    if (model.names[k] == want) return static_cast<uint32_t>(k + 1);
  }
  if (!want.empty() && want.size() < 10 && want.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long id = std::stoul(want);
    if (id >= 1 && id <= count) return static_cast<uint32_t>(id);
  }
  throw ToolError(want + ": no such class in " + model.path + " (a class name, or an id from 1 to " +
                  std::to_string(count) + ")");
}

}  // namespace

int RunConcepts(const ParsedArgs& a) {
  if (a.Positionals().size() > 1) throw UsageError("quorl-afc concepts: at most one class");
  const Model model = ReadModel(RequiredOption(a, "model", "concepts"));
  ClassifierRef c = LoadClassifier(model);
  AFTextClassifier& af = AsAF(c);
  const uint32_t classes = af.GetMaxClassId() - 1;
  uint32_t only = 0;
  if (!a.Positionals().empty()) {
    only = ClassByNameOrId(model, a.Positionals()[0], std::max<size_t>(classes, model.names.size()));
  }
  if (af.GetConceptsCount() == 0)
    throw ToolError(model.path + ": the model has no concepts texts (trained with --concepts 0)");
  // The concepts texts are written in the filter's print characters; the
  // tool shows their letters.
  AsciiTextFilter* filter = AsciiTextFilter::Create(1, true);
  const std::string printed(reinterpret_cast<const char*>(filter->GetAlphaNum()), 256);
  filter->Release();
  for (uint32_t id = 1; id <= std::max<size_t>(classes, model.names.size()); ++id) {
    if (only != 0 && id != only) continue;
    const std::string name = id <= model.names.size() ? model.names[id - 1] : std::to_string(id);
    const char* text = af.GetClassConcepts(id);
    if (only == 0) std::cout << "# " << EscapeText(name) << "\n";
    if (text != nullptr) std::cout << ConceptsToText(text, reinterpret_cast<const uint8_t*>(printed.data()));
    if (only == 0) std::cout << "\n";
  }
  return kExitOk;
}

int RunExplain(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc explain: needs exactly one document");
  const std::string page = RequiredOption(a, "output", "explain");
  CheckOutputWritable(page);
  const Model model = ReadModel(RequiredOption(a, "model", "explain"));
  CheckNotAnInput(page, {a.Positionals()[0], model.path});
  ClassifierRef c = LoadClassifier(model);
  AFTextClassifier& af = AsAF(c);
  uint32_t only = 0;
  if (a.Has("class")) {
    only = ClassByNameOrId(model, a.Get("class"), model.names.size());
    af.SetDebuggingClass(only);
  }
  af.SetDebugging(true);
  ProgressCallBack cb("explain", false);
  af.SetCallBack(&cb);
  ExplainDocument(af, af.GetDebuggingTag(), a.Positionals()[0], model.names, "Adaptive Feature Classifier", page, only);
  af.SetCallBack(nullptr);
  return kExitOk;
}

}  // namespace Quorl::Tool
