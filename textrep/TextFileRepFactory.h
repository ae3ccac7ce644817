// TextFileRepFactory: the factory of plain-text-file representations
// (TextRepresentation), which InitAFTextLibrary registers with the
// representation factory platform. Its transformer, TextFileTransformer, is
// declared with the framework types (framework/TextFileTransformer.h).
//
// The factory's key on the platform is its tag name: the four bytes of
// TextRepresentation::GetDefaultTag() in memory order, zero bytes included
// (so the string has length 4 even though the tag "Txt\0" ends in a zero
// byte). GetTagName and GetRepTagName each keep their own copy of it.
//
// A factory belongs to the platform it is registered with, which disposes of
// it through Release; constructors and destructors are protected or private.
// Create returns null when memory runs out. Nothing here is thread-safe.
#pragma once

#include <string>

#include "framework/Export.h"
#include "framework/Factories.h"
#include "framework/Strings.h"
#include "framework/TextFileTransformer.h"

namespace Quorl {

class QUORL_EXPORT TextFileRepFactory : public ExternalRepFactory {
 public:
  static TextFileRepFactory* Create();
  // The tag name (length 4).
  static const std::string& GetTagName();

  void Release() override { delete this; }
  const std::string& GetRepTagName() const override;
  Representation::RepTag GetRepTag() override;
  // A new TextRepresentation of the named file holding one reference, or
  // null when memory runs out. The cache is not used; the name may be empty.
  Node* CreateRepresentation(const WString& name, Cache* cache) const override;
  // A new TextFileTransformer, or null when memory runs out.
  Transformer* CreateTransformer() const override;

 protected:
  TextFileRepFactory() = default;
  ~TextFileRepFactory() override;
};

}  // namespace Quorl
