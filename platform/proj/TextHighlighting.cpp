/*
 * Keeps a list of weighted character ranges, each with a class id, and moves them to new offsets
 * through a map whose negative entries have no counterpart.
 */
#include "framework/TextHighlighting.h"

#include <algorithm>

namespace Quorl {

TextHighlighting::~TextHighlighting() = default;

TextHighlighting* TextHighlighting::Create() {
  auto* h = new TextHighlighting();
  h->AddRefCount();
  return h;
}

void TextHighlighting::AddHighlightItem(int32_t start, int32_t length, float weight, uint32_t classId) {
  m_items.push_back({start, length, weight, classId});
}

void TextHighlighting::AdjustCharOffsets(const std::vector<int32_t>& map) {
  const int64_t size = static_cast<int64_t>(map.size());
  for (TextHighlightItem& item : m_items) {
    int64_t first = std::max<int64_t>(item.start, 0);
    // Inclusive and clipped to the map: with map {-1, 5, 6, -1}, start 0 and length 4 narrow to
    // indices 1 and 2, giving start 5, length 2.
    int64_t last = std::min<int64_t>(static_cast<int64_t>(item.start) + item.length, size) - 1;
    while (first <= last && map[static_cast<size_t>(first)] < 0) ++first;
    while (last >= first && map[static_cast<size_t>(last)] < 0) --last;
    // No mapped character is left; the item stays in the list with length 0.
    if (first > last) {
      item.start =
          first < size && first >= 0 && map[static_cast<size_t>(first)] >= 0 ? map[static_cast<size_t>(first)] : 0;
      item.length = 0;
      continue;
    }
    const int32_t begin = map[static_cast<size_t>(first)];
    const int32_t end = map[static_cast<size_t>(last)];
    item.start = begin;
    item.length = end >= begin ? end - begin + 1 : 1;
  }
}

}  // namespace Quorl
