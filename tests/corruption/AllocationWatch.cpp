#include "AllocationWatch.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUORL_TEST_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORL_TEST_HOOKS 1
#endif
#endif

#ifdef QUORL_TEST_HOOKS
// From the sanitizer runtime (sanitizer/allocator_interface.h, which g++
// does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {
AllocationWatch* g_watch = nullptr;
}

AllocationWatch::AllocationWatch() : m_outer(g_watch) { g_watch = this; }
AllocationWatch::~AllocationWatch() { g_watch = m_outer; }

void AllocationWatch::Note(size_t size) {
  AllocationWatch* w = g_watch;
  if (w == nullptr) return;
  w->m_total += size;
  if (size > w->m_largest) w->m_largest = size;
}

#ifdef QUORL_TEST_HOOKS

namespace {
void OnMalloc(const volatile void*, size_t size) { AllocationWatch::Note(size); }
void OnFree(const volatile void*) {}
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
}  // namespace

#else

// The other forms of operator new (arrays, nothrow) call this one.
void* operator new(std::size_t size) {
  AllocationWatch::Note(size);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

#endif
