// Counts heap allocations of the benchmark process, so that a benchmark can
// report allocations per call next to its throughput:
//
//   const uint64_t before = AllocCounter::Count();
//   ... the calls ...
//   state.counters["allocs/call"] = double(AllocCounter::Count() - before) / calls;
//
// The counting operator new lives in AllocCounter.cpp.
#pragma once

#include <cstdint>

namespace AllocCounter {
uint64_t Count();
}
