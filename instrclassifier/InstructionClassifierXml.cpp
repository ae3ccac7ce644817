// The XML form of the Instruction Classifier: an "InstructionClassifier"
// root with "version" "1.0", one "settings" element, then one "Instr"
// element per rule (Instruction::SaveXML / LoadXml). Element and attribute
// names, their order, every value encoding and the errors are described in
// doc/rules-xml.md, with an example rules file.
//
// Numbers are written and read in their "C"-locale forms by XmlNumbers,
// which never reads or switches the process locale; a process-wide switch
// around building or reading the tree would race with other threads that
// format numbers meanwhile.
//
// Reading changes the classifier step by step: when an error ends it, the
// settings and rules read up to that point stay, and every rule appended
// before the error has set the rebuild flag. The tree of an import or export
// is destroyed when the operation ends, however it ends.
//
// Tested in tests/instrxml/ (round trip, a hand-written rules file, the
// value-encoding table, the version checks, hostile XML).
#include <cmath>
#include <memory>
#include <new>

#include "framework/Exceptions.h"
#include "framework/Xml.h"
#include "instrclassifier/InstructionClassifier.h"
#include "instrclassifier/XmlNumbers.h"
#include "internal/OutOfMemory.h"
#include "internal/Released.h"

namespace Quorl {

namespace {

const char16_t kRootName[] = u"InstructionClassifier";
const char16_t kSettingsName[] = u"settings";
const char16_t kRuleName[] = u"Instr";
const char16_t kVersion[] = u"1.0";

// A settings attribute: it must be there and hold exactly one number (an
// empty value is an error here, unlike the numbers of a rule).
int32_t RequiredNumber(const XmlNode* element, const char16_t* name) {
  const XmlProperty* property = element->GetProperty(name);
  int32_t value = 0;
  if (property == nullptr || XmlNumbers::ScanLong(property->GetValue(), value) != XmlNumbers::ScanResult::kNumber) {
    throw XMLFormatException(ErrorId::kXmlFormat, name);
  }
  return value;
}

}  // namespace

XmlTree* InstructionClassifier::SaveClassifierToXmlTree(uint32_t classId) {
  std::unique_ptr<XmlTree> tree(new (std::nothrow) XmlTree());
  if (tree == nullptr) throw BaseException(ErrorId::kNoMemory);
  XmlNode* root = tree->SetRoot(XmlNode::Create(kRootName));
  root->AddProperty(u"version", kVersion);
  root->AddChild(SaveClsOptions(kSettingsName));
  for (const Instruction* instruction : m_instructions) {
    if (classId == 0 || instruction->GetClassId() == classId) root->AddChild(instruction->SaveXML(kRuleName));
  }
  return tree.release();
}

XmlNode* InstructionClassifier::SaveClsOptions(const WString& elementName) {
  Released<XmlNode> element(XmlNode::Create(elementName));
  element->AddProperty(u"MaxClassId", XmlNumbers::FormatInt(static_cast<int32_t>(m_maxClassId)));
  element->AddProperty(u"UseDigits", GetUseDigits() ? u"1" : u"0");
  element->AddProperty(u"MinWordLen", XmlNumbers::FormatInt(GetMinWordLen()));
  if (m_useFzyDict) {
    element->AddProperty(u"UseFzyDict", u"1");
    element->AddProperty(u"MaxFeatureLen", XmlNumbers::FormatUnsigned(m_maxFeatureLen));
    element->AddProperty(u"MaxSymbs", XmlNumbers::FormatUnsigned(m_maxSymbs));
    element->AddProperty(u"FzyThreshold", XmlNumbers::FormatFixed6(m_fzyThreshold));
  } else {
    element->AddProperty(u"UseFzyDict", u"0");
  }
  return element.release();
}

void InstructionClassifier::LoadClassifierFromTree(XmlTree* tree, uint32_t classId) {
  const XmlNode* root = tree != nullptr ? tree->GetRoot() : nullptr;
  if (root == nullptr) throw BaseException(ErrorId::kXmlFormat, kRootName);
  // Any root name is accepted; the version decides.
  const XmlProperty* version = root->GetProperty(u"version");
  if (version == nullptr) throw XMLFormatException(ErrorId::kXmlFormat, kRootName);
  int32_t major = -1, minor = -1;
  XmlNumbers::ScanVersion(version->GetValue(), major, minor);
  if (major < 1 || minor < 0) throw XMLFormatException(ErrorId::kXmlFormat, kRootName);
  if (major > 1) throw XMLFormatException(ErrorId::kXmlVersion, version->GetValue());

  XmlNodeList settings;
  root->FilterChildren(kSettingsName, settings);
  if (settings.size() != 1) throw XMLFormatException(ErrorId::kXmlFormat, kSettingsName);
  LoadClsOptions(settings[0], major, minor);

  const size_t before = m_instructions.size();
  for (const XmlNode* element : root->GetChildren()) {
    if (element->GetName() != kRuleName) continue;
    Released<Instruction> instruction(Instruction::Create(0));
    instruction->LoadXml(element, major, minor);
    if (classId != 0) instruction->SetClassId(classId);
    CheckClassId(m_instructions.size(), instruction->GetClassId());  // like a rule that does not read
    AppendInstruction(instruction.get());
  }
  m_rebuild = true;
  // A rule set the index cannot hold (more rules share a phrase than an
  // index entry holds) is refused here, with the reason, rather than by
  // every classification; none of this document's rules stays.
  try {
    CheckRuleLimits();
  } catch (const BaseException&) {
    while (m_instructions.size() > before) {
      m_instructions.back()->Release();
      m_instructions.pop_back();
    }
    throw;
  }
}

void InstructionClassifier::LoadClsOptions(const XmlNode* element, int32_t /*majorVersion*/, int32_t /*minorVersion*/) {
  m_maxClassId = static_cast<uint32_t>(RequiredNumber(element, u"MaxClassId"));
  // The matcher sizes its per-class tables by MaxClassId and relies on the
  // index's rules fitting them. A document whose import fails after this
  // point appends no rule, so the index is marked here: the next rebuild
  // recomputes MaxClassId from the rules instead of trusting the document's.
  m_rebuild = true;
  SetUseDigits(RequiredNumber(element, u"UseDigits") == 1);
  SetMinWordLen(static_cast<uint8_t>(RequiredNumber(element, u"MinWordLen")));

  // Without "UseFzyDict" the fuzzy settings keep their values; with a value
  // other than 1 the rest is not read, even when present.
  if (element->GetProperty(u"UseFzyDict") == nullptr) return;
  m_useFzyDict = RequiredNumber(element, u"UseFzyDict") == 1;
  if (!m_useFzyDict) return;
  m_maxFeatureLen = static_cast<uint16_t>(RequiredNumber(element, u"MaxFeatureLen"));
  m_maxSymbs = static_cast<uint16_t>(RequiredNumber(element, u"MaxSymbs"));

  const XmlProperty* threshold = element->GetProperty(u"FzyThreshold");
  float value = 0.0f;
  // A value too large for a float reads as infinity, which the export would
  // write as "inf", a text no import reads: such a threshold is refused as
  // unreadable, so that every imported rule set exports to one that imports.
  if (threshold == nullptr || XmlNumbers::ScanFloat(threshold->GetValue(), value) != XmlNumbers::ScanResult::kNumber ||
      !std::isfinite(value)) {
    throw XMLFormatException(ErrorId::kXmlFormat, u"FzyThreshold");
  }
  // A threshold of (nearly) 0 would let every fuzzy find count: the default
  // stands in for it.
  m_fzyThreshold = value < 0.000001 ? kDefaultFzyThreshold : value;
}

void InstructionClassifier::ExportXML(uint32_t classId, const WString& fileName) try {
  std::unique_ptr<XmlTree> tree(SaveClassifierToXmlTree(classId));
  tree->SetCompression(0);
  tree->SetFilename(fileName);
  // A file that could not be written is reported, not passed off as
  // written.
  if (!tree->Write()) throw FileIOException(ErrorId::kFileAccess, fileName);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while exporting the rules");
}

void InstructionClassifier::ExportXMLText(uint32_t classId, std::string& text) try {
  std::unique_ptr<XmlTree> tree(SaveClassifierToXmlTree(classId));
  tree->WriteBuffer(text);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while exporting the rules");
}

void InstructionClassifier::ImportXML(const WString& fileName, uint32_t classId) try {
  // A file that cannot be opened or parsed leaves the tree without a root,
  // which LoadClassifierFromTree reports (id 9).
  XmlTree tree;
  tree.SetFilename(fileName);
  tree.Read();
  LoadClassifierFromTree(&tree, classId);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while importing the rules");
}

void InstructionClassifier::ImportXMLText(const std::string& text, uint32_t classId) try {
  XmlTree tree;
  tree.ReadBuffer(text);
  LoadClassifierFromTree(&tree, classId);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while importing the rules");
}

}  // namespace Quorl
