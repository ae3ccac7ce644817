// libFuzzer's entry for a fuzz_<name> program: runs the one target linked
// into it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<QuorlFuzz::Target>& targets = QuorlFuzz::Targets();
  if (targets.size() != 1) {
    std::fprintf(stderr, "a fuzz program links exactly one target, not %zu\n", targets.size());
    std::abort();
  }
  return targets.front().function(data, size);
}
