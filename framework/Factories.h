// The abstract factories through which the plug-in contributes its work to
// the framework, and the transformer base.
//
// A factory belongs to the platform it is registered with; the platform
// disposes of it through its Release. Concrete factories have protected
// constructors and destructors and come from a static Create.
#pragma once

#include <string>

#include "framework/Export.h"
#include "framework/Representation.h"
#include "framework/Strings.h"

namespace Quorl {

class Classifier;
class Cache;
class Node;

class QUORL_EXPORT ClassifierFactory {
 public:
  virtual void Release() {}
  virtual WString GetClassifierName() const = 0;
  // A new classifier holding one reference for the caller; passes on
  // BaseException id 5 when it cannot be allocated.
  virtual Classifier* CreateClassifier() = 0;

 protected:
  ClassifierFactory() = default;
  ClassifierFactory(const ClassifierFactory&) = default;
  ClassifierFactory& operator=(const ClassifierFactory&) = default;
  virtual ~ClassifierFactory();
};

class QUORL_EXPORT Transformer {
 public:
  virtual void Release() { delete this; }
  virtual void DoTransform(Node*, Node*) {}

 protected:
  Transformer() = default;
  virtual ~Transformer();
};

class QUORL_EXPORT ExternalRepFactory {
 public:
  virtual void Release() = 0;
  virtual const std::string& GetRepTagName() const = 0;
  virtual Representation::RepTag GetRepTag() = 0;
  // A new representation of the named file holding one reference, or null.
  virtual Node* CreateRepresentation(const WString& name, Cache* cache) const = 0;
  virtual Transformer* CreateTransformer() const = 0;

 protected:
  ExternalRepFactory() = default;
  ExternalRepFactory(const ExternalRepFactory&) = default;
  ExternalRepFactory& operator=(const ExternalRepFactory&) = default;
  virtual ~ExternalRepFactory();
};

// Factories of the framework's page classifiers and document separators.
// This library registers none; the platforms exist for the hosts.
class QUORL_EXPORT PageClassifierFactory {
 public:
  virtual void Release() {}
  virtual WString GetClassifierName() const = 0;

 protected:
  virtual ~PageClassifierFactory();
};

class QUORL_EXPORT DocumentSeparatorFactory {
 public:
  virtual void Release() {}
  virtual WString GetSeparatorName() const = 0;

 protected:
  virtual ~DocumentSeparatorFactory();
};

}  // namespace Quorl
