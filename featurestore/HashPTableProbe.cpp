// HashPTable: the probe filter of GetProbeFilter, built from the stored
// hashes when it is first asked for.
// Covered by tests/featurestore/HashPTableTest.cpp.
#include "featurestore/HashPTable.h"

namespace Quorl {

namespace {

// What a thread gets while another one builds the filter.
const ProbeFilter g_passAll;

}  // namespace

const ProbeFilter& HashPTable::PrepareProbeFilter() const {
  uint8_t state = 0;
  if (!m_probeFilterState.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
    return state == kProbeFilterReady ? m_probeFilter : g_passAll;
  }
  ProbeFilter filter(count);
  for (uint32_t i = 0; m_lprms != nullptr && i < size; ++i) {
    if (m_lprms[i] != 0) filter.Add(m_lprms[i]);
  }
  m_probeFilter = std::move(filter);
  m_probeFilterState.store(kProbeFilterReady, std::memory_order_release);
  return m_probeFilter;
}

void HashPTable::DropProbeFilter() {
  if (m_probeFilterState.load(std::memory_order_relaxed) == 0) return;
  m_probeFilter = ProbeFilter();
  m_probeFilterState.store(0, std::memory_order_relaxed);
}

}  // namespace Quorl
