#include <algorithm>

#include "framework/FactoryPlatforms.h"

namespace Quorl {

// Created on first use and never destroyed, so that a library unloaded at
// process exit can still deregister from it.
ClsFactoryPlatform& ClsFactoryPlatform::GetFactoryPlatform() {
  static auto* platform = new ClsFactoryPlatform();
  return *platform;
}

bool ClsFactoryPlatform::AddFactory(ClassifierFactory* factory) {
  if (factory == nullptr) return false;
  m_factories.push_back(factory);
  return true;
}

// Removes every factory registered under the name; each is released after
// it left the sequence.
void ClsFactoryPlatform::RemoveFactory(const WString& classifierName) {
  auto keep = std::stable_partition(m_factories.begin(), m_factories.end(),
                                    [&](ClassifierFactory* f) { return f->GetClassifierName() != classifierName; });
  std::vector<ClassifierFactory*> removed(keep, m_factories.end());
  m_factories.erase(keep, m_factories.end());
  for (ClassifierFactory* f : removed) f->Release();
}

}  // namespace Quorl
