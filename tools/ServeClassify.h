// Classifying a document that a request carries, with a leased classifier.
//
// The bytes are read as the classifier reads a file of the same bytes
// (CreateDocumentFromBytes), so that the server's answer for a document
// equals what `classify` prints for the same document in a file.
#pragma once

#include <string>
#include <vector>

#include "framework/Classifier.h"
#include "tools/ServeRequest.h"

namespace Quorl::Tool {

struct ClassifiedDocument {
  std::vector<float> confidences;        // [class id], [0] unused
  std::vector<MatchedFeature> features;  // with explain only
};

// Classifies the bytes as one document. With explain, the classifier's
// debugging highlights are switched on for this call and returned as
// features. Throws what the classifier throws (UserCanceledException once
// the lease's time is up) and ToolError.
ClassifiedDocument ClassifyBytes(Classifier& classifier, const std::string& bytes, bool explain);

}  // namespace Quorl::Tool
