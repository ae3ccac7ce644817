// Rules XML from outside is untrusted: entity tricks, external references,
// deep nesting, huge values, broken bytes, every prefix and random damage of
// a real rules file end in an error or a sound import, never a crash, a hang
// or a file read from elsewhere.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "instrxml/RulesXmlTestUtil.h"

using namespace Quorl;
using namespace QuorlTest;

namespace {

// The id of the BaseException the import raised, or -1 when it loaded.
int32_t ImportErrorId(const std::string& text) {
  auto c = NewClassifier();
  try {
    c->ImportXMLText(text, 0);
  } catch (const BaseException& e) {
    return e.GetErrorId();
  }
  return -1;
}

std::string ExampleFile() {
  std::ifstream in(QUORL_TEST_DATA_DIR "/rules/example-rules.xml", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(HostileXml, EntityTricksAndExternalReferencesAreRefused) {
  const std::string body = "<settings " + kSettings + "/>";
  const std::string cases[] = {
      // exponential entity expansion
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<r version=\"1.0\">" +
          body + "<Instr " + kRule + "><Phrase><text>&d;&d;&d;</text></Phrase></Instr></r>",
      // an external entity naming a local file
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r version=\"1.0\">" + body + "<Instr " + kRule +
          "><Phrase><text>&e;</text></Phrase></Instr></r>",
      // a parameter entity pulling in an external subset
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r version=\"1.0\">" + body + "</r>",
      // an entity used in an attribute value
      "<!DOCTYPE r [<!ENTITY v \"1.0\">]><r version=\"&v;\">" + body + "</r>",
      // an undeclared entity
      "<r version=\"1.0\">" + body + "<Instr " + kRule + "><Phrase><text>&nbsp;</text></Phrase></Instr></r>",
  };
  for (const std::string& text : cases) EXPECT_EQ(ImportErrorId(text), 9) << text.substr(0, 80);
}

TEST(HostileXml, AnExternalDtdIsNotFetched) {
  // The document itself is sound; its DTD is neither loaded nor needed.
  const std::string text = "<!DOCTYPE r SYSTEM \"http://192.0.2.1/rules.dtd\"><r version=\"1.0\"><settings " +
                           kSettings + "/><Instr " + kRule + "/></r>";
  EXPECT_EQ(ImportErrorId(text), -1);
}

TEST(HostileXml, BrokenBytesAndStructure) {
  const std::string good = Document(kSettings, RuleElement(kRule, "<Phrase><text>ok</text></Phrase>"));
  std::string nul = good;
  nul[good.find("ok")] = '\0';
  std::string badUtf8 = good;
  badUtf8.replace(good.find("ok"), 2, "\xc3\x28");
  const std::string cases[] = {
      nul,
      badUtf8,
      good.substr(0, good.size() - 1),
      "<r version=\"1.0\" version=\"1.0\"><settings " + kSettings + "/></r>",  // duplicate attribute
      good + "<second/>",                                                      // two roots
      "<r version=\"1.0\"><settings " + kSettings + "/><Instr " + kRule + "></r>",
      "<r version=\"1.0\"><settings MaxClassId=\"0\" UseDigits=1 MinWordLen=\"1\"/></r>",
      "\xef\xbb\xbf"
      "\xef\xbb\xbf" +
          good,  // two byte-order marks
  };
  for (const std::string& text : cases) EXPECT_EQ(ImportErrorId(text), 9) << text.substr(0, 80);
  EXPECT_EQ(ImportErrorId("\xef\xbb\xbf" + good), -1);  // one is fine
}

TEST(HostileXml, DeepNestingIsRefusedAndModestNestingLoads) {
  std::string deep = "<r version=\"1.0\"><settings " + kSettings + "/><Instr " + kRule + "><Phrase>";
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  EXPECT_EQ(ImportErrorId(deep), 9);

  // 200 levels below a phrase: the phrase's one child has children of its
  // own, so its text is empty.
  std::string modest = "<r version=\"1.0\"><settings " + kSettings + "/><Instr " + kRule + "><Phrase>";
  for (int i = 0; i < 200; ++i) modest += "<x>";
  modest += "deep";
  for (int i = 0; i < 200; ++i) modest += "</x>";
  modest += "</Phrase></Instr></r>";
  auto c = NewClassifier();
  c->ImportXMLText(modest, 0);
  ASSERT_EQ(c->GetInstructions().size(), 1u);
  EXPECT_EQ(c->GetInstructions()[0]->GetPhrase(0)->GetPhrase(), u"");
}

TEST(HostileXml, HugeValuesAndManyRulesLoad) {
  const std::string bigAttribute(16 << 20, 'a');
  const std::string bigPhrase(4 << 20, 'b');
  std::string rules;
  for (int i = 0; i < 20000; ++i) rules += "<Instr " + kRule + "/>";
  const std::string text =
      Document(kSettings, "<Instr ClassId=\"1\" Relevance=\"20\" Location=\"0\" Distance=\"0\" LocationAttr=\"" +
                              bigAttribute + "\"><Phrase><text>" + bigPhrase + "</text></Phrase></Instr>" + rules);
  auto c = NewClassifier();
  c->ImportXMLText(text, 0);
  ASSERT_EQ(c->GetInstructions().size(), 20001u);
  EXPECT_EQ(c->GetInstructions()[0]->GetPhraseLocationAttribute().size(), bigAttribute.size());
  EXPECT_EQ(c->GetInstructions()[0]->GetPhrase(0)->GetPhrase().size(), bigPhrase.size());
  // A number of a million digits reads modulo 2^32 without trouble.
  const std::string longNumber(1 << 20, '9');
  EXPECT_EQ(ImportErrorId(Document("MaxClassId=\"" + longNumber + "\" UseDigits=\"1\" MinWordLen=\"1\"")), -1);
  EXPECT_EQ(
      ImportErrorId(Document(kSettings + " UseFzyDict=\"1\" MaxFeatureLen=\"1\" MaxSymbs=\"1\" FzyThreshold=\"0." +
                             longNumber + "e-" + longNumber + "\"")),
      -1);
}

TEST(HostileXml, EveryPrefixOfARulesFileFailsCleanly) {
  const std::string text = ExampleFile();
  ASSERT_FALSE(text.empty());
  const size_t complete = text.rfind("</InstructionClassifier>") + std::string("</InstructionClassifier>").size();
  for (size_t n = 0; n < text.size(); ++n) {
    const int32_t id = ImportErrorId(text.substr(0, n));
    ASSERT_EQ(id, n < complete ? 9 : -1) << "prefix of " << n << " bytes";
  }
}

TEST(HostileXml, RandomDamageToARulesFileNeverCrashes) {
  const std::string text = ExampleFile();
  std::mt19937 random(20);
  const char replacements[] = "<>&\"'=/ !-?\x00\xff\xc3x19";
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = text;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0:
          damaged[at] = replacements[random() % (sizeof replacements - 1)];
          break;
        case 1:
          damaged.erase(at, 1 + random() % 8);
          break;
        default:
          damaged.insert(at, 1, replacements[random() % (sizeof replacements - 1)]);
          break;
      }
      if (damaged.empty()) damaged = "x";
    }
    const int32_t id = ImportErrorId(damaged);
    ASSERT_TRUE(id == -1 || id == 9 || id == 10 || id == 25) << id;
  }
}
