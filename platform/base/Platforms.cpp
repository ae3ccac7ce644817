// The factory platforms of the base library (representation factories) and
// of the page-classifier and document-separator factories.
#include <algorithm>

#include "framework/FactoryPlatforms.h"

namespace Quorl {

namespace {

// Removes every factory whose key matches and releases it after it left the
// sequence (a Release may run code that looks at the platform).
template <class Factory, class Matches>
void RemoveMatching(std::vector<Factory*>& factories, Matches matches) {
  std::vector<Factory*> removed;
  auto keep = std::stable_partition(factories.begin(), factories.end(), [&](Factory* f) { return !matches(f); });
  removed.assign(keep, factories.end());
  factories.erase(keep, factories.end());
  for (Factory* f : removed) f->Release();
}

}  // namespace

// The platforms are created on first use and never destroyed, so that a
// library unloaded at process exit can still deregister from them.
ExternalRepFactoryPlatform& ExternalRepFactoryPlatform::GetFactoryPlatform() {
  static auto* platform = new ExternalRepFactoryPlatform();
  return *platform;
}

bool ExternalRepFactoryPlatform::AddFactory(ExternalRepFactory* factory) {
  if (factory == nullptr) return false;
  m_factories.push_back(factory);
  return true;
}

void ExternalRepFactoryPlatform::RemoveFactory(const std::string& tagName) {
  RemoveMatching(m_factories, [&](ExternalRepFactory* f) { return f->GetRepTagName() == tagName; });
}

PageClsFactoryPlatform& PageClsFactoryPlatform::GetFactoryPlatform() {
  static auto* platform = new PageClsFactoryPlatform();
  return *platform;
}

bool PageClsFactoryPlatform::AddFactory(PageClassifierFactory* factory) {
  if (factory == nullptr) return false;
  m_factories.push_back(factory);
  return true;
}

void PageClsFactoryPlatform::RemoveFactory(const WString& classifierName) {
  RemoveMatching(m_factories, [&](PageClassifierFactory* f) { return f->GetClassifierName() == classifierName; });
}

DocumentSeparatorFactoryPlatform& DocumentSeparatorFactoryPlatform::GetFactoryPlatform() {
  static auto* platform = new DocumentSeparatorFactoryPlatform();
  return *platform;
}

bool DocumentSeparatorFactoryPlatform::AddFactory(DocumentSeparatorFactory* factory) {
  if (factory == nullptr) return false;
  m_factories.push_back(factory);
  return true;
}

void DocumentSeparatorFactoryPlatform::RemoveFactory(const WString& separatorName) {
  RemoveMatching(m_factories, [&](DocumentSeparatorFactory* f) { return f->GetSeparatorName() == separatorName; });
}

ExternalRepFactory::~ExternalRepFactory() = default;
Transformer::~Transformer() = default;
PageClassifierFactory::~PageClassifierFactory() = default;
DocumentSeparatorFactory::~DocumentSeparatorFactory() = default;

}  // namespace Quorl
