// NodeAs<T>: a node as one of the library's own representation classes,
// the answer of dynamic_cast, found cheaply for the usual case. A document's
// representations are of the library's own final types nearly always; the
// exact type is one type_info comparison, where a dynamic_cast walks both
// base classes of the representation (a cast that crosses the libraries
// compares type names at every step). Any other type, a host's subclass
// among them, takes the dynamic_cast.
#pragma once

#include <typeinfo>

#include "framework/Node.h"

namespace Quorl {

template <class T>
T* NodeAs(Node* node) {
  if (node == nullptr) return nullptr;
  if (typeid(*node) == typeid(T)) return static_cast<T*>(node);
  return dynamic_cast<T*>(node);
}

}  // namespace Quorl
