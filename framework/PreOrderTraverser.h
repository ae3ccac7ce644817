// PreOrderTraverser: walks a document tree depth-first in pre-order.
//
// The traverser neither owns the documents nor changes their reference
// counts; the tree must outlive the traversal and stay unchanged while it is
// walked. Children that are not DocumentNodes (representations, other nodes)
// are skipped together with everything below them.
//
//   PreOrderTraverser<DocumentNode>* t = PreOrderTraverser<DocumentNode>::Create(root);
//   while (!t->Done()) { DocumentNode* d = t->Next(); ... }
//   t->Release();
#pragma once

#include <deque>

#include "framework/DocumentNode.h"
#include "framework/Export.h"

namespace Quorl {

template <class T>
class PreOrderTraverser {
 public:
  // A new traverser; the root is pushed when it is not null.
  static PreOrderTraverser* Create(T* root) {
    auto* t = new PreOrderTraverser();
    if (root != nullptr) t->m_stack.push_back(root);
    return t;
  }

  bool Done() const { return m_stack.empty(); }

  // The next document in pre-order, or null when none is left.
  T* Next() {
    if (m_stack.empty()) return nullptr;
    T* current = m_stack.back();
    m_stack.pop_back();
    Composite* composite = current->GetComposite();
    if (composite == nullptr) return current;
    const std::vector<Node*>& children = current->GetChildren();
    // Push the kept children from the last to the first, so the first child
    // ends on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (T* child = dynamic_cast<T*>(*it)) m_stack.push_back(child);
    }
    return current;
  }

  void Release() { delete this; }

 protected:
  PreOrderTraverser() = default;
  PreOrderTraverser(const PreOrderTraverser&) = default;
  PreOrderTraverser& operator=(const PreOrderTraverser&) = default;
  ~PreOrderTraverser() = default;

 private:
  std::deque<T*> m_stack;  // only the back is used
};

// The instance the plug-in exports.
extern template class QUORL_EXPORT PreOrderTraverser<DocumentNode>;

}  // namespace Quorl
