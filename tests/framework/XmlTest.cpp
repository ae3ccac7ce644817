// The XML tree: building, writing, reading, and refusing hostile text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/Xml.h"

using namespace Quorl;

TEST(XmlTree, BuildWriteReadRoundTrip) {
  XmlTree tree;
  // SetRoot returns the node it was given, so building can go on from it. The tree and the parent
  // nodes take over what they are handed, and the test releases none of it.
  XmlNode* root = tree.SetRoot(XmlNode::Create(u"Instructions"));
  root->AddProperty(u"Version", u"1.0");
  XmlNode* instr = XmlNode::Create(u"Instr");
  // The value holds markup characters and quotes, which the writer must escape for the text to be
  // readable again.
  instr->AddProperty(u"Text", u"a<b & \"c\" \u00e9");
  instr->AddPropertyBool(u"Exact", true);
  XmlNode* phrase = XmlNode::Create(u"Phrase");
  phrase->SetContent(u"caf\u00e9 & more");
  instr->AddChild(phrase);
  root->AddChild(instr);
  std::string text;
  ASSERT_TRUE(tree.WriteBuffer(text));
  // rfind with position 0 tries only the start of the text, so this is a prefix check.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);

  XmlTree back;
  ASSERT_TRUE(back.ReadBuffer(text)) << back.GetLastError();
  XmlNode* r = back.GetRoot();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetName(), u"Instructions");
  EXPECT_EQ(r->GetProperty(u"Version")->GetValue(), u"1.0");
  // A missing property is null, so GetValue may be chained only where the property is known to
  // exist.
  EXPECT_EQ(r->GetProperty(u"Missing"), nullptr);
  XmlNodeList instrs;
  r->FilterChildren(u"Instr", instrs);
  ASSERT_EQ(instrs.size(), 1u);
  EXPECT_EQ(instrs[0]->GetProperty(u"Text")->GetValue(), u"a<b & \"c\" \u00e9");
  EXPECT_TRUE(instrs[0]->GetPropertyBool(u"Exact", false));
  EXPECT_FALSE(instrs[0]->GetPropertyBool(u"Nope", false));
  // The writer's line breaks and indentation must not come back as extra children.
  ASSERT_EQ(instrs[0]->ChildCount(), 1u);
  EXPECT_TRUE(instrs[0]->GetChildren()[0]->IsContent());
  EXPECT_EQ(instrs[0]->GetChildren()[0]->GetContent(), u"caf\u00e9 & more");
  EXPECT_FALSE(instrs[0]->IsContent());  // indentation is not content
}

TEST(XmlTree, CompressedFileRoundTrip) {
  const std::string path = testing::TempDir() + "/quorl_xml_test.xml.gz";
  {
    XmlTree tree;
    tree.SetRoot(XmlNode::Create(u"root"))->AddProperty(u"a", u"1");
    tree.SetCompression(6);
    ASSERT_TRUE(tree.Write(Utf8ToWide(path)));
  }
  // This tree is told nothing about compression, so Read has to recognise it from the file itself.
  XmlTree back;
  ASSERT_TRUE(back.Read(Utf8ToWide(path)));
  EXPECT_EQ(back.GetRoot()->GetProperty(u"a")->GetValue(), u"1");
  std::remove(path.c_str());
  EXPECT_FALSE(back.Read(Utf8ToWide(path)));
  // A failed read also drops the root loaded before, so pointers into the old tree must not be
  // used after it.
  EXPECT_EQ(back.GetRoot(), nullptr);
}

TEST(XmlTree, HostileAndMalformedTextIsRefused) {
  const std::string cases[] = {
      "<a><b></a>",
      "",
      "<a attr='1' attr='2'/>",
      // entity expansion ("billion laughs") and external entities
      "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      std::string(10000, '<'),
  };
  // Refusal has three parts: a false return, no partly built root and an error text.
  for (const std::string& text : cases) {
    XmlTree tree;
    EXPECT_FALSE(tree.ReadBuffer(text)) << text.substr(0, 60);
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_FALSE(tree.GetLastError().empty());
  }
  std::string deep;
  // The elements are properly closed, so the depth of one above the limit is the only reason to
  // refuse this text.
  for (uint32_t i = 0; i < XmlTree::kMaxDepth + 1; ++i) deep += "<a>";
  for (uint32_t i = 0; i < XmlTree::kMaxDepth + 1; ++i) deep += "</a>";
  XmlTree tree;
  EXPECT_FALSE(tree.ReadBuffer(deep));
  const std::string huge = "<a v=\"" + std::string(4 << 20, 'x') + "\"/>";
  // The same tree accepts new text after a refusal, and a single value of 4 MiB is no reason to
  // refuse.
  EXPECT_TRUE(tree.ReadBuffer(huge));
  EXPECT_EQ(tree.GetRoot()->GetProperty(u"v")->GetValue().size(), size_t{4 << 20});
}

TEST(XmlTree, LeafElementKeepsWhitespaceContentIndentationDoesNot) {
  XmlTree tree;
  // The root has child elements, so the whitespace between them is dropped. The two leaves have
  // none and keep theirs exactly, line break included.
  ASSERT_TRUE(tree.ReadBuffer("<a>\n  <text> </text>\n  <e>\n  </e>\n</a>"));
  EXPECT_FALSE(tree.GetRoot()->IsContent());
  EXPECT_EQ(tree.GetRoot()->GetChildren()[0]->GetContent(), u" ");
  EXPECT_EQ(tree.GetRoot()->GetChildren()[1]->GetContent(), u"\n  ");
}

// Control characters XML 1.0 cannot hold come back as spaces, so a text keeps
// its word breaks; tab, line feed and carriage return survive in attributes.
TEST(XmlTree, ControlCharactersKeepTheirWordBreaks) {
  XmlTree tree;
  XmlNode* root = tree.SetRoot(XmlNode::Create(u"r"));
  // XML parsers turn a raw tab or line break in an attribute value into a space, so these survive
  // only if written as character references.
  root->AddProperty(u"a", u"x\u0001y\tz\n\r");
  root->SetContent(u"p\u001Fq");
  std::string text;
  ASSERT_TRUE(tree.WriteBuffer(text));
  XmlTree back;
  ASSERT_TRUE(back.ReadBuffer(text)) << back.GetLastError();
  EXPECT_EQ(back.GetRoot()->GetProperty(u"a")->GetValue(), u"x y\tz\n\r");
  EXPECT_EQ(back.GetRoot()->GetContent(), u"p q");
}
