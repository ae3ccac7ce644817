// ClassUtility: one class/utility pair of a feature table node.
//
// The Adaptive Feature Classifier stores (class index, occurrence count), the
// Instruction Classifier (instruction number, phrase number). The table gives
// the numbers no meaning except that a node has at most one pair per classId
// and that merging adds utilities (wrapping modulo 2^32).
//
// A plain value type; 8 bytes in memory and in the stored table
// (doc/feature-table.md).
#pragma once

#include <cstdint>

namespace Quorl {

struct ClassUtility {
  uint32_t classId;
  uint32_t utility;
};

}  // namespace Quorl
