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
#include <sstream>
#include <string>

#include "afclassifier/AFTextClassifier.h"
#include "featurestore/FeatureTableLayout.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/ByteIO.h"
#include "framework/Strings.h"
#include "framework/TextRepresentation.h"
#include "framework/Xml.h"
#include "fuzz/Documents.h"
#include "fuzz/StoredForms.h"
#include "instrclassifier/InstructionClassifier.h"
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
    for (uint32_t c = 1; c <= 1 + k % classes; ++c)
      table.Insert(new Quorl::HashNode(c, k + c, length, key, true, &table));
  }
  if (storeStrings) table.BuildSortedNodes();
  std::ostringstream os;
  table.Write(&os);
  return os.str();
}

// The same table as a version 1 stream: each record gets 4 leading bytes
// and 16-bit class ids. `is` holds the table at its read position; the bytes
// after the table's records are left unread.
std::string VersionOneTable(std::istream& is) {
  std::ostringstream os;
  uint32_t word, count;
  Quorl::ByteIO::ReadU32(is, word);
  Quorl::ByteIO::WriteU32(os, 1);
  std::string header(Quorl::FeatureTableLayout::kHeaderBytesAfterVersion, '\0');
  Quorl::ByteIO::ReadBytes(is, header.data(), header.size());
  os << header;
  // The count field, counted from the start of the table (its version word).
  count = Quorl::ByteIO::LoadU32(reinterpret_cast<const uint8_t*>(header.data()) +
                                 Quorl::FeatureTableLayout::kCountOffset - 4);
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t lprm;
    uint16_t pairs;
    uint8_t len, hasKey;
    Quorl::ByteIO::ReadU32(is, lprm);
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

std::string VersionOneStream(const std::string& v2) {
  std::istringstream is(v2);
  return VersionOneTable(is);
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
      "ber 1.234,56 EUR ist f\xc3\xa4llig. Gr\xc3\xbc\xc3\x9f"
      "e",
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

// ---------------------------------------------------------------- AF models

// A model trained on the texts of fuzz/Documents.h after `configure`.
std::string TrainedModel(const std::function<void(Quorl::AFTextClassifier&)>& configure) {
  QuorlFuzz::Ref<Quorl::AFTextClassifier> c(Quorl::AFTextClassifier::Create());
  configure(*c);
  QuorlFuzz::Ref<Quorl::DocumentNode> tree(QuorlFuzz::TrainingTree());
  c->Train(tree.get(), nullptr);
  std::ostringstream os;
  c->Save(&os);
  return os.str();
}

std::string UntrainedModel() {
  QuorlFuzz::Ref<Quorl::AFTextClassifier> c(Quorl::AFTextClassifier::Create());
  std::ostringstream os;
  c->Save(&os);
  return os.str();
}

// A version 3 model as version 2 (no class text lengths at the end).
std::string AsVersion2(const std::string& v3) {
  std::istringstream is(v3);
  const size_t end = v3.size() - 4;
  uint32_t n = 0;
  is.seekg(static_cast<std::streamoff>(end));
  // The class text lengths are the last n words, preceded by n.
  for (size_t at = v3.size() - 4; at >= 64; at -= 4) {
    is.seekg(static_cast<std::streamoff>(at));
    Quorl::ByteIO::ReadU32(is, n);
    if (uint64_t{n} * 4 + 4 == v3.size() - at) return std::string("\x02\0\0\0", 4) + v3.substr(4, at - 4);
  }
  return v3;
}

// A version 3 model as version 1: the 48-byte settings block, the table's
// records in their version 1 form, no class text lengths.
std::string AsVersion1(const std::string& v3) {
  const std::string v2 = AsVersion2(v3);
  const std::string b = v2.substr(4, 56);
  std::string v1 = std::string("\x01\0\0\0", 4) + b.substr(0, 24);
  v1 += b[24];  // UseStrs
  v1 += '\0';
  v1 += b.substr(28, 2);  // FuzzyLen
  v1 += std::string(4, '\0');
  v1 += b.substr(32, 8);  // MinClassEntropy
  v1 += b[44];            // UseDigits
  v1 += '\0';
  v1 += b[46];  // MinWordLen
  v1 += '\0';
  v1 += b.substr(48, 2);  // ConceptsCount
  v1 += std::string(2, '\0');
  if (b.substr(0, 4) == std::string(4, '\0')) return v1;
  std::istringstream is(v2);
  is.seekg(60);
  v1 += VersionOneTable(is);
  v1 += v2.substr(static_cast<size_t>(is.tellg()));
  return v1;
}

Seeds ModelSeeds() {
  using Quorl::AFTextClassifier;
  const std::string defaults = TrainedModel([](AFTextClassifier&) {});
  const std::string fuzzy = TrainedModel([](AFTextClassifier& c) {
    c.SetUseStrs(true);
    c.SetUseFzyDict(true);
  });
  Seeds seeds;
  seeds["untrained"] = std::string("\0", 1) + UntrainedModel();
  seeds["defaults"] = std::string("\0", 1) + defaults;
  seeds["defaults_8bit_over_a_model"] = "\x03" + defaults;
  seeds["strings_and_fuzzy"] = std::string("\0", 1) + fuzzy;
  seeds["whole_words_off"] = "\x01" + TrainedModel([](AFTextClassifier& c) {
                               c.SetWordsBegin(false);
                               c.SetWordsEnd(0);
                               c.SetMinFeatureLen(4);
                               c.SetMaxFeatureLen(12);
                             });
  seeds["digits_no_concepts"] = std::string("\0", 1) + TrainedModel([](AFTextClassifier& c) {
                                  c.SetUseDigits(true);
                                  c.SetMinWordLen(1);
                                  c.SetConceptsCount(0);
                                });
  seeds["no_strings"] = std::string("\0", 1) + TrainedModel([](AFTextClassifier& c) { c.SetStoreStrs(false); });
  seeds["version2_fuzzy"] = std::string("\0", 1) + AsVersion2(fuzzy);
  seeds["version1"] = "\x01" + AsVersion1(defaults);
  return seeds;
}

// ---------------------------------------------------------------- fuzzy search

// Queries cut from the symbol text of misspelt letters: an options byte (bit
// 0: the dictionary over a table), the length of the second string, the
// second string, then the query.
Seeds SearchSeeds() {
  Quorl::AsciiTextFilter* filter = Quorl::AsciiTextFilter::Create(1, true);
  const Quorl::WString text = Quorl::Utf8ToWide(
      "Sehr geehrte Kundin, die Rechnug ist f\xc3\xa4llig. Dear custmer, please pay the atached invoice "
      "within fourten days. Kind regads, the acounts team \xd1\x81\xd1\x87\xd0\xb5\xd1\x82");
  std::string symbols(4 * text.size() + 2, '\0');
  symbols.resize(filter->FilterTextW(text.data(), static_cast<uint32_t>(text.size()),
                                     reinterpret_cast<uint8_t*>(symbols.data()),
                                     static_cast<uint32_t>(symbols.size())));
  filter->Release();
  Seeds seeds;
  size_t at = 0;
  for (const size_t length : {5, 6, 8, 11, 16, 24, 40, 127, 130}) {
    const std::string query = symbols.substr(at % (symbols.size() - length), length);
    const std::string other = symbols.substr((at + 7) % (symbols.size() - 12), 12);
    for (const char options : {'\0', '\1'}) {
      seeds["query" + std::to_string(length) + (options ? "_table" : "_copied")] =
          std::string(1, options) + static_cast<char>(other.size()) + other + query;
    }
    at += 17;
  }
  return seeds;
}

// ---------------------------------------------------------------- rules

// Rule sets: rules of three classes with required and forbidden phrases,
// a veto, exact and fuzzy rules, distances and locations.
QuorlFuzz::Ref<Quorl::InstructionClassifier> Rules(bool fuzzy, bool digits) {
  QuorlFuzz::Ref<Quorl::InstructionClassifier> c(Quorl::InstructionClassifier::Create());
  c->SetFzyDictStatus(fuzzy);
  c->SetUseDigits(digits);
  c->SetMinWordLen(2);
  struct Rule {
    uint32_t classId;
    int32_t relevance;
    int32_t location, distance;
    bool exact;
    std::vector<std::pair<const char*, bool>> phrases;
  };
  const Rule rules[] = {
      {1, 40, 0, 0, false, {{"Rechnung", false}, {"Zahlung", false}}},
      {1,
       20,
       1,
       2,
       true,
       {{"Mit freundlichen Gr\xc3\xbc\xc3\x9f"
         "en",
         false},
        {"invoice", true}}},
      {2, 50, 0, 1, false, {{"invoice", false}, {"fourteen days", false}}},
      {2, -60, 0, 0, true, {{"Rechnung", false}}},
      {3, 30, 2, 0, false, {{"\xd1\x81\xd1\x87\xd1\x91\xd1\x82", false}, {"4711", false}}},
  };
  for (const Rule& r : rules) {
    Quorl::Instruction* instruction = Quorl::Instruction::Create(r.classId);
    instruction->SetRelevance(r.relevance);
    instruction->SetPhraseLocation(Quorl::ePhraseLocation{r.location});
    instruction->SetPhraseDistance(Quorl::ePhraseDistance{r.distance});
    instruction->SetPhraseLocationAttribute(u"body & \"title\"");
    instruction->SetSearchExact(r.exact);
    for (const auto& [text, notFlag] : r.phrases) instruction->AddPhrase(Quorl::Utf8ToWide(text), notFlag);
    c->AppendInstruction(instruction);
    instruction->Release();
  }
  return c;
}

std::string RulesText(bool fuzzy, bool digits, uint32_t classId) {
  std::string text;
  Rules(fuzzy, digits)->ExportXMLText(classId, text);
  return text;
}

// Fuzz input of the XML import: an options byte (bit 0 8-bit documents, bit
// 1 debugging, bit 2 a class id byte follows, bit 3 rules before), then the
// text.
Seeds RulesXmlSeeds() {
  Seeds seeds;
  seeds["fuzzy"] = std::string("\0", 1) + RulesText(true, false, 0);
  seeds["exact_digits_debugging"] = "\x03" + RulesText(false, true, 0);
  seeds["class_2_into_class_5"] = "\x0c\x05" + RulesText(true, false, 2);
  std::string empty;
  QuorlFuzz::Ref<Quorl::InstructionClassifier> c(Quorl::InstructionClassifier::Create());
  c->ExportXMLText(0, empty);
  seeds["no_rules"] = std::string("\0", 1) + empty;
  return seeds;
}

// Fuzz input of the tool's rules check: the XML text alone, as written,
// with doubtful values, and cut short.
Seeds RulesCheckSeeds() {
  Seeds seeds;
  const std::string xml = RulesText(true, false, 0);
  seeds["written"] = xml;
  std::string doubtful = xml;
  for (const char* from : {"Exact=\"false\"", "ClassId=\"1\""}) {
    const size_t at = doubtful.find(from);
    if (at != std::string::npos)
      doubtful.replace(at, std::string(from).size(), from[0] == 'E' ? "Exact=\"fals\"" : "ClassId=\"99\"");
  }
  seeds["doubtful"] = doubtful;
  seeds["cut_short"] = xml.substr(0, xml.size() / 2);
  return seeds;
}

// Fuzz input of Load: an options byte (bit 0 8-bit documents, bit 1
// debugging), then the stored form Save writes.
Seeds StoredRulesSeeds() {
  Seeds seeds;
  for (const bool fuzzy : {false, true}) {
    std::ostringstream os;
    Rules(fuzzy, !fuzzy)->Save(&os);
    seeds[fuzzy ? "fuzzy" : "exact_digits"] = std::string(1, fuzzy ? '\0' : '\3') + os.str();
  }
  std::ostringstream os;
  QuorlFuzz::Ref<Quorl::InstructionClassifier> c(Quorl::InstructionClassifier::Create());
  c->Save(&os);
  seeds["no_rules"] = std::string("\0", 1) + os.str();
  return seeds;
}

// ---------------------------------------------------------------- stored files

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
    "1,234.56 EUR within 14 days. Mit freundlichen Gr\xc3\xbc\xc3\x9f"
    "en, \xce\x93\xce\xb5\xce\xb9\xce\xac "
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
  const std::string stream = TrainedModel([](Quorl::AFTextClassifier& c) { c.SetConceptsCount(5); });
  seeds["bare_stream"] = "\x01" + UntrainedModel();
  seeds["model_file"] =
      "\x07" + Quorl::Tool::EncodeModelFile({"Rechnung", "invoice", "\xd1\x81\xd1\x87\xd1\x91\xd1\x82"}, stream);
  seeds["internal_text"] = "\x03" + StoredInternalText(kLetter, 3, false, false);
  std::ostringstream rules;
  Rules(true, false)->Save(&rules);
  seeds["stored_rules"] = "\x03" + rules.str();
  return seeds;
}

// Request bodies and query parameters of the server; the first byte picks
// the reader (0 one document, 1 a batch, 2 query parameters).
Seeds ServeRequestSeeds() {
  Seeds seeds;
  seeds["single"] =
      std::string("\x00") + R"({"text":"Der Hund und die Katze","k":2,"threshold":0.5,"explain":true,"id":"a1"})";
  seeds["batch_object"] =
      std::string("\x01") + R"({"documents":["one",{"text":"two","id":7}],"k":1,"probabilities":false})";
  seeds["batch_array"] = std::string("\x01") + R"(["a","b",{"text":"\u00e4\ud83d\ude00"}])";
  seeds["query"] = std::string("\x02") + "k=3&threshold=0.25&explain=1&probabilities=0";
  return seeds;
}

const std::map<std::string, std::function<Seeds()>>& Generators() {
  static const std::map<std::string, std::function<Seeds()>> generators = {
      {"af_classifier_load", ModelSeeds},  {"fzy_dict_search", SearchSeeds},
      {"hash_ptable_read", TableSeeds},    {"instr_classifier_load", StoredRulesSeeds},
      {"instr_import_xml", RulesXmlSeeds}, {"serve_request", ServeRequestSeeds},
      {"text_filter", FilterSeeds},        {"text_int_rep_load", InternalTextSeeds},
      {"tool_model_file", ToolSeeds},      {"tool_rules_check", RulesCheckSeeds},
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
