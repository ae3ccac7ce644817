#include "framework/TextFilter.h"

namespace Quorl {

TextFilter::TextFilter() : m_refCount(0) {}
TextFilter::TextFilter(const TextFilter&) : m_refCount(0) {}
TextFilter& TextFilter::operator=(const TextFilter&) { return *this; }
TextFilter::~TextFilter() = default;

int32_t TextFilter::AddRefCount() { return ++m_refCount; }

int32_t TextFilter::Release() {
  const int32_t left = --m_refCount;
  if (left <= 0) delete this;
  return left;
}

}  // namespace Quorl
