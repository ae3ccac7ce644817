// The plug-in's string table (language 1031): progress texts and one error
// text.
#include "internal/LibraryResources.h"

namespace Quorl {

namespace {

// ResMgr::GetString takes the first row whose language and id both match, so each pair should
// appear once; a second row with the same pair would not be reached.
constexpr StringResource kStrings[] = {
    {1031, MessageId::kLearnClassFeatures, u"Learn class features..."},
    {1031, MessageId::kLearnGlobalFeatures, u"Learn global features..."},
    {1031, MessageId::kClassifyTrainingSet, u"Classify training set..."},
    {1031, MessageId::kAFPreparing, u"Preparing classification..."},
    {1031, MessageId::kAFPerforming, u"Performing classification..."},
    {1031, MessageId::kInstructionPreparing, u"Preparing classification..."},
    {1031, MessageId::kInstructionPerforming, u"Performing classification..."},
    {1031, MessageId::kTooManyPhrases, u"Not more than 32 phrases supported."},
};

// The row count is derived from the array, so a new row is found without a second edit.
constexpr ModuleResources kModule = {kStrings, sizeof kStrings / sizeof kStrings[0]};

}  // namespace

// The pointer refers to static data, usable while the plug-in stays loaded.
ModuleInstance LibraryModule() { return &kModule; }

}  // namespace Quorl
