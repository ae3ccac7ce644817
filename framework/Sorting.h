// Sorting and binary search over arrays of pointers, with a context pointer
// handed to a three-argument comparison (base library).
//
// The comparison returns <0, 0 or >0 for a before, equal to or after b; the
// third argument is the caller's context (a bound, the end of a text, ...).
//
// q3sort and q3sortb order the array so that no two neighbours compare
// positive. Both are deterministic for a given input: elements that compare
// equal keep their input order (both are the same stable merge sort;
// q3sortb is the name the suffix sorting of training calls), so results that
// depend on the order of equal elements are the same from run to run.
//
// binsearchL / binsearchU search a sorted array within lo..hi, both included,
// for the lowest (L) or highest (U) index whose element compares equal to the
// key (called as compare(element, key, context)); they return a negative
// value when there is none or when lo > hi.
#pragma once

#include <cstdint>

#include "framework/Export.h"

namespace Quorl {

using CompareFunc = int (*)(const void* a, const void* b, const void* context);

QUORL_EXPORT void q3sort(void** array, uint32_t n, const void* context, CompareFunc compare);
QUORL_EXPORT void q3sortb(void** array, uint32_t n, const void* context, CompareFunc compare);

QUORL_EXPORT int32_t binsearchL(void* const* array, int32_t lo, int32_t hi, const void* key, const void* context,
                                CompareFunc compare);
QUORL_EXPORT int32_t binsearchU(void* const* array, int32_t lo, int32_t hi, const void* key, const void* context,
                                CompareFunc compare);

}  // namespace Quorl
