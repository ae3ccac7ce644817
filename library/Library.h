// The plug-in's two exported functions and its objects of static storage
// duration.
//
// A host loads the plug-in, calls InitAFTextLibrary once to register its
// factories with the framework's platforms, obtains classifiers and
// representations from those factories, and may call DeinitAFTextLibrary
// before unloading. Unloading the plug-in calls DeinitAFTextLibrary again (or
// for the first time); removing keys that are not registered changes
// nothing. Both are meant to be called from one thread while no other thread
// uses the platforms.
#pragma once

#include "framework/Export.h"
#include "framework/ResMgr.h"

// The plug-in's objects of static storage duration (its ResMgr, the
// classifier names, the tag-name strings) are marked with this, so that they
// are constructed before, and destroyed after, the object that runs the
// plug-in's load and unload actions.
#define QUORL_LIBRARY_OBJECT __attribute__((init_priority(1000)))

namespace Quorl {

// Registers, in this order: a new TextFileRepFactory with the representation
// platform, a new AFTextClassifierFactory and a new InstructionClassifierFactory
// with the classifier platform. Makes new factories on every call.
extern "C++" QUORL_EXPORT void InitAFTextLibrary();

// Removes the three factories by key, in the same order.
extern "C++" QUORL_EXPORT void DeinitAFTextLibrary();

// The plug-in's resource manager, initialised with the plug-in's own string
// table when the plug-in is loaded.
const ResMgr& LibraryResMgr();

// The plug-in's module instance: the address of its string table.
ModuleInstance LibraryModule();

}  // namespace Quorl
