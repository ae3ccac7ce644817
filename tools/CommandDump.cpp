// `quorl-afc dump`: the tool's own readers print the file.
#include <iostream>

#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"

namespace Quorl::Tool {

int RunDump(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc dump: needs exactly one <file>");
  const std::string path = a.Positionals()[0];
  const std::string bytes = ReadWholeFile(path);
  if (StoredKind(bytes).empty() && bytes.rfind("<?xml", 0) == 0) {
    throw ToolError(path + ": an XML text, not a stored file (rules compile stores rules XML)");
  }
  DumpOptions options;
  // The 10 repeats the default that DumpCommand gives for its help, so the two change together.
  options.topFeatures = a.Has("top") ? static_cast<uint32_t>(a.Unsigned("top", 1000000)) : 10;
  try {
    DumpFile(bytes, std::cout, options);
  } catch (const FormatError& e) {
    // DumpFile may fail after printing part of the file: the flush sends that part out ahead of
    // the error message. The rethrow adds the path to the reader's message.
    std::cout.flush();
    throw ToolError(path + ": " + e.what());
  }
  return kExitOk;
}

}  // namespace Quorl::Tool
