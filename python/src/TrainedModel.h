// A trained Adaptive Feature Classifier as the Python package holds it: the
// model file's bytes (exactly what `quorl-afc train` writes), its class
// names, and a pool of classifiers that share one load of it.
//
// Made from the bytes of a model file or of a bare classifier stream, which
// are checked and read the way every command of the tool reads a model
// (its sections included) before a classifier loads it. Immutable after construction; Classify and Explain
// may run on several threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "python/src/ClassifierPool.h"
#include "python/src/Documents.h"
#include "tools/ExplainPage.h"
#include "tools/ModelSteps.h"

namespace Quorl::Python {

// The Adaptive Feature Classifier behind a classifier the factory made (the
// tool's own cast).
using Tool::AsAF;

class TrainedModel {
 public:
  // Throws FormatError (damaged file) or ToolError (the classifier refused
  // the stream).
  explicit TrainedModel(const std::string& bytes);

  // The model file: the bytes given, or for a bare stream the model file
  // that holds it with its classes named by their ids.
  const std::string& FileBytes() const { return m_bytes; }
  const std::vector<std::string>& Names() const { return m_model.names; }
  uint32_t ClassCount() const { return static_cast<uint32_t>(m_model.names.size()); }
  // The model's classification-time variants ("VARI") and calibration
  // ("CALB", empty without one).
  const AFVariants& Variants() const { return m_model.variants; }
  const Tool::Calibration& Calibration() const { return m_model.calibration; }
  // A classifier of its own, loaded from the model as the tool loads it
  // (with the model's variants). Throws ToolError.
  Tool::ClassifierRef LoadClassifier() const;
  ClassifierPool& Pool() { return *m_pool; }

  // Classifies one document in debugging mode and gathers what the tool's
  // explain page shows. Throws ToolError or what the library raises.
  Tool::ExplainInput Explain(const DocumentInput& document) const;

 private:
  std::string m_bytes;
  Tool::Model m_model;
  // The loaded model; the pool's classifiers share it (CreateSharingModel),
  // each with working state of its own. Declared before the pool, which
  // goes first.
  Tool::ClassifierRef m_loaded;
  std::unique_ptr<ClassifierPool> m_pool;
};

}  // namespace Quorl::Python
