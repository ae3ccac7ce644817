// The text file representation factory and its transformer.
#include <gtest/gtest.h>

#include <string>

#include "framework/TextRepresentation.h"
#include "textrep/TextFileRepFactory.h"

using namespace Quorl;

namespace {

// Checks that the factory names and makes text representations under one tag, and that its
// transformer carries the file name from one to another. Each test holds the factory in a
// unique_ptr whose deleter calls Release, so the reference from Create is given back even when an
// ASSERT leaves the test early. The nodes and the transformer are raw pointers, released by hand
// once the checks are done.
struct FactoryReleaser {
  void operator()(TextFileRepFactory* f) const { f->Release(); }
};

TEST(TextFileRepFactory, TagNamesHaveLengthFourWithTheZeroByte) {
  std::unique_ptr<TextFileRepFactory, FactoryReleaser> f(TextFileRepFactory::Create());
  ASSERT_NE(f, nullptr);
  const std::string& a = TextFileRepFactory::GetTagName();
  const std::string& b = f->GetRepTagName();
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(a, b);
  EXPECT_NE(&a, &b);  // each keeps its own string
  // The length is given because the fourth character is zero: a string made from the pointer alone
  // would end after three.
  EXPECT_EQ(a, std::string(TextRepresentation::GetDefaultTag().chars, 4));
  EXPECT_EQ(a[3], '\0');
  EXPECT_EQ(&TextFileRepFactory::GetTagName(), &a);  // built once
}

TEST(TextFileRepFactory, CreatesTextRepresentations) {
  std::unique_ptr<TextFileRepFactory, FactoryReleaser> f(TextFileRepFactory::Create());
  EXPECT_EQ(f->GetRepTag(), TextRepresentation::GetDefaultTag());
  for (const WString& name : {WString(), WString(u"/data/Brief an Jörg.txt")}) {
    Node* node = f->CreateRepresentation(name, nullptr);
    auto* rep = dynamic_cast<TextRepresentation*>(node);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->GetFileName(), name);
    EXPECT_EQ(rep->GetTag(), f->GetRepTag());
    // The single reference belongs to the caller, so the one Release below is all that is owed.
    EXPECT_EQ(node->GetRefCount(), 1);
    node->Release();
  }
}

TEST(TextFileRepFactory, TransformerCopiesTheFileName) {
  std::unique_ptr<TextFileRepFactory, FactoryReleaser> f(TextFileRepFactory::Create());
  Transformer* t = f->CreateTransformer();
  ASSERT_NE(t, nullptr);
  EXPECT_NE(dynamic_cast<TextFileTransformer*>(t), nullptr);
  Node* from = f->CreateRepresentation(u"a.txt", nullptr);
  Node* to = f->CreateRepresentation(u"b.txt", nullptr);
  t->DoTransform(from, to);
  EXPECT_EQ(dynamic_cast<TextRepresentation*>(to)->GetFileName(), u"a.txt");
  t->DoTransform(nullptr, to);  // not a text representation: nothing
  EXPECT_EQ(dynamic_cast<TextRepresentation*>(to)->GetFileName(), u"a.txt");
  from->Release();
  to->Release();
  t->Release();
}

}  // namespace
