#include "framework/TextFilter.h"

namespace Quorl {

TextFilter::TextFilter() : m_refCount(0) {}
TextFilter::TextFilter(const TextFilter&) : m_refCount(0) {}
TextFilter& TextFilter::operator=(const TextFilter&) { return *this; }
TextFilter::~TextFilter() = default;

int32_t TextFilter::AddRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TextFilter::Release() {
  // What the other holders did with the filter happens before its end.
  const int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left <= 0) delete this;
  return left;
}

}  // namespace Quorl
