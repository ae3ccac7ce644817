// The plug-in's own resource access: its resource manager, its module
// instance and the marker of its objects of static storage duration.
//
// Internal to the plug-in (and to tests that link its static archive); not
// installed, and no host includes it. What a host calls is in
// library/Library.h.
//
// The ids of the plug-in's own strings are named here (MessageId). They stay
// inside the plug-in: hosts see the status texts, never their ids. The error
// ids that hosts do see are named in the public framework/ErrorIds.h.
#pragma once

#include <cstdint>

#include "framework/ResMgr.h"

// The plug-in's objects of static storage duration (its ResMgr, the
// classifier names, the tag-name strings) are marked with this, so that they
// are constructed before, and destroyed after, the object that runs the
// plug-in's load and unload actions.
#define QUORL_LIBRARY_OBJECT __attribute__((init_priority(1000)))

namespace Quorl {

// The ids of the plug-in's string table (internal/StringTable.cpp).
namespace MessageId {
// Training progress of the Adaptive Feature Classifier.
inline constexpr uint32_t kLearnClassFeatures = 101;   // "Learn class features..."
inline constexpr uint32_t kLearnGlobalFeatures = 102;  // "Learn global features..."
inline constexpr uint32_t kClassifyTrainingSet = 103;  // "Classify training set..."
// Classification progress of the Adaptive Feature Classifier.
inline constexpr uint32_t kAFPreparing = 104;   // "Preparing classification..."
inline constexpr uint32_t kAFPerforming = 105;  // "Performing classification..."
// Classification progress of the Instruction Classifier.
inline constexpr uint32_t kInstructionPreparing = 201;   // "Preparing classification..."
inline constexpr uint32_t kInstructionPerforming = 202;  // "Performing classification..."
// The description of a rule with too many phrases (error kNotSupported).
inline constexpr uint32_t kTooManyPhrases = 203;  // "Not more than 32 phrases supported."
}  // namespace MessageId

// The plug-in's resource manager, initialised with the plug-in's own string
// table (internal/StringTable.cpp) when the plug-in is loaded.
const ResMgr& LibraryResMgr();

// The plug-in's module instance: the address of its string table.
ModuleInstance LibraryModule();

}  // namespace Quorl
