#include "framework/FactoryPlatforms.h"
#include "platform/RemoveFactories.h"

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

// Removes every factory registered under the name.
void ClsFactoryPlatform::RemoveFactory(const WString& classifierName) {
  Platform::RemoveMatching(m_factories, [&](ClassifierFactory* f) { return f->GetClassifierName() == classifierName; });
}

}  // namespace Quorl
