// End to end on real text: the licence texts Debian ships, in four classes by
// family (GPL, LGPL, GFDL, the others), cut into documents of about 3,000
// characters. Training then classifying, and training, saving, loading into a
// new classifier and classifying, give the same results document for
// document, with exact lookups and with the fuzzy dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "framework/CallBack.h"
#include "framework/Diagnostics.h"
#include "framework/DocumentNode.h"
#include "framework/MemoryCache.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"

namespace Quorl {
namespace {

struct ReleaseNode {
  void operator()(Node* n) const { n->Release(); }
};
using Tree = std::unique_ptr<DocumentNode, ReleaseNode>;
struct ReleaseClassifier {
  void operator()(Classifier* c) const { c->Release(); }
};
using AF = std::unique_ptr<AFTextClassifier, ReleaseClassifier>;
struct ReleaseCache {
  void operator()(Cache* c) const { c->Release(); }
};

uint32_t FamilyOf(const std::string& name) {
  if (name.rfind("LGPL", 0) == 0) return 2;
  if (name.rfind("GPL", 0) == 0) return 1;
  if (name.rfind("GFDL", 0) == 0) return 3;
  return 4;
}

// Class id -> documents, from the licence files (symbolic links skipped: they
// repeat a file).
std::map<uint32_t, std::vector<std::string>> LicenceDocuments() {
  std::map<uint32_t, std::vector<std::string>> docs;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", ec)) {
    if (!e.is_symlink() && e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line, chunk;
    while (std::getline(in, line)) {
      chunk += line;
      chunk += '\n';
      if (chunk.size() >= 3000) {
        docs[FamilyOf(path.filename().string())].push_back(chunk);
        chunk.clear();
      }
    }
    if (chunk.size() > 200) docs[FamilyOf(path.filename().string())].push_back(chunk);
  }
  return docs;
}

// root (class 0) -> one folder per class -> its documents.
Tree MakeTree(const std::map<uint32_t, std::vector<std::string>>& docs) {
  DocumentNode* root = DocumentNode::Create();
  for (const auto& [cls, texts] : docs) {
    DocumentNode* folder = DocumentNode::Create();
    folder->SetClassId(cls);
    for (const std::string& t : texts) {
      DocumentNode* d = DocumentNode::Create();
      d->SetClassId(cls);
      TextRepresentation* rep = TextRepresentation::Create(nullptr);
      rep->SetTextA(t);
      d->AddRepresentation(rep);
      folder->AddChild(d);
    }
    root->AddChild(folder);
  }
  return Tree(root);
}

struct Outcome {
  std::vector<uint32_t> classes;            // true class per document
  std::vector<std::vector<float>> results;  // confidences per document
};

Outcome Results(AFTextClassifier* c, DocumentNode* root) {
  Outcome out;
  for (Node* f : root->GetChildren()) {
    for (Node* n : static_cast<DocumentNode*>(f)->GetChildren()) {
      auto* d = static_cast<DocumentNode*>(n);
      auto* r = dynamic_cast<FullResult*>(d->GetRepresentation(c->GetClsResultRepTag()));
      std::vector<float> v;
      if (r != nullptr) {
        for (uint32_t i = 0; i < r->GetItemCount(); ++i) v.push_back(r->GetResult(i));
      }
      out.classes.push_back(d->GetClassId());
      out.results.push_back(v);
    }
  }
  return out;
}

void ExpectSame(const Outcome& a, const Outcome& b) {
  ASSERT_EQ(a.results.size(), b.results.size());
  for (size_t i = 0; i < a.results.size(); ++i) {
    ASSERT_EQ(a.results[i].size(), b.results[i].size()) << "document " << i;
    for (size_t k = 0; k < a.results[i].size(); ++k) {
      EXPECT_EQ(std::memcmp(&a.results[i][k], &b.results[i][k], sizeof(float)), 0)
          << "document " << i << " class " << k << ": " << a.results[i][k] << " vs " << b.results[i][k];
    }
  }
}

// The share of documents whose best class is their own.
double Accuracy(const Outcome& o) {
  size_t right = 0;
  for (size_t i = 0; i < o.results.size(); ++i) {
    const std::vector<float>& v = o.results[i];
    size_t best = 0;
    for (size_t k = 1; k < v.size(); ++k) {
      if (v[k] > v[best]) best = k;
    }
    right += (best == o.classes[i]);
  }
  return o.results.empty() ? 0.0 : static_cast<double>(right) / o.results.size();
}

class TrainEndToEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(TrainEndToEndTest, TrainClassifyEqualsTrainSaveLoadClassify) {
  const auto docs = LicenceDocuments();
  if (docs.size() < 4) GTEST_SKIP() << "the licence texts are not installed";
  const bool fuzzy = GetParam();

  AF trained(AFTextClassifier::Create());
  trained->SetUseFzyDict(fuzzy);
  Tree training = MakeTree(docs);
  trained->Train(training.get(), nullptr);
  ASSERT_EQ(trained->GetMaxClassId(), 5u);

  Tree first = MakeTree(docs);
  trained->Classify(first.get(), nullptr, true);
  const Outcome direct = Results(trained.get(), first.get());
  EXPECT_GE(Accuracy(direct), 0.75) << "the training set is not recognised";

  std::stringstream model(std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(trained->Save(&model));
  AF loaded(AFTextClassifier::Create());
  ASSERT_TRUE(loaded->Load(&model));
  EXPECT_EQ(loaded->GetUseFzyDict(), fuzzy);
  for (uint32_t h = 1; h <= 4; ++h) {
    ASSERT_NE(loaded->GetClassConcepts(h), nullptr);
    EXPECT_STREQ(loaded->GetClassConcepts(h), trained->GetClassConcepts(h));
  }

  Tree second = MakeTree(docs);
  loaded->Classify(second.get(), nullptr, true);
  ExpectSame(direct, Results(loaded.get(), second.get()));

  // Classifying again with the trained classifier gives the same too.
  Tree third = MakeTree(docs);
  trained->Classify(third.get(), nullptr, true);
  ExpectSame(direct, Results(trained.get(), third.get()));
}

// Training on several threads writes the model of one thread, byte for byte,
// and reports the same progress steps and diagnostic lines (the accepted
// fuzzy hits) in the same order; also with a cache, whose texts are taken
// on the calling thread. The four classes differ in size, so the threads
// take the class texts in another order than the one they are inserted in.
TEST_P(TrainEndToEndTest, TrainingThreadsWriteTheModelOfOneThread) {
  const auto docs = LicenceDocuments();
  if (docs.size() < 4) GTEST_SKIP() << "the licence texts are not installed";
  struct Steps : CallBack {
    std::vector<std::string> log;
    void SetMaximum(uint32_t n) override { log.push_back("max " + std::to_string(n)); }
    void SetCurrent(uint32_t n, bool*) override { log.push_back("cur " + std::to_string(n)); }
    void Increment(uint32_t n, bool*) override { log.push_back("inc " + std::to_string(n)); }
    void SetStatus(const WString&, bool*) override { log.push_back("status"); }
  };
  auto train = [&](uint32_t threads, bool cached, std::vector<std::string>* log) {
    AF c(AFTextClassifier::Create());
    std::unique_ptr<Cache, ReleaseCache> cache(cached ? MemoryCache::Create() : nullptr);
    c->SetUseFzyDict(GetParam());
    c->SetTrainingThreads(threads);
    EXPECT_EQ(c->GetTrainingThreads(), threads);
    Steps steps;
    c->SetCallBack(&steps);
    std::ostringstream diagnostics;
    SetDiagnosticStreams(&diagnostics, nullptr);
    Tree tree = MakeTree(docs);
    c->Train(tree.get(), cache.get());
    SetDiagnosticStreams(nullptr, nullptr);
    c->SetCallBack(nullptr);
    std::ostringstream model;
    EXPECT_TRUE(c->Save(&model));
    *log = steps.log;
    log->push_back(diagnostics.str());
    return model.str();
  };
  std::vector<std::string> oneLog;
  const std::string one = train(1, false, &oneLog);
  for (const bool cached : {false, true}) {
    for (uint32_t threads : {2u, 3u, 4u, 0u}) {
      std::vector<std::string> log;
      EXPECT_TRUE(train(threads, cached, &log) == one) << threads << " threads, cache " << cached;
      EXPECT_EQ(log, oneLog) << threads << " threads, cache " << cached;
    }
  }
}

// Classifiers made by CreateSharingModel classify as the original does,
// several at once on their own threads beside the original; training the
// original again leaves them the model they share.
TEST_P(TrainEndToEndTest, SharingClassifiersClassifyAsTheOriginalOnThreads) {
  const auto docs = LicenceDocuments();
  if (docs.size() < 4) GTEST_SKIP() << "the licence texts are not installed";
  AF original(AFTextClassifier::Create());
  original->SetUseFzyDict(GetParam());
  original->SetMinWordLen(2);
  Tree training = MakeTree(docs);
  original->Train(training.get(), nullptr);
  Tree reference = MakeTree(docs);
  original->Classify(reference.get(), nullptr, true);
  const Outcome expected = Results(original.get(), reference.get());

  std::vector<AF> sharing;
  for (int i = 0; i < 3; ++i) sharing.emplace_back(original->CreateSharingModel());
  EXPECT_EQ(sharing[0]->GetUseFzyDict(), GetParam());
  EXPECT_EQ(sharing[0]->GetMinWordLen(), 2);
  EXPECT_STREQ(sharing[0]->GetClassConcepts(1), original->GetClassConcepts(1));
  std::vector<Tree> trees;
  for (int i = 0; i < 4; ++i) trees.push_back(MakeTree(docs));
  std::vector<std::thread> threads;
  std::vector<Outcome> outcomes(3);
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      sharing[i]->Classify(trees[i].get(), nullptr, true);
      outcomes[i] = Results(sharing[i].get(), trees[i].get());
      // The documents' internal texts give up their references on the
      // shared filter here, beside the other threads.
      trees[i] = MakeTree({});
    });
  }
  original->Classify(trees[3].get(), nullptr, true);
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 3; ++i) ExpectSame(expected, outcomes[i]);
  ExpectSame(expected, Results(original.get(), trees[3].get()));

  // A classifier that changes the settings of the filter it shares changes
  // its own copy: the others keep theirs.
  sharing[1]->SetMinWordLen(9);
  original->SetUseDigits(true);
  EXPECT_EQ(sharing[1]->GetMinWordLen(), 9);
  EXPECT_EQ(sharing[2]->GetMinWordLen(), 2);
  EXPECT_FALSE(sharing[2]->GetUseDigits());
  EXPECT_EQ(original->GetMinWordLen(), 2);
  Tree unchanged = MakeTree(docs);
  sharing[2]->Classify(unchanged.get(), nullptr, true);
  ExpectSame(expected, Results(sharing[2].get(), unchanged.get()));
  original->SetUseDigits(false);

  std::map<uint32_t, std::vector<std::string>> fewer = docs;
  fewer.erase(4);
  Tree other = MakeTree(fewer);
  original->Train(other.get(), nullptr);
  Tree again = MakeTree(docs);
  sharing[0]->Classify(again.get(), nullptr, true);
  ExpectSame(expected, Results(sharing[0].get(), again.get()));
}

INSTANTIATE_TEST_SUITE_P(ExactAndFuzzy, TrainEndToEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fuzzy" : "Exact"; });

}  // namespace
}  // namespace Quorl
