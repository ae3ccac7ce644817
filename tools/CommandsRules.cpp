// The commands of the Instruction Classifier: rules classify, compile,
// export, explain.
//
// Rules come as an XML file or as stored rules (the classifier's stored
// form: a 12-byte header and the XML compressed). An XML file is handed to
// the classifier through that same stored form, so that the classifier's
// own Load reads and checks it; `compile` then writes what the classifier's
// Save produces. Classes are named by their ids.
#ifdef QUORL_TOOL_HAS_RULES
#include "instrclassifier/InstructionClassifier.h"
#endif

#include <zlib.h>

#include <iostream>
#include <sstream>

#include "framework/Exceptions.h"
#include "tools/ByteReader.h"
#include "tools/Commands.h"
#include "tools/Dump.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"
#include "tools/Progress.h"

namespace Quorl::Tool {

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The stored form of rules given as XML text.
std::string StoredFromXml(const std::string& xml, const std::string& path) {
  uLongf size = compressBound(static_cast<uLong>(xml.size()));
  std::string packed(size, '\0');
  if (xml.empty() || compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                              reinterpret_cast<const Bytef*>(xml.data()), static_cast<uLong>(xml.size())) != Z_OK) {
    throw ToolError(path + ": empty, or cannot be compressed");
  }
  packed.resize(size);
  std::string out;
  PutU32(out, 0x00260001);
  PutU32(out, static_cast<uint32_t>(xml.size()));
  PutU32(out, static_cast<uint32_t>(packed.size()));
  return out + packed;
}

// The rules file as stored rules (XML files converted).
std::string ReadRules(const std::string& path) {
  if (path.empty()) throw UsageError("-r <rules> is required");
  const std::string bytes = ReadWholeFile(path);
  if (StoredKind(bytes) == "rules") {
    try {
      ExpandStoredRules(bytes);
    } catch (const FormatError& e) {
      throw ToolError(path + ": damaged stored rules: " + e.what());
    }
    return bytes;
  }
  return StoredFromXml(bytes, path);
}

ClassifierRef LoadRules(const std::string& stored, const std::string& path) {
  ClassifierRef c = CreateClassifier(kInstructionClassifierName);
  std::istringstream in(stored);
  try {
    if (!c->Load(&in)) throw ToolError(path + ": the classifier did not accept the rules");
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(path + ": bad rules: " + DescribeException(e));
  }
  return c;
}

}  // namespace

int RunRulesClassify(const ParsedArgs& a) {
  const OutputFormat format = ParseOutputFormat("rules classify", a.Get("format", "tsv"));
  const unsigned jobs = Jobs(a);
  if (a.Positionals().empty()) throw UsageError("quorl-afc rules classify: no documents given (files, folders or -)");
  const std::string path = RequiredOption(a, "rules", "rules classify");
  const std::string stored = ReadRules(path);
  LoadRules(stored, path);  // reports bad rules before any document is read
  // Classes are named by their ids.
  return PrintClassifications("rules classify", format, jobs, a.Positionals(), {},
                              [&] { return LoadRules(stored, path); });
}

int RunRulesCompile(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules compile: needs exactly one <rules.xml>");
  const std::string path = a.Positionals()[0];
  const std::string output = RequiredOption(a, "output", "rules compile");
  ClassifierRef c = LoadRules(ReadRules(path), path);
  std::ostringstream stored;
  try {
    c->Save(&stored);
  } catch (const std::exception& e) {
    throw ToolError(path + ": cannot store the rules: " + DescribeException(e));
  }
  WriteFileAtomically(output, stored.str());
  return kExitOk;
}

int RunRulesExport(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules export: needs exactly one <stored> file");
  const std::string path = a.Positionals()[0];
  const std::string output = RequiredOption(a, "output", "rules export");
  const std::string bytes = ReadWholeFile(path);
  if (StoredKind(bytes) != "rules") throw ToolError(path + ": not stored rules (no 01 00 26 00 at the start)");
  // Loaded first, so that only rules the classifier accepts are exported;
  // then written as the classifier stores them.
  ClassifierRef c = LoadRules(bytes, path);
  std::ostringstream stored;
  try {
    c->Save(&stored);
    WriteFileAtomically(output, ExpandStoredRules(stored.str()));
  } catch (const FormatError& e) {
    throw ToolError(path + ": " + e.what());
  } catch (const std::exception& e) {
    throw ToolError(path + ": " + DescribeException(e));
  }
  return kExitOk;
}

int RunRulesExplain(const ParsedArgs& a) {
  if (a.Positionals().size() != 1) throw UsageError("quorl-afc rules explain: needs exactly one document");
  const std::string page = RequiredOption(a, "output", "rules explain");
  const std::string path = RequiredOption(a, "rules", "rules explain");
  ClassifierRef c = LoadRules(ReadRules(path), path);
#ifndef QUORL_TOOL_HAS_RULES
  (void)page;
  throw ToolError("rules explain: not available in this build");
#else
  // The classifier made by the factory of that name is of that class.
  auto* rules = c->GetClassifierName() == kInstructionClassifierName ? static_cast<InstructionClassifier*>(c.get()) : nullptr;
  if (rules == nullptr) throw ToolError("rules explain: not available in this build");
  rules->SetDebugging(true);
  ProgressCallBack cb("rules explain", false);
  rules->SetCallBack(&cb);
  ExplainDocument(*rules, rules->GetDebuggingTag(), a.Positionals()[0], {}, "Instruction Classifier", page);
  rules->SetCallBack(nullptr);
  return kExitOk;
#endif
}

}  // namespace Quorl::Tool
