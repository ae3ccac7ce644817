// ExternalRepresentation: the object that knows a document's file and can
// deliver its content (the base of TextRepresentation).
#pragma once

#include <cstdint>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Representation.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT ExternalRepresentation : public Node, public Representation {
 public:
  virtual const WString& GetFileName() const = 0;
  virtual bool CanStream() { return false; }
  // Streaming access; the base delivers nothing.
  virtual uint32_t GetBlock(uint8_t* /*buffer*/, uint32_t /*size*/) { return 0; }

  using Node::Load;
  using Node::Save;

 protected:
  explicit ExternalRepresentation(const RepTag& tag) : Representation(tag) {}
  ExternalRepresentation(const ExternalRepresentation&) = default;
  ~ExternalRepresentation() override;
};

}  // namespace Quorl
