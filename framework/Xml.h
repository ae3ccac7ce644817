// The XML tree of the base library: a small DOM built on the expat SAX parser.
//
// XmlTree owns its root XmlNode; an XmlNode owns its children and its
// properties. Names, values and content are wide strings; the serialised text
// is UTF-8 in a narrow string. Not thread-safe.
//
// Reading is safe on untrusted text: no external entity or DTD is loaded,
// documents that declare entities are refused (so no entity expansion can
// blow up), nesting deeper than kMaxDepth is refused, and a malformed text
// makes Read/ReadBuffer return false with the parser's message in
// GetLastError(), leaving the tree without a root.
//
// Text forms chosen here: the declaration <?xml version="1.0" encoding="UTF-8"?>,
// two-space indentation, attributes in the order they were added, & < > "
// escaped, tab, line feed and carriage return as character references where
// they would otherwise be lost, the other control characters (which XML 1.0
// cannot hold) written as a space; booleans written as "true"/"false" and read from
// "true"/"false"/"1"/"0"/"yes"/"no" (any case); files compressed with gzip when
// the compression level is above 0, and read compressed or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Strings.h"

namespace Quorl {

class XmlNode;
class XmlProperty;
using XmlNodeList = std::vector<XmlNode*>;
using XmlPropertyList = std::vector<XmlProperty*>;

class QUORL_EXPORT XmlSaxCallback {
 public:
  virtual ~XmlSaxCallback();
  virtual void OnStartDocument() {}
  virtual void OnEndDocument() {}
  virtual void OnStartElement(const WString& name, const XmlPropertyList& properties) = 0;
  virtual void OnEndElement(const WString& name) = 0;
  // Character data inside the current element (may come in pieces).
  virtual void OnCharacters(const WString&) {}
};

// Implements the four handlers, doing nothing.
class QUORL_EXPORT XmlDefaultCallback : public XmlSaxCallback {
 public:
  void OnStartElement(const WString&, const XmlPropertyList&) override {}
  void OnEndElement(const WString&) override {}
};

class QUORL_EXPORT XmlProperty {
 public:
  XmlProperty(const WString& name, const WString& value) : m_name(name), m_value(value) {}
  const WString& GetName() const { return m_name; }
  const WString& GetValue() const { return m_value; }
  const WString& SetValue(const WString& value) {
    m_value = value;
    return m_value;
  }

 private:
  WString m_name;
  WString m_value;
};

// Walks a list of XmlNode pointers (an XmlNode's children) that it refers to
// but does not own. A copy keeps the position of the source.
class QUORL_EXPORT ListIterator : public Iterator {
 public:
  explicit ListIterator(const XmlNodeList& list) : m_list(&list), m_position(0) {}
  ListIterator(const ListIterator&) = default;
  ListIterator& operator=(const ListIterator&) = default;
  ~ListIterator() override;
  static ListIterator* Create(const XmlNodeList& list) { return new ListIterator(list); }

  void Start() override { m_position = 0; }
  void Next() override { ++m_position; }
  bool Done() override { return m_position >= m_list->size(); }
  Node* Current() override;
  void Release() override { delete this; }

 private:
  const XmlNodeList* m_list;
  size_t m_position;
};

class QUORL_EXPORT XmlNode : public Composite, public XmlSaxCallback {
 public:
  // A new element with the name, holding one reference; BaseException id 5
  // when memory runs out.
  static XmlNode* Create(const WString& name);

  bool IsInitialized() const { return !m_name.empty(); }
  const WString& GetName() const { return m_name; }
  bool IsContent() const { return m_isContent; }
  const WString& GetContent() const { return m_content; }
  const XmlPropertyList& GetProperties() const { return m_properties; }
  // The property with the name, or null when absent.
  const XmlProperty* GetProperty(const WString& name) const;
  // The property's boolean value; the default when it is absent or not a
  // boolean text.
  bool GetPropertyBool(const WString& name, bool defaultValue) const;

  // Appends a property (names are not checked for uniqueness: the first of
  // a name is what GetProperty finds). Returns it; the node owns it.
  XmlProperty* AddProperty(const WString& name, const WString& value);
  XmlProperty* AddPropertyBool(const WString& name, bool value);
  void SetContent(const WString& content);
  void AppendContent(const WString& content);

  // Takes over the caller's reference on the child, which must be an
  // XmlNode; any other node is released at once and not added.
  void AddChild(Node* child) override;
  void AddChild(XmlNode* child);
  Node* RemoveChild(uint32_t index) override;
  uint32_t ChildCount() const override { return static_cast<uint32_t>(m_children.size()); }
  Iterator* CreateIterator() override { return ListIterator::Create(m_children); }
  const XmlNodeList& GetChildren() const { return m_children; }
  // Appends the children with the element name to the list (no references
  // are added: the nodes stay owned by this node).
  void FilterChildren(const WString& name, XmlNodeList& out) const;

  void OnStartElement(const WString&, const XmlPropertyList&) override {}
  void OnEndElement(const WString&) override {}

 protected:
  explicit XmlNode(const WString& name);
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  ~XmlNode() override;

 private:
  WString m_name;
  bool m_isContent;
  WString m_content;
  XmlPropertyList m_properties;
  XmlNodeList m_children;
};

// The expat wrapper: parses UTF-8 text and reports elements to a callback.
class QUORL_EXPORT XmlSaxParser {
 public:
  XmlSaxParser();
  ~XmlSaxParser();
  XmlSaxParser(const XmlSaxParser&) = delete;
  XmlSaxParser& operator=(const XmlSaxParser&) = delete;

  // Parses the text; false with a message in GetLastError() on malformed
  // text, an entity declaration or nesting deeper than maxDepth.
  bool Parse(const std::string& utf8, XmlSaxCallback* callback, uint32_t maxDepth);
  const std::string& GetLastError() const { return m_lastError; }

  // The text of the character data most recently reported.
  const char16_t* GetCharacterBuffer() const { return m_characters.c_str(); }
  uint32_t GetCharacterBufferSize() const { return static_cast<uint32_t>(m_characters.size()); }
  // The version of the document's XML declaration ("1.0" gives 1 and 0).
  void SetVersionInfo(int32_t major, int32_t minor) {
    m_major = major;
    m_minor = minor;
  }
  int32_t GetMajorVersion() const { return m_major; }
  int32_t GetMinorVersion() const { return m_minor; }

 private:
  struct State;
  friend struct State;
  WString m_characters;
  int32_t m_major;
  int32_t m_minor;
  std::string m_lastError;
};

class QUORL_EXPORT XmlTree : public XmlSaxCallback {
 public:
  static constexpr uint32_t kMaxDepth = 256;
  // The largest file Read accepts (after decompression).
  static constexpr uint64_t kMaxFileSize = 256ull << 20;

  XmlTree();
  ~XmlTree() override;  // frees the nodes
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  bool initialized() const { return m_initialized; }
  XmlNode* GetRoot() const { return m_root; }
  // Takes over the caller's reference on the root; the old root is released.
  XmlNode* SetRoot(XmlNode* root);
  const WString& GetFilename() const { return m_filename; }
  const WString& SetFilename(const WString& name) {
    m_filename = name;
    return m_filename;
  }
  int GetCompression() const { return m_compression; }
  // 0: plain files; 1 to 9: gzip files at that level.
  void SetCompression(int level) { m_compression = level; }

  // Read or write the tree's file. The forms with a name store it first.
  bool Read();
  bool Read(const WString& filename);
  bool Write();
  bool Write(const WString& filename);
  // XML text in a narrow string (UTF-8).
  bool ReadBuffer(const std::string& text);
  bool WriteBuffer(std::string& text) const;

  const std::string& GetLastError() const { return m_lastError; }

  void OnStartDocument() override;
  void OnStartElement(const WString& name, const XmlPropertyList& properties) override;
  void OnEndElement(const WString& name) override;
  void OnCharacters(const WString& text) override;

 private:
  bool m_initialized;
  WString m_filename;
  XmlNode* m_root;
  int m_compression;
  std::vector<XmlNode*> m_open;  // elements being read
  std::string m_lastError;
};

}  // namespace Quorl
