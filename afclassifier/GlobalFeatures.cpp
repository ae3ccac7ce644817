// Concepts texts of the classes; see GlobalFeatures.h for the line format.
#include "afclassifier/GlobalFeatures.h"

#include <cstdio>

#include "framework/Sorting.h"

namespace Quorl {

// Ranks a class's features by score through an array of pointers and writes the best ones as text,
// one line each.
void AppendConceptsLine(std::string& text, const ConceptEntry& entry, const uint8_t* alphaNum) {
  if (entry.key != nullptr) {
    // Written as i + 1 < len because len - 1 would wrap for length 0; a 5-byte key gives indexes 1
    // to 3.
    for (uint32_t i = 1; i + 1 < entry.len; ++i) {
      const uint8_t b = entry.key[i];
      const char c = b == 0 ? '_' : static_cast<char>(alphaNum[b]);
      if (c != 0) text += c;
    }
  }
  // The longest result, 4294967295 between two spaces, takes 12 characters and the terminator, so
  // it is never cut.
  char number[16];
  const int n = std::snprintf(number, sizeof number, " %u ", entry.score);
  text.append(number, static_cast<size_t>(n));
  text += "\r\n";
}

std::string MakeConceptsText(std::vector<ConceptEntry>& entries, uint32_t count, const uint8_t* alphaNum) {
  std::vector<void*> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = &entries[i];
  q3sort(order.data(), static_cast<uint32_t>(order.size()), nullptr, [](const void* a, const void* b, const void*) {
    const uint32_t x = static_cast<const ConceptEntry*>(a)->score;
    const uint32_t y = static_cast<const ConceptEntry*>(b)->score;
    // Compared, not subtracted: a difference such as 3000000000 - 0 does not fit an int.
    return x == y ? 0 : (x > y ? -1 : 1);
  });
  std::string text;
  for (size_t i = 0; i < order.size() && i < count; ++i) {
    AppendConceptsLine(text, *static_cast<const ConceptEntry*>(order[i]), alphaNum);
  }
  return text;
}

}  // namespace Quorl
