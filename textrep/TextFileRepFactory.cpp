#include "textrep/TextFileRepFactory.h"

#include <new>

#include "framework/TextRepresentation.h"
#include "internal/LibraryResources.h"

namespace Quorl {

namespace {

// Built on the first call that finds them empty; they outlive the
// unload-time removal of the factory, which asks for the tag name.
std::string g_tagName QUORL_LIBRARY_OBJECT;
std::string g_repTagName QUORL_LIBRARY_OBJECT;

const std::string& TagNameIn(std::string& name) {
  if (name.empty()) name.assign(TextRepresentation::GetDefaultTag().chars, 4);
  return name;
}

}  // namespace

TextFileTransformer* TextFileTransformer::Create() { return new (std::nothrow) TextFileTransformer(); }

TextFileRepFactory* TextFileRepFactory::Create() { return new (std::nothrow) TextFileRepFactory(); }

TextFileRepFactory::~TextFileRepFactory() = default;

const std::string& TextFileRepFactory::GetTagName() { return TagNameIn(g_tagName); }

const std::string& TextFileRepFactory::GetRepTagName() const { return TagNameIn(g_repTagName); }

Representation::RepTag TextFileRepFactory::GetRepTag() { return TextRepresentation::GetDefaultTag(); }

Node* TextFileRepFactory::CreateRepresentation(const WString& name, Cache*) const {
  TextRepresentation* rep = TextRepresentation::Create(nullptr);
  if (rep == nullptr) return nullptr;
  rep->SetFileName(name);
  return rep;
}

Transformer* TextFileRepFactory::CreateTransformer() const { return TextFileTransformer::Create(); }

}  // namespace Quorl
