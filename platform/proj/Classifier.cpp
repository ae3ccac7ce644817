/*
 * Holds the settings classifiers share (view name, two tags, result limit, callback) and a
 * reference count that starts at 0, so a holder must call AddRefCount before Release.
 */
#include "framework/Classifier.h"

#include "framework/Factories.h"

namespace Quorl {

Classifier::Classifier()
    : m_resultTag(Representation::GetDefaultTag()),
      m_internalTag(Representation::GetDefaultTag()),
      m_maxResults(0),
      m_callBack(nullptr),
      m_refCount(0) {}

Classifier::Classifier(const Classifier& other)
    : m_viewName(other.m_viewName),
      m_resultTag(other.m_resultTag),
      m_internalTag(other.m_internalTag),
      m_maxResults(other.m_maxResults),
      m_callBack(other.m_callBack),
      m_refCount(0) {}

// The reference count is left alone: it counts holders of this object, not of the copied settings.
Classifier& Classifier::operator=(const Classifier& other) {
  m_viewName = other.m_viewName;
  m_resultTag = other.m_resultTag;
  m_internalTag = other.m_internalTag;
  m_maxResults = other.m_maxResults;
  m_callBack = other.m_callBack;
  return *this;
}

Classifier::~Classifier() = default;

int32_t Classifier::AddRefCount() { return ++m_refCount; }

int32_t Classifier::Release() {
  // Kept in a local because the member is gone after the delete.
  const int32_t left = --m_refCount;
  if (left <= 0) delete this;
  return left;
}

ClassifierFactory::~ClassifierFactory() = default;

}  // namespace Quorl
