// Watches the heap while it lives: the largest single allocation and the sum
// of all allocations, so that a test can hold a reader to an allocation
// bound tied to the size of its input.
//
// In the sanitizer build every allocation is seen (malloc, calloc, realloc
// and operator new alike, through the sanitizer's allocation hooks); in the
// normal build only operator new is (a replacement in AllocationWatch.cpp).
// One watch at a time, from one thread.
//
// AllocationFailure makes one allocation fail: the nth call of operator new
// (any form) from its creation on throws std::bad_alloc, or answers null for
// the nothrow forms. Both builds replace operator new and delete for it (on
// malloc and free, which the sanitizer still sees and checks for leaks).
// Allocations made with malloc directly (zlib, expat) are not failed.
#pragma once

#include <cstddef>
#include <cstdint>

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

class AllocationFailure {
 public:
  // n counts from 1.
  explicit AllocationFailure(uint64_t n);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

  // Whether the nth allocation came (and failed).
  bool Happened() const;

  // Called by operator new: whether this allocation fails.
  static bool FailsNow();
};
