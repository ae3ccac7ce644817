// `quorl-afc dump`: the tool's own readers print the file; the text
// filter's symbol table shows symbols as characters.
#include <iostream>

#include "framework/AsciiTextFilter.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"

namespace Quorl::Tool {

int RunDump(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc dump: needs exactly one <file>");
  const std::string path = a.Positionals()[0];
  const std::string bytes = ReadWholeFile(path);
  DumpOptions options;
  options.topFeatures = a.Has("top") ? static_cast<uint32_t>(a.Unsigned("top", 1000000)) : 10;
  // The symbols of a model are those of the filter it was trained with; the
  // dump picks the table by the UseDigits of the model's settings (of the
  // option for a stored internal text).
  std::string tables[2];
  for (int digits = 0; digits < 2; ++digits) {
    AsciiTextFilter* filter = AsciiTextFilter::Create(3, digits == 1);
    tables[digits].assign(reinterpret_cast<const char*>(filter->GetAlphaNum()), 256);
    filter->Release();
  }
  const bool digits = a.Flag("use-digits");
  options.alphaNum = reinterpret_cast<const uint8_t*>(tables[digits ? 1 : 0].data());
  options.alphaNumDigits = reinterpret_cast<const uint8_t*>(tables[1].data());
  try {
    DumpFile(bytes, std::cout, options);
  } catch (const FormatError& e) {
    std::cout.flush();
    throw ToolError(path + ": " + e.what());
  }
  return kExitOk;
}

}  // namespace Quorl::Tool
