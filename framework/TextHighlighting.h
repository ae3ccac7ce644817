// TextHighlighting: the strings a classifier matched in a document, for a
// person to see (debugging mode).
//
// Items are added with offsets into the document's internal symbol text;
// AdjustCharOffsets, called once after all items are added, turns them into
// character positions of the document's text through the internal text's
// character map. A reference-counted node; Create hands the caller one
// reference.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Representation.h"

namespace Quorl {

struct TextHighlightItem {
  int32_t start;     // offset (symbols, then characters after AdjustCharOffsets)
  int32_t length;    // length in the same unit
  float weight;      // strength of the match
  uint32_t classId;  // the class the match speaks for
};

class QUORL_EXPORT TextHighlighting : public Node, public Representation {
 public:
  // An empty highlighting under Representation::GetDefaultTag().
  static TextHighlighting* Create();

  void AddHighlightItem(int32_t start, int32_t length, float weight, uint32_t classId);
  // Maps every item through the character map (one entry per symbol byte:
  // the offset of the character it came from, -1 for a separator). An item
  // covers the characters from its first to its last mapped symbol;
  // separators at either end are not part of it. An item with no mapped
  // symbol inside the map gets length 0.
  void AdjustCharOffsets(const std::vector<int32_t>& characterMap);

  const std::vector<TextHighlightItem>& GetHighlightItems() const { return m_items; }
  uint32_t GetItemCount() const { return static_cast<uint32_t>(m_items.size()); }
  bool IsValid() const override { return !m_items.empty(); }

  using Node::Load;
  using Node::Save;

 protected:
  TextHighlighting() = default;
  TextHighlighting(const TextHighlighting&) = default;
  ~TextHighlighting() override;

 private:
  std::vector<TextHighlightItem> m_items;
};

}  // namespace Quorl
