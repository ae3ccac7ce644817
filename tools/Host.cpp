/*
 * Finds registered factories by classifier name or representation tag and uses them to build
 * classifiers and document trees, either from a file path or from text in memory. A document
 * starts as a text representation, gets its class id and then takes the representation in; until
 * that succeeds, the code here still has to release both. After a classification, the result node
 * on the document is flattened into a vector indexed by class id. Library exceptions are turned
 * into one line of text, which the callers prefix with the document's name. The factory lookups
 * need the library initialized, so a LibrarySession has to exist first.
 */
#include "tools/Host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <typeinfo>

#include "framework/Diagnostics.h"
#include "framework/Exceptions.h"
#include "framework/FactoryPlatforms.h"
#include "framework/Results.h"
#include "framework/TextRepresentation.h"
#include "library/Library.h"
#include "tools/Files.h"

namespace Quorl::Tool {

// LibrarySession's constructor calls this with false, so a verbose run has to call it again once
// the session exists.
void RouteDiagnostics(bool verbose) {
  if (verbose) {
    SetDiagnosticStreams(&std::cerr, &std::cerr);
  } else {
    SetDiagnosticStreams(&NullDiagnosticStream(), &NullDiagnosticStream());
  }
}

LibrarySession::LibrarySession() {
  // Routed before the library starts, so that lines written during initialization are already
  // silenced.
  RouteDiagnostics(false);
  InitAFTextLibrary();
}

LibrarySession::~LibrarySession() {
  // The library shuts down while the streams are still routed; resetting them first would let its
  // last lines go elsewhere.
  DeinitAFTextLibrary();
  SetDiagnosticStreams(nullptr, nullptr);
}

namespace {

ClassifierFactory* FindFactory(const WString& name) {
  ClsFactoryPlatform& platform = ClsFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    ClassifierFactory* f = platform.GetFactory(i);
    // The first match in registration order wins, and empty slots are passed over.
    if (f != nullptr && f->GetClassifierName() == name) return f;
  }
  return nullptr;
}

const ExternalRepFactory* FindRepFactory(const Representation::RepTag& tag) {
  const ExternalRepFactoryPlatform& platform = ExternalRepFactoryPlatform::GetFactoryPlatform();
  for (uint32_t i = 0; i < platform.GetFactoryCount(); ++i) {
    const ExternalRepFactory* f = platform.GetFactory(i);
    if (f != nullptr && const_cast<ExternalRepFactory*>(f)->GetRepTag() == tag) return f;
  }
  return nullptr;
}

}  // namespace

bool HasClassifier(const WString& name) { return FindFactory(name) != nullptr; }

ClassifierRef CreateClassifier(const WString& name) {
  ClassifierFactory* f = FindFactory(name);
  if (f == nullptr) {
    throw ToolError(WideToUtf8(name) + ": not available in this build (the library registers no such classifier)");
  }
  return ClassifierRef(f->CreateClassifier());
}

void CheckReadable(const std::string& path) {
  // The open alone proves too little: on Linux a folder opens read-only without error and only the
  // read fails. An empty file passes, since its read returns 0 and not -1.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    throw ToolError(path + ": cannot read: " + (errno == ENOENT ? std::string("no such file") : ErrnoText(errno)));
  }
  char probe;
  const ssize_t got = ::read(fd, &probe, 1);
  // Saved before close, which may overwrite errno and so give the message the wrong reason.
  const int readError = errno;
  ::close(fd);
  if (got < 0) throw ToolError(path + ": cannot read: " + ErrnoText(readError));
}

// The caller owns the returned reference and normally puts it in a DocumentRef. The readability
// check comes first, so a missing file is reported as missing even when its path is not UTF-8
// either.
DocumentNode* CreateDocument(Classifier& classifier, const std::string& path, uint32_t classId, bool checkReadable) {
  if (checkReadable) CheckReadable(path);
  // A path that is not UTF-8 would not survive the conversion to the
  // library's 16-bit names.
  if (!IsValidUtf8(path.data(), path.size())) {
    throw ToolError(path + ": the path is not UTF-8, which the library cannot open");
  }
  const WString name = Utf8ToWide(path);

  // The classifier's own tag picks the factory, so the representation is one that Classify will
  // find on the document.
  const ExternalRepFactory* factory = FindRepFactory(classifier.GetExternalRepTag());
  if (factory == nullptr) {
    throw ToolError(
        "text files: not available in this build (no representation factory for the classifier's documents)");
  }
  Node* rep = factory->CreateRepresentation(name, nullptr);
  if (rep == nullptr) throw ToolError(path + ": the library made no text representation of it");
  DocumentNode* doc = DocumentNode::Create();
  doc->SetClassId(classId);
  // Once added, the representation belongs to the document's tree and is not released here. When
  // the add is refused, both are still held separately and each needs its own release.
  if (!doc->AddRepresentation(rep)) {
    rep->Release();
    doc->Release();
    throw ToolError(path + ": the library's text representation cannot be attached");
  }
  return doc;
}

namespace {

// A document holding the text representation that `fill` gives its text.
DocumentNode* CreateMemoryDocument(Classifier& classifier, uint32_t classId,
                                   const std::function<void(TextRepresentation&)>& fill) {
  // The representation made below carries the default text tag; under another tag the classifier
  // would not find it.
  if (classifier.GetExternalRepTag() != TextRepresentation::GetDefaultTag()) {
    throw ToolError("texts: the classifier does not read text representations");
  }
  TextRepresentation* rep = TextRepresentation::Create(nullptr);
  if (rep == nullptr) throw BaseException(ErrorId::kNoMemory);
  try {
    // Setting the text can throw while no document holds the representation yet, so it is released
    // here and the exception goes on unchanged.
    fill(*rep);
  } catch (...) {
    rep->Release();
    throw;
  }
  DocumentNode* doc = DocumentNode::Create();
  doc->SetClassId(classId);
  if (!doc->AddRepresentation(rep)) {
    rep->Release();
    doc->Release();
    throw ToolError("the library's text representation cannot be attached");
  }
  return doc;
}

}  // namespace

DocumentNode* CreateDocumentFromBytes(Classifier& classifier, const std::string& bytes, uint32_t classId) {
  return CreateMemoryDocument(classifier, classId, [&bytes](TextRepresentation& rep) { rep.SetTextBytes(bytes); });
}

DocumentNode* CreateDocumentFromText(Classifier& classifier, const WString& text, uint32_t classId) {
  return CreateMemoryDocument(classifier, classId, [&text](TextRepresentation& rep) { rep.SetTextW(text); });
}

DocumentNode* CreateNamedDocumentFromBytes(Classifier& classifier, const std::string& bytes, uint32_t classId,
                                           const std::string& name) {
  try {
    return CreateDocumentFromBytes(classifier, bytes, classId);
  } catch (const UserCanceledException&) {
    // A cancel keeps its type, so that callers can tell it from a document that failed.
    throw;
  } catch (const std::exception& e) {
    // A ToolError from below gains the name too: for line "12" the text becomes "12: texts: the
    // classifier does not read text representations".
    throw ToolError(name + ": " + DescribeException(e));
  }
}

std::vector<float> ReadConfidences(Classifier& classifier, DocumentNode& document) {
  std::vector<float> out;
  Node* node = document.GetRepresentation(classifier.GetClsResultRepTag());
  // The classifiers attach FullResults: that type is told by one type_info
  // comparison, before a dynamic_cast.
  const auto* full = node != nullptr && typeid(*node) == typeid(FullResult) ? static_cast<const FullResult*>(node)
                                                                            : dynamic_cast<const FullResult*>(node);
  if (full != nullptr) {
    const std::vector<FullResultItem>& items = full->GetResults();
    out.reserve(items.size());
    // Items are copied by position, so the item at index k becomes the confidence of class id k.
    for (const FullResultItem& item : items) out.push_back(item.GetValue());
  } else if (auto* result = dynamic_cast<Result*>(node)) {
    const uint32_t n = result->GetFinalClassCount();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t id = result->GetFinalClassId(i);
      // Ids may come in any order and with gaps. With ids 3 and then 1, the vector first grows to
      // 4 zeros and [3] is set, then [1] is filled without growing; [0] and [2] stay 0.
      if (id >= out.size()) out.resize(id + 1, 0.0f);
      out[id] = result->GetResult(id);
    }
  }
  return out;
}

namespace {

// What the libraries' error ids mean (framework/ErrorIds.h).
const char* ErrorIdMeaning(int32_t id) {
  switch (id) {
    case ErrorId::kMissingArgument:
      return "a required argument is missing";
    case ErrorId::kNoMemory:
      return "out of memory";
    case ErrorId::kIndexOutOfBounds:
      return "index out of bounds";
    case ErrorId::kXmlFormat:
      return "XML content missing or invalid";
    case ErrorId::kXmlVersion:
      return "XML version not supported";
    case ErrorId::kCompressedFormDamaged:
      return "the stored data is damaged or cut short";
    case ErrorId::kStoredFormRefused:
      return "not a stored form of this classifier, or of an unsupported version";
    case ErrorId::kClassifyCanceled:
      return "classification canceled";
    case ErrorId::kTrainCanceled:
      return "training canceled";
    case ErrorId::kNotSupported:
      return "not supported";
    default:
      // The empty text tells DescribeException that it has no meaning to show for this id.
      return "";
  }
}

}  // namespace

std::string DescribeException(const std::exception& e) {
  const auto* b = dynamic_cast<const BaseException*>(&e);
  if (b == nullptr) return e.what();
  const std::string description = WideToUtf8(b->GetErrorDescription());
  std::string meaning = ErrorIdMeaning(b->GetErrorId());
  // A description that reads as a sentence stands alone; one that only
  // names the thing at fault (an element, a file) follows the meaning of
  // the id.
  std::string text;
  // A space is the whole test for a sentence. A one-word description such as "Class" with
  // kXmlFormat gives "XML content missing or invalid: Class", followed by the error number.
  if (description.find(' ') != std::string::npos) {
    text = description;
  } else if (meaning.empty() || description.empty()) {
    text = meaning.empty() ? description : meaning;
  } else {
    text = meaning + ": " + description;
  }
  // With neither meaning nor description, only "(error N)" is left, without a leading space.
  return (text.empty() ? std::string() : text + " ") + "(error " + std::to_string(b->GetErrorId()) + ")";
}

}  // namespace Quorl::Tool
