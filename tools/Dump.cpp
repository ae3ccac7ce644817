#include "tools/Dump.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "tools/ByteReader.h"
#include "tools/ModelFile.h"
#include "tools/Output.h"
#include "tools/Symbols.h"

namespace Quorl::Tool {

namespace {

constexpr uint32_t kRulesMagic = 0x00260001;
constexpr uint32_t kTextMagic = 0x00240001;
// zlib cannot expand a block by more than about 1032 times.
constexpr uint64_t kMaxExpansion = 1100;

uint32_t FirstWord(std::string_view bytes) {
  if (bytes.size() < 4) return 0;
  ByteReader r(bytes);
  return r.U32("the first word");
}

std::string Fmt32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", v);
  return buffer;
}

std::string Fmt(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Checks the 12-byte header of a compressed stored form and expands it.
std::string Expand(ByteReader& r, uint32_t magic, const char* kind) {
  const uint64_t at = r.Offset();
  if (r.U32("the format tag") != magic) throw FormatError(at, std::string("not a ") + kind);
  const uint64_t lenAt = r.Offset();
  const uint32_t length = r.U32("the text length");
  const uint32_t packed = r.U32("the compressed length");
  if (length == 0 || packed == 0) return {};
  if (packed > r.Remaining()) {
    throw FormatError(lenAt + 4, "compressed length " + std::to_string(packed) + " but only " +
                                     std::to_string(r.Remaining()) + " bytes follow");
  }
  if (length > packed * kMaxExpansion + 64) {
    throw FormatError(lenAt, "text length " + std::to_string(length) + " cannot come from " + std::to_string(packed) +
                                 " compressed bytes");
  }
  const uint64_t dataAt = r.Offset();
  const std::string_view block = r.Bytes(packed, "the compressed block");
  std::string text(length, '\0');
  uLongf produced = length;
  const int rc = uncompress(reinterpret_cast<Bytef*>(text.data()), &produced,
                            reinterpret_cast<const Bytef*>(block.data()), packed);
  if (rc != Z_OK || produced != length) {
    throw FormatError(dataAt, "the compressed block does not expand to " + std::to_string(length) + " bytes");
  }
  return text;
}

struct Feature {
  std::string key;
  uint32_t len;
  uint32_t utility;
};

}  // namespace

std::string StoredKind(std::string_view bytes) {
  if (IsModelFile(bytes)) return "model";
  const uint32_t w = FirstWord(bytes);
  if (w >= 1 && w <= 3) return "stream";
  if (w == kRulesMagic) return "rules";
  if (w == kTextMagic) return "text";
  return "";
}

void DumpClassifierStream(std::string_view stream, uint64_t baseOffset, const std::vector<std::string>& names,
                          std::ostream& out, const DumpOptions& options) {
  ByteReader r(stream, baseOffset);
  const uint64_t versionAt = r.Offset();
  const uint32_t version = r.U32("the stream version");
  if (version < 1 || version > 3) throw FormatError(versionAt, "stream version " + std::to_string(version) + " is not 1, 2 or 3");
  out << "Adaptive Feature Classifier stream, version " << version << "\n";

  uint32_t maxClassId, maxFeatures, minFeatureLen, maxFeatureLen, minFreq;
  uint16_t wordsEnd, fuzzyLen, conceptsCount, minWordLen;
  bool wordsBegin, useStrs, storeStrs, useFzy = false, useDigits;
  double entropy;
  float threshold = 0.0f;
  maxClassId = r.U32("maxClassId");
  maxFeatures = r.U32("MaxFeatures");
  minFeatureLen = r.U32("MinFeatureLen");
  maxFeatureLen = r.U32("MaxFeatureLen");
  minFreq = r.U32("MinFreq");
  wordsBegin = r.U8("WordsBegin") != 0;
  r.Skip(1, "the settings block");
  wordsEnd = r.U16("WordsEnd");
  if (version == 1) {
    useStrs = r.U8("UseStrs") != 0;
    storeStrs = useStrs;
    r.Skip(1, "the settings block");
    fuzzyLen = r.U16("FuzzyLen");
    r.Skip(4, "the settings block");
    entropy = r.F64("MinClassEntropy");
    useDigits = r.U8("UseDigits") != 0;
    r.Skip(1, "the settings block");
    minWordLen = r.U8("MinWordLen");
    r.Skip(1, "the settings block");
    conceptsCount = r.U16("ConceptsCount");
    r.Skip(2, "the settings block");
  } else {
    useStrs = r.U8("UseStrs") != 0;
    storeStrs = r.U8("StoreStrs") != 0;
    useFzy = r.U8("UseFzyDict") != 0;
    r.Skip(1, "the settings block");
    fuzzyLen = r.U16("FuzzyLen");
    r.Skip(2, "the settings block");
    entropy = r.F64("MinClassEntropy");
    threshold = r.F32("FzyThreshold");
    useDigits = r.U8("UseDigits") != 0;
    r.Skip(1, "the settings block");
    minWordLen = static_cast<uint16_t>(r.U16("MinWordLen") & 0xFF);
    conceptsCount = r.U16("ConceptsCount");
    r.Skip(6, "the settings block");
  }
  out << "settings\n"
      << "  maxClassId       " << maxClassId << "\n"
      << "  MaxFeatures      " << maxFeatures << "\n"
      << "  MinFeatureLen    " << minFeatureLen << "\n"
      << "  MaxFeatureLen    " << maxFeatureLen << "\n"
      << "  MinFreq          " << minFreq << "\n"
      << "  WordsBegin       " << wordsBegin << "\n"
      << "  WordsEnd         " << wordsEnd << "\n"
      << "  UseStrs          " << useStrs << "\n"
      << "  StoreStrs        " << storeStrs << "\n"
      << "  UseFzyDict       " << useFzy << "\n"
      << "  FuzzyLen         " << fuzzyLen << "\n"
      << "  MinClassEntropy  " << Fmt("%.17g", entropy) << "\n";
  if (version != 1) out << "  FzyThreshold     " << Fmt("%.9g", threshold) << "\n";
  out << "  UseDigits        " << useDigits << "\n"
      << "  MinWordLen       " << minWordLen << "\n"
      << "  ConceptsCount    " << conceptsCount << "\n";

  auto nameOf = [&names](uint32_t id) {
    return id >= 1 && id <= names.size() ? " \"" + EscapeText(names[id - 1]) + "\"" : std::string();
  };

  if (maxClassId != 0) {
    const uint64_t tableAt = r.Offset();
    const uint32_t tableVersion = r.U32("the feature table version");
    if (tableVersion != 1 && tableVersion != 2) {
      throw FormatError(tableAt, "feature table version " + std::to_string(tableVersion) + " is not 1 or 2");
    }
    const uint32_t maxSize = r.U32("the table's maxSize");
    const uint32_t size = r.U32("the table's size");
    const int32_t collisions = static_cast<int32_t>(r.U32("the table's collisions"));
    const uint64_t countAt = r.Offset();
    const uint32_t count = r.U32("the table's node count");
    const uint32_t step = r.U32("the table's step");
    const uint32_t sortedValid = r.U8("sortedValid");
    const uint32_t storeStrings = r.U8("storeStrings");
    r.Skip(2 + 1024, "the table header");
    out << "feature table (at offset " << tableAt << "): version " << tableVersion << ", " << count << " features, "
        << size << " buckets (at most " << maxSize << "), step " << step << ", collisions " << collisions
        << ", sortedValid " << sortedValid << ", storeStrings " << storeStrings << "\n";
    // Each record takes at least its 8-byte header.
    if (count > r.Remaining() / 8) {
      throw FormatError(countAt, "node count " + std::to_string(count) + " does not fit the stream");
    }
    // The class records follow the nodes; the per-class lists are made only
    // for as many classes as the stream can hold records of.
    if (static_cast<uint64_t>(maxClassId) + 1 > r.Remaining() / 48) {
      throw FormatError(countAt, std::to_string(maxClassId + 1ull) + " class records do not fit the stream");
    }
    std::vector<std::vector<Feature>> perClass(static_cast<size_t>(maxClassId) + 1);
    uint64_t zeroed = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (tableVersion == 1) r.Skip(4, "a node record");
      r.U32("a node's lprm");
      const uint16_t pairCount = r.U16("a node's pair count");
      const uint8_t len = r.U8("a node's length");
      const uint8_t keyFlag = r.U8("a node's key flag");
      if (pairCount > r.Remaining() / 8) r.Fail("pair count " + std::to_string(pairCount) + " does not fit the stream");
      std::vector<std::pair<uint32_t, uint32_t>> pairs;
      bool allZero = true;
      for (uint16_t p = 0; p < pairCount; ++p) {
        uint32_t cls;
        if (tableVersion == 1) {
          cls = r.U16("a pair's class id");
          r.Skip(2, "a pair");
        } else {
          cls = r.U32("a pair's class id");
        }
        const uint32_t utility = r.U32("a pair's utility");
        allZero = allZero && utility == 0;
        pairs.emplace_back(cls, utility);
      }
      std::string key;
      if (keyFlag != 0) key = std::string(r.Bytes(len, "a node's key"));
      if (allZero) ++zeroed;
      for (const auto& [cls, utility] : pairs) {
        if (cls <= maxClassId && utility != 0) perClass[cls].push_back({key, len, utility});
      }
    }
    out << "  " << zeroed << " features without weight (spread over the classes)\n";

    const uint64_t recordsAt = r.Offset();
    if (static_cast<uint64_t>(maxClassId) + 1 > r.Remaining() / 48) {
      throw FormatError(recordsAt, std::to_string(maxClassId + 1ull) + " class records do not fit the stream");
    }
    out << "class records (at offset " << recordsAt << ")\n";
    std::vector<uint32_t> conceptsLen(static_cast<size_t>(maxClassId) + 1);
    for (uint32_t id = 0; id <= maxClassId; ++id) {
      const uint32_t classId = r.U32("a class record");
      const uint32_t docs = r.U32("a class record");
      r.Skip(4, "a class record");
      const float minRate = r.F32("a class record"), meanRate = r.F32("a class record");
      const float minScore = r.F32("a class record"), maxScore = r.F32("a class record");
      const float meanScore = r.F32("a class record"), variance = r.F32("a class record");
      r.Skip(4, "a class record");
      conceptsLen[id] = r.U32("a class record");
      r.Skip(4, "a class record");
      if (id == 0) continue;
      out << "  class " << id << nameOf(id) << ": record id " << classId << ", " << docs << " documents, match rate min "
          << Fmt("%.4f", minRate) << " mean " << Fmt("%.4f", meanRate) << ", score min " << Fmt("%.4f", minScore)
          << " max " << Fmt("%.4f", maxScore) << " mean " << Fmt("%.4f", meanScore) << " variance "
          << Fmt("%.4g", variance) << ", concepts " << conceptsLen[id] << " bytes\n";
    }
    if (conceptsCount != 0) {
      for (uint32_t id = 1; id <= maxClassId; ++id) {
        if (conceptsLen[id] == 0) continue;
        r.Skip(conceptsLen[id], "a concepts text");
      }
    }
    if (options.topFeatures != 0) {
      out << "strongest features (length x occurrences)\n";
      for (uint32_t id = 1; id <= maxClassId; ++id) {
        auto& list = perClass[id];
        std::stable_sort(list.begin(), list.end(), [](const Feature& a, const Feature& b) {
          return static_cast<uint64_t>(a.len) * a.utility > static_cast<uint64_t>(b.len) * b.utility;
        });
        out << "  class " << id << nameOf(id) << ": " << list.size() << " features\n";
        for (size_t i = 0; i < list.size() && i < options.topFeatures; ++i) {
          const Feature& f = list[i];
          out << "    " << (f.key.empty() ? std::string("(no key stored)") : SymbolsToText(f.key))
              << "  " << f.len << " x " << f.utility << " = " << static_cast<uint64_t>(f.len) * f.utility << "\n";
        }
      }
    }
  }
  if (version == 3) {
    const uint64_t nAt = r.Offset();
    const uint32_t n = r.U32("the number of class text lengths");
    if (n > r.Remaining() / 4) throw FormatError(nAt, std::to_string(n) + " class text lengths do not fit the stream");
    out << "class text lengths (" << n << ")";
    for (uint32_t i = 0; i < n; ++i) out << (i == 0 ? ": " : " ") << r.U32("a class text length");
    out << "\n";
  }
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the end of the stream");
  out << "end of stream at offset " << r.Offset() << "\n";
}

std::string ExpandStoredRules(std::string_view bytes) {
  ByteReader r(bytes);
  std::string xml = Expand(r, kRulesMagic, "stored Instruction Classifier");
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the compressed block");
  return xml;
}

void DumpStoredRules(std::string_view bytes, std::ostream& out) {
  const std::string xml = ExpandStoredRules(bytes);
  out << "stored Instruction Classifier, " << xml.size() << " bytes of XML\n" << xml;
  if (!xml.empty() && xml.back() != '\n') out << "\n";
}

void DumpInternalText(std::string_view bytes, std::ostream& out) {
  ByteReader r(bytes);
  const std::string text = Expand(r, kTextMagic, "stored internal text");
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the compressed block");
  size_t words = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) words += text[i] == 0 && text[i + 1] != 0;
  out << "stored internal text, " << text.size() << " symbols, " << words << " words\n";
  // Words (separators shown as spaces), wrapped at about 100 columns.
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::string word = SymbolsToText(std::string_view(text).substr(start, end - start));
      if (!line.empty() && line.size() + 1 + word.size() > 100) {
        out << line << "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    start = end + 1;
  }
  if (!line.empty()) out << line << "\n";
}

void DumpFile(std::string_view bytes, std::ostream& out, const DumpOptions& options) {
  const std::string kind = StoredKind(bytes);
  if (kind == "model") {
    const ModelFile model = DecodeModelFile(bytes, ChecksumCheck::Report);
    out << "model file, format version " << model.version << ", " << model.classNames.size()
        << (model.classNames.size() == 1 ? " class\n" : " classes\n");
    for (size_t i = 0; i < model.classNames.size(); ++i) {
      out << "  class " << i + 1 << ": " << EscapeText(model.classNames[i]) << "\n";
    }
    if (model.version >= 2) {
      out << "sections: " << (model.sections.empty() ? "none" : std::to_string(model.sections.size())) << "\n";
      for (const auto& [tag, payload] : model.sections) out << "  " << tag << ": " << payload.size() << " bytes\n";
    }
    const uint64_t streamAt = model.streamOffset;
    out << "classifier stream at offset " << streamAt << ", " << model.stream.size() << " bytes\n";
    if (model.hasChecksum) {
      out << "checksum " << Fmt32(model.storedChecksum)
          << (model.ChecksumHolds() ? " (holds)\n" : " (does not hold: the bytes give " +
                                                          Fmt32(model.computedChecksum) + ")\n");
    } else {
      out << "checksum: none (format version 1)\n";
    }
    DumpClassifierStream(model.stream, streamAt, model.classNames, out, options);
    if (!model.ChecksumHolds()) {
      throw FormatError(streamAt + model.stream.size(), "the checksum does not hold; the file is damaged");
    }
  } else if (kind == "stream") {
    DumpClassifierStream(bytes, 0, {}, out, options);
  } else if (kind == "rules") {
    DumpStoredRules(bytes, out);
  } else if (kind == "text") {
    DumpInternalText(bytes, out);
  } else {
    throw FormatError(0, "not a stored file of this system (no known format tag at the start)");
  }
}

}  // namespace Quorl::Tool
