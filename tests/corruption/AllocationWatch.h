// Watches the heap while it lives: the largest single allocation and the sum
// of all allocations, so that a test can hold a reader to an allocation
// bound tied to the size of its input.
//
// In the sanitizer build every allocation is seen (malloc, calloc, realloc
// and operator new alike, through the sanitizer's allocation hooks); in the
// normal build only operator new is (a replacement in AllocationWatch.cpp).
// One watch at a time, from one thread.
#pragma once

#include <cstddef>

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  size_t Largest() const { return m_largest; }
  size_t Total() const { return m_total; }

  // Called for every allocation of the process.
  static void Note(size_t size);

 private:
  size_t m_largest = 0;
  size_t m_total = 0;
  AllocationWatch* m_outer;
};
