// Node, Composite, Visitor and the child iterators: the composite design of
// the framework's document trees.
//
// Nodes are reference counted. Whoever holds a node holds a reference; a new
// node comes from a static Create holding one reference for the caller,
// AddRefCount adds one and Release gives one up, destroying the node with the
// last. Constructors and destructors are protected, so a node is never deleted
// directly. Not thread-safe: a tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "framework/Export.h"

namespace Quorl {

class Composite;
class Visitor;
class Iterator;

class QUORL_EXPORT Node {
 public:
  // A node may carry one feature node. AddFeature takes over the caller's
  // reference (a feature already there is released); RemoveFeature hands the
  // reference back to the caller (null when there is none).
  virtual void AddFeature(Node* feature);
  virtual Node* RemoveFeature();
  virtual Node* GetFeature();
  virtual uint32_t FeatureCount() const;
  // Null for a node that cannot have children.
  virtual Composite* GetComposite() { return nullptr; }
  // Calls visitor->DoVisit(this) when the visitor is not null.
  virtual void Visit(Visitor* visitor);
  virtual int32_t AddRefCount();
  // Gives up one reference; destroys the node when none is left. Returns the
  // references left.
  virtual int32_t Release();
  // A plain node has no stored form: both return false.
  virtual bool Save(std::ostream* os);
  virtual bool Load(std::istream* is);

  int32_t GetRefCount() const { return m_refCount; }

 protected:
  Node();
  // A copy is a new object: it holds one reference of its own and takes its
  // own reference on the source's feature. (Copying the reference count
  // itself would let two owners free one feature.)
  Node(const Node& other);
  Node& operator=(const Node& other);
  virtual ~Node();

 private:
  int32_t m_refCount;
  Node* m_feature;
};

// A node with children. Adds no data; the storage of the children belongs to
// the derived classes.
class QUORL_EXPORT Composite : public Node {
 public:
  Composite* GetComposite() override { return this; }
  void Visit(Visitor* visitor) override;  // the node itself, then each child
  bool Save(std::ostream* os) override;   // false
  bool Load(std::istream* is) override;   // false

  // Takes over the caller's reference on the child.
  virtual void AddChild(Node* child) = 0;
  // Detaches the child at the index and hands its reference to the caller;
  // null when the index is not below ChildCount().
  virtual Node* RemoveChild(uint32_t index) = 0;
  virtual uint32_t ChildCount() const = 0;
  // A new iterator over the children; the caller gives it up with Release.
  virtual Iterator* CreateIterator() = 0;

 protected:
  Composite() = default;
  Composite(const Composite&) = default;
  Composite& operator=(const Composite&) = default;
  ~Composite() override;
};

class QUORL_EXPORT Visitor {
 public:
  virtual ~Visitor();
  virtual void DoVisit(Node* node);  // nothing
};

// Base of the child iterators. Next and Current are called only while Done
// is false.
class QUORL_EXPORT Iterator {
 public:
  virtual void Start() {}
  virtual void Next() {}
  virtual bool Done() { return true; }
  virtual Node* Current() { return nullptr; }
  // Deletes the iterator through the virtual destructor.
  virtual void Release() { delete this; }

 protected:
  Iterator() = default;
  Iterator(const Iterator&) = default;
  Iterator& operator=(const Iterator&) = default;
  virtual ~Iterator();
};

// Walks an ordered sequence of node pointers that it refers to but does not
// own. The sequence must outlive the iterator and stay unchanged while it is
// walked. A copy refers to the same sequence and starts at its first
// element, whatever the position of the source.
class QUORL_EXPORT VectorIterator : public Iterator {
 public:
  explicit VectorIterator(const std::vector<Node*>& sequence);
  VectorIterator(const VectorIterator& other);
  VectorIterator& operator=(const VectorIterator& other);
  ~VectorIterator() override;

  static VectorIterator* Create(const std::vector<Node*>& sequence);

  void Start() override { m_position = 0; }
  void Next() override { ++m_position; }
  bool Done() override { return m_position >= m_sequence->size(); }
  Node* Current() override { return (*m_sequence)[m_position]; }

 private:
  const std::vector<Node*>* m_sequence;
  size_t m_position;
};

}  // namespace Quorl
