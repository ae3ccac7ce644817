// The traverser instance that the plug-in exports.
#include "framework/PreOrderTraverser.h"

namespace Quorl {

template class PreOrderTraverser<DocumentNode>;

}  // namespace Quorl
