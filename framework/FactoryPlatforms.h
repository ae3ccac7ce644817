// The four process-wide factory platforms.
//
// Each is a single object reached through its static GetFactoryPlatform; it
// holds an ordered sequence of factory pointers and owns the factories: a
// removed factory is disposed of through its Release. The platform objects
// are never destroyed (they outlive every library's unload-time
// deregistration). Not thread-safe: register and remove from one thread
// while no other thread uses the platform.
//
// AddFactory appends the factory (a null one is ignored) and returns true
// when it was added. RemoveFactory removes and releases every factory
// registered under the key; an unknown key changes nothing. The key of a
// representation factory is its tag name (GetRepTagName), that of a
// classifier factory its classifier name (GetClassifierName).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Export.h"
#include "framework/Factories.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT ExternalRepFactoryPlatform {
 public:
  static ExternalRepFactoryPlatform& GetFactoryPlatform();
  uint32_t GetFactoryCount() const { return static_cast<uint32_t>(m_factories.size()); }
  const ExternalRepFactory* GetFactory(uint32_t index) const {
    return index < m_factories.size() ? m_factories[index] : nullptr;
  }
  bool AddFactory(ExternalRepFactory* factory);
  void RemoveFactory(const std::string& tagName);
  ExternalRepFactoryPlatform(const ExternalRepFactoryPlatform&) = default;

 private:
  ExternalRepFactoryPlatform() = default;
  std::vector<ExternalRepFactory*> m_factories;
};

class QUORL_EXPORT ClsFactoryPlatform {
 public:
  static ClsFactoryPlatform& GetFactoryPlatform();
  uint32_t GetFactoryCount() const { return static_cast<uint32_t>(m_factories.size()); }
  ClassifierFactory* GetFactory(uint32_t index) const {
    return index < m_factories.size() ? m_factories[index] : nullptr;
  }
  bool AddFactory(ClassifierFactory* factory);
  void RemoveFactory(const WString& classifierName);
  ClsFactoryPlatform(const ClsFactoryPlatform&) = default;

 private:
  ClsFactoryPlatform() = default;
  std::vector<ClassifierFactory*> m_factories;
};

class QUORL_EXPORT PageClsFactoryPlatform {
 public:
  static PageClsFactoryPlatform& GetFactoryPlatform();
  uint32_t GetFactoryCount() const { return static_cast<uint32_t>(m_factories.size()); }
  PageClassifierFactory* GetFactory(uint32_t index) const {
    return index < m_factories.size() ? m_factories[index] : nullptr;
  }
  bool AddFactory(PageClassifierFactory* factory);
  void RemoveFactory(const WString& classifierName);
  PageClsFactoryPlatform(const PageClsFactoryPlatform&) = default;

 private:
  PageClsFactoryPlatform() = default;
  std::vector<PageClassifierFactory*> m_factories;
};

class QUORL_EXPORT DocumentSeparatorFactoryPlatform {
 public:
  static DocumentSeparatorFactoryPlatform& GetFactoryPlatform();
  uint32_t GetFactoryCount() const { return static_cast<uint32_t>(m_factories.size()); }
  DocumentSeparatorFactory* GetFactory(uint32_t index) const {
    return index < m_factories.size() ? m_factories[index] : nullptr;
  }
  bool AddFactory(DocumentSeparatorFactory* factory);
  void RemoveFactory(const WString& separatorName);
  DocumentSeparatorFactoryPlatform(const DocumentSeparatorFactoryPlatform&) = default;

 private:
  DocumentSeparatorFactoryPlatform() = default;
  std::vector<DocumentSeparatorFactory*> m_factories;
};

}  // namespace Quorl
