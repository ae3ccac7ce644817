// Trains the Adaptive Feature Classifier on a folder of classes and
// classifies documents with it.
//
//   af_host <training-folder> <document>...
//
// Every subfolder of <training-folder> is a class (class ids 1, 2, ... in
// sorted name order), the files below it its training documents. Prints one
// line per document: its path, then name=confidence for every class.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/FactoryPlatforms.h"
#include "framework/Results.h"
#include "framework/Strings.h"
#include "library/Library.h"

namespace fs = std::filesystem;
using namespace Quorl;

// A new document of the file: a document node holding the text-file
// representation that the representation platform's factory makes.
DocumentNode* FileDocument(Classifier& classifier, const std::string& path, uint32_t classId) {
  const ExternalRepFactoryPlatform& platform = ExternalRepFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    auto* factory = const_cast<ExternalRepFactory*>(platform.GetFactory(i));
    if (factory->GetRepTag() != classifier.GetExternalRepTag()) continue;
    DocumentNode* document = DocumentNode::Create();
    document->SetClassId(classId);
    document->AddRepresentation(factory->CreateRepresentation(Utf8ToWide(path), nullptr));
    return document;
  }
  throw std::runtime_error("no representation factory for text files");
}

// A new classifier from the factory registered under the name.
Classifier* NewClassifier(const WString& name) {
  ClsFactoryPlatform& platform = ClsFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    if (platform.GetFactory(i)->GetClassifierName() == name) return platform.GetFactory(i)->CreateClassifier();
  }
  throw std::runtime_error("classifier not registered");
}

std::vector<std::string> SortedFiles(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: af_host <training-folder> <document>...\n");
    return 2;
  }
  InitAFTextLibrary();  // registers the plug-in's factories with the platforms
  try {
    // The training tree: a root, one node per class, the class's documents below it.
    Classifier* trainer = NewClassifier(u"AFTextClassifier");
    std::vector<std::string> names;
    DocumentNode* root = DocumentNode::Create();
    std::vector<fs::path> classFolders;
    for (const auto& entry : fs::directory_iterator(argv[1])) {
      if (entry.is_directory()) classFolders.push_back(entry.path());
    }
    std::sort(classFolders.begin(), classFolders.end());
    for (const fs::path& folder : classFolders) {
      names.push_back(folder.filename().string());
      const auto classId = static_cast<uint32_t>(names.size());
      DocumentNode* classNode = DocumentNode::Create();
      classNode->SetClassId(classId);
      root->AddChild(classNode);  // the parent takes over the reference
      for (const std::string& file : SortedFiles(folder)) classNode->AddChild(FileDocument(*trainer, file, classId));
    }
    trainer->Train(root, nullptr);
    root->Release();

    // The model stream: what a host stores; here loaded into a second classifier.
    std::stringstream model;
    trainer->Save(&model);
    trainer->Release();
    Classifier* classifier = NewClassifier(u"AFTextClassifier");
    classifier->Load(&model);

    for (int i = 2; i < argc; ++i) {
      DocumentNode* document = FileDocument(*classifier, argv[i], 0);
      classifier->Classify(document, nullptr, false);
      auto* result = dynamic_cast<FullResult*>(document->GetRepresentation(classifier->GetClsResultRepTag()));
      std::printf("%s", argv[i]);
      for (size_t id = 1; id <= names.size(); ++id) {
        std::printf("\t%s=%.6f", names[id - 1].c_str(), result ? result->GetResult(static_cast<uint32_t>(id)) : 0.0f);
      }
      std::printf("\n");
      document->Release();  // releases its representations and the result too
    }
    classifier->Release();
  } catch (const std::exception& e) {  // BaseException and its kinds carry an id
    std::fprintf(stderr, "af_host: %s\n", e.what());
    DeinitAFTextLibrary();
    return 1;
  }
  DeinitAFTextLibrary();
  return 0;
}
