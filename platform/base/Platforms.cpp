// The factory platforms of the base library (representation factories) and
// of the page-classifier and document-separator factories.
#include "framework/FactoryPlatforms.h"
#include "platform/RemoveFactories.h"

namespace Quorl {

using Platform::RemoveMatching;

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
