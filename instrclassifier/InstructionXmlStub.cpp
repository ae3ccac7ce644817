// Placeholders for the XML form and the stored form of the Instruction
// Classifier until their implementation is in place; each raises id 25
// ("not supported").
#include "framework/Exceptions.h"
#include "instrclassifier/Instruction.h"
#include "instrclassifier/InstructionClassifier.h"

namespace Quorl {

namespace {
[[noreturn]] void NotYet() { throw BaseException(25, u"XML form not available"); }
}  // namespace

XmlNode* Instruction::SaveXML(const WString&) const { NotYet(); }
void Instruction::LoadXml(const XmlNode*, int32_t, int32_t) { NotYet(); }

void InstructionClassifier::ExportXML(uint32_t, const WString&) { NotYet(); }
void InstructionClassifier::ExportXMLText(uint32_t, std::string&) { NotYet(); }
void InstructionClassifier::ImportXML(const WString&, uint32_t) { NotYet(); }
void InstructionClassifier::ImportXMLText(const std::string&, uint32_t) { NotYet(); }
XmlTree* InstructionClassifier::SaveClassifierToXmlTree(uint32_t) { NotYet(); }
void InstructionClassifier::LoadClassifierFromTree(XmlTree*, uint32_t) { NotYet(); }
XmlNode* InstructionClassifier::SaveClsOptions(const WString&) { NotYet(); }
void InstructionClassifier::LoadClsOptions(const XmlNode*, int32_t, int32_t) { NotYet(); }
bool InstructionClassifier::Save(std::ostream*) { NotYet(); }
bool InstructionClassifier::Load(std::istream*) { NotYet(); }

}  // namespace Quorl
