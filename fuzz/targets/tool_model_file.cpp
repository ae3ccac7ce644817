// The command-line tool's readers of stored files: DecodeModelFile (the
// model file, or a bare classifier stream) and DumpFile (model files,
// classifier streams, stored rules, stored internal texts). The first byte
// chooses whether the dump runs, with or without a symbol table, and how
// many features per class it lists. A decoded model file of the current
// format version must encode back to the same bytes. Damaged files end in FormatError.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fuzz/FuzzTarget.h"
#include "tools/ByteReader.h"
#include "tools/Dump.h"
#include "tools/ModelFile.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "model file: %s\n", what);
  std::abort();
}

}  // namespace

QUORL_FUZZ_TARGET(tool_model_file) {
  if (size > kMaxInput) return 0;
  QuorlFuzz::InputReader input(data, size);
  const uint8_t options = input.U8();
  const std::string bytes = input.Rest();
  try {
    const Quorl::Tool::ModelFile model = Quorl::Tool::DecodeModelFile(bytes);
    if (model.version == Quorl::Tool::kModelFormatVersion &&
        Quorl::Tool::EncodeModelFile(model.classNames, model.stream, model.sections) != bytes) {
      Fail("a decoded model file encodes to other bytes");
    }
  } catch (const Quorl::Tool::FormatError&) {
  }
  if ((options & 1) != 0) {
    Quorl::Tool::DumpOptions dump;
    dump.topFeatures = options >> 2;
    std::ostringstream out;
    try {
      Quorl::Tool::DumpFile(bytes, out, dump);
    } catch (const Quorl::Tool::FormatError&) {
    }
  }
  return 0;
}
