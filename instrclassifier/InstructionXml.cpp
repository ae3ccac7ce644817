// The XML form of one rule: an "Instr" element with the rule's numbers and
// flags as attributes and one "Phrase" element per phrase, each holding a
// "text" element with the phrase. The whole document and every value
// encoding are described in doc/rules-xml.md; numbers go through
// XmlNumbers (C-locale forms without touching the process locale).
// Tested in tests/instrxml/.
#include "framework/Exceptions.h"
#include "framework/Xml.h"
#include "instrclassifier/Instruction.h"
#include "instrclassifier/XmlNumbers.h"
#include "internal/Released.h"

namespace Quorl {

namespace {

// One of the four numbers of a rule: absent is an error; empty or blank
// leaves the field as it is; characters that do not begin a number are an
// error.
void LoadRuleNumber(const XmlNode* element, const char16_t* name, int32_t& field) {
  const XmlProperty* property = element->GetProperty(name);
  if (property == nullptr) throw XMLFormatException(ErrorId::kXmlFormat, name);
  int32_t value;
  switch (XmlNumbers::ScanLong(property->GetValue(), value)) {
    case XmlNumbers::ScanResult::kNumber:
      field = value;
      break;
    case XmlNumbers::ScanResult::kEmpty:
      break;
    case XmlNumbers::ScanResult::kNoNumber:
      throw XMLFormatException(ErrorId::kXmlFormat, name);
  }
}

}  // namespace

XmlNode* Instruction::SaveXML(const WString& elementName) const {
  Released<XmlNode> element(XmlNode::Create(elementName));
  // The class id is written as a signed number: ids of 2^31 and above come
  // out negative and read back to the same 32 bits.
  element->AddProperty(u"ClassId", XmlNumbers::FormatInt(static_cast<int32_t>(m_classId)));
  element->AddProperty(u"Relevance", XmlNumbers::FormatInt(m_relevance));
  element->AddProperty(u"Location", XmlNumbers::FormatInt(static_cast<int32_t>(m_phraseLocation)));
  element->AddProperty(u"Distance", XmlNumbers::FormatInt(static_cast<int32_t>(m_phraseDistance)));
  element->AddProperty(u"LocationAttr", m_phraseLocationAttr);
  element->AddPropertyBool(u"Exact", m_exact);
  for (const InstructionPhrase* phrase : m_phrases) {
    Released<XmlNode> phraseElement(XmlNode::Create(u"Phrase"));
    if (phrase->GetNotFlag()) phraseElement->AddProperty(u"NotFlag", u"1");
    Released<XmlNode> text(XmlNode::Create(u"text"));
    text->SetContent(phrase->GetPhrase());
    phraseElement->AddChild(text.release());
    element->AddChild(phraseElement.release());
  }
  return element.release();
}

void Instruction::LoadXml(const XmlNode* element, int32_t /*majorVersion*/, int32_t /*minorVersion*/) {
  if (element == nullptr) throw BaseException(ErrorId::kMissingArgument);
  int32_t classIdValue = static_cast<int32_t>(m_classId);
  LoadRuleNumber(element, u"ClassId", classIdValue);
  m_classId = static_cast<uint32_t>(classIdValue);
  LoadRuleNumber(element, u"Relevance", m_relevance);
  int32_t location = static_cast<int32_t>(m_phraseLocation);
  LoadRuleNumber(element, u"Location", location);
  m_phraseLocation = static_cast<ePhraseLocation>(location);
  int32_t distance = static_cast<int32_t>(m_phraseDistance);
  LoadRuleNumber(element, u"Distance", distance);
  m_phraseDistance = static_cast<ePhraseDistance>(distance);

  const XmlProperty* locationAttr = element->GetProperty(u"LocationAttr");
  if (locationAttr == nullptr) throw XMLFormatException(ErrorId::kXmlFormat, u"LocationAttr");
  m_phraseLocationAttr = locationAttr->GetValue();
  m_exact = element->GetPropertyBool(u"Exact", m_exact);

  // A "Phrase" contributes the text of its one child element, whatever that
  // child is called; one with no child or with several is skipped. Only a
  // "NotFlag" of exactly "1" marks a forbidden phrase.
  for (const XmlNode* child : element->GetChildren()) {
    if (child->GetName() != u"Phrase" || child->ChildCount() != 1) continue;
    const XmlProperty* notFlag = child->GetProperty(u"NotFlag");
    Released<InstructionPhrase> phrase(InstructionPhrase::Create(child->GetChildren()[0]->GetContent(),
                                                                 notFlag != nullptr && notFlag->GetValue() == u"1"));
    AddPhrase(phrase.get());  // a 33rd phrase throws id 25 and ends the load
  }
}

}  // namespace Quorl
