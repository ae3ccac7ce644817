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

#include "framework/Xml.h"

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

const std::map<std::string, std::function<Seeds()>>& Generators() {
  static const std::map<std::string, std::function<Seeds()>> generators = {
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
