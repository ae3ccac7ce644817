/*
 * Gives three framework base types their destructors outside the headers.
 */
#include "framework/Defaults.h"

namespace Quorl {

NodeFactory::~NodeFactory() = default;
Control::~Control() = default;
Algorithm::~Algorithm() = default;

}  // namespace Quorl
