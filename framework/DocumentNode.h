// DocumentNode: a document, or a folder of documents, in the tree that a host
// hands to a classifier.
//
// A document has a class id, a parent document (not owned), an ordered
// sequence of children and the representations attached to it, told apart by
// their tags. It owns its children and its representations: adding one takes
// over the caller's reference, removing one hands the reference back, and
// destroying the document releases what it still holds.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Representation.h"

namespace Quorl {

class QUORL_EXPORT DocumentNode : public Composite {
 public:
  // A new document with class id 0, no parent, no children, holding one
  // reference.
  static DocumentNode* Create();

  uint32_t GetClassId() const { return m_classId; }
  void SetClassId(uint32_t classId) { m_classId = classId; }
  DocumentNode* GetParentDocument() const { return m_parent; }
  void SetParentDocument(DocumentNode* parent) { m_parent = parent; }

  // Takes over the caller's reference; a DocumentNode child gets this
  // document as its parent.
  void AddChild(Node* child) override;
  Node* RemoveChild(uint32_t index) override;
  uint32_t ChildCount() const override { return static_cast<uint32_t>(m_children.size()); }
  Iterator* CreateIterator() override;
  // An iterator over the children positioned at the first child.
  VectorIterator GetVectorIterator() const { return VectorIterator(m_children); }
  const std::vector<Node*>& GetChildren() const { return m_children; }

  // Attaches a representation (a node that is also a Representation; its tag
  // is read when it is attached) and takes over the caller's reference. A
  // representation already attached under the same tag is released and
  // replaced. Returns false, and releases nothing, when the node is null or
  // is not a Representation; the caller keeps its reference then.
  bool AddRepresentation(Node* representation);
  // Detaches the representation with the tag and hands its reference to the
  // caller; null when there is none.
  Node* RemoveRepresentation(const Representation::RepTag& tag);
  // The representation attached under the tag, or null. No reference is
  // added.
  Node* GetRepresentation(const Representation::RepTag& tag) const;
  uint32_t GetRepresentationCount() const { return static_cast<uint32_t>(m_representations.size()); }

 protected:
  DocumentNode();
  // Copies the class id, the parent pointer and the sequence of child
  // pointers, not the children: the copy takes its own reference on each
  // child and on each representation.
  DocumentNode(const DocumentNode& other);
  DocumentNode& operator=(const DocumentNode&) = delete;
  ~DocumentNode() override;

 private:
  uint32_t m_classId;
  DocumentNode* m_parent;
  std::vector<Node*> m_children;
  struct Attached {
    Representation::RepTag tag;
    Node* node;
  };
  std::vector<Attached> m_representations;
};

}  // namespace Quorl
