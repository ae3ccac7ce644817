#include "python/src/TrainedModel.h"

#include <sstream>

#include "afclassifier/AFTextClassifier.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/ModelSteps.h"

namespace Quorl::Python {

TrainedModel::TrainedModel(const std::string& bytes) : m_file(Tool::CheckModelFile(bytes)) {
  m_bytes = m_file.bare ? Tool::EncodeModelFile(m_file.classNames, m_file.stream) : bytes;
  m_pool = std::make_unique<ClassifierPool>([this] { return LoadClassifier(); });
  // The first classifier is loaded now, so that a stream the classifier
  // refuses is reported when the model is read, not at the first document.
  m_pool->Give(LoadClassifier());
}

Tool::ClassifierRef TrainedModel::LoadClassifier() const {
  Tool::ClassifierRef c = Tool::CreateClassifier(Tool::kAFClassifierName);
  std::istringstream in(m_file.stream);
  bool ok = false;
  try {
    ok = c->Load(&in);
  } catch (const std::exception& e) {
    throw Tool::ToolError("damaged model: " + Tool::DescribeException(e));
  }
  if (!ok) throw Tool::ToolError("damaged model: the classifier did not accept the stream");
  return c;
}

Tool::ExplainInput TrainedModel::Explain(const DocumentInput& document) const {
  Tool::ClassifierRef c = LoadClassifier();
  auto* af = dynamic_cast<AFTextClassifier*>(c.get());
  if (af == nullptr) throw Tool::ToolError("AFTextClassifier: the factory made a classifier of another class");
  af->SetDebugging(true);
  Tool::DocumentRef doc(MakeDocument(*af, document, 0));
  return Tool::ExplainClassified(*af, af->GetDebuggingTag(), *doc.get(), DocumentName(document), m_file.classNames,
                                 "Adaptive Feature Classifier");
}

}  // namespace Quorl::Python
