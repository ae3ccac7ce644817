// Framework base classes with default behaviour and no data.
#pragma once

#include <istream>
#include <ostream>

#include "framework/Export.h"

namespace Quorl {

class Node;

class QUORL_EXPORT NodeFactory {
 public:
  virtual ~NodeFactory();
  // Yields null unless a derived factory overrides it, so check the result before use.
  virtual Node* CreateNode() { return nullptr; }
};

class QUORL_EXPORT Control {
 public:
  // Virtual, so deleting a derived control through a Control pointer runs the derived destructor.
  virtual ~Control();
};

class QUORL_EXPORT Algorithm {
 public:
  virtual ~Algorithm();
  virtual void DoAlgorithm(Control*) {}
  virtual Control* CreateController() { return nullptr; }
  // Save and Load report failure without touching the stream until a subclass overrides them.
  virtual bool Save(std::ostream*) { return false; }
  virtual bool Load(std::istream*) { return false; }
};

}  // namespace Quorl
