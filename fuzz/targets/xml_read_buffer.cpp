// XmlTree::ReadBuffer over arbitrary text. A text that reads must also write
// (WriteBuffer), and when its element and attribute names are ASCII the
// written text must read back to the same elements, attributes and leaf
// contents. (Names outside ASCII are left out of that check: expat accepts
// some characters in names of a UTF-16 document that it refuses in UTF-8,
// such as U+00BA, so such a tree cannot always be written as UTF-8 text.
// The classifiers' own element and attribute names are ASCII.)
#include <cstdio>
#include <cstdlib>

#include "framework/Exceptions.h"
#include "framework/Xml.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

// Same names, attributes, child counts, and contents of elements without
// children (the content of an element that also has children takes up the
// indentation around them, so it is not compared).
bool SameTree(const Quorl::XmlNode* a, const Quorl::XmlNode* b) {
  if (a->GetName() != b->GetName() || a->GetChildren().size() != b->GetChildren().size()) return false;
  const Quorl::XmlPropertyList& pa = a->GetProperties();
  const Quorl::XmlPropertyList& pb = b->GetProperties();
  if (pa.size() != pb.size()) return false;
  for (size_t i = 0; i < pa.size(); ++i) {
    if (pa[i]->GetName() != pb[i]->GetName() || pa[i]->GetValue() != pb[i]->GetValue()) return false;
  }
  if (a->GetChildren().empty() && a->GetContent() != b->GetContent()) return false;
  for (size_t i = 0; i < a->GetChildren().size(); ++i) {
    if (!SameTree(a->GetChildren()[i], b->GetChildren()[i])) return false;
  }
  return true;
}

bool AsciiNames(const Quorl::XmlNode* node) {
  auto ascii = [](const Quorl::WString& name) {
    for (char16_t c : name) {
      if (c > 0x7F) return false;
    }
    return true;
  };
  if (!ascii(node->GetName())) return false;
  for (const Quorl::XmlProperty* p : node->GetProperties()) {
    if (!ascii(p->GetName())) return false;
  }
  for (const Quorl::XmlNode* c : node->GetChildren()) {
    if (!AsciiNames(c)) return false;
  }
  return true;
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n--- text ---\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

QUORL_FUZZ_TARGET(xml_read_buffer) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Quorl::XmlTree tree;
  if (!tree.ReadBuffer(text)) {
    if (tree.GetRoot() != nullptr) Fail("a failed read left a root", text);
    return 0;
  }
  std::string written;
  if (!tree.WriteBuffer(written)) Fail("a tree that was read does not write", text);
  if (!AsciiNames(tree.GetRoot())) return 0;
  Quorl::XmlTree again;
  if (!again.ReadBuffer(written)) Fail("the written text does not read back", written);
  if (!SameTree(tree.GetRoot(), again.GetRoot())) Fail("the written text reads back to another tree", written);
  return 0;
}
