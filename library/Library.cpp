// Registration of the plug-in's factories, and the load and unload actions.
//
// On load, the objects of static storage duration are constructed (those
// marked QUORL_LIBRARY_OBJECT first), then the entry object at the end of
// this file initialises the ResMgr with the plug-in's string table. On
// unload (dlclose, or process exit) the entry object is destroyed first and
// calls DeinitAFTextLibrary while the names and tag strings it needs still
// exist.
#include "library/Library.h"

#include "afclassifier/AFTextClassifier.h"
#include "framework/FactoryPlatforms.h"
#include "instrclassifier/InstructionClassifierFactory.h"
#include "internal/LibraryResources.h"
#include "textrep/TextFileRepFactory.h"

namespace Quorl {

namespace {
ResMgr g_resMgr QUORL_LIBRARY_OBJECT;
}  // namespace

const ResMgr& LibraryResMgr() { return g_resMgr; }

void InitAFTextLibrary() {
  // The text file representation factory.
  ExternalRepFactoryPlatform::GetFactoryPlatform().AddFactory(TextFileRepFactory::Create());

  // The Adaptive Feature Classifier factory.
  ClsFactoryPlatform::GetFactoryPlatform().AddFactory(AFTextClassifierFactory::Create());

  // The Instruction Classifier factory.
  ClsFactoryPlatform::GetFactoryPlatform().AddFactory(InstructionClassifierFactory::Create());
}

void DeinitAFTextLibrary() {
  // The representation factory, by its tag name.
  ExternalRepFactoryPlatform::GetFactoryPlatform().RemoveFactory(TextFileRepFactory::GetTagName());

  // The Adaptive Feature Classifier factory, by its classifier name.
  ClsFactoryPlatform::GetFactoryPlatform().RemoveFactory(AFTextClassifierFactory::GetName());

  // The Instruction Classifier factory, by its classifier name.
  ClsFactoryPlatform::GetFactoryPlatform().RemoveFactory(InstructionClassifierFactory::GetName());
}

namespace {

// Process attach and process detach of the plug-in.
struct LibraryEntry {
  LibraryEntry() { g_resMgr.Init(LibraryModule()); }
  ~LibraryEntry() { DeinitAFTextLibrary(); }
};

LibraryEntry g_entry __attribute__((init_priority(2000)));

}  // namespace

}  // namespace Quorl
