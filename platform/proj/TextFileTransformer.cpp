// The project library's transformation of text file representations.
#include "framework/TextFileTransformer.h"

#include "framework/TextRepresentation.h"

namespace Quorl {

void TextFileTransformer::DoTransform(Node* source, Node* target) {
  auto* from = dynamic_cast<TextRepresentation*>(source);
  auto* to = dynamic_cast<TextRepresentation*>(target);
  if (from != nullptr && to != nullptr && from != to) to->SetFileName(from->GetFileName());
}

}  // namespace Quorl
