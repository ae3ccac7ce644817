// Placeholder for the training of the Adaptive Feature Classifier until its
// learning stages exist: training is refused with a described error.
// AFTextClassifierTrain.cpp replaces this file.
#include "afclassifier/AFTextClassifier.h"
#include "framework/Exceptions.h"

namespace Quorl {

void AFTextClassifier::Train(DocumentNode*, Cache*) {
  throw BaseException(25, u"Adaptive Feature Classifier: training is not available in this build");
}

}  // namespace Quorl
