/*
 * Replaces the array forms of operator new and delete with malloc and free, and lets a test make
 * one chosen nothrow request return null through a shared countdown.
 */
#include "FailingArrays.h"

#include <cstdlib>
#include <new>

namespace {

size_t g_size = 0;
size_t g_countdown = 0;
bool g_fired = false;

void* Allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

namespace FailingArrays {

void Arm(size_t size, size_t k) {
  g_size = size;
  g_countdown = k;
  g_fired = false;
}

void Disarm() { g_countdown = 0; }

bool Fired() { return g_fired; }

}  // namespace FailingArrays

// All array forms are replaced together, so that every new[] meets its own
// delete[].
void* operator new[](size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  // Only requests of the armed size use up the count: after Arm(516, 2) the first one leaves 1,
  // the second reaches 0 and fails. A count of 0 then lets later requests through.
  if (g_countdown != 0 && size == g_size && --g_countdown == 0) {
    g_fired = true;
    return nullptr;
  }
  return Allocate(size);
}

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
