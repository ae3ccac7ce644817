// The XML tree on expat.
//
// XmlSaxParser feeds expat the whole text at once and turns its callbacks
// into XmlSaxCallback calls; XmlTree is such a callback and builds the DOM
// with an explicit stack of open elements, so reading never recurses.
// Writing recurses once per level, which kMaxDepth bounds.
//
// No exception passes through expat: a callback that throws (no memory)
// stops the parser and keeps the exception, which Parse throws again once
// the parser is freed. Every node and property is owned at every moment
// (by a guard, its parent or the tree), so nothing leaks when an
// allocation fails.
#include "framework/Xml.h"

#include <expat.h>
#include <zlib.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <new>

#include "framework/Exceptions.h"
#include "internal/Released.h"

namespace Quorl {

XmlSaxCallback::~XmlSaxCallback() = default;
ListIterator::~ListIterator() = default;
Node* ListIterator::Current() { return (*m_list)[m_position]; }

XmlNode::XmlNode(const WString& name) : m_name(name), m_isContent(false) {}

XmlNode::~XmlNode() {
  for (XmlNode* c : m_children) c->Release();
  for (XmlProperty* p : m_properties) delete p;
}

XmlNode* XmlNode::Create(const WString& name) {
  XmlNode* n = new (std::nothrow) XmlNode(name);
  if (n == nullptr) throw BaseException(ErrorId::kNoMemory);
  n->AddRefCount();
  return n;
}

const XmlProperty* XmlNode::GetProperty(const WString& name) const {
  for (const XmlProperty* p : m_properties) {
    if (p->GetName() == name) return p;
  }
  return nullptr;
}

namespace {
bool ParseBool(const WString& text, bool& value) {
  WString t;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
    t.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  }
  if (t == u"true" || t == u"1" || t == u"yes") {
    value = true;
    return true;
  }
  if (t == u"false" || t == u"0" || t == u"no") {
    value = false;
    return true;
  }
  return false;
}
}  // namespace

bool XmlNode::GetPropertyBool(const WString& name, bool defaultValue) const {
  const XmlProperty* p = GetProperty(name);
  bool v;
  if (p != nullptr && ParseBool(p->GetValue(), v)) return v;
  return defaultValue;
}

XmlProperty* XmlNode::AddProperty(const WString& name, const WString& value) {
  auto p = std::make_unique<XmlProperty>(name, value);
  m_properties.push_back(p.get());
  return p.release();
}

XmlProperty* XmlNode::AddPropertyBool(const WString& name, bool value) {
  return AddProperty(name, value ? u"true" : u"false");
}

void XmlNode::SetContent(const WString& content) {
  m_content = content;
  m_isContent = !content.empty();
}

void XmlNode::AppendContent(const WString& content) {
  m_content += content;
  m_isContent = !m_content.empty();
}

void XmlNode::AddChild(Node* child) {
  if (child == nullptr) return;
  if (auto* x = dynamic_cast<XmlNode*>(child)) {
    AddChild(x);
  } else {
    child->Release();
  }
}

void XmlNode::AddChild(XmlNode* child) {
  if (child == nullptr) return;
  try {
    m_children.push_back(child);
  } catch (...) {
    child->Release();  // the node was handed over
    throw;
  }
}

Node* XmlNode::RemoveChild(uint32_t index) {
  if (index >= m_children.size()) return nullptr;
  XmlNode* c = m_children[index];
  m_children.erase(m_children.begin() + index);
  return c;
}

void XmlNode::FilterChildren(const WString& name, XmlNodeList& out) const {
  for (XmlNode* c : m_children) {
    if (c->GetName() == name) out.push_back(c);
  }
}

// ---------------------------------------------------------------- parser

struct XmlSaxParser::State {
  XmlSaxParser* parser;
  XML_Parser expat;
  XmlSaxCallback* callback;
  uint32_t depth = 0;
  uint32_t maxDepth;
  std::string error;
  std::exception_ptr thrown;  // what a callback threw; the parser stopped

  void Fail(const std::string& message) {
    if (error.empty()) error = message;
    XML_StopParser(expat, XML_FALSE);
  }

  // Runs a callback's work; an exception stops the parser and is kept.
  template <class Work>
  void Guarded(Work work) {
    if (thrown) return;
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
      XML_StopParser(expat, XML_FALSE);
    }
  }

  // The attributes of one element, owned until the element is built.
  struct OwnedProperties {
    XmlPropertyList list;
    ~OwnedProperties() {
      for (XmlProperty* p : list) delete p;
    }
  };

  static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<State*>(data);
    s->Guarded([&] {
      if (++s->depth > s->maxDepth) {
        s->Fail("elements nested deeper than " + std::to_string(s->maxDepth));
        return;
      }
      OwnedProperties props;
      for (int i = 0; atts[i] != nullptr; i += 2) {
        auto p = std::make_unique<XmlProperty>(Utf8ToWide(atts[i]), Utf8ToWide(atts[i + 1]));
        props.list.push_back(p.get());
        p.release();
      }
      s->callback->OnStartElement(Utf8ToWide(name), props.list);
    });
  }

  static void XMLCALL End(void* data, const XML_Char* name) {
    auto* s = static_cast<State*>(data);
    s->Guarded([&] {
      --s->depth;
      s->callback->OnEndElement(Utf8ToWide(name));
    });
  }

  static void XMLCALL Characters(void* data, const XML_Char* text, int len) {
    auto* s = static_cast<State*>(data);
    s->Guarded([&] {
      s->parser->m_characters = Utf8ToWide(std::string(text, static_cast<size_t>(len)));
      s->callback->OnCharacters(s->parser->m_characters);
    });
  }

  static void XMLCALL EntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* s = static_cast<State*>(data);
    s->Guarded([&] { s->Fail("entity declarations are not accepted"); });
  }

  static void XMLCALL Declaration(void* data, const XML_Char* version, const XML_Char*, int) {
    auto* s = static_cast<State*>(data);
    if (version == nullptr) return;  // nothing below allocates
    const char* p = version;
    const int32_t major = Number(p);
    int32_t minor = 0;
    if (*p == '.') minor = Number(++p);
    s->parser->SetVersionInfo(major, minor);
  }

  // The decimal number at p, which moves past its digits; numbers too large
  // for 32 bits read as the largest value.
  static int32_t Number(const char*& p) {
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      const int32_t digit = *p - '0';
      value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
    return value;
  }
};

XmlSaxParser::XmlSaxParser() : m_major(1), m_minor(0) {}
XmlSaxParser::~XmlSaxParser() = default;

bool XmlSaxParser::Parse(const std::string& utf8, XmlSaxCallback* callback, uint32_t maxDepth) {
  m_lastError.clear();
  XML_Parser expat = XML_ParserCreate("UTF-8");
  if (expat == nullptr) throw BaseException(ErrorId::kNoMemory);
  // Freed however Parse ends.
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(expat, &XML_ParserFree);
  State state{this, expat, callback, 0, maxDepth, {}, nullptr};
  XML_SetUserData(expat, &state);
  XML_SetElementHandler(expat, &State::Start, &State::End);
  XML_SetCharacterDataHandler(expat, &State::Characters);
  XML_SetEntityDeclHandler(expat, &State::EntityDecl);
  XML_SetXmlDeclHandler(expat, &State::Declaration);
  // No external entities or external DTD subsets are ever loaded.
  XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_NEVER);
  callback->OnStartDocument();
  bool ok = true;
  const size_t chunk = 1 << 20;
  size_t offset = 0;
  do {
    const size_t n = std::min(chunk, utf8.size() - offset);
    const bool last = offset + n == utf8.size();
    if (XML_Parse(expat, utf8.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    offset += n;
  } while (offset < utf8.size());
  if (!ok) {
    m_lastError = !state.error.empty() ? state.error : XML_ErrorString(XML_GetErrorCode(expat));
    m_lastError += " (line " + std::to_string(XML_GetCurrentLineNumber(expat)) + ")";
  }
  // What a callback threw, or expat's own lack of memory, is no XML error.
  if (state.thrown) std::rethrow_exception(state.thrown);
  if (!ok && XML_GetErrorCode(expat) == XML_ERROR_NO_MEMORY) throw BaseException(ErrorId::kNoMemory, u"XML parser");
  if (ok) callback->OnEndDocument();
  return ok;
}

// ---------------------------------------------------------------- tree

XmlTree::XmlTree() : m_initialized(true), m_root(nullptr), m_compression(0) {}

XmlTree::~XmlTree() {
  for (XmlNode* n : m_open) n->Release();
  if (m_root != nullptr) m_root->Release();
}

XmlNode* XmlTree::SetRoot(XmlNode* root) {
  if (m_root != nullptr && m_root != root) m_root->Release();
  m_root = root;
  return m_root;
}

void XmlTree::OnStartDocument() {
  for (XmlNode* n : m_open) n->Release();
  m_open.clear();
  SetRoot(nullptr);
}

void XmlTree::OnStartElement(const WString& name, const XmlPropertyList& properties) {
  Released<XmlNode> node(XmlNode::Create(name));
  for (const XmlProperty* p : properties) node->AddProperty(p->GetName(), p->GetValue());
  m_open.push_back(node.get());
  node.release();
}

void XmlTree::OnEndElement(const WString&) {
  if (m_open.empty()) return;
  XmlNode* node = m_open.back();
  m_open.pop_back();
  // Content is the element's own character data; whitespace around child
  // elements (indentation) is not content. An element without children
  // keeps its text as written, white space included.
  bool blank = true;
  for (char16_t c : node->GetContent()) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') blank = false;
  }
  if (blank && node->ChildCount() != 0) node->SetContent(WString());
  if (m_open.empty()) {
    SetRoot(node);
  } else {
    m_open.back()->AddChild(node);
  }
}

void XmlTree::OnCharacters(const WString& text) {
  if (!m_open.empty()) m_open.back()->AppendContent(text);
}

bool XmlTree::ReadBuffer(const std::string& text) {
  XmlSaxParser parser;
  const bool ok = parser.Parse(text, this, kMaxDepth);
  for (XmlNode* n : m_open) n->Release();
  m_open.clear();
  if (!ok) {
    m_lastError = parser.GetLastError();
    SetRoot(nullptr);
  } else {
    m_lastError.clear();
  }
  return ok && m_root != nullptr;
}

namespace {

void Escape(const WString& text, bool attribute, std::string& out) {
  const std::string utf8 = WideToUtf8(text);
  for (unsigned char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        if (c < 0x20 && (attribute || (c != '\n' && c != '\t'))) {
          if (c == '\n' || c == '\t' || c == '\r') {
            out += "&#" + std::to_string(c) + ";";
          } else {
            // Other control characters cannot stand in XML 1.0, not even as
            // character references. They are written as a space: the text
            // filter reads both as a word break, so a phrase keeps its words.
            out.push_back(' ');
          }
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

void WriteNode(const XmlNode* node, int depth, std::string& out) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '<';
  out += WideToUtf8(node->GetName());
  for (const XmlProperty* p : node->GetProperties()) {
    out += ' ';
    out += WideToUtf8(p->GetName());
    out += "=\"";
    Escape(p->GetValue(), true, out);
    out += '"';
  }
  if (node->GetChildren().empty() && !node->IsContent()) {
    out += "/>\n";
    return;
  }
  out += '>';
  if (node->IsContent()) Escape(node->GetContent(), false, out);
  if (!node->GetChildren().empty()) {
    out += '\n';
    for (const XmlNode* c : node->GetChildren()) WriteNode(c, depth + 1, out);
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }
  out += "</";
  out += WideToUtf8(node->GetName());
  out += ">\n";
}

}  // namespace

bool XmlTree::WriteBuffer(std::string& text) const {
  text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (m_root == nullptr) return false;
  WriteNode(m_root, 0, text);
  return true;
}

bool XmlTree::Read(const WString& filename) {
  SetFilename(filename);
  return Read();
}

bool XmlTree::Write(const WString& filename) {
  SetFilename(filename);
  return Write();
}

bool XmlTree::Read() {
  // gzread reads compressed and plain files alike.
  const std::string path = WideToUtf8(m_filename);
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) {
    m_lastError = "cannot open " + path;
    SetRoot(nullptr);
    return false;
  }
  // Closed however the reading ends (the text's growth may throw).
  const auto closeFile = [](gzFile file) { gzclose(file); };
  std::unique_ptr<gzFile_s, decltype(closeFile)> file(f, closeFile);
  std::string text;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      file.reset();
      m_lastError = path + " is larger than the XML reader accepts";
      SetRoot(nullptr);
      return false;
    }
  }
  const bool readOk = n == 0;
  file.reset();
  if (!readOk) {
    m_lastError = "cannot read " + path;
    SetRoot(nullptr);
    return false;
  }
  return ReadBuffer(text);
}

bool XmlTree::Write() {
  std::string text;
  if (!WriteBuffer(text)) return false;
  const std::string path = WideToUtf8(m_filename);
  if (m_compression > 0) {
    const std::string mode = "wb" + std::to_string(std::min(m_compression, 9));
    gzFile f = gzopen(path.c_str(), mode.c_str());
    if (f == nullptr) return false;
    const bool ok = gzwrite(f, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    return gzclose(f) == Z_OK && ok;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace Quorl
