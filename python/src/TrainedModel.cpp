/*
 * Turns model bytes into one loaded classifier and a pool whose classifiers are made from it. The
 * constructor fills m_model before calling LoadClassifier, which reads it. Explain bypasses the
 * pool.
 */
#include "python/src/TrainedModel.h"

#include "afclassifier/AFTextClassifier.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/ModelSteps.h"

namespace Quorl::Python {

TrainedModel::TrainedModel(const std::string& bytes) {
  Tool::ModelFile file = Tool::CheckModelFile(bytes);
  // Has to run before file is moved from below, since a bare stream is re-encoded from its fields.
  m_bytes = file.bare ? Tool::EncodeModelFile(file.classNames, file.stream) : bytes;
  m_model.path = "model";
  Tool::ModelFromFile(std::move(file), m_model);
  // Loaded now, so that a stream the classifier refuses is reported when the
  // model is read, not at the first document.
  m_loaded = LoadClassifier();
  AFTextClassifier* loaded = &AsAF(m_loaded);
  // The lambda captures a plain pointer that holds no reference, so m_loaded must stay alive and
  // unreplaced while the pool can still call it.
  m_pool = std::make_unique<ClassifierPool>([loaded] { return Tool::ClassifierRef(loaded->CreateSharingModel()); });
}

Tool::ClassifierRef TrainedModel::LoadClassifier() const { return Tool::LoadClassifier(m_model); }

Tool::ExplainInput TrainedModel::Explain(const DocumentInput& document) const {
  // A separate load per call keeps debugging mode off m_loaded and the pool's classifiers, and
  // concurrent calls apart.
  Tool::ClassifierRef c = LoadClassifier();
  AFTextClassifier& af = AsAF(c);
  af.SetDebugging(true);
  Tool::DocumentRef doc(MakeDocument(af, document, 0));
  return Tool::ExplainClassified(af, af.GetDebuggingTag(), *doc.get(), DocumentName(document), m_model.names,
                                 "Adaptive Feature Classifier");
}

}  // namespace Quorl::Python
