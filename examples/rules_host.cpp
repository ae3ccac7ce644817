// Imports rules from XML into the Instruction Classifier and classifies
// documents with them.
//
//   rules_host <rules.xml> <document>...
//
// Prints one line per document: its path, then id=confidence for every
// class id of the rules.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "framework/DocumentNode.h"
#include "framework/Exceptions.h"
#include "framework/FactoryPlatforms.h"
#include "framework/Results.h"
#include "framework/Strings.h"
#include "instrclassifier/InstructionClassifier.h"
#include "library/Library.h"

using namespace Quorl;

// A new document of the file, with the text-file representation that the
// representation platform's factory for the classifier's input makes.
DocumentNode* FileDocument(Classifier& classifier, const std::string& path) {
  const ExternalRepFactoryPlatform& platform = ExternalRepFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    auto* factory = const_cast<ExternalRepFactory*>(platform.GetFactory(i));
    if (factory->GetRepTag() != classifier.GetExternalRepTag()) continue;
    DocumentNode* document = DocumentNode::Create();
    document->AddRepresentation(factory->CreateRepresentation(Utf8ToWide(path), nullptr));
    return document;
  }
  throw std::runtime_error("no representation factory for text files");
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rules_host <rules.xml> <document>...\n");
    return 2;
  }
  InitAFTextLibrary();
  InstructionClassifier* rules = nullptr;
  try {
    ClsFactoryPlatform& platform = ClsFactoryPlatform::GetFactoryPlatform();
    for (uint32_t i = 0; i < platform.GetFactoryCount() && rules == nullptr; ++i) {
      if (platform.GetFactory(i)->GetClassifierName() == u"InstructionClassifier") {
        rules = dynamic_cast<InstructionClassifier*>(platform.GetFactory(i)->CreateClassifier());
      }
    }
    if (rules == nullptr) throw std::runtime_error("InstructionClassifier not registered");
    rules->ImportXML(Utf8ToWide(argv[1]), 0);  // XMLFormatException (ErrorId::kXmlFormat) for bad rules

    for (int i = 2; i < argc; ++i) {
      DocumentNode* document = FileDocument(*rules, argv[i]);
      rules->Classify(document, nullptr, false);
      auto* result = dynamic_cast<FullResult*>(document->GetRepresentation(rules->GetClsResultRepTag()));
      std::printf("%s", argv[i]);
      for (uint32_t id = 1; id <= rules->GetMaxClassId(); ++id) {
        std::printf("\t%u=%.6f", id, result ? result->GetResult(id) : 0.0f);
      }
      std::printf("\n");
      document->Release();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rules_host: %s\n", e.what());
    if (rules) rules->Release();
    DeinitAFTextLibrary();
    return 1;
  }
  rules->Release();
  DeinitAFTextLibrary();
  return 0;
}
