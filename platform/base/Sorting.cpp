// Stable merge sort and binary searches over pointer arrays.
//
// q3sort is a top-down merge sort with one scratch array of n pointers; runs
// of up to 16 elements are sorted by insertion. q3sortb is the same algorithm
// (callers that sort long runs of suffix entries use it); both keep equal
// elements in input order, so the order never depends on the library build.
#include "framework/Sorting.h"

#include <vector>

namespace Quorl {

namespace {

void InsertionSort(void** a, uint32_t lo, uint32_t hi, const void* ctx, CompareFunc cmp) {
  for (uint32_t i = lo + 1; i < hi; ++i) {
    void* v = a[i];
    uint32_t j = i;
    while (j > lo && cmp(a[j - 1], v, ctx) > 0) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

void MergeSort(void** a, void** tmp, uint32_t lo, uint32_t hi, const void* ctx, CompareFunc cmp) {
  if (hi - lo <= 16) {
    InsertionSort(a, lo, hi, ctx, cmp);
    return;
  }
  const uint32_t mid = lo + (hi - lo) / 2;
  MergeSort(a, tmp, lo, mid, ctx, cmp);
  MergeSort(a, tmp, mid, hi, ctx, cmp);
  if (cmp(a[mid - 1], a[mid], ctx) <= 0) return;  // already in order
  uint32_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) tmp[k++] = (cmp(a[j], a[i], ctx) < 0) ? a[j++] : a[i++];
  while (i < mid) tmp[k++] = a[i++];
  while (j < hi) tmp[k++] = a[j++];
  for (uint32_t m = lo; m < hi; ++m) a[m] = tmp[m];
}

}  // namespace

void q3sort(void** array, uint32_t n, const void* context, CompareFunc compare) {
  if (array == nullptr || n < 2) return;
  std::vector<void*> tmp(n);
  MergeSort(array, tmp.data(), 0, n, context, compare);
}

void q3sortb(void** array, uint32_t n, const void* context, CompareFunc compare) { q3sort(array, n, context, compare); }

int32_t binsearchL(void* const* array, int32_t lo, int32_t hi, const void* key, const void* context,
                   CompareFunc compare) {
  if (array == nullptr || lo < 0 || lo > hi) return -1;
  int32_t found = -1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = compare(array[mid], key, context);
    if (c < 0) {
      lo = mid + 1;
    } else {
      if (c == 0) found = mid;
      hi = mid - 1;
    }
  }
  return found;
}

int32_t binsearchU(void* const* array, int32_t lo, int32_t hi, const void* key, const void* context,
                   CompareFunc compare) {
  if (array == nullptr || lo < 0 || lo > hi) return -1;
  int32_t found = -1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = compare(array[mid], key, context);
    if (c > 0) {
      hi = mid - 1;
    } else {
      if (c == 0) found = mid;
      lo = mid + 1;
    }
  }
  return found;
}

}  // namespace Quorl
