// TextFileTransformer: the transformer of plain-text-file representations,
// which TextFileRepFactory::CreateTransformer hands out.
//
// Create is the plug-in's; DoTransform and the vtable are the project
// library's, which is why the class is declared here, among the framework's
// types, where both can include it. Constructor and destructor are private:
// a transformer is disposed of through Release.
#pragma once

#include "framework/Export.h"
#include "framework/Factories.h"

namespace Quorl {

class QUORL_EXPORT TextFileTransformer : public Transformer {
 public:
  // A new transformer, or null when memory runs out.
  static TextFileTransformer* Create();
  // When both nodes are TextRepresentations, gives the target the source's
  // file name; otherwise nothing.
  void DoTransform(Node* source, Node* target) override;

 private:
  TextFileTransformer() = default;
  ~TextFileTransformer() override = default;
};

}  // namespace Quorl
