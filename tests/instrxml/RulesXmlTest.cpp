// The XML form of the Instruction Classifier: what export writes, byte for
// byte; export then import; the version checks; the value encodings of the
// settings and of a rule, as tables of cases; the phrase rules; and a rules
// file written by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "instrxml/CommaLocale.h"
#include "instrxml/RulesXmlTestUtil.h"

using namespace Quorl;
using namespace QuorlTest;

namespace {

// The pointer handed back outlives the local handle, so it is good just as long as the classifier
// holds the rule. Tests go on setting fields through it after the append and expect to see them in
// the export, which needs the classifier to keep this very object and not a copy.
Instruction* AddRule(InstructionClassifier& c, uint32_t classId,
                     std::initializer_list<std::pair<WString, bool>> phrases) {
  Released<Instruction> rule(Instruction::Create(classId));
  for (const auto& [text, notFlag] : phrases) rule->AddPhrase(text, notFlag);
  c.AppendInstruction(rule.get());
  return rule.get();
}

// Binary mode keeps the bytes as written, so line ends can be compared too. A file that cannot be
// opened gives an empty string and no error; a comparison with an export then fails by itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Fuzzy search is on by default, so the three fuzzy attributes are part of the expected text. The
// threshold comes out with six decimals, and without rules the settings are the sole child of the
// root.
TEST(RulesXml, NewClassifierExportsItsDefaults) {
  auto c = NewClassifier();
  EXPECT_EQ(ExportText(*c),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<InstructionClassifier version=\"1.0\">\n"
            "  <settings MaxClassId=\"0\" UseDigits=\"1\" MinWordLen=\"1\" UseFzyDict=\"1\" MaxFeatureLen=\"64\" "
            "MaxSymbs=\"64\" FzyThreshold=\"0.850000\"/>\n"
            "</InstructionClassifier>\n");
}

TEST(RulesXml, RuleIsWrittenWithEveryFieldInOrder) {
  auto c = NewClassifier();
  // With fuzzy search off the export ends the settings at UseFzyDict="0": MaxFeatureLen, MaxSymbs
  // and FzyThreshold are left out, unlike in the default export.
  c->SetFzyDictStatus(false);
  c->SetUseDigits(false);
  c->SetMinWordLen(3);
  // Class ids are written as signed 32-bit numbers: 0x80000001 is 2147483649, and less 4294967296
  // that gives -2147483647. The two phrases cover both forms of the element, as NotFlag is written
  // just for a negated phrase.
  Instruction* rule = AddRule(*c, 0x80000001u, {{u"caf\u00e9 cr\u00e8me", false}, {u"a<b & \"c\"", true}});
  rule->SetRelevance(-60);
  rule->SetPhraseLocation(ePhraseLocation{3});
  rule->SetPhraseDistance(ePhraseDistance{-2});
  // Quotes are escaped in an attribute but stay as they are in element text; the phrase with "c"
  // above shows the other half of this.
  rule->SetPhraseLocationAttribute(u"subject \"line\"");
  rule->SetSearchExact(true);
  // A rule without phrases becomes an empty element closed in place. Nothing is set on it, so it
  // also pins the defaults of a rule: relevance 20, location 0, distance 0, not exact.
  AddRule(*c, 7, {});
  EXPECT_EQ(
      ExportText(*c),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<InstructionClassifier version=\"1.0\">\n"
      "  <settings MaxClassId=\"0\" UseDigits=\"0\" MinWordLen=\"3\" UseFzyDict=\"0\"/>\n"
      "  <Instr ClassId=\"-2147483647\" Relevance=\"-60\" Location=\"3\" Distance=\"-2\" "
      "LocationAttr=\"subject &quot;line&quot;\" Exact=\"true\">\n"
      "    <Phrase>\n"
      "      <text>caf\xc3\xa9 cr\xc3\xa8me</text>\n"
      "    </Phrase>\n"
      "    <Phrase NotFlag=\"1\">\n"
      "      <text>a&lt;b &amp; \"c\"</text>\n"
      "    </Phrase>\n"
      "  </Instr>\n"
      "  <Instr ClassId=\"7\" Relevance=\"20\" Location=\"0\" Distance=\"0\" LocationAttr=\"\" Exact=\"false\"/>\n"
      "</InstructionClassifier>\n");
}

TEST(RulesXml, ExportThenImportGivesAnEqualClassifier) {
  // The two passes differ in what can survive: with fuzzy search on, all settings must come back;
  // with it off, the fuzzy numbers are not in the text and the copy keeps its own defaults.
  for (const bool fuzzy : {true, false}) {
    auto source = NewClassifier();
    // Settings away from their defaults (the fuzzy numbers only come in
    // through the XML).
    source->ImportXMLText(
        Document(
            R"(MaxClassId="9" UseDigits="0" MinWordLen="4" UseFzyDict="1" MaxFeatureLen="40" MaxSymbs="50" FzyThreshold="0.612500")"),
        0);
    // The status is switched after the import because an import with UseFzyDict="0" stops reading
    // before the fuzzy numbers. This way the source holds 40, 50 and 0.6125 in both passes, and
    // the second shows that they are not exported.
    source->SetFzyDictStatus(fuzzy);
    // Phrases that are easily lost on the way: empty, blanks alone, a character outside the 16-bit
    // range (two units in the wide string), and control characters. XML readers turn a literal
    // carriage return into a line feed, so the last phrase comes back equal only if it is written
    // as a character reference.
    Instruction* a = AddRule(*source, 3,
                             {{u"Rechnungsnummer", false},
                              {u"Betrag f\u00e4llig", true},
                              {u"", false},
                              {u"  ", false},
                              {u"\U0001F600 emoji", false},
                              {u"line\nbreak\ttab\r", true}});
    a->SetRelevance(-51);
    a->SetPhraseLocation(ePhraseLocation{-7});
    // The largest 32-bit signed value, so the number must pass through writing and reading without
    // being narrowed.
    a->SetPhraseDistance(ePhraseDistance{2147483647});
    // Attribute values are normalised on reading: a literal line feed or tab would become a blank.
    // The markup characters and both kinds of quotes need escaping as well.
    a->SetPhraseLocationAttribute(u"<&>\"' \n\t");
    a->SetSearchExact(true);
    // The highest class id that an import still accepts; one more and the import further down
    // would be refused.
    AddRule(*source, Quorl::InstructionClassifier::kMaxSupportedClassId, {{u"r\u00e9clamation", false}});
    AddRule(*source, 1, {});

    const std::string first = ExportText(*source);
    auto copy = NewClassifier();
    copy->ImportXMLText(first, 0);
    // The expectation starts from the source, not from literals, and is then corrected for the
    // pass in which the fuzzy numbers are missing from the text.
    Settings expected = SettingsOf(*source);
    if (!fuzzy) expected.maxFeatureLen = 64, expected.maxSymbs = 64, expected.fzyThreshold = 0.85f;  // not written
    EXPECT_EQ(SettingsOf(*copy), expected);
    EXPECT_EQ(DescribeRules(*copy), DescribeRules(*source));
    EXPECT_TRUE(copy->GetRebuildFlag());
    // Exporting the copy must give the same bytes again, so a difference in the written form shows
    // up even where the comparisons above see equal values.
    EXPECT_EQ(ExportText(*copy), first);
  }
}

TEST(RulesXml, ClassFilterOnExportAndClassOverrideOnImport) {
  auto source = NewClassifier();
  AddRule(*source, 1, {{u"one", false}});
  AddRule(*source, 2, {{u"two", false}});
  AddRule(*source, 2, {{u"zwei", false}});
  // The filter keeps the two rules of class 2 and drops the one of class 1. The settings are not
  // filtered.
  const std::string text = ExportText(*source, 2);
  EXPECT_EQ(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("MaxFeatureLen"), std::string::npos);  // settings in full

  auto target = NewClassifier();
  AddRule(*target, 9, {{u"already there", false}});
  // A class id other than 0 replaces the one in the text, so both rules arrive as 5 instead of 2.
  // They are added behind the rule already there, whose class 9 is not touched.
  target->ImportXMLText(text, 5);
  EXPECT_EQ(DescribeRules(*target), (std::vector<std::string>{"9 20 0 0 [] fuzzy {already there}",
                                                              "5 20 0 0 [] fuzzy {two}", "5 20 0 0 [] fuzzy {zwei}"}));
  // With 0 the rules keep the class id of the text. One rule plus two plus two makes five, and
  // index 3 is the first rule of this second import, with class 2.
  target->ImportXMLText(text, 0);
  EXPECT_EQ(target->GetInstructions().size(), 5u);
  EXPECT_EQ(target->GetInstructions()[3]->GetClassId(), 2u);
}

TEST(RulesXml, VersionChecks) {
  // Id 9 stands for a version that cannot be read as major and minor part or is too low, and names
  // the element; id 10 stands for a major part that is too high, and names the version text in
  // full. So "0.9" gives 9 but "2.0" gives 10, and "17.3 beta" is read as far as its numbers go
  // yet reported whole.
  struct Case {
    const char* version;  // null: no "version" attribute
    int32_t id;           // -1: loads
    WString name;
  } cases[] = {
      {"1.0", -1, u""},
      {"1.7", -1, u""},
      {"1.12", -1, u""},
      {" 1.0", -1, u""},
      {"1", 9, u"InstructionClassifier"},
      {"0.9", 9, u"InstructionClassifier"},
      {"1.-1", 9, u"InstructionClassifier"},
      {"1 .0", 9, u"InstructionClassifier"},
      {"abc", 9, u"InstructionClassifier"},
      {"", 9, u"InstructionClassifier"},
      {"2", 9, u"InstructionClassifier"},  // no minor part: refused before the major is looked at
      {nullptr, 9, u"InstructionClassifier"},
      {"2.0", 10, u"2.0"},
      {"17.3 beta", 10, u"17.3 beta"},
  };
  for (const Case& c : cases) {
    // The root is called "Rules" on purpose: its name is not checked, and the error still says
    // "InstructionClassifier".
    const std::string root = c.version == nullptr ? "<Rules>" : std::string("<Rules version=\"") + c.version + "\">";
    const std::string text = root + "<settings " + kSettings + "/>" + RuleElement(kRule) + "</Rules>";
    auto classifier = NewClassifier();
    const auto [id, name] = XmlErrorOf([&] { classifier->ImportXMLText(text, 0); });
    EXPECT_EQ(id, c.id) << (c.version ? c.version : "(none)");
    EXPECT_EQ(name, c.name) << (c.version ? c.version : "(none)");
    // The document holds one good rule, so a count of 0 shows that the version is refused before
    // rules are added.
    EXPECT_EQ(classifier->GetInstructions().size(), c.id == -1 ? 1u : 0u);
  }
}

TEST(RulesXml, TreeWithoutRootIsReportedByName) {
  const std::string texts[] = {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?>"};
  for (const std::string& text : texts) {
    auto c = NewClassifier();
    // The type of the exception is what is tested here. Id 9 and the name "InstructionClassifier"
    // are the same as for a bad version, but that one is an XMLFormatException. Its handler must
    // stand before the one for BaseException, which would otherwise take it too.
    try {
      c->ImportXMLText(text, 0);
      ADD_FAILURE() << text;
    } catch (const XMLFormatException&) {
      ADD_FAILURE() << "a tree without root is not a format error of an element: " << text;
    } catch (const BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 9);
      EXPECT_EQ(e.GetErrorDescription(), u"InstructionClassifier");
    }
  }
  auto c = NewClassifier();
  try {
    // A missing file ends in the same error as text without a root, not in one that names the
    // file.
    c->ImportXML(Utf8ToWide(testing::TempDir() + "/no-such-rules.xml"), 0);
    ADD_FAILURE();
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 9);
    EXPECT_EQ(e.GetErrorDescription(), u"InstructionClassifier");
  }
}

TEST(RulesXml, ExactlyOneSettingsElement) {
  const std::string texts[] = {
      "<InstructionClassifier version=\"1.0\">" + RuleElement(kRule) + "</InstructionClassifier>",
      "<InstructionClassifier version=\"1.0\"><settings " + kSettings + "/><settings " + kSettings +
          "/></InstructionClassifier>",
      // a "settings" deeper down does not count
      "<InstructionClassifier version=\"1.0\"><Instr " + kRule + "><settings " + kSettings +
          "/></Instr></InstructionClassifier>",
  };
  for (const std::string& text : texts) {
    auto c = NewClassifier();
    // No settings, two of them, and one nested in a rule all give the same error. The first and
    // the third document hold a rule as well, so the empty list below shows that the settings are
    // checked before rules are taken in.
    EXPECT_EQ(XmlErrorOf([&] { c->ImportXMLText(text, 0); }), std::make_pair(9, WString(u"settings"))) << text;
    EXPECT_TRUE(c->GetInstructions().empty());
  }
}

// Each case is read into a classifier that already holds the baseline
// settings; the expected settings are those after the import, whether it
// succeeds or ends with the error named.
TEST(RulesXml, SettingsValueEncodings) {
  const std::string baseline =
      R"(MaxClassId="9" UseDigits="0" MinWordLen="4" UseFzyDict="1" MaxFeatureLen="40" MaxSymbs="50" FzyThreshold="0.600000")";
  // These values differ from the defaults of a new classifier, so a field left alone by the import
  // can be told from one reset to its default.
  const Settings base{9, false, 4, true, 40, 50, 0.6f};
  // Shared start of the threshold cases; the leading blank separates it from kSettings. A value
  // that is no number fails and leaves 0.6 standing, while a number not above 0.000001 loads and
  // becomes the default 0.85. "0,9" belongs to the second group, as reading stops at the comma and
  // gives 0.
  const std::string fuzzy = R"( UseFzyDict="1" MaxFeatureLen="64" MaxSymbs="64")";
  // Numbers are cut to the width of their field instead of being refused: MaxClassId 4294967297
  // becomes 1, MinWordLen keeps its low 8 bits (258 gives 2, -1 gives 255), MaxFeatureLen and
  // MaxSymbs keep 16 (65537 gives 1, -1 gives 65535). For the two switches just the number 1 means
  // on, so 2 and -1 mean off.
  struct Case {
    std::string attributes;
    WString error;  // empty: loads
    // Values are stored one by one in the order MaxClassId, UseDigits, MinWordLen, UseFzyDict,
    // MaxFeatureLen, MaxSymbs, FzyThreshold, and an error does not take back the earlier ones.
    // With MaxSymbs missing, for example, MaxFeatureLen is already 30 while MaxSymbs is still 50.
    Settings expected;
  } cases[] = {
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2")", u"", {7, true, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId=" 7 " UseDigits="1x" MinWordLen="2 apples")", u"", {7, true, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId="-1" UseDigits="2" MinWordLen="258")", u"", {0xFFFFFFFFu, false, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId="4294967297" UseDigits="-1" MinWordLen="-1")", u"", {1, false, 255, true, 40, 50, 0.6f}},
      // missing, empty, blank and word values of the first three
      {R"(UseDigits="1" MinWordLen="2")", u"MaxClassId", base},
      {R"(MaxClassId="" UseDigits="1" MinWordLen="2")", u"MaxClassId", base},
      {R"(MaxClassId="  " UseDigits="1" MinWordLen="2")", u"MaxClassId", base},
      {R"(MaxClassId="seven" UseDigits="1" MinWordLen="2")", u"MaxClassId", base},
      {R"(MaxClassId="7" MinWordLen="2")", u"UseDigits", {7, false, 4, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="yes" MinWordLen="2")", u"UseDigits", {7, false, 4, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1")", u"MinWordLen", {7, true, 4, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="")", u"MinWordLen", {7, true, 4, true, 40, 50, 0.6f}},
      // UseFzyDict: absent keeps the fuzzy settings; not 1 stops reading
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="0" MaxFeatureLen="x" MaxSymbs="1" FzyThreshold="y")",
       u"",
       {7, true, 2, false, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="2")", u"", {7, true, 2, false, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="")", u"UseFzyDict", {7, true, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="on")",
       u"UseFzyDict",
       {7, true, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="1")",
       u"MaxFeatureLen",
       {7, true, 2, true, 40, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="1" MaxFeatureLen="65537" MaxSymbs="-1" FzyThreshold="0.5")",
       u"",
       {7, true, 2, true, 1, 0xFFFF, 0.5f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="1" MaxFeatureLen="30")",
       u"MaxSymbs",
       {7, true, 2, true, 30, 50, 0.6f}},
      {R"(MaxClassId="7" UseDigits="1" MinWordLen="2" UseFzyDict="1" MaxFeatureLen="30" MaxSymbs="" FzyThreshold="0.5")",
       u"MaxSymbs",
       {7, true, 2, true, 30, 50, 0.6f}},
      // FzyThreshold ("%f")
      {kSettings + fuzzy, u"FzyThreshold", {0, true, 1, true, 64, 64, 0.6f}},
      {kSettings + fuzzy + R"( FzyThreshold="")", u"FzyThreshold", {0, true, 1, true, 64, 64, 0.6f}},
      {kSettings + fuzzy + R"( FzyThreshold="high")", u"FzyThreshold", {0, true, 1, true, 64, 64, 0.6f}},
      {kSettings + fuzzy + R"( FzyThreshold="nan")", u"FzyThreshold", {0, true, 1, true, 64, 64, 0.6f}},
      {kSettings + fuzzy + R"( FzyThreshold="0.75")", u"", {0, true, 1, true, 64, 64, 0.75f}},
      {kSettings + fuzzy + R"( FzyThreshold=" 0.9x")", u"", {0, true, 1, true, 64, 64, 0.9f}},
      {kSettings + fuzzy + R"( FzyThreshold="75e-2")", u"", {0, true, 1, true, 64, 64, 0.75f}},
      {kSettings + fuzzy + R"( FzyThreshold="0.000002")", u"", {0, true, 1, true, 64, 64, 0.000002f}},
      {kSettings + fuzzy + R"( FzyThreshold="0")", u"", {0, true, 1, true, 64, 64, 0.85f}},
      {kSettings + fuzzy + R"( FzyThreshold="-1")", u"", {0, true, 1, true, 64, 64, 0.85f}},
      {kSettings + fuzzy + R"( FzyThreshold="0.0000001")", u"", {0, true, 1, true, 64, 64, 0.85f}},
      // 0.000001 as a float is just below 0.000001
      {kSettings + fuzzy + R"( FzyThreshold="0.000001")", u"", {0, true, 1, true, 64, 64, 0.85f}},
      {kSettings + fuzzy + R"( FzyThreshold="0,9")", u"", {0, true, 1, true, 64, 64, 0.85f}},
  };
  for (const Case& c : cases) {
    auto classifier = NewClassifier();
    // The baseline has to come in as XML, since the fuzzy numbers have no other way in. The
    // assertion after it stops the test if that failed, because the expected values would then
    // mean nothing.
    classifier->ImportXMLText(Document(baseline), 0);
    ASSERT_EQ(SettingsOf(*classifier), base);
    const auto [id, name] = XmlErrorOf([&] { classifier->ImportXMLText(Document(c.attributes), 0); });
    EXPECT_EQ(id, c.error.empty() ? -1 : 9) << c.attributes;
    EXPECT_EQ(name, c.error) << c.attributes;
    EXPECT_EQ(SettingsOf(*classifier), c.expected) << c.attributes;
  }
}

// The four numbers of a rule: an empty or blank value leaves the field as
// it is; a value that begins with no number fails; digits followed by
// letters read as the digits.
TEST(RulesXml, RuleValueEncodings) {
  // A missing attribute is an error but an empty one is not, in contrast to the settings, where
  // both fail. An empty Relevance therefore leaves the 20 of a new rule. Numbers too large for a
  // signed field wrap: 2147483648 is read as -2147483648. An unknown word in Exact counts as false
  // and raises no error.
  struct Case {
    std::string attributes;
    WString error;         // empty: loads
    std::string expected;  // the rule as DescribeRules gives it
  } cases[] = {
      {R"(ClassId="3" Relevance="-60" Location="2" Distance="5" LocationAttr="here" Exact="true")", u"",
       "3 -60 2 5 [here] exact"},
      {R"(ClassId="" Relevance="" Location=" " Distance="	" LocationAttr="")", u"", "0 20 0 0 [] fuzzy"},
      {R"(ClassId="12abc" Relevance="+7" Location="-0" Distance="08" LocationAttr="")", u"", "12 7 0 8 [] fuzzy"},
      {R"(ClassId="1048576" Relevance="2147483648" Location="0" Distance="0" LocationAttr="")", u"",
       "1048576 -2147483648 0 0 [] fuzzy"},
      {R"(ClassId="abc" Relevance="20" Location="0" Distance="0" LocationAttr="")", u"ClassId", ""},
      {R"(ClassId="-" Relevance="20" Location="0" Distance="0" LocationAttr="")", u"ClassId", ""},
      {R"(ClassId="1" Relevance="high" Location="0" Distance="0" LocationAttr="")", u"Relevance", ""},
      {R"(ClassId="1" Relevance="20" Location="x1" Distance="0" LocationAttr="")", u"Location", ""},
      {R"(ClassId="1" Relevance="20" Location="0" Distance="far" LocationAttr="")", u"Distance", ""},
      {R"(Relevance="20" Location="0" Distance="0" LocationAttr="")", u"ClassId", ""},
      {R"(ClassId="1" Location="0" Distance="0" LocationAttr="")", u"Relevance", ""},
      {R"(ClassId="1" Relevance="20" Distance="0" LocationAttr="")", u"Location", ""},
      {R"(ClassId="1" Relevance="20" Location="0" LocationAttr="")", u"Distance", ""},
      {R"(ClassId="1" Relevance="20" Location="0" Distance="0")", u"LocationAttr", ""},
      // "Exact": absent keeps false; read by the tree's boolean forms
      {kRule + R"( Exact="1")", u"", "1 20 0 0 [] exact"},
      {kRule + R"( Exact="TRUE")", u"", "1 20 0 0 [] exact"},
      {kRule + R"( Exact="maybe")", u"", "1 20 0 0 [] fuzzy"},
      {R"(LocationAttr=" spaced &amp; &#10;kept " ClassId="1" Relevance="20" Location="0" Distance="0")", u"",
       "1 20 0 0 [ spaced & \nkept ] fuzzy"},
  };
  for (const Case& c : cases) {
    auto classifier = NewClassifier();
    const auto [id, name] =
        XmlErrorOf([&] { classifier->ImportXMLText(Document(kSettings, RuleElement(c.attributes)), 0); });
    EXPECT_EQ(id, c.error.empty() ? -1 : 9) << c.attributes;
    EXPECT_EQ(name, c.error) << c.attributes;
    // A rule that fails on one of its attributes must not be left behind half filled, so the list
    // is expected to be empty after an error.
    EXPECT_EQ(DescribeRules(*classifier),
              c.error.empty() ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
        << c.attributes;
  }
  // An empty class id takes the import's class id.
  auto classifier = NewClassifier();
  classifier->ImportXMLText(
      Document(kSettings, RuleElement(R"(ClassId="" Relevance="1" Location="0" Distance="0" LocationAttr="")")), 4);
  EXPECT_EQ(classifier->GetInstructions()[0]->GetClassId(), 4u);
}

TEST(RulesXml, PhrasesAndTheirFlags) {
  // A Phrase counts if it has exactly one child element, whatever that is called. The ones with
  // two children, with none, and with bare text are skipped without an error, as is the element
  // Other. NotFlag negates for the exact text "1" alone; "true", " 1" and "01" do not.
  const std::string phrases =
      "<Phrase><text>plain</text></Phrase>"
      "<Phrase NotFlag=\"1\"><text>not this</text></Phrase>"
      "<Phrase NotFlag=\"true\"><text>word flag</text></Phrase>"
      "<Phrase NotFlag=\" 1\"><text>spaced flag</text></Phrase>"
      "<Phrase NotFlag=\"01\"><text>zero one</text></Phrase>"
      "<Phrase><t>any child name</t></Phrase>"
      "<Phrase><text>two</text><text>children</text></Phrase>"
      "<Phrase/>"
      "<Phrase>bare text</Phrase>"
      "<Other><text>not a phrase</text></Other>"
      "<Phrase><text/></Phrase>"
      "<Phrase><text>  </text></Phrase>"
      "<Phrase><text>a<!-- split -->b<![CDATA[<c>]]></text></Phrase>"
      "<Phrase><text>\xc3\xa9t\xc3\xa9 &#x4E2D;&#x6587;</text></Phrase>";
  auto c = NewClassifier();
  c->ImportXMLText(Document(kSettings, RuleElement(kRule, phrases)), 0);
  // Fourteen elements give ten phrases. The single {} comes from the empty text element, which is
  // kept as an empty phrase, and the blanks are not trimmed. Text split by a comment and a CDATA
  // section is joined to "ab<c>".
  EXPECT_EQ(DescribeRules(*c),
            std::vector<std::string>{"1 20 0 0 [] fuzzy {plain} !{not this} {word flag} {spaced flag} {zero one} "
                                     "{any child name} {} {  } {ab<c>} {\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87}"});
}

TEST(RulesXml, ThirtyThirdPhraseEndsTheImportKeepingWhatCameBefore) {
  std::string thirtyTwo, thirtyThree;
  for (int i = 0; i < 32; ++i) thirtyTwo += "<Phrase><text>p" + std::to_string(i) + "</text></Phrase>";
  thirtyThree = thirtyTwo + "<Phrase><text>one too many</text></Phrase>";
  // The first rule sits exactly at the limit, the second is one over, and the third would be fine
  // but must not be reached.
  const std::string text =
      Document(R"(MaxClassId="3" UseDigits="0" MinWordLen="2")",
               RuleElement(kRule, thirtyTwo) + RuleElement(kRule, thirtyThree) + RuleElement(kRule));
  auto c = NewClassifier();
  try {
    c->ImportXMLText(text, 0);
    ADD_FAILURE();
  } catch (const XMLFormatException&) {
    ADD_FAILURE();
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
    EXPECT_EQ(e.GetErrorDescription(), u"Not more than 32 phrases supported.");
  }
  // What was read before the error stays: the settings of this document and the first rule. The
  // failing rule is dropped whole, not cut to 32 phrases. An assertion is used because the next
  // line reads element 0.
  ASSERT_EQ(c->GetInstructions().size(), 1u);
  EXPECT_EQ(c->GetInstructions()[0]->GetPhraseCount(), 32u);
  EXPECT_EQ(c->GetMaxClassId(), 3u);
  EXPECT_FALSE(c->GetUseDigits());
  EXPECT_TRUE(c->GetRebuildFlag());
}

TEST(RulesXml, ImportAppendsRulesReplacesSettingsAndMarksForRebuild) {
  auto c = NewClassifier();
  c->ImportXMLText(Document(R"(MaxClassId="2" UseDigits="0" MinWordLen="3")"), 0);
  EXPECT_TRUE(c->GetRebuildFlag());  // set even when no rule came in
  EXPECT_EQ(c->GetMinWordLen(), 3u);
  const std::string two = Document(kSettings, RuleElement(kRule) + RuleElement(kRule));
  // The same document goes in twice to show that equal rules are not merged: two and two make
  // four. The settings are replaced instead, so the word length goes from 3 to 1 and the digits
  // are switched on again.
  c->ImportXMLText(two, 0);
  c->ImportXMLText(two, 0);
  EXPECT_EQ(c->GetInstructions().size(), 4u);
  EXPECT_EQ(c->GetMinWordLen(), 1u);
  EXPECT_TRUE(c->GetUseDigits());
}

TEST(RulesXml, HandWrittenExampleFileImports) {
  auto c = NewClassifier();
  // The data folder is a macro holding a string literal, joined to the file name at compile time,
  // so the build has to define it.
  c->ImportXML(Utf8ToWide(QUORL_TEST_DATA_DIR "/rules/example-rules.xml"), 0);
  EXPECT_EQ(SettingsOf(*c), (Settings{3, true, 1, true, 64, 64, 0.8f}));
  // Order and repeats of the file are kept: "Beschwerde" stands in a fuzzy rule of class 2 and
  // again in an exact one of class 3 with a negative relevance. One literal is split after \xa9
  // because the "c" that follows is a hex digit and would be taken into the escape.
  EXPECT_EQ(DescribeRules(*c), (std::vector<std::string>{
                                   "1 40 0 0 [] fuzzy {Rechnungsnummer} {Betrag f\xc3\xa4llig}",
                                   "1 25 0 0 [] exact {facture n\xc2\xb0}",
                                   "1 30 0 0 [subject] fuzzy {Zahlungserinnerung}",
                                   "2 50 0 0 [] fuzzy {Beschwerde}",
                                   "2 35 0 0 [] fuzzy {r\xc3\xa9"
                                   "clamation} !{merci beaucoup}",
                                   "3 20 0 0 [] fuzzy {abmelden} {Newsletter}",
                                   "3 -60 0 0 [] exact {Beschwerde}",
                               }));
}

TEST(RulesXml, ExportToFileAndBack) {
  auto source = NewClassifier();
  AddRule(*source, 2, {{u"Kündigung", false}});
  const std::string path = testing::TempDir() + "/quorl-rules-export.xml";
  // Class id 0 means no filter, as in ExportText, so the file and the text export can be compared
  // byte for byte.
  source->ExportXML(0, Utf8ToWide(path));
  EXPECT_EQ(ReadFile(path), ExportText(*source));  // plain, not compressed
  auto back = NewClassifier();
  back->ImportXML(Utf8ToWide(path), 0);
  EXPECT_EQ(DescribeRules(*back), DescribeRules(*source));
  std::remove(path.c_str());

  try {
    // The folder does not exist, so the file cannot be created. The check looks for a part of the
    // path because the temporary folder differs between machines.
    source->ExportXML(0, Utf8ToWide(testing::TempDir() + "/no/such/folder/rules.xml"));
    ADD_FAILURE() << "a file that cannot be written is reported";
  } catch (const FileIOException& e) {
    EXPECT_NE(e.GetPathname().find(u"no/such/folder"), WString::npos);
  }
}

TEST(RulesXml, TextIsTheSameUnderAHostLocaleWithACommaDecimal) {
  auto c = NewClassifier();
  c->ImportXMLText(
      Document(
          R"(MaxClassId="2" UseDigits="1" MinWordLen="1" UseFzyDict="1" MaxFeatureLen="64" MaxSymbs="64" FzyThreshold="0.7")"),
      0);
  AddRule(*c, 1, {{u"x y", false}});
  // The reference text has to be taken before the locale object below exists; afterwards both
  // exports would run under the same locale and agree even if both wrote a comma.
  const std::string underC = ExportText(*c);
  ScopedCommaLocale comma;
  // Without such a locale on the machine the comparison would prove nothing, so the test is
  // skipped here and does not pass.
  if (!comma.Active()) GTEST_SKIP() << "no German locale to be had";
  EXPECT_EQ(ExportText(*c), underC);
  EXPECT_NE(underC.find("FzyThreshold=\"0.700000\""), std::string::npos);
  auto back = NewClassifier();
  // Reading is tested under the comma locale too. A number parser following the locale would stop
  // at the point in "0.700000" and get 0, which the import turns into 0.85, so the check for 0.7
  // would fail.
  back->ImportXMLText(underC, 0);
  EXPECT_EQ(back->GetFzyThreshold(), 0.7f);
}
