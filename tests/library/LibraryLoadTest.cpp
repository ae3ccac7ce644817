// Loads and unloads the real plug-in with dlopen/dlclose and watches the
// factory platforms.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "framework/Classifier.h"
#include "framework/FactoryPlatforms.h"

using namespace Quorl;

namespace {

struct Plugin {
  void* handle = nullptr;
  void (*init)() = nullptr;
  void (*deinit)() = nullptr;

  Plugin() {
    handle = dlopen(QUORL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    init = reinterpret_cast<void (*)()>(dlsym(handle, "_ZN5Quorl17InitAFTextLibraryEv"));
    deinit = reinterpret_cast<void (*)()>(dlsym(handle, "_ZN5Quorl19DeinitAFTextLibraryEv"));
  }
  void Close() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
  ~Plugin() { Close(); }
};

// A classifier factory of the host's own, registered before the plug-in's.
class HostFactory : public ClassifierFactory {
 public:
  static int released;
  WString GetClassifierName() const override { return u"HostClassifier"; }
  Classifier* CreateClassifier() override { return nullptr; }
  void Release() override {
    ++released;
    delete this;
  }
};
int HostFactory::released = 0;

}  // namespace

TEST(LibraryLoad, LoadAndUnloadWithoutInitLeavesPlatformsUnchanged) {
  auto& reps = ExternalRepFactoryPlatform::GetFactoryPlatform();
  auto& cls = ClsFactoryPlatform::GetFactoryPlatform();
  const uint32_t reps0 = reps.GetFactoryCount(), cls0 = cls.GetFactoryCount();
  {
    Plugin p;
    ASSERT_NE(p.handle, nullptr) << dlerror();
    ASSERT_NE(p.init, nullptr);
    ASSERT_NE(p.deinit, nullptr);
  }
  EXPECT_EQ(reps.GetFactoryCount(), reps0);
  EXPECT_EQ(cls.GetFactoryCount(), cls0);
}

TEST(LibraryLoad, InitDeinitUnload) {
  auto& reps = ExternalRepFactoryPlatform::GetFactoryPlatform();
  auto& cls = ClsFactoryPlatform::GetFactoryPlatform();
  cls.AddFactory(new HostFactory());
  const uint32_t reps0 = reps.GetFactoryCount(), cls0 = cls.GetFactoryCount();
  Plugin p;
  ASSERT_NE(p.handle, nullptr) << dlerror();
  p.init();
  EXPECT_EQ(cls.GetFactory(cls.GetFactoryCount()), nullptr);
  EXPECT_EQ(reps.GetFactory(reps.GetFactoryCount()), nullptr);
  // The text file representation factory, keyed by its 4-byte tag name.
  ASSERT_EQ(reps.GetFactoryCount(), reps0 + 1);
  EXPECT_EQ(reps.GetFactory(reps0)->GetRepTagName(), std::string("Txt\0", 4));
  // The host's factory stays first; the plug-in's come after it.
  EXPECT_EQ(cls.GetFactory(0)->GetClassifierName(), u"HostClassifier");
  // The classifier factories in their order.
  const uint32_t added = cls.GetFactoryCount() - cls0;
  ASSERT_EQ(added, 2u);
  const WString expected[] = {u"AFTextClassifier", u"InstructionClassifier"};
  for (uint32_t i = 0; i < added; ++i) {
    ClassifierFactory* factory = cls.GetFactory(cls0 + i);
    EXPECT_EQ(factory->GetClassifierName(), expected[i]);
    // A classifier made by a factory reports the factory's name.
    Classifier* classifier = factory->CreateClassifier();
    ASSERT_NE(classifier, nullptr);
    EXPECT_EQ(classifier->GetClassifierName(), factory->GetClassifierName());
    EXPECT_EQ(classifier->Release(), 0);
  }
  p.deinit();
  EXPECT_EQ(reps.GetFactoryCount(), reps0);  // the representation factory is gone
  EXPECT_EQ(cls.GetFactoryCount(), cls0);
  p.Close();  // the second removal finds nothing
  EXPECT_EQ(reps.GetFactoryCount(), reps0);
  EXPECT_EQ(cls.GetFactoryCount(), cls0);
  EXPECT_EQ(HostFactory::released, 0);
  cls.RemoveFactory(u"HostClassifier");
  EXPECT_EQ(HostFactory::released, 1);
  cls.RemoveFactory(u"NoSuchClassifier");  // an unknown key changes nothing
  EXPECT_EQ(cls.GetFactoryCount(), cls0 - 1);
}

TEST(LibraryLoad, UnloadWithoutDeinitRemovesTheFactories) {
  auto& reps = ExternalRepFactoryPlatform::GetFactoryPlatform();
  auto& cls = ClsFactoryPlatform::GetFactoryPlatform();
  const uint32_t reps0 = reps.GetFactoryCount(), cls0 = cls.GetFactoryCount();
  Plugin p;
  ASSERT_NE(p.handle, nullptr) << dlerror();
  p.init();
  EXPECT_EQ(reps.GetFactoryCount(), reps0 + 1);
  p.Close();
  EXPECT_EQ(reps.GetFactoryCount(), reps0);
  EXPECT_EQ(cls.GetFactoryCount(), cls0);
}
