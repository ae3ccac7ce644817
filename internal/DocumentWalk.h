// The walk over a document tree that the classifiers' passes share: the node itself, then (with recurse) its
// descendants in pre-order, children in their stored order. Children that are not DocumentNodes are skipped together
// with their subtrees. The tree must stay unchanged in shape while it is walked (representations may be attached).
#pragma once

#include "framework/DocumentNode.h"
#include "framework/PreOrderTraverser.h"
#include "internal/Released.h"

namespace Quorl {

template <class Visit>
void ForEachDocument(DocumentNode* node, bool recurse, Visit visit) {
  if (node == nullptr) return;
  if (!recurse) {
    visit(node);
    return;
  }
  Released<PreOrderTraverser<DocumentNode>> walk(PreOrderTraverser<DocumentNode>::Create(node));
  while (!walk->Done()) visit(walk->Next());
}

}  // namespace Quorl
