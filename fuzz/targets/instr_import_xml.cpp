// InstructionClassifier::ImportXMLText over arbitrary text, into a new
// classifier or one that already holds rules, with a class id chosen from
// the input; when the import succeeds, a classification of a small tree and
// an export that must import to the same rules (fuzz/InstructionRun.h).
// Errors of the XML form end in the system's exceptions; the rules and
// settings read before the error stay, and must classify as well.
#include "fuzz/FuzzTarget.h"
#include "fuzz/InstructionRun.h"

namespace {

constexpr size_t kMaxInput = 1 << 14;

const char kRules[] =
    "<InstructionClassifier version=\"1.0\"><settings MaxClassId=\"2\" UseDigits=\"0\" MinWordLen=\"2\" "
    "UseFzyDict=\"1\" MaxFeatureLen=\"64\" MaxSymbs=\"64\" FzyThreshold=\"0.8\"/>"
    "<Instr ClassId=\"1\" Relevance=\"40\" Location=\"0\" Distance=\"0\" LocationAttr=\"\" Exact=\"false\">"
    "<Phrase><text>Rechnung</text></Phrase></Instr></InstructionClassifier>";

}  // namespace

QUORL_FUZZ_TARGET(instr_import_xml) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  const uint32_t classId = (options & 4) != 0 ? input.U8() : 0;
  QuorlFuzz::Ref<Quorl::InstructionClassifier> c(Quorl::InstructionClassifier::Create());
  if ((options & 8) != 0) c->ImportXMLText(kRules, 0);
  try {
    c->ImportXMLText(input.Rest(), classId);
  } catch (const Quorl::BaseException&) {
  }
  QuorlFuzz::ClassifyAndRoundTrip(c.get(), (options & 1) != 0, (options & 2) != 0);
  return 0;
}
