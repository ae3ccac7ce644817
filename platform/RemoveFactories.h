// The removal rule shared by the factory platforms of both framework
// libraries: every factory whose key matches leaves the sequence, and each is
// released after it left it (a Release may run code that looks at the
// platform). Other factories keep their order.
#pragma once

#include <algorithm>
#include <vector>

namespace Quorl::Platform {

template <class Factory, class Matches>
void RemoveMatching(std::vector<Factory*>& factories, Matches matches) {
  auto keep = std::stable_partition(factories.begin(), factories.end(), [&](Factory* f) { return !matches(f); });
  std::vector<Factory*> removed(keep, factories.end());
  factories.erase(keep, factories.end());
  for (Factory* f : removed) f->Release();
}

}  // namespace Quorl::Platform
