// InstructionClassifier::Load over arbitrary bytes (the stored form: a
// header and the rules' XML compressed), then, when it loads, a
// classification and an export round trip (fuzz/InstructionRun.h). A
// failed load must leave a classifier that classifies.
#include <sstream>

#include "fuzz/FuzzTarget.h"
#include "fuzz/InstructionRun.h"

namespace {

// Up to 1032 bytes of XML per compressed byte: 8 KB of input may expand to
// 8 MB of XML text.
constexpr size_t kMaxInput = 1 << 13;

}  // namespace

QUORL_FUZZ_TARGET(instr_classifier_load) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  QuorlFuzz::Ref<Quorl::InstructionClassifier> c(Quorl::InstructionClassifier::Create());
  std::istringstream is(input.Rest());
  try {
    c->Load(&is);
  } catch (const Quorl::BaseException&) {
    // What was imported before the error stays, and must classify.
  }
  QuorlFuzz::ClassifyAndRoundTrip(c.get(), (options & 1) != 0, (options & 2) != 0);
  return 0;
}
