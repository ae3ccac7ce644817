// Document tree, iterators and pre-order traversal.
#include <gtest/gtest.h>

#include <string>

#include "framework/DocumentNode.h"
#include "framework/PreOrderTraverser.h"
#include "framework/Results.h"

using namespace Quorl;

namespace {

DocumentNode* Doc(uint32_t classId) {
  DocumentNode* d = DocumentNode::Create();
  d->SetClassId(classId);
  return d;
}

std::string Walk(DocumentNode* root) {
  std::string order;
  auto* t = PreOrderTraverser<DocumentNode>::Create(root);
  while (!t->Done()) order += static_cast<char>('A' + t->Next()->GetClassId());
  t->Release();
  return order;
}

}  // namespace

TEST(PreOrderTraverser, NullRootIsDoneAtOnce) {
  auto* t = PreOrderTraverser<DocumentNode>::Create(nullptr);
  EXPECT_TRUE(t->Done());
  EXPECT_EQ(t->Next(), nullptr);
  t->Release();
}

TEST(PreOrderTraverser, RootWithoutChildren) {
  DocumentNode* r = Doc(0);
  auto* t = PreOrderTraverser<DocumentNode>::Create(r);
  EXPECT_EQ(t->Next(), r);
  EXPECT_TRUE(t->Done());
  t->Release();
  r->Release();
}

TEST(PreOrderTraverser, DepthFirstAndNonDocumentsSkippedWithTheirSubtree) {
  // R(A(C), X=result, B): R A C B. ids: R=17, A=0, B=1, C=2.
  DocumentNode* r = Doc(17);
  DocumentNode* a = Doc(0);
  a->AddChild(Doc(2));
  r->AddChild(a);
  r->AddChild(FullResult::Create());
  r->AddChild(Doc(1));
  EXPECT_EQ(Walk(r), "RACB");
  EXPECT_EQ(a->GetParentDocument(), r);
  r->Release();
}

TEST(Iterators, VectorIteratorCopyStartsAtFirstChild) {
  DocumentNode* r = Doc(0);
  r->AddChild(Doc(1));
  r->AddChild(Doc(2));
  VectorIterator it = r->GetVectorIterator();
  it.Next();
  EXPECT_EQ(static_cast<DocumentNode*>(it.Current())->GetClassId(), 2u);
  VectorIterator copy(it);
  EXPECT_EQ(static_cast<DocumentNode*>(copy.Current())->GetClassId(), 1u);
  r->Release();

  DocumentNode* empty = Doc(0);
  EXPECT_TRUE(empty->GetVectorIterator().Done());
  empty->Release();
}

TEST(Iterators, ListIteratorCopyKeepsPosition) {
  XmlNode* root = XmlNode::Create(u"r");
  root->AddChild(XmlNode::Create(u"a"));
  root->AddChild(XmlNode::Create(u"b"));
  ListIterator it(root->GetChildren());
  it.Next();
  ListIterator copy(it);
  EXPECT_EQ(static_cast<XmlNode*>(copy.Current())->GetName(), u"b");
  copy.Next();
  EXPECT_TRUE(copy.Done());
  root->Release();
}

TEST(DocumentNode, RepresentationsByTagTransferReferences) {
  DocumentNode* d = Doc(0);
  FullResult* r = FullResult::Create();
  r->AddRefCount();  // keep one for the test
  EXPECT_TRUE(d->AddRepresentation(r));
  EXPECT_EQ(d->GetRepresentation(FullResult::GetDefaultTag()), r);
  EXPECT_EQ(d->GetRepresentation(SparseResult::GetDefaultTag()), nullptr);
  EXPECT_EQ(d->RemoveRepresentation(FullResult::GetDefaultTag()), r);
  EXPECT_EQ(d->RemoveRepresentation(FullResult::GetDefaultTag()), nullptr);
  EXPECT_EQ(r->Release(), 1);
  d->AddRepresentation(r);  // the document takes over the last reference
  d->Release();             // and releases it: ASan sees a leak otherwise
}

// Attaching hands over one reference each time, also when the node is
// already attached: the holder keeps one reference per attachment.
TEST(Node, AttachingTheSameNodeAgainKeepsOneReference) {
  const struct {
    const char* what;
    Node* (*makeHolder)();
    void (*attach)(Node* holder, FullResult* node);
  } cases[] = {
      {"representation", [] { return static_cast<Node*>(Doc(0)); },
       [](Node* h, FullResult* n) { static_cast<DocumentNode*>(h)->AddRepresentation(n); }},
      {"feature", [] { return static_cast<Node*>(FullResult::Create()); },
       [](Node* h, FullResult* n) { h->AddFeature(n); }},
  };
  for (const auto& c : cases) {
    Node* holder = c.makeHolder();
    FullResult* node = FullResult::Create();  // handed to the holder
    node->AddRefCount();                      // handed to it again
    node->AddRefCount();                      // the test's own
    c.attach(holder, node);
    c.attach(holder, node);
    EXPECT_EQ(node->GetRefCount(), 2) << c.what;
    holder->Release();
    EXPECT_EQ(node->Release(), 0) << c.what;
  }
}
