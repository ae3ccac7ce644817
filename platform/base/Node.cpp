// Node, Composite, Visitor, the iterators and DocumentNode.
#include "framework/Node.h"

#include "framework/DocumentNode.h"

namespace Quorl {

// The count starts at 0; whoever creates the node takes the first reference, as
// DocumentNode::Create does.
Node::Node() : m_refCount(0), m_feature(nullptr) {}

// The copy is a new object that nobody holds yet, so its count starts at 0 too. The feature is
// shared, not duplicated, and gains a reference for this second holder.
Node::Node(const Node& other) : m_refCount(0), m_feature(other.m_feature) {
  if (m_feature != nullptr) m_feature->AddRefCount();
}

Node& Node::operator=(const Node& other) {
  if (this != &other) {
    // The new feature gains its reference before the old one loses its own; otherwise a feature
    // kept alive only through the old one could be deleted in between. The node's own count
    // belongs to its holders and is not assigned.
    if (other.m_feature != nullptr) other.m_feature->AddRefCount();
    if (m_feature != nullptr) m_feature->Release();
    m_feature = other.m_feature;
  }
  return *this;
}

Node::~Node() {
  if (m_feature != nullptr) m_feature->Release();
}

// The reference handed over for a feature that is already there is given
// up, so that the node keeps one.
void Node::AddFeature(Node* feature) {
  if (m_feature != nullptr) m_feature->Release();
  m_feature = feature;
}

// The node's reference passes to the caller, who must release it. GetFeature, in contrast, only
// lends the pointer.
Node* Node::RemoveFeature() {
  Node* f = m_feature;
  m_feature = nullptr;
  return f;
}

Node* Node::GetFeature() { return m_feature; }
uint32_t Node::FeatureCount() const { return m_feature != nullptr ? 1 : 0; }

void Node::Visit(Visitor* visitor) {
  if (visitor != nullptr) visitor->DoVisit(this);
}

int32_t Node::AddRefCount() { return ++m_refCount; }

int32_t Node::Release() {
  // Nothing may touch a member after the delete, hence the local copy of the count.
  const int32_t left = --m_refCount;
  if (left <= 0) delete this;
  return left;
}

bool Node::Save(std::ostream*) { return false; }
bool Node::Load(std::istream*) { return false; }

Composite::~Composite() = default;

void Composite::Visit(Visitor* visitor) {
  if (visitor == nullptr) return;
  // The visitor sees a composite before its children; a child that is itself a composite then
  // walks its own children through the same method.
  visitor->DoVisit(this);
  Iterator* it = CreateIterator();
  if (it == nullptr) return;
  for (it->Start(); !it->Done(); it->Next()) {
    if (Node* child = it->Current()) child->Visit(visitor);
  }
  it->Release();
}

bool Composite::Save(std::ostream*) { return false; }
bool Composite::Load(std::istream*) { return false; }

Visitor::~Visitor() = default;
void Visitor::DoVisit(Node*) {}

Iterator::~Iterator() = default;

// Keeps a pointer to the caller's sequence, not a copy, so the sequence must outlive the iterator.
VectorIterator::VectorIterator(const std::vector<Node*>& sequence) : m_sequence(&sequence), m_position(0) {}
// A copy starts again at the front, wherever the other iterator stood; assignment does the same.
VectorIterator::VectorIterator(const VectorIterator& other)
    : Iterator(other), m_sequence(other.m_sequence), m_position(0) {}
VectorIterator& VectorIterator::operator=(const VectorIterator& other) {
  m_sequence = other.m_sequence;
  m_position = 0;
  return *this;
}
VectorIterator::~VectorIterator() = default;
VectorIterator* VectorIterator::Create(const std::vector<Node*>& sequence) { return new VectorIterator(sequence); }

DocumentNode::DocumentNode() : m_classId(0), m_parent(nullptr) {}

// A shallow copy: children and representations are shared with the other document, and each gains
// a reference because both destructors will release it. The children's parent pointer is left
// alone and does not move to the copy.
DocumentNode::DocumentNode(const DocumentNode& other)
    : Composite(other),
      m_classId(other.m_classId),
      m_parent(other.m_parent),
      m_children(other.m_children),
      m_representations(other.m_representations) {
  for (Node* c : m_children) c->AddRefCount();
  for (auto& r : m_representations) r.node->AddRefCount();
}

DocumentNode::~DocumentNode() {
  for (Node* c : m_children) {
    // A child that others still hold outlives this document, so its pointer back is cleared. The
    // comparison matters for a shared child, whose parent may by now be another document.
    if (auto* d = dynamic_cast<DocumentNode*>(c); d != nullptr && d->m_parent == this) d->m_parent = nullptr;
    c->Release();
  }
  for (auto& r : m_representations) r.node->Release();
}

DocumentNode* DocumentNode::Create() {
  auto* d = new DocumentNode();
  d->AddRefCount();
  return d;
}

// Takes over the caller's reference, so none is added. The parent pointer is not counted: a
// counted one would form a cycle that keeps parent and child alive forever.
void DocumentNode::AddChild(Node* child) {
  if (child == nullptr) return;
  if (auto* d = dynamic_cast<DocumentNode*>(child)) d->m_parent = this;
  m_children.push_back(child);
}

// The caller receives the document's reference with the pointer. Later children move down by one,
// so after removing index 1 of three, the former index 2 is found at 1.
Node* DocumentNode::RemoveChild(uint32_t index) {
  if (index >= m_children.size()) return nullptr;
  Node* child = m_children[index];
  m_children.erase(m_children.begin() + index);
  return child;
}

Iterator* DocumentNode::CreateIterator() { return VectorIterator::Create(m_children); }

// Keeps at most one representation per tag. On true the document owns the reference handed over;
// on false (null, or a node that is no Representation) it stays with the caller.
bool DocumentNode::AddRepresentation(Node* representation) {
  auto* rep = dynamic_cast<Representation*>(representation);
  if (rep == nullptr) return false;
  const Representation::RepTag tag = rep->GetTag();
  for (auto& r : m_representations) {
    if (r.tag == tag) {
      // Also when it is the same node: the caller handed over a reference
      // of its own, and the document keeps one.
      r.node->Release();
      r.node = representation;
      return true;
    }
  }
  // A document usually gets its text, its internal text and a result:
  // room for those at once.
  if (m_representations.empty()) m_representations.reserve(4);
  m_representations.push_back({tag, representation});
  return true;
}

// Passes the document's reference to the caller, whereas GetRepresentation lends the pointer
// without one.
Node* DocumentNode::RemoveRepresentation(const Representation::RepTag& tag) {
  for (auto it = m_representations.begin(); it != m_representations.end(); ++it) {
    if (it->tag == tag) {
      Node* n = it->node;
      m_representations.erase(it);
      return n;
    }
  }
  return nullptr;
}

Node* DocumentNode::GetRepresentation(const Representation::RepTag& tag) const {
  for (const auto& r : m_representations) {
    if (r.tag == tag) return r.node;
  }
  return nullptr;
}

}  // namespace Quorl
