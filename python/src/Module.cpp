// _quorl: the extension module under the Python package quorl. It hosts the
// classifiers with the tool's own host code (tools/), so that documents,
// training, model files and rules behave exactly as in quorl-afc; the
// estimator classes in quorl/ are written in Python on top of it.
//
// The interpreter lock is released while the library trains, loads or
// classifies. Errors: the library's exceptions become quorl.LibraryError
// (with the library's error id and text), a damaged model file
// quorl.ModelFormatError, the tool's errors quorl.QuorlError, a bad setting
// ValueError, a wrong argument type TypeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <sstream>

#include "afclassifier/AFTextClassifier.h"
#include "framework/CallBack.h"
#include "framework/Exceptions.h"
#include "python/src/ClassifierPool.h"
#include "python/src/Documents.h"
#include "python/src/Interruptible.h"
#include "python/src/RuleSet.h"
#include "python/src/TrainedModel.h"
#include "tools/Args.h"
#include "tools/ByteReader.h"
#include "tools/Calibration.h"
#include "tools/Commands.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/ModelSteps.h"
#include "tools/Output.h"
#include "tools/Variants.h"

namespace py = pybind11;
using namespace Quorl;
using namespace Quorl::Python;

namespace {

py::object ErrorClass(const char* name) { return py::module_::import("quorl._errors").attr(name); }

void SetError(const char* cls, const std::string& message) {
  py::object type = ErrorClass(cls);
  PyErr_SetObject(type.ptr(), type(message).ptr());
}

void SetLibraryError(const BaseException& e, const std::string& prefix) {
  py::object type = ErrorClass("LibraryError");
  py::object error = type(prefix + Tool::DescribeException(e), e.GetErrorId(), WideToUtf8(e.GetErrorDescription()));
  PyErr_SetObject(type.ptr(), error.ptr());
}

// Sets the Python error for the C++ exception; `prefix` goes before the
// message. False when the exception is none of ours.
bool SetErrorFor(std::exception_ptr p, const std::string& prefix) {
  try {
    std::rethrow_exception(p);
  } catch (const BaseException& e) {
    SetLibraryError(e, prefix);
  } catch (const Tool::FormatError& e) {
    SetError("ModelFormatError", prefix + "damaged model: " + e.what());
  } catch (const Tool::ToolError& e) {
    SetError("QuorlError", prefix + e.what());
  } catch (const Tool::UsageError& e) {
    PyErr_SetString(PyExc_ValueError, (prefix + e.what()).c_str());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, (prefix + e.what()).c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    return false;
  }
  return true;
}

// The first failed document, in input order, as a Python error.
void RaiseFirstError(const std::vector<std::exception_ptr>& errors) {
  for (size_t i = 0; i < errors.size(); ++i) {
    if (!errors[i]) continue;
    if (!SetErrorFor(errors[i], "document " + std::to_string(i) + ": ")) std::rethrow_exception(errors[i]);
    throw py::error_already_set();
  }
}

unsigned Jobs(int jobs) {
  if (jobs < 1) throw py::value_error("n_jobs must be at least 1, got " + std::to_string(jobs));
  return static_cast<unsigned>(jobs);
}

// Confidences of class ids 1..classes for every document, as a NumPy array
// (documents x classes, float32).
py::array_t<float> Classify(ClassifierPool& pool, uint32_t classes, py::handle documents, int jobs) {
  const unsigned n = Jobs(jobs);
  std::vector<DocumentInput> inputs = ToDocumentInputs(documents);
  std::vector<float> confidences;
  std::vector<std::exception_ptr> errors;
  std::atomic<bool> stop{false};
  RunInterruptibly([&] { ClassifyAll(pool, inputs, classes, n, confidences, errors, stop); },
                   [&] { stop.store(true); });
  RaiseFirstError(errors);
  py::array_t<float> out({static_cast<py::ssize_t>(inputs.size()), static_cast<py::ssize_t>(classes)});
  std::copy(confidences.begin(), confidences.end(), out.mutable_data());
  return out;
}

// The best class of each row (BestClass: the highest confidence of a class
// with evidence, the lower id among equals), 0 when there is none.
py::array_t<uint32_t> BestClasses(const py::array_t<float, py::array::c_style | py::array::forcecast>& confidences) {
  if (confidences.ndim() != 2) throw py::value_error("confidences must be a 2-d array");
  const auto rows = confidences.shape(0), cols = confidences.shape(1);
  py::array_t<uint32_t> out(rows);
  const float* in = confidences.data();
  std::vector<float> row(static_cast<size_t>(cols) + 1);
  for (py::ssize_t r = 0; r < rows; ++r) {
    std::copy(in + r * cols, in + (r + 1) * cols, row.begin() + 1);
    out.mutable_at(r) = Tool::BestClass(row);
  }
  return out;
}

// What the explain page shows, for Python: the confidences, the text as
// UTF-16 code units (little-endian bytes; offsets count in these units) and
// the matched features as (start, length, class id, weight).
py::dict ExplainResult(const Tool::ExplainInput& in) {
  py::dict out;
  out["confidences"] = in.confidences;
  std::string units(in.text.size() * 2, '\0');
  for (size_t i = 0; i < in.text.size(); ++i) {
    units[2 * i] = static_cast<char>(in.text[i] & 0xFF);
    units[2 * i + 1] = static_cast<char>(in.text[i] >> 8);
  }
  out["text_utf16"] = py::bytes(units);
  py::list items;
  for (const TextHighlightItem& it : in.items) items.append(py::make_tuple(it.start, it.length, it.classId, it.weight));
  out["items"] = items;
  out["page"] = Tool::BuildExplainPage(in);
  return out;
}

// One document classified in debugging mode by a TrainedModel or a RuleSet:
// what the tool's explain page shows, and the page.
template <class Classifiers>
py::dict ExplainOne(const Classifiers& classifiers, py::handle document) {
  DocumentInput in = ToDocumentInput(document, 0);
  Tool::ExplainInput result;
  {
    py::gil_scoped_release release;
    result = classifiers.Explain(in);
  }
  return ExplainResult(result);
}

// The settings of the classifier, by the names of the train options.
std::map<std::string, py::object> Settings(AFTextClassifier& c) {
  return {
      {"max-features", py::int_(c.GetMaxFeatures())},
      {"min-feature-len", py::int_(c.GetMinFeatureLen())},
      {"max-feature-len", py::int_(c.GetMaxFeatureLen())},
      {"min-freq", py::int_(c.GetMinFreq())},
      {"words-begin", py::bool_(c.GetWordsBegin())},
      {"words-end", py::int_(c.GetWordsEnd())},
      {"store-strs", py::bool_(c.GetStoreStrs())},
      {"use-strs", py::bool_(c.GetUseStrs())},
      {"fuzzy-len", py::int_(c.GetFuzzyLen())},
      {"fuzzy", py::bool_(c.GetUseFzyDict())},
      {"fzy-threshold", py::float_(c.GetFzyThreshold())},
      {"concepts", py::int_(c.GetConceptsCount())},
      {"use-digits", py::bool_(c.GetUseDigits())},
      {"min-word-len", py::int_(c.GetMinWordLen())},
      {"min-class-entropy", py::float_(c.GetMinClassEntropy())},
      {"uncapped-concentration", py::bool_(c.GetVariants().uncappedConcentration)},
      {"share-weighting", py::bool_(c.GetVariants().shareWeighting)},
      {"prune-weightless", py::bool_(c.GetVariants().pruneWeightless)},
      {"relative-ranking", py::bool_(c.GetVariants().relativeRanking)},
      {"log-odds-scoring", py::bool_(c.GetVariants().logOddsScoring)},
      {"all-lengths", py::bool_(c.GetVariants().allLengths)},
      {"sublinear-counts", py::bool_(c.GetVariants().sublinearCounts)},
      {"back-off", py::bool_(c.GetVariants().backOff)},
      {"discriminative-weights", py::int_(c.GetVariants().discriminativeEpochs)},
      {"discriminative-rate", py::float_(c.GetVariants().discriminativeRate)},
      {"discriminative-svm", py::float_(c.GetVariants().discriminativeSvm)},
      {"discriminative-prior", py::float_(c.GetVariants().discriminativePrior)},
  };
}

// The calibrated probabilities of confidence rows (documents x classes, ids
// 1..K), as classify --probabilities gives them.
py::array_t<float> Calibrated(const Tool::Calibration& calibration,
                              const py::array_t<float, py::array::c_style | py::array::forcecast>& confidences) {
  if (confidences.ndim() != 2) throw py::value_error("confidences must be a 2-d array");
  const auto rows = confidences.shape(0), cols = confidences.shape(1);
  py::array_t<float> out({rows, cols});
  const float* in = confidences.data();
  float* o = out.mutable_data();
  std::vector<float> row(static_cast<size_t>(cols) + 1);
  for (py::ssize_t r = 0; r < rows; ++r) {
    std::copy(in + r * cols, in + (r + 1) * cols, row.begin() + 1);
    const std::vector<float> p = calibration.Probabilities(row);
    for (py::ssize_t k = 0; k < cols; ++k) o[r * cols + k] = static_cast<size_t>(k) + 1 < p.size() ? p[k + 1] : 0.0f;
  }
  return out;
}

// Trains as `quorl-afc train` does on class folders named `names` (in that
// order, ids 1 to K) holding the documents of `classes`; returns the model
// file's bytes.
py::bytes Train(const std::map<std::string, std::string>& settings, const std::vector<std::string>& names,
                py::sequence classes, int jobs) {
  if (names.size() != classes.size()) throw py::value_error("one list of documents per class name is needed");
  if (names.empty()) throw py::value_error("training needs at least one class");
  const std::string problem = Tool::ClassNamesProblem(names);
  if (!problem.empty()) throw py::value_error("the labels cannot name the classes of a model file: " + problem);
  std::vector<std::vector<DocumentInput>> documents;
  for (py::handle c : classes) documents.push_back(ToDocumentInputs(c));

  Tool::ClassifierRef c = Tool::CreateClassifier(Tool::kAFClassifierName);
  Tool::ParsedArgs args;
  args.m_command = "train";
  for (const auto& [name, value] : settings) args.m_values[name] = value;
  Tool::ApplyTrainSettings(AsAF(c), args);
  // The model is the same for any number of training threads.
  AsAF(c).SetTrainingThreads(Jobs(jobs));

  std::string bytes;
  // No progress is shown; the callback is there for Ctrl-C, which cancels
  // the training.
  CallBack callback;
  c->SetCallBack(&callback);
  RunInterruptibly(
      [&] {
        Tool::DocumentRef root(DocumentNode::Create());
        for (size_t k = 0; k < names.size(); ++k) {
          const uint32_t id = static_cast<uint32_t>(k + 1);
          DocumentNode* classNode = DocumentNode::Create();
          classNode->SetClassId(id);
          root->AddChild(classNode);
          for (const DocumentInput& d : documents[k]) classNode->AddChild(MakeDocument(*c.get(), d, id));
        }
        bytes = Tool::TrainModelFile(*c.get(), *root.get(), names);
      },
      [&] { callback.SetCancel(true); });
  c->SetCallBack(nullptr);
  return py::bytes(bytes);
}

}  // namespace

PYBIND11_MODULE(_quorl, m) {
  m.doc() = "The classifiers of QuorlAFC20_8, hosted as quorl-afc hosts them (see the package quorl).";

  // One library session for the life of the process: the diagnostics go to
  // the null stream, the factories are registered.
  static Tool::LibrarySession* session = new Tool::LibrarySession();
  (void)session;

  py::register_exception_translator([](std::exception_ptr p) {
    if (p && !SetErrorFor(p, "")) std::rethrow_exception(p);
  });

  m.def(
      "defaults",
      [] {
        Tool::ClassifierRef c = Tool::CreateClassifier(Tool::kAFClassifierName);
        return Settings(AsAF(c));
      },
      "The classifier's default settings, by the names of the train options.");
  m.def(
      "setting_options",
      [] {
        std::vector<std::string> names;
        for (const Tool::OptionSpec& o : Tool::TrainSettingOptions()) names.push_back(o.name);
        for (const Tool::OptionSpec& o : Tool::VariantOptions()) names.push_back(o.name);
        return names;
      },
      "The names of the settings and variants that quorl-afc train takes as options.");
  m.def("train", &Train, py::arg("settings"), py::arg("names"), py::arg("classes"), py::arg("n_jobs") = 1);
  m.def("best_classes", &BestClasses, py::arg("confidences"));
  m.def(
      "rule_class_names",
      [](const std::string& rulesPath, const std::string& namesPath) {
        Tool::ParsedArgs args;
        args.m_command = "rules classify";
        if (!namesPath.empty()) args.m_values["names"] = namesPath;
        return Tool::ReadRuleClassNames(args, rulesPath);
      },
      py::arg("rules_path"), py::arg("names_path") = "",
      "The names of the rule classes as quorl-afc rules reads them: the names file, or else <rules>.names; [] for "
      "none.");
  m.def("model_format_version", [] { return Tool::kModelFormatVersion; });

  py::class_<TrainedModel>(m, "TrainedModel")
      .def(py::init([](py::bytes bytes) {
             std::string b = bytes;
             py::gil_scoped_release release;
             return new TrainedModel(b);
           }),
           py::arg("bytes"))
      .def_property_readonly("names", &TrainedModel::Names)
      .def_property_readonly("file_bytes", [](const TrainedModel& t) { return py::bytes(t.FileBytes()); })
      .def_property_readonly("calibrated", [](const TrainedModel& t) { return !t.Calibration().Empty(); })
      .def(
          "probabilities",
          [](const TrainedModel& t, const py::array_t<float, py::array::c_style | py::array::forcecast>& c) {
            if (t.Calibration().Empty()) throw py::value_error("the model has no calibration");
            return Calibrated(t.Calibration(), c);
          },
          py::arg("confidences"))
      .def("settings",
           [](const TrainedModel& t) {
             Tool::ClassifierRef c;
             {
               py::gil_scoped_release release;
               c = t.LoadClassifier();
             }
             return Settings(AsAF(c));
           })
      .def(
          "classify",
          [](TrainedModel& t, py::handle documents, int jobs) {
            return Classify(t.Pool(), t.ClassCount(), documents, jobs);
          },
          py::arg("documents"), py::arg("n_jobs") = 1)
      .def("explain", &ExplainOne<TrainedModel>, py::arg("document"));

  py::class_<RuleSet>(m, "RuleSet")
      .def(py::init([](py::bytes bytes) {
             std::string b = bytes;
             py::gil_scoped_release release;
             return new RuleSet(b);
           }),
           py::arg("bytes"))
      .def_property_readonly("max_class_id", &RuleSet::MaxClassId)
      .def_property_readonly("stored", [](const RuleSet& r) { return py::bytes(r.Stored()); })
      .def("xml",
           [](const RuleSet& r) {
             std::string xml;
             {
               py::gil_scoped_release release;
               xml = r.Xml();
             }
             return py::bytes(xml);
           })
      .def(
          "classify",
          [](RuleSet& r, py::handle documents, int jobs) {
            return Classify(r.Pool(), r.MaxClassId(), documents, jobs);
          },
          py::arg("documents"), py::arg("n_jobs") = 1)
      .def("explain", &ExplainOne<RuleSet>, py::arg("document"));
}
