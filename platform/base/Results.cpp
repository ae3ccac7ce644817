/*
 * Holds classification results in two forms. SparseResult lists entries that carry their class
 * index, while in FullResult the position of an item is its class index. In both, the final
 * classes are those with a value above 0, ranked by PositiveByValue, so GetFinalClassId(0) names
 * the best one. The ranking is worked out anew on each call, so changing an item leaves no stale
 * order behind.
 */
#include "framework/Results.h"

#include <algorithm>
#include <numeric>

namespace Quorl {

Result::~Result() = default;

// Indices of the values above 0 by decreasing value, equal values by lower
// index.
template <class ValueOf>
static std::vector<uint32_t> PositiveByValue(size_t n, ValueOf value) {
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < n; ++i) {
    // Also drops NaN, for which the comparison is false and which would upset the sort. Values
    // 0.2, 0.9, 0, 0.9 give the order 1, 3, 0.
    if (value(i) > 0.0f) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return value(a) > value(b); });
  return order;
}

const Representation::RepTag& SparseResult::GetDefaultTag() {
  static constexpr RepTag tag('S', 'R', 'e', 's');
  return tag;
}

SparseResult* SparseResult::Create() { return Create(GetDefaultTag()); }

SparseResult* SparseResult::Create(const RepTag& tag) {
  auto* r = new SparseResult(tag);
  r->AddRefCount();
  return r;
}

SparseResult::~SparseResult() = default;

float SparseResult::GetResult(uint32_t classIndex) const {
  for (const auto& r : m_results) {
    if (r.GetIndex() == classIndex) return r.GetValue();
  }
  return 0.0f;
}

eResultType SparseResult::GetResultType(uint32_t classIndex) {
  for (const auto& r : m_results) {
    if (r.GetIndex() == classIndex) return r.GetResType();
  }
  return eResultNone;
}

// Overwrites an existing entry, which keeps one entry per class; the getters rely on this, as they
// stop at the first match.
void SparseResult::SetResultItem(uint32_t classIndex, float value, eResultType type) {
  for (auto& r : m_results) {
    if (r.GetIndex() == classIndex) {
      r.Set(classIndex, value, type);
      return;
    }
  }
  m_results.emplace_back(classIndex, value, type);
}

uint32_t SparseResult::GetFinalClassCount() {
  return static_cast<uint32_t>(
      PositiveByValue(m_results.size(), [&](uint32_t i) { return m_results[i].GetValue(); }).size());
}

uint32_t SparseResult::GetFinalClassId(uint32_t index) {
  const auto order = PositiveByValue(m_results.size(), [&](uint32_t i) { return m_results[i].GetValue(); });
  // The order holds positions in m_results, so the class index is read from the entry. The 0 for
  // an index past the end can also be a class index; GetFinalClassCount tells the two apart.
  return index < order.size() ? m_results[order[index]].GetIndex() : 0;
}

Result* SparseResult::Clone() {
  auto* r = new SparseResult(*this);
  // This reference belongs to the caller, as with Create.
  r->AddRefCount();
  return r;
}

const Representation::RepTag& FullResult::GetDefaultTag() {
  static constexpr RepTag tag('F', 'R', 'e', 's');
  return tag;
}

FullResult* FullResult::Create() {
  auto* r = new FullResult(GetDefaultTag());
  r->AddRefCount();
  return r;
}

FullResult::~FullResult() = default;

void FullResult::Initialize(uint32_t count, const FullResultItem* items) {
  // Makes room for positions 0 to count, so a count of 3 gives four items, and a non-null array
  // must hold that many. Widening before the addition keeps the largest count from wrapping to 0.
  m_items.assign(static_cast<size_t>(count) + 1, FullResultItem());
  if (items != nullptr) std::copy(items, items + count + 1, m_items.begin());
  m_best.clear();
}

// The size is exactly that of the vector, without the extra item that Initialize adds.
void FullResult::SetResults(const std::vector<float>& values) {
  m_items.clear();
  m_items.reserve(values.size());
  for (float v : values) m_items.emplace_back(v, eResultScore);
  m_best.clear();
}

// Ranks all items, including those at or below 0 that the final classes leave out; a count of 0
// means no limit. Values 0.1, -1, 0.5 with a count of 2 give classes 2 and 0. The returned
// reference is to a member that the next call rewrites and Initialize and SetResults clear.
const std::vector<IndexedResult>& FullResult::GetBestResults(uint32_t count) {
  std::vector<uint32_t> order(m_items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return m_items[a].GetValue() > m_items[b].GetValue(); });
  if (count != 0 && count < order.size()) order.resize(count);
  m_best.clear();
  for (uint32_t i : order) m_best.emplace_back(i, m_items[i].GetValue(), m_items[i].GetResType());
  return m_best;
}

void FullResult::SetResultItem(uint32_t classIndex, float value, eResultType type) {
  // Grows the array to reach the class: setting class 5 with three items present makes six, and
  // classes 3 and 4 get default items.
  if (classIndex >= m_items.size()) m_items.resize(static_cast<size_t>(classIndex) + 1);
  m_items[classIndex].Set(value, type);
}

uint32_t FullResult::GetFinalClassCount() {
  return static_cast<uint32_t>(
      PositiveByValue(m_items.size(), [&](uint32_t i) { return m_items[i].GetValue(); }).size());
}

uint32_t FullResult::GetFinalClassId(uint32_t index) {
  const auto order = PositiveByValue(m_items.size(), [&](uint32_t i) { return m_items[i].GetValue(); });
  // Here the ranked position is itself the class index, so no lookup is needed.
  return index < order.size() ? order[index] : 0;
}

Result* FullResult::Clone() {
  auto* r = new FullResult(*this);
  r->AddRefCount();
  return r;
}

}  // namespace Quorl
