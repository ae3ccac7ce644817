// Attaching a classifier's output to a document: the steps both classifiers
// follow for results and highlightings.
#pragma once

#include "framework/DocumentNode.h"
#include "framework/Representation.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"
#include "internal/Released.h"

namespace Quorl {

// Removes and releases what the document has under the tag, sets the tag on
// the representation and attaches it; the document takes over the caller's
// reference. Used for a FullResult under the result tag (an empty one when
// the text is too short) and for a TextHighlighting under the highlighting
// tag. When attaching throws (no memory), the reference is released.
template <class Rep>
void AttachUnderTag(DocumentNode* document, Rep* representation, const Representation::RepTag& tag) {
  Released<Rep> held(representation);
  if (Node* old = document->RemoveRepresentation(tag)) old->Release();
  representation->SetTagId(tag.GetId());
  document->AddRepresentation(representation);
  held.release();
}

}  // namespace Quorl
