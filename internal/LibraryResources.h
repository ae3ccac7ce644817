// The plug-in's own resource access: its resource manager, its module
// instance and the marker of its objects of static storage duration.
//
// Internal to the plug-in (and to tests that link its static archive); not
// installed, and no host includes it. What a host calls is in
// library/Library.h.
#pragma once

#include "framework/ResMgr.h"

// The plug-in's objects of static storage duration (its ResMgr, the
// classifier names, the tag-name strings) are marked with this, so that they
// are constructed before, and destroyed after, the object that runs the
// plug-in's load and unload actions.
#define QUORL_LIBRARY_OBJECT __attribute__((init_priority(1000)))

namespace Quorl {

// The plug-in's resource manager, initialised with the plug-in's own string
// table (internal/StringTable.cpp) when the plug-in is loaded.
const ResMgr& LibraryResMgr();

// The plug-in's module instance: the address of its string table.
ModuleInstance LibraryModule();

}  // namespace Quorl
