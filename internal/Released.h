// Released<T>: holds one reference on a reference-counted object (anything
// with Release: nodes, classifiers, filters, caches, instructions) and gives
// it back when it goes out of scope, unless it was handed on with release().
// For code where an exception may end an operation between taking a
// reference and passing it to its owner, and for hosts and tests that hold
// objects for a scope.
#pragma once

#include <memory>

namespace Quorl {

struct ReleaseReference {
  template <class T>
  void operator()(T* object) const {
    object->Release();
  }
};

template <class T>
using Released = std::unique_ptr<T, ReleaseReference>;

}  // namespace Quorl
