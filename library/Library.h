// The plug-in's two exported functions: what a host calls to register the
// plug-in's factories with the framework's platforms and to remove them.
//
// A host loads the plug-in, calls InitAFTextLibrary once to register its
// factories with the framework's platforms, obtains classifiers and
// representations from those factories, and may call DeinitAFTextLibrary
// before unloading. Unloading the plug-in calls DeinitAFTextLibrary again (or
// for the first time); removing keys that are not registered changes
// nothing. Both are meant to be called from one thread while no other thread
// uses the platforms.
//
// A host includes this header, the framework's headers (framework/), the two
// classifiers' public headers (afclassifier/AFTextClassifier.h,
// instrclassifier/InstructionClassifier.h and its factory and instruction
// headers) and textrep/; the plug-in's internal headers (internal/) are not
// installed.
#pragma once

#include "framework/Export.h"

namespace Quorl {

// Registers, in this order: a new TextFileRepFactory with the representation
// platform, a new AFTextClassifierFactory and a new InstructionClassifierFactory
// with the classifier platform. Makes new factories on every call.
extern "C++" QUORL_EXPORT void InitAFTextLibrary();

// Removes the three factories by key, in the same order.
extern "C++" QUORL_EXPORT void DeinitAFTextLibrary();

}  // namespace Quorl
