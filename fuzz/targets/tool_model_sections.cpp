// The payload readers of the tool's model file sections: "VARI" (the
// classification-time variants) and "CALB" (the calibration). The first
// byte chooses the reader. A payload that decodes must encode back to the
// same bytes, and a calibration must give probabilities in [0, 1] that keep
// the decided class first. Damaged payloads end in FormatError.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tools/ByteReader.h"
#include "tools/Calibration.h"
#include "tools/Output.h"
#include "tools/Variants.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "model sections: %s\n", what);
  std::abort();
}

}  // namespace

QUORL_FUZZ_TARGET(tool_model_sections) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t which = input.U8();
  const std::string payload = input.Rest();
  try {
    if ((which & 1) == 0) {
      const Quorl::AFVariants v = Quorl::Tool::DecodeVariantsSection(payload);
      if (Quorl::Tool::EncodeVariantsSection(v) != payload) Fail("decoded variants encode to other bytes");
    } else {
      const Quorl::Tool::Calibration c = Quorl::Tool::Calibration::Decode(payload);
      if (c.Encode() != payload) Fail("a decoded calibration encodes to other bytes");
      // Confidences from the payload's own bytes, three classes.
      for (size_t at = 0; at + 12 <= payload.size() && at < 1200; at += 12) {
        std::vector<float> confidences(4, 0.0f);
        for (int k = 0; k < 3; ++k) {
          uint32_t bits;
          std::memcpy(&bits, payload.data() + at + 4 * k, 4);
          confidences[k + 1] = static_cast<float>(bits % 1000001) / 1000000.0f;
        }
        const std::vector<float> p = c.Probabilities(confidences);
        for (float v : p) {
          if (!(v >= 0.0f && v <= 1.0f)) Fail("a probability outside [0, 1]");
        }
        if (Quorl::Tool::BestClass(p) != Quorl::Tool::BestClass(confidences) &&
            p[Quorl::Tool::BestClass(confidences)] > Quorl::Tool::NoEvidenceConfidence()) {
          Fail("the probabilities change the decided class");
        }
      }
    }
  } catch (const Quorl::Tool::FormatError&) {
  }
  return 0;
}
