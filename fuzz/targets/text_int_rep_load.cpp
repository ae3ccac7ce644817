// TextIntRep::Load over arbitrary bytes, into a new representation or into
// one that already holds a text (first byte, bit 0). A refused stream must
// leave the text as it was; a loaded text must be readable to its last byte
// and store and load again to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "fuzz/StoredForms.h"
#include "internal/Released.h"
#include "textrep/TextIntRep.h"

namespace {

using Quorl::TextIntRep;

// Up to 1032 bytes of text per compressed byte: 16 KB of input may expand to
// 16.5 MB, inside the fuzzer's malloc limit.
constexpr size_t kMaxInput = 1 << 14;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "internal text: %s\n", what);
  std::abort();
}

const std::string kKnownText("\0\x05\x01\x12\0\x07\x07\0", 8);

std::string TextOf(TextIntRep* rep) {
  const uint32_t length = rep->GetIntTextLen();
  const uint8_t* text = rep->GetIntText();
  if (length != 0 && text == nullptr) Fail("a length without a text");
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(text), length);
}

using RepPtr = Quorl::Released<TextIntRep>;

}  // namespace

QUORL_FUZZ_TARGET(text_int_rep_load) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const bool preload = (input.U8() & 1) != 0;
  RepPtr rep(TextIntRep::Create());
  if (preload) {
    std::istringstream known(QuorlFuzz::CompressedForm(TextIntRep::kFormatTag, kKnownText));
    if (!rep->Load(&known) || TextOf(rep.get()) != kKnownText) Fail("a good stored form does not load");
  }
  const std::string before = TextOf(rep.get());
  std::istringstream is(input.Rest());
  if (!rep->Load(&is)) {
    if (TextOf(rep.get()) != before) Fail("a refused stream changed the text");
    return 0;
  }
  const std::string text = TextOf(rep.get());
  std::ostringstream os;
  if (!rep->Save(&os)) Fail("a loaded text does not store");
  RepPtr again(TextIntRep::Create());
  std::istringstream back(os.str());
  if (!again->Load(&back) || TextOf(again.get()) != text) Fail("a stored text loads back differently");
  return 0;
}
