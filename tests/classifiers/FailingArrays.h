// Makes chosen array allocations of this test program fail: the k-th
// nothrow new[] of exactly `size` bytes after Arm returns null, as it does
// when memory runs out. One armed failure at a time, from one thread.
#pragma once

#include <cstddef>

namespace FailingArrays {

// From now on, the k-th (1-based) nothrow new[] of `size` bytes fails.
void Arm(size_t size, size_t k);
// No more failures.
void Disarm();
// Whether the armed failure has happened.
bool Fired();

}  // namespace FailingArrays
