// The steps of the model commands as functions, for every host of the
// tool's pieces (the commands, the Python package): training exactly as
// `quorl-afc train` does (the same settings applied in the same order, the
// same training call, the same model file) and checking a model file as
// every command that reads one does. Defined in CommandsModel.cpp, beside
// the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "afclassifier/AFVariants.h"
#include "framework/Classifier.h"
#include "framework/DocumentNode.h"
#include "tools/Args.h"
#include "tools/Calibration.h"
#include "tools/Host.h"
#include "tools/ModelFile.h"

namespace Quorl {
class AFTextClassifier;
}

namespace Quorl::Tool {

// Applies the classifier settings that `train` takes as options, by option
// name ("max-features" -> "2000"; flags "1"/"0"), in an order that respects
// the coupled setters. Settings not given keep the classifier's values.
// Throws UsageError for a value out of range.
void ApplyTrainSettings(AFTextClassifier& classifier, const ParsedArgs& settings);

// The classifier the factory made, as its own class (for its settings,
// concepts, sharing and debugging highlights). Throws ToolError when the
// factory made a classifier of another class.
AFTextClassifier& AsAF(const ClassifierRef& c);

// Trains the classifier on the tree and returns the model file of the
// result. The tree: a root (class 0) whose children are one node per class,
// class ids 1 to K in the order of `names` (names[i] names id i + 1), each
// holding the documents of its class as its children. Throws what the
// library throws (UserCanceledException id 21 when stopped) and ToolError
// when the classifier cannot store the model.
std::string TrainModelFile(Classifier& classifier, DocumentNode& root, const std::vector<std::string>& names);

// The model file (or bare classifier stream) in `bytes`, decoded, and,
// unless it is a version-2 file whose checksum holds, its classifier stream
// walked by the tool's own reader, so that a damaged model is refused with
// the offset of the fault instead of being loaded half (LoadClassifier
// refuses a damaged stream of a file with a checksum that holds). Throws
// FormatError.
ModelFile CheckModelFile(const std::string& bytes);

// A model file read whole and checked (every length, and the checksum or,
// without one, the classifier's stream walked), ready to be loaded into
// classifiers.
struct Model {
  std::string path;
  std::vector<std::string> names;     // [0] names class id 1
  std::string_view stream;            // the classifier's stored stream, in `bytes`
  std::shared_ptr<const void> bytes;  // holds the bytes `stream` lies in
  uint32_t checksum = 0;              // zlib's CRC-32 of the whole file
  AFVariants variants;                // the "VARI" section: LoadClassifier sets it
  Calibration calibration;            // the "CALB" section; empty without one
  // Lets the stream go once every classifier that needs it is loaded.
  void DropStream() {
    stream = {};
    bytes.reset();
  }
};
// Throws ToolError "<path>: damaged model: ..." or "<path>: cannot read ...".
Model ReadModel(const std::string& path);
// The names, stream and sections of a model file that CheckModelFile gave,
// into `model` (whose path names it in errors). Throws ToolError for a
// damaged section.
void ModelFromFile(ModelFile file, Model& model);
// A new Adaptive Feature Classifier loaded from the model; throws ToolError.
ClassifierRef LoadClassifier(const Model& model);
// The classifier's settings as `train` options name them, with their values.
std::vector<std::pair<std::string, std::string>> ClassifierSettings(Classifier& classifier);

}  // namespace Quorl::Tool
