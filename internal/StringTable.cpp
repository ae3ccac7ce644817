// The plug-in's string table (language 1031): progress texts and one error
// text.
#include "internal/LibraryResources.h"

namespace Quorl {

namespace {

constexpr StringResource kStrings[] = {
    {1031, 101, u"Learn class features..."},
    {1031, 102, u"Learn global features..."},
    {1031, 103, u"Classify training set..."},
    {1031, 104, u"Preparing classification..."},
    {1031, 105, u"Performing classification..."},
    {1031, 201, u"Preparing classification..."},
    {1031, 202, u"Performing classification..."},
    {1031, 203, u"Not more than 32 phrases supported."},
};

constexpr ModuleResources kModule = {kStrings, sizeof kStrings / sizeof kStrings[0]};

}  // namespace

ModuleInstance LibraryModule() { return &kModule; }

}  // namespace Quorl
