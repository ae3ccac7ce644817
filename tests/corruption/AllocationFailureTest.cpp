// Allocation failure at every point of small cases: for n = 1, 2, ... the
// nth allocation of a training, a save, a load, a classification, an XML
// import and a stored rule set's load fails, until the case runs through
// without reaching n. Each run ends in BaseException id 5 or in the very
// result of the run without a failure (a step that can do without the
// memory, such as a cache, may go on); never a crash, another exception or
// a raw std::bad_alloc. In the sanitizer build LeakSanitizer checks after
// every case that nothing the failed runs allocated is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "AllocationWatch.h"
#include "Damage.h"
#include "SmallCases.h"
#include "afclassifier/AFTextClassifier.h"
#include "framework/DocumentNode.h"
#include "framework/MemoryCache.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifier.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_do_recoverable_leak_check();
#define QUORL_LEAK_CHECK() EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks: see the report above"
#else
#define QUORL_LEAK_CHECK() (void)0
#endif

namespace {

using Corruption::Ref;
using Quorl::AFTextClassifier;
using Quorl::BaseException;
using Quorl::DocumentNode;
using Quorl::InstructionClassifier;

// One small case: prepare makes its inputs anew, with no allocation
// failing; run is the operation under test, false when it refused cleanly
// (a stream that could not be written); result reads what it made, again
// with no allocation failing.
struct Case {
  std::function<void()> prepare = [] {};
  std::function<bool()> run;
  std::function<std::string()> result;
};

// Fails the nth allocation of the case's run for every n it reaches. A run
// that succeeds in spite of the failure must give the result of the run
// without one.
void FailEachAllocation(const Case& c) {
  c.prepare();
  ASSERT_TRUE(c.run());
  const std::string expected = c.result();
  uint64_t n = 1;
  for (;; ++n) {
    c.prepare();
    bool done = false;
    std::string error;
    bool happened = false;
    {
      AllocationFailure failure(n);
      try {
        done = c.run();
      } catch (const BaseException& e) {
        if (e.GetErrorId() != 5) error = e.what();
      } catch (const std::bad_alloc&) {
        error = "std::bad_alloc";
      } catch (const std::exception& e) {
        error = e.what();
      }
      happened = failure.Happened();
    }
    if (!happened) break;
    ASSERT_TRUE(error.empty()) << "allocation " << n << ": " << error;
    if (done) {
      const std::string got = c.result();
      const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
      ASSERT_TRUE(got == expected) << "allocation " << n << " failed, and the result differs from byte " << at;
    }
  }
  EXPECT_GT(n, 1u);  // the case allocates at all
  c.prepare();       // the last inputs go
  QUORL_LEAK_CHECK();
}

using Corruption::Document;

// Two classes keep the case small.
DocumentNode* TrainingTree() { return Corruption::TrainingTree(2); }

// A classifier with every part of the model: string lookups, the fuzzy
// dictionary, concepts texts.
AFTextClassifier* Untrained() {
  AFTextClassifier* c = AFTextClassifier::Create();
  c->SetStoreStrs(true);
  c->SetUseStrs(true);
  c->SetUseFzyDict(true);
  c->SetConceptsCount(5);
  return c;
}

std::string SavedModel(AFTextClassifier& c) {
  std::ostringstream os;
  if (!c.Save(&os)) throw BaseException(5, u"save failed");
  return os.str();
}

std::string TrainedModel() {
  Ref<AFTextClassifier> c(Untrained());
  Ref<DocumentNode> tree(TrainingTree());
  c->Train(tree.get(), nullptr);
  return SavedModel(*c);
}

// The confidences of the document's result, as text.
std::string Confidences(DocumentNode& d, const Quorl::Representation::RepTag& tag, uint32_t classes) {
  auto* result = dynamic_cast<Quorl::FullResult*>(d.GetRepresentation(tag));
  if (result == nullptr) return "no result";
  std::string s;
  for (uint32_t i = 0; i <= classes; ++i) s += std::to_string(result->GetResult(i)) + " ";
  return s;
}

InstructionClassifier* Rules() {
  InstructionClassifier* c = InstructionClassifier::Create();
  c->ImportXMLText(Corruption::kRulesXml, 0);
  return c;
}

std::string ExportedRules(InstructionClassifier& c) {
  std::string text;
  c.ExportXMLText(0, text);
  return text;
}

std::string StoredRules(InstructionClassifier& c) {
  std::ostringstream os;
  if (!c.Save(&os)) throw BaseException(5, u"save failed");
  return os.str();
}

TEST(AllocationFailure, Train) {
  Ref<AFTextClassifier> c;
  Ref<DocumentNode> tree;
  FailEachAllocation({[&] {
                        c.reset(Untrained());
                        tree.reset(TrainingTree());
                      },
                      [&] {
                        c->Train(tree.get(), nullptr);
                        return true;
                      },
                      [&] { return SavedModel(*c); }});
}

// A folder of this run's own under the temporary folder: test runs side by
// side (other build folders of one machine) must not write each other's
// fixture files while they are read.
const std::string& OwnFixtureFolder() {
  static const std::string folder = [] {
    std::string pattern = testing::TempDir() + "allocation-failure-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return testing::TempDir();
    return pattern + "/";
  }();
  return folder;
}

// The training tree with its texts in files, which a cache keeps by name.
DocumentNode* TrainingTreeOfFiles(const std::string& folder) {
  DocumentNode* root = DocumentNode::Create();
  for (uint32_t c = 0; c < 2; ++c) {
    DocumentNode* classFolder = DocumentNode::Create();
    classFolder->SetClassId(c + 1);
    for (uint32_t k = 0; k < 2; ++k) {
      const std::string path = folder + "allocation-failure-" + std::to_string(c) + std::to_string(k) + ".txt";
      std::ofstream(path, std::ios::binary) << Corruption::kTrainingTexts[c][k];
      DocumentNode* d = DocumentNode::Create();
      d->SetClassId(c + 1);
      Quorl::TextRepresentation* t = Quorl::TextRepresentation::Create(nullptr);
      t->SetFileName(Quorl::Utf8ToWide(path));
      d->AddRepresentation(t);
      classFolder->AddChild(d);
    }
    root->AddChild(classFolder);
  }
  return root;
}

std::string ModelTrainedWith(DocumentNode* tree, Quorl::Cache* cache) {
  Ref<AFTextClassifier> c(Untrained());
  c->Train(tree, cache);
  return SavedModel(*c);
}

TEST(AllocationFailure, TrainWithACache) {
  // A cache changes nothing: texts from memory (which have no name to be
  // kept under) and texts of files give the model trained without one.
  const std::string model = TrainedModel();
  {
    Ref<Quorl::MemoryCache> cache(Quorl::MemoryCache::Create());
    Ref<DocumentNode> tree(TrainingTree());
    ASSERT_EQ(ModelTrainedWith(tree.get(), cache.get()), model);
  }
  // A second training over the same files takes their texts from the
  // cache.
  Ref<Quorl::MemoryCache> cache(Quorl::MemoryCache::Create());
  Ref<DocumentNode> first, second;
  Ref<AFTextClassifier> c;
  const std::string folder = OwnFixtureFolder();
  const auto prepare = [&] {
    c.reset(Untrained());
    first.reset(TrainingTreeOfFiles(folder));
    second.reset(TrainingTreeOfFiles(folder));
    cache.reset(Quorl::MemoryCache::Create());
  };
  const auto trainTwice = [&] {
    c->Train(first.get(), cache.get());
    c->Train(second.get(), cache.get());
    return true;
  };
  prepare();
  trainTwice();
  ASSERT_EQ(SavedModel(*c), model);
  ASSERT_GT(cache->GetHitCount(), 0u);
  // The cache may fail to keep a text, or to give it back (the text is then
  // made anew): the model stays the same.
  FailEachAllocation({prepare, trainTwice, [&] { return SavedModel(*c); }});
}

TEST(AllocationFailure, SaveModel) {
  Ref<AFTextClassifier> c(Untrained());
  Ref<DocumentNode> tree(TrainingTree());
  c->Train(tree.get(), nullptr);
  std::unique_ptr<std::ostringstream> os;
  FailEachAllocation({[&] { os = std::make_unique<std::ostringstream>(); }, [&] { return c->Save(os.get()); },
                      [&] { return os->str(); }});
}

TEST(AllocationFailure, LoadModel) {
  const std::string model = TrainedModel();
  Ref<AFTextClassifier> c;
  std::istringstream is;
  FailEachAllocation({[&] {
                        c.reset(AFTextClassifier::Create());
                        is.clear();
                        is.str(model);
                      },
                      [&] { return c->Load(&is); }, [&] { return SavedModel(*c); }});
}

TEST(AllocationFailure, ClassifyWithModel) {
  const std::string model = TrainedModel();
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  std::istringstream is(model);
  ASSERT_TRUE(c->Load(&is));
  Ref<DocumentNode> d;
  FailEachAllocation({[&] { d.reset(Document(Corruption::kMisspeltDocument, 0)); },
                      [&] {
                        c->Classify(d.get(), nullptr, true);
                        return true;
                      },
                      [&] { return Confidences(*d, c->GetClsResultRepTag(), c->GetMaxClassId()); }});
}

TEST(AllocationFailure, ImportRulesXml) {
  Ref<InstructionClassifier> c;
  const std::string rules = Corruption::kRulesXml;
  FailEachAllocation({[&] { c.reset(InstructionClassifier::Create()); },
                      [&] {
                        c->ImportXMLText(rules, 0);
                        return true;
                      },
                      [&] { return ExportedRules(*c); }});
}

TEST(AllocationFailure, ImportRulesXmlFile) {
  const std::string path = OwnFixtureFolder() + "allocation-failure-rules.xml";
  {
    std::ofstream out(path, std::ios::binary);
    out << Corruption::kRulesXml;
  }
  const Quorl::WString file = Quorl::Utf8ToWide(path);
  Ref<InstructionClassifier> c;
  FailEachAllocation({[&] { c.reset(InstructionClassifier::Create()); },
                      [&] {
                        c->ImportXML(file, 0);
                        return true;
                      },
                      [&] { return ExportedRules(*c); }});
  std::remove(path.c_str());
}

TEST(AllocationFailure, ExportRulesXml) {
  Ref<InstructionClassifier> c(Rules());
  std::string text;
  FailEachAllocation({[&] { text.clear(); },
                      [&] {
                        c->ExportXMLText(0, text);
                        return true;
                      },
                      [&] { return text; }});
}

TEST(AllocationFailure, RulesThroughTheInterface) {
  Ref<InstructionClassifier> c;
  const Quorl::WString required = u"Rechnungsnummer", forbidden = u"Zahlungserinnerung";
  FailEachAllocation({[&] { c.reset(InstructionClassifier::Create()); },
                      [&] {
                        Ref<Quorl::Instruction> rule(Quorl::Instruction::Create(2));
                        rule->AddPhrase(required, false);
                        rule->AddPhrase(forbidden, true);
                        c->AppendInstruction(rule.get());
                        return true;
                      },
                      [&] { return ExportedRules(*c); }});
}

TEST(AllocationFailure, SaveAndLoadStoredRules) {
  Ref<InstructionClassifier> rules(Rules());
  std::unique_ptr<std::ostringstream> os;
  FailEachAllocation({[&] { os = std::make_unique<std::ostringstream>(); }, [&] { return rules->Save(os.get()); },
                      [&] { return os->str(); }});
  const std::string stored = StoredRules(*rules);
  Ref<InstructionClassifier> c;
  std::istringstream is;
  FailEachAllocation({[&] {
                        c.reset(InstructionClassifier::Create());
                        is.clear();
                        is.str(stored);
                      },
                      [&] { return c->Load(&is); }, [&] { return ExportedRules(*c); }});
}

TEST(AllocationFailure, ClassifyWithRules) {
  Ref<InstructionClassifier> c;
  Ref<DocumentNode> d;
  FailEachAllocation({[&] {
                        c.reset(Rules());
                        d.reset(Document(Corruption::kRulesDocument, 0));
                      },
                      [&] {
                        c->Classify(d.get(), nullptr, true);
                        return true;
                      },
                      [&] { return Confidences(*d, c->GetClsResultRepTag(), c->GetMaxClassId()); }});
}

}  // namespace
