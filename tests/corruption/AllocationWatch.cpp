/*
 * Replaces the global operator new and delete so that tests can measure allocations and make a
 * chosen one fail. The new forms end in Allocate or AllocateAligned, which first ask
 * AllocationFailure::FailsNow whether to refuse the request, then take the memory from the C heap.
 * Sizes reach the current AllocationWatch through Note, called directly or, with the address
 * sanitizer, from its malloc hook. The watch pointer and the countdown are shared by the whole
 * process.
 */
#include "AllocationWatch.h"

#include <atomic>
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
// Allocations left until the failing one (0: none fails); whether it came.
std::atomic<uint64_t> g_untilFailure{0};
std::atomic<bool> g_failed{false};
}  // namespace

// Watches nest like a stack and must end in reverse order of their creation. Sizes noted while an
// inner watch lives are not added to the outer one.
AllocationWatch::AllocationWatch() : m_outer(g_watch) { g_watch = this; }
AllocationWatch::~AllocationWatch() { g_watch = m_outer; }

void AllocationWatch::Note(size_t size) {
  AllocationWatch* w = g_watch;
  if (w == nullptr) return;
  w->m_total += size;
  if (size > w->m_largest) w->m_largest = size;
}

AllocationFailure::AllocationFailure(uint64_t n) {
  // Cleared before the countdown is armed, so that a failure on another thread cannot have its
  // mark wiped.
  g_failed = false;
  g_untilFailure = n;
}

AllocationFailure::~AllocationFailure() { g_untilFailure = 0; }

bool AllocationFailure::Happened() const { return g_failed; }

bool AllocationFailure::FailsNow() {
  uint64_t left = g_untilFailure.load(std::memory_order_relaxed);
  while (left != 0) {
    // A failed exchange reloads left, so concurrent requests each take their own number. From 2,
    // one request moves the count to 1 and succeeds; the next moves it to 0 and fails.
    if (g_untilFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      g_failed = true;
      return true;
    }
  }
  return false;
}

#ifdef QUORL_TEST_HOOKS

namespace {
void OnMalloc(const volatile void*, size_t size) { AllocationWatch::Note(size); }
void OnFree(const volatile void*) {}
// The constant exists for its initializer, which installs the hooks during static initialization.
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
}  // namespace

// The sanitizer's hooks see the malloc below.
#define QUORL_NOTE(size) (void)(size)

#else

#define QUORL_NOTE(size) AllocationWatch::Note(size)

#endif

// Every form of operator new and delete, on malloc and free (with the
// sanitizer too, so that new and delete stay a matching pair).
namespace {

void* Allocate(std::size_t size) noexcept {
  // Checked before the size is noted, so a refused request adds nothing to the watch.
  if (AllocationFailure::FailsNow()) return nullptr;
  QUORL_NOTE(size);
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (AllocationFailure::FailsNow()) return nullptr;
  QUORL_NOTE(size);
  const auto a = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as C11 asks of aligned_alloc: 40 bytes at 32 become
  // 64.
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
// Forwarding passes through Allocate once, so an array counts as one allocation.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = AllocateAligned(size, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
