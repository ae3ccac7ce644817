/*
 * Parses a rules text with Expat and gathers the problems found, each with its place.
 * CheckRulesXml feeds the text in pieces; Expat calls back into a Reader, whose depth and inRule
 * tell Start which element it stands in. Problems are added as they are met, except the comparison
 * of ClassId with MaxClassId, which waits until the whole text has been read, so its warnings come
 * last. A parse that breaks off reports the break and skips that comparison.
 */
#include "tools/RulesCheck.h"

#include <expat.h>

#include <cctype>
#include <cstring>
#include <map>

#include "tools/Output.h"

namespace Quorl::Tool {

namespace {

// A number as the classifier reads one: white space, an optional sign,
// then at least one digit (what follows is ignored).
bool BeginsWithNumber(const std::string& v) {
  size_t i = 0;
  while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  return i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]));
}

// True for an empty value too. Start lets a blank number attribute pass without a complaint.
bool Blank(const std::string& v) {
  for (const char c : v) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Letter case does not matter, white space does: "YES" passes, "yes " does not.
bool IsBoolean(std::string v) {
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "true" || v == "false" || v == "1" || v == "0" || v == "yes" || v == "no";
}

// The state of one parse. The root element stands at depth 1, Instr and settings at 2, Phrase at
// 3; the same names at another depth are not looked at.
struct Reader {
  XML_Parser parser = nullptr;
  int depth = 0;
  size_t rules = 0;
  bool inRule = false;
  bool haveMax = false;
  bool stopped = false;
  long long maxClassId = 0;
  // Rules whose class id is above MaxClassId, checked at the end (the
  // settings may come after them).
  struct Late {
    RulesProblem at;
    long long classId;
  };
  std::vector<Late> classIds;
  std::vector<RulesProblem> problems;

  void Add(bool error, const std::string& what) {
    RulesProblem p;
    p.error = error;
    p.line = XML_GetCurrentLineNumber(parser);
    // Expat counts columns from 0 but lines from 1.
    p.column = XML_GetCurrentColumnNumber(parser) + 1;
    p.rule = inRule ? rules : 0;
    p.what = what;
    problems.push_back(p);
  }

  void Start(const std::string& name, std::map<std::string, std::string> attrs) {
    ++depth;
    const auto quoted = [](const std::string& attr, const std::string& value) {
      return attr + "=\"" + EscapeText(value) + "\"";
    };
    if (depth == 2 && name == "Instr") {
      ++rules;
      inRule = true;
      for (const char* required : {"ClassId", "Relevance", "Location", "Distance"}) {
        auto it = attrs.find(required);
        if (it == attrs.end()) {
          Add(true, std::string("no ") + required + " attribute");
        } else if (!Blank(it->second) && !BeginsWithNumber(it->second)) {
          Add(true, quoted(required, it->second) + " is not a number");
        }
      }
      if (attrs.count("LocationAttr") == 0) Add(true, "no LocationAttr attribute");
      auto exact = attrs.find("Exact");
      if (exact != attrs.end() && !IsBoolean(exact->second)) {
        Add(false,
            quoted("Exact", exact->second) + " is not a boolean (true, false, 1, 0, yes, no); it reads as false");
      }
      auto cls = attrs.find("ClassId");
      if (cls != attrs.end() && BeginsWithNumber(cls->second)) {
        // The place is kept now, because the parser will have moved on by the time the ids are
        // compared.
        Late late;
        late.at.line = XML_GetCurrentLineNumber(parser);
        late.at.column = XML_GetCurrentColumnNumber(parser) + 1;
        late.at.rule = rules;
        late.classId = std::strtoll(cls->second.c_str(), nullptr, 10);
        classIds.push_back(late);
      }
    } else if (depth == 2 && name == "settings") {
      auto max = attrs.find("MaxClassId");
      if (max != attrs.end() && BeginsWithNumber(max->second)) {
        // Should several settings elements give a maximum, the last one counts.
        haveMax = true;
        maxClassId = std::strtoll(max->second.c_str(), nullptr, 10);
      }
      for (const char* flag : {"UseDigits", "UseFzyDict"}) {
        auto it = attrs.find(flag);
        if (it != attrs.end() && !Blank(it->second) && it->second != "0" && it->second != "1" &&
            BeginsWithNumber(it->second)) {
          Add(false, quoted(flag, it->second) + " is neither 0 nor 1; it reads as false");
        }
      }
    } else if (depth == 3 && inRule && name == "Phrase") {
      auto notFlag = attrs.find("NotFlag");
      if (notFlag != attrs.end() && notFlag->second != "1" && notFlag->second != "0") {
        Add(false, quoted("NotFlag", notFlag->second) + " is neither 1 nor 0; the phrase reads as required");
      }
    }
  }

  void End() {
    // Tested before the decrement: depth is still that of the element being closed, so the end of
    // a Phrase at 3 leaves the rule open.
    if (depth == 2) inRule = false;
    --depth;
  }

  // Expat hands the attributes over as one array of name, value, name, value, ended by a null.
  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    std::map<std::string, std::string> attrs;
    for (size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2)
      attrs[attributes[i]] = attributes[i + 1];
    static_cast<Reader*>(data)->Start(name, std::move(attrs));
  }
  static void XMLCALL OnEnd(void* data, const XML_Char*) { static_cast<Reader*>(data)->End(); }
  // The classifier refuses a document that declares an entity; so does the
  // check, before anything expands.
  static void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                               const XML_Char*, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    r->inRule = false;
    r->Add(true, "the document declares an entity, which rules may not");
    // Tells CheckRulesXml that the failed parse was stopped here, so that it adds no second error
    // for it.
    r->stopped = true;
    XML_StopParser(r->parser, XML_FALSE);
  }
};

}  // namespace

std::string RulesProblem::Text() const {
  std::string out;
  if (line != 0) out += "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  if (rule != 0) out += "rule " + std::to_string(rule) + ": ";
  return out + what;
}

std::vector<RulesProblem> CheckRulesXml(const std::string& text) {
  Reader reader;
  reader.parser = XML_ParserCreate("UTF-8");
  if (reader.parser == nullptr) return {};
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, &Reader::OnStart, &Reader::OnEnd);
  XML_SetEntityDeclHandler(reader.parser, &Reader::OnEntity);
  XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = true;
  // XML_Parse takes its length as an int, so the text goes in pieces of at most 1 MiB: 2.5 MiB
  // take three calls, and only the third is marked as the last.
  const size_t chunk = 1 << 20;
  size_t offset = 0;
  // Runs once even for an empty text, so that Expat gets its final call and can report the missing
  // root element.
  do {
    const size_t n = std::min(chunk, text.size() - offset);
    const bool last = offset + n == text.size();
    if (XML_Parse(reader.parser, text.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      ok = false;
      break;
    }
    offset += n;
  } while (offset < text.size());
  if (!ok && !reader.stopped) {
    // The text may have broken off inside an Instr; the error is given without a rule index.
    reader.inRule = false;
    reader.Add(true, std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(reader.parser)));
  }
  XML_ParserFree(reader.parser);
  if (ok && reader.haveMax) {
    for (const Reader::Late& late : reader.classIds) {
      // With MaxClassId="3" a rule of class 5 gives a warning, one of class 3 none.
      if (late.classId > reader.maxClassId) {
        RulesProblem p = late.at;
        p.what = "ClassId " + std::to_string(late.classId) + " is above MaxClassId " +
                 std::to_string(reader.maxClassId) + " (the classifier raises MaxClassId to the highest ClassId)";
        reader.problems.push_back(p);
      }
    }
  }
  return reader.problems;
}

}  // namespace Quorl::Tool
