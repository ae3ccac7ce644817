// Writes the seed corpora of the fuzz targets with the project's own code:
//
//   build-fuzz/fuzz_make_corpus fuzz/corpus
//
// replaces fuzz/corpus/<target>/ for every target listed below. The seeds
// are what the writers of the stored forms produce (models of several
// settings and versions, stored rules, XML texts, internal texts), small
// enough to keep in the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <sstream>

#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/ByteIO.h"
#include "framework/TextRepresentation.h"
#include "framework/Strings.h"
#include "framework/Xml.h"
#include "fuzz/StoredForms.h"
#include "textrep/TextIntRep.h"
#include "tools/ModelFile.h"

namespace {

namespace fs = std::filesystem;
using Seeds = std::map<std::string, std::string>;  // file name -> bytes

// ---------------------------------------------------------------- XML

std::string TreeText(Quorl::XmlNode* root) {
  Quorl::XmlTree tree;
  tree.SetRoot(root);
  std::string text;
  tree.WriteBuffer(text);
  return text;
}

Seeds XmlSeeds() {
  Seeds seeds;
  {
    Quorl::XmlNode* root = Quorl::XmlNode::Create(u"InstructionClassifier");
    root->AddProperty(u"version", u"1.0");
    Quorl::XmlNode* settings = Quorl::XmlNode::Create(u"settings");
    settings->AddProperty(u"MaxClassId", u"3");
    settings->AddPropertyBool(u"UseDigits", true);
    root->AddChild(settings);
    Quorl::XmlNode* instr = Quorl::XmlNode::Create(u"Instr");
    instr->AddProperty(u"LocationAttr", u"a \"quoted\" <value> & more\t\n");
    Quorl::XmlNode* phrase = Quorl::XmlNode::Create(u"Phrase");
    Quorl::XmlNode* text = Quorl::XmlNode::Create(u"text");
    text->SetContent(u"Gr\u00fc\u00dfe, \u03b1\u03b2\u03b3 & <\u0436>\r\n");
    phrase->AddChild(text);
    instr->AddChild(phrase);
    root->AddChild(instr);
    seeds["written_tree.xml"] = TreeText(root);
  }
  seeds["syntax.xml"] =
      "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA \"d\">]>\n"
      "<!-- comment --><?pi data?>\n"
      "<r a='1' b=\"&lt;&amp;&#65;&#x10348;\"><![CDATA[<raw>]]>text<e/><e x=\"\"/>tail</r>\n";
  seeds["latin1.xml"] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe4\xf6\xfc</a>";
  seeds["utf16.xml"] = std::string("\xff\xfe<\0a\0/\0>\0", 10);
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += "<n>";
  for (int i = 0; i < 40; ++i) nested += "</n>";
  seeds["nested.xml"] = nested;
  seeds["entity.xml"] = "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>";
  return seeds;
}

// ---------------------------------------------------------------- feature table

// A table of `keys` distinct keys made from `seed`, with up to `classes`
// classes per key.
std::string TableStream(bool storeStrings, uint32_t keys, uint32_t classes, uint32_t seed) {
  Quorl::HashPTable table(storeStrings);
  uint32_t x = seed;
  for (uint32_t k = 0; k < keys; ++k) {
    uint8_t key[12];
    const uint32_t length = 1 + k % 12;
    for (uint32_t i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      key[i] = static_cast<uint8_t>(i == 0 || i + 1 == length ? 0 : 1 + (x >> 16) % 40);
    }
    for (uint32_t c = 1; c <= 1 + k % classes; ++c) table.Insert(new Quorl::HashNode(c, k + c, length, key, true, &table));
  }
  if (storeStrings) table.BuildSortedNodes();
  std::ostringstream os;
  table.Write(&os);
  return os.str();
}

// The same table as a version 1 stream: each record gets 4 leading bytes
// and 16-bit class ids.
std::string VersionOneStream(const std::string& v2) {
  std::istringstream is(v2);
  std::ostringstream os;
  uint32_t word;
  Quorl::ByteIO::ReadU32(is, word);
  Quorl::ByteIO::WriteU32(os, 1);
  std::string header(1048, '\0');
  Quorl::ByteIO::ReadBytes(is, header.data(), header.size());
  os << header;
  uint32_t lprm;
  while (Quorl::ByteIO::ReadU32(is, lprm)) {
    uint16_t pairs;
    uint8_t len, hasKey;
    Quorl::ByteIO::ReadU16(is, pairs);
    Quorl::ByteIO::ReadU8(is, len);
    Quorl::ByteIO::ReadU8(is, hasKey);
    Quorl::ByteIO::WriteU32(os, 0xDEADBEEF);
    Quorl::ByteIO::WriteU32(os, lprm);
    Quorl::ByteIO::WriteU16(os, pairs);
    Quorl::ByteIO::WriteU8(os, len);
    Quorl::ByteIO::WriteU8(os, hasKey);
    for (uint16_t p = 0; p < pairs; ++p) {
      uint32_t classId, utility;
      Quorl::ByteIO::ReadU32(is, classId);
      Quorl::ByteIO::ReadU32(is, utility);
      Quorl::ByteIO::WriteU16(os, static_cast<uint16_t>(classId));
      Quorl::ByteIO::WriteU16(os, 0x5A5A);
      Quorl::ByteIO::WriteU32(os, utility);
    }
    if (hasKey == 1) {
      std::string key(len, '\0');
      Quorl::ByteIO::ReadBytes(is, key.data(), len);
      os << key;
    }
  }
  return os.str();
}

// The fuzz input: an options byte (bit 0 the new table's storeStrings, bit 1
// the 1024 bytes of the mixing table left out), then the stream.
std::string TableInput(uint8_t options, const std::string& stream) {
  std::string rest = stream;
  if ((options & 2) != 0) rest.erase(28, 1024);
  return std::string(1, static_cast<char>(options)) + rest;
}

Seeds TableSeeds() {
  Seeds seeds;
  seeds["empty_without_strings"] = TableInput(2, TableStream(false, 0, 1, 1));
  seeds["empty_with_strings"] = TableInput(3, TableStream(true, 0, 1, 1));
  seeds["keys_with_strings"] = TableInput(2, TableStream(true, 40, 3, 7));
  seeds["keys_without_strings"] = TableInput(3, TableStream(false, 40, 2, 9));
  seeds["many_classes"] = TableInput(2, TableStream(true, 6, 30, 11));
  seeds["version1"] = TableInput(2, VersionOneStream(TableStream(true, 30, 3, 13)));
  seeds["whole_stream"] = TableInput(0, TableStream(true, 5, 2, 17));
  return seeds;
}

// ---------------------------------------------------------------- text filter

// Texts in several scripts; the fuzz input is an options byte (bit 0 16-bit
// text, bit 1 UseDigits, bits 2 to 4 MinWordLen), a capacity choice, a small
// capacity, then the text (16-bit units little-endian).
Seeds FilterSeeds() {
  const char* texts[] = {
      "Sehr geehrte Damen und Herren, die Rechnung Nr. 4711 vom 3.5.2024 \xc3\xbc"
      "ber 1.234,56 EUR ist f\xc3\xa4llig. Gr\xc3\xbc\xc3\x9f""e",
      "\xce\x93\xce\xb5\xce\xb9\xce\xac \xcf\x83\xce\xbf\xcf\x85 \xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5 "
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! \xef\xac\x81le "
      "cafe\xcc\x81 na\xc3\xafve \xc5\x93uvre soft\xc2\xadhyphen",
      "a bb ccc dddd e1 22 x\ty\nz  -- \xe2\x80\x8bjoined\xe2\x80\x8d word \xf0\x9f\x98\x80 end.",
  };
  Seeds seeds;
  int k = 0;
  for (const char* utf8 : texts) {
    for (const uint8_t options : {0x00, 0x0F, 0x0A}) {
      for (const uint8_t capacity : {0, 2}) {
        std::string input = {static_cast<char>(options), static_cast<char>(capacity), 12};
        if ((options & 1) != 0) {
          for (char16_t c : Quorl::Utf8ToWide(utf8)) {
            input.push_back(static_cast<char>(c & 0xFF));
            input.push_back(static_cast<char>(c >> 8));
          }
        } else {
          for (char16_t c : Quorl::Utf8ToWide(utf8)) input.push_back(static_cast<char>(c < 0x100 ? c : '?'));
        }
        seeds["text" + std::to_string(k++)] = input;
      }
    }
  }
  return seeds;
}

// ---------------------------------------------------------------- stored files

// The model stream of an untrained Adaptive Feature Classifier with the
// default settings (version 3, no model, no class text lengths).
std::string UntrainedModelStream() {
  std::ostringstream os;
  using namespace Quorl::ByteIO;
  WriteU32(os, 3);
  WriteU32(os, 0);  // highest class id
  WriteU32(os, 5000);
  WriteU32(os, 3);
  WriteU32(os, 40);
  WriteU32(os, 2);
  WriteU8(os, 1);
  WriteU8(os, 0);
  WriteU16(os, 2);
  WriteU8(os, 0);
  WriteU8(os, 1);
  WriteU8(os, 0);
  WriteU8(os, 0);
  WriteU16(os, 5);
  WriteU16(os, 0);
  WriteF64(os, 0.6);
  WriteF32(os, 0.9f);
  WriteU8(os, 0);
  WriteU8(os, 0);
  WriteU16(os, 3);
  WriteU16(os, 150);
  os << std::string(6, '\0');
  WriteU32(os, 0);  // no class text lengths
  return os.str();
}

// The stored form TextIntRep::Save writes for the text through a filter.
std::string StoredInternalText(const std::string& utf8, uint8_t minWordLen, bool useDigits, bool release) {
  Quorl::TextRepresentation* text = Quorl::TextRepresentation::Create(nullptr);
  text->SetTextW(Quorl::Utf8ToWide(utf8));
  Quorl::AsciiTextFilter* filter = Quorl::AsciiTextFilter::Create(minWordLen, useDigits);
  Quorl::TextIntRep* rep = Quorl::TextIntRep::Create();
  rep->SetupFromExtRep(text, filter, nullptr, 0);
  rep->GetIntText();
  if (release) rep->ReleaseIntText();
  std::ostringstream os;
  rep->Save(&os);
  rep->Release();
  filter->Release();
  text->Release();
  return os.str();
}

const char kLetter[] =
    "Dear customer, your invoice 4711 of 3 May is due. We kindly ask you to transfer the amount of "
    "1,234.56 EUR within 14 days. Mit freundlichen Gr\xc3\xbc\xc3\x9f""en, \xce\x93\xce\xb5\xce\xb9\xce\xac "
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.";

Seeds InternalTextSeeds() {
  Seeds seeds;
  seeds["letter"] = std::string("\0", 1) + StoredInternalText(kLetter, 3, false, false);
  seeds["letter_digits_over_old_text"] = "\x01" + StoredInternalText(kLetter, 1, true, false);
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += kLetter;
  seeds["long_letter"] = std::string("\0", 1) + StoredInternalText(longText, 2, false, false);
  seeds["released"] = "\x01" + StoredInternalText(kLetter, 3, false, true);
  seeds["no_words"] = std::string("\0", 1) + StoredInternalText("12 -- 34", 3, false, false);
  return seeds;
}

Seeds ToolSeeds() {
  Seeds seeds;
  const std::string stream = UntrainedModelStream();
  seeds["bare_stream"] = "\x01" + stream;
  seeds["model_file"] = "\x01" + Quorl::Tool::EncodeModelFile({"spam", "ham", "Gr\xc3\xbc\xc3\x9f""e"}, stream);
  seeds["internal_text"] = "\x03" + StoredInternalText(kLetter, 3, false, false);
  seeds["stored_rules"] = "\x03" + QuorlFuzz::CompressedForm(0x00260001, XmlSeeds()["written_tree.xml"]);
  return seeds;
}

const std::map<std::string, std::function<Seeds()>>& Generators() {
  static const std::map<std::string, std::function<Seeds()>> generators = {
      {"hash_ptable_read", TableSeeds},
      {"text_filter", FilterSeeds},
      {"text_int_rep_load", InternalTextSeeds},
      {"tool_model_file", ToolSeeds},
      {"xml_read_buffer", XmlSeeds},
  };
  return generators;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  for (const auto& [target, generate] : Generators()) {
    const fs::path folder = fs::path(argv[1]) / target;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Seeds seeds = generate();
    for (const auto& [name, bytes] : seeds) {
      std::ofstream out(folder / name, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
    std::printf("%s: %zu seeds\n", target.c_str(), seeds.size());
  }
  return 0;
}
