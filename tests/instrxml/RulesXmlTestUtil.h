// Small helpers of the rules XML tests: building documents, describing
// classifiers for comparison, and checking the errors.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "instrclassifier/InstructionClassifier.h"
#include "internal/Released.h"

namespace QuorlTest {

using Quorl::InstructionClassifier;
using Quorl::Released;
using Quorl::WString;

inline Released<InstructionClassifier> NewClassifier() {
  return Released<InstructionClassifier>(InstructionClassifier::Create());
}

inline std::string ExportText(InstructionClassifier& classifier, uint32_t classId = 0) {
  std::string text;
  classifier.ExportXMLText(classId, text);
  return text;
}

// The settings attributes every document needs.
inline const std::string kSettings = R"(MaxClassId="0" UseDigits="1" MinWordLen="1")";
// The attributes every rule needs.
inline const std::string kRule = R"(ClassId="1" Relevance="20" Location="0" Distance="0" LocationAttr="")";

inline std::string Document(const std::string& settingsAttributes, const std::string& body = "",
                            const std::string& version = "1.0") {
  return "<InstructionClassifier version=\"" + version + "\"><settings " + settingsAttributes + "/>" + body +
         "</InstructionClassifier>";
}

inline std::string RuleElement(const std::string& attributes, const std::string& phrases = "") {
  return "<Instr " + attributes + ">" + phrases + "</Instr>";
}

// Every field of every rule, phrases in order, one line per rule.
inline std::vector<std::string> DescribeRules(const InstructionClassifier& classifier) {
  std::vector<std::string> out;
  for (const Quorl::Instruction* rule : classifier.GetInstructions()) {
    std::string line = std::to_string(rule->GetClassId()) + " " + std::to_string(rule->GetRelevance()) + " " +
                       std::to_string(rule->GetPhraseLocation()) + " " + std::to_string(rule->GetPhraseDistance()) +
                       " [" + Quorl::WideToUtf8(rule->GetPhraseLocationAttribute()) + "] " +
                       (rule->GetSearchExact() ? "exact" : "fuzzy");
    for (const Quorl::InstructionPhrase* phrase : rule->GetPhrases()) {
      line += std::string(phrase->GetNotFlag() ? " !" : " ") + "{" + Quorl::WideToUtf8(phrase->GetPhrase()) + "}";
    }
    out.push_back(line);
  }
  return out;
}

struct Settings {
  uint32_t maxClassId;
  bool useDigits;
  uint16_t minWordLen;
  bool useFzyDict;
  uint16_t maxFeatureLen;
  uint16_t maxSymbs;
  float fzyThreshold;
  bool operator==(const Settings&) const = default;
};

inline Settings SettingsOf(const InstructionClassifier& c) {
  return {c.GetMaxClassId(),    c.GetUseDigits(), c.GetMinWordLen(),  c.GetFzyDictStatus(),
          c.GetMaxFeatureLen(), c.GetMaxSymbs(),  c.GetFzyThreshold()};
}

inline std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{" << s.maxClassId << " " << s.useDigits << " " << s.minWordLen << " " << s.useFzyDict << " "
            << s.maxFeatureLen << " " << s.maxSymbs << " " << s.fzyThreshold << "}";
}

// Runs the action and returns the id and the name of the XMLFormatException
// it raised ({-1, ""} when it raised none; other exceptions pass).
inline std::pair<int32_t, WString> XmlErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Quorl::XMLFormatException& e) {
    return {e.GetErrorId(), e.GetName()};
  }
  return {-1, WString()};
}

}  // namespace QuorlTest
