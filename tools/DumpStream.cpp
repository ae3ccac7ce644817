// `dump` of an Adaptive Feature Classifier stream, part by part: the
// settings, the feature table, the class records (with the concepts texts
// skipped), the strongest features per class and the class text lengths.
// The layouts are the classifier's own (afclassifier/AFModelLayout.h,
// featurestore/FeatureTableLayout.h), read through the tool's ByteReader,
// which reports where a damaged stream fails.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "afclassifier/AFModelLayout.h"
#include "featurestore/FeatureTableLayout.h"
#include "tools/ByteReader.h"
#include "tools/Dump.h"
#include "tools/Output.h"
#include "tools/Symbols.h"

namespace Quorl::Tool {

namespace {

namespace Layout = AFModelLayout;
namespace TableLayout = FeatureTableLayout;

// `format` must consume exactly one double. snprintf cuts a long result to 63 characters instead
// of overrunning the buffer, as it would for 1e300 under "%.4f".
std::string Fmt(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// ` "name"` for a class id with a name, nothing otherwise.
std::string ClassLabel(const std::vector<std::string>& names, uint32_t id) {
  // Names are stored from index 0 while ids start at 1. Id 0 and ids past the end get no label, so
  // an empty or short list of names is fine.
  return id >= 1 && id <= names.size() ? " \"" + EscapeText(names[id - 1]) + "\"" : std::string();
}

// One feature of one class. A table node that carries weight for several classes becomes one entry
// in each of their lists, with its own copy of the key; `key` stays empty when the table stores
// none.
struct Feature {
  std::string key;
  uint32_t len;
  uint32_t utility;
};

// Per class id 0 .. maxClassId, the weighted features that speak for it.
using ClassFeatures = std::vector<std::vector<Feature>>;

Layout::Settings DumpSettings(ByteReader& r, uint32_t version, std::ostream& out) {
  uint8_t block[Layout::kSettingsBytes];
  r.Within("the settings block");
  // The number of bytes depends on the version, while the buffer is sized by kSettingsBytes, so
  // SettingsBytes must not exceed that for any known version.
  r.Bytes(block, Layout::SettingsBytes(version));
  Layout::Settings s;
  Layout::DecodeSettings(version, block, s);
  out << "settings\n"
      << "  maxClassId       " << s.maxClassId << "\n"
      << "  MaxFeatures      " << s.maxFeatures << "\n"
      << "  MinFeatureLen    " << s.minFeatureLen << "\n"
      << "  MaxFeatureLen    " << s.maxFeatureLen << "\n"
      << "  MinFreq          " << s.minFreq << "\n"
      << "  WordsBegin       " << s.wordsBegin << "\n"
      << "  WordsEnd         " << s.wordsEnd << "\n"
      << "  UseStrs          " << s.useStrs << "\n"
      << "  StoreStrs        " << s.storeStrs << "\n"
      << "  UseFzyDict       " << s.useFzyDict << "\n"
      << "  FuzzyLen         " << s.fuzzyLen << "\n"
      << "  MinClassEntropy  " << Fmt("%.17g", s.minClassEntropy) << "\n";
  // Nine significant digits are enough to recover a float exactly, as the seventeen used for
  // MinClassEntropy are for a double.
  if (version != 1) out << "  FzyThreshold     " << Fmt("%.9g", s.fzyThreshold) << "\n";
  out << "  UseDigits        " << s.useDigits << "\n"
      << "  MinWordLen       " << s.minWordLen << "\n"
      << "  ConceptsCount    " << s.conceptsCount << "\n";
  return s;
}

// The table's header and its node records; returns the weighted features
// of each class.
ClassFeatures DumpFeatureTable(ByteReader& r, uint32_t maxClassId, std::ostream& out) {
  // Expects the reader at the table's version word and leaves it just after the last node record,
  // which is where DumpClassRecords starts.
  const uint64_t tableAt = r.Offset();
  const uint32_t version = r.U32("the feature table version");
  if (!TableLayout::IsKnownVersion(version)) {
    throw FormatError(tableAt, "feature table version " + std::to_string(version) + " is not 1 or 2");
  }
  TableLayout::TableHeader h;
  r.Within("the table header");
  TableLayout::ReadTableHeader(r, h);
  out << "feature table (at offset " << tableAt << "): version " << version << ", " << h.count << " features, "
      << h.size << " buckets (at most " << h.maxSize << "), step " << h.step << ", collisions " << h.collisions
      << ", sortedValid " << static_cast<uint32_t>(h.sortedValid) << ", storeStrings "
      << static_cast<uint32_t>(h.storeStrings) << "\n";
  const uint64_t countAt = tableAt + TableLayout::kCountOffset;
  // Dividing what is left, instead of multiplying the count, cannot overflow. If 1000 bytes remain
  // and a record needs at least 10, a count above 100 is refused before the loop starts.
  if (h.count > r.Remaining() / TableLayout::MinRecordBytes(version)) {
    throw FormatError(countAt, "node count " + std::to_string(h.count) + " does not fit the stream");
  }
  // The class records follow the nodes; the per-class lists are made only
  // for as many classes as the stream can hold records of.
  if (static_cast<uint64_t>(maxClassId) + 1 > r.Remaining() / Layout::kClassRecordBytes) {
    throw FormatError(countAt, std::to_string(maxClassId + 1ull) + " class records do not fit the stream");
  }
  // Lists are indexed directly by class id, so there is one more than maxClassId; slot 0 exists
  // but is not printed.
  ClassFeatures perClass(static_cast<size_t>(maxClassId) + 1);
  uint64_t zeroed = 0;
  // Pairs are buffered because a node's key comes after them in the stream, and the key is needed
  // to build the Feature entries. The vector is reused from node to node to save allocations.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t i = 0; i < h.count; ++i) {
    TableLayout::NodeRecordHeader node;
    r.Within("a node record");
    TableLayout::ReadNodeRecordHeader(r, version, node);
    if (node.pairCount > r.Remaining() / TableLayout::kPairBytes) {
      r.Fail("pair count " + std::to_string(node.pairCount) + " does not fit the stream");
    }
    pairs.clear();
    // Stays true for a node with no pairs at all, so such a node is counted as having no weight.
    bool allZero = true;
    r.Within("a pair");
    for (uint16_t p = 0; p < node.pairCount; ++p) {
      uint32_t cls = 0, utility = 0;
      TableLayout::ReadPair(r, version, cls, utility);
      allZero = allZero && utility == 0;
      pairs.emplace_back(cls, utility);
    }
    std::string key;
    if (node.hasKey) key = std::string(r.Bytes(node.len, "a node's key"));
    if (allZero) ++zeroed;
    for (const auto& [cls, utility] : pairs) {
      // The class test guards the index into perClass. With maxClassId 4, the pairs (2, 5), (3, 0)
      // and (9, 4) add one entry, to class 2; the node is still not counted in `zeroed`, because
      // some of its weights are not zero.
      if (cls <= maxClassId && utility != 0) perClass[cls].push_back({key, node.len, utility});
    }
  }
  out << "  " << zeroed << " features without weight (spread over the classes)\n";
  return perClass;
}

// The class records and the concepts texts after them (skipped).
void DumpClassRecords(ByteReader& r, const Layout::Settings& s, const std::vector<std::string>& names,
                      std::ostream& out) {
  const uint64_t recordsAt = r.Offset();
  // DumpFeatureTable made the same comparison before the nodes were read; they have used up bytes
  // since, so it is repeated against what is left now.
  if (static_cast<uint64_t>(s.maxClassId) + 1 > r.Remaining() / Layout::kClassRecordBytes) {
    throw FormatError(recordsAt, std::to_string(s.maxClassId + 1ull) + " class records do not fit the stream");
  }
  out << "class records (at offset " << recordsAt << ")\n";
  // The lengths are saved because the concepts texts come after all the records, not next to their
  // own.
  std::vector<uint32_t> conceptsLen(static_cast<size_t>(s.maxClassId) + 1);
  r.Within("a class record");
  for (uint32_t id = 0; id <= s.maxClassId; ++id) {
    AFClassData c;
    Layout::ReadClassRecord(r, c);
    conceptsLen[id] = c.conceptsLen;
    // Record 0 is present in the stream and has to be read to reach record 1, but it is not shown.
    if (id == 0) continue;
    // Both the position and the id stored in the record are printed, so a disagreement between
    // them is visible.
    out << "  class " << id << ClassLabel(names, id) << ": record id " << c.classId << ", " << c.docCount
        << " documents, match rate min " << Fmt("%.4f", c.minMatchRate) << " mean " << Fmt("%.4f", c.meanMatchRate)
        << ", score min " << Fmt("%.4f", c.minScore) << " max " << Fmt("%.4f", c.maxScore) << " mean "
        << Fmt("%.4f", c.meanScore) << " variance " << Fmt("%.4g", c.scoreVariance) << ", concepts " << conceptsLen[id]
        << " bytes\n";
  }
  // A conceptsCount of 0 means that no texts are skipped, whatever lengths the records give.
  if (s.conceptsCount == 0) return;
  for (uint32_t id = 1; id <= s.maxClassId; ++id) {
    if (conceptsLen[id] != 0) r.Skip(conceptsLen[id], "a concepts text");
  }
}

// Sorts the lists in place, which is why perClass is not const.
void DumpStrongestFeatures(ClassFeatures& perClass, const std::vector<std::string>& names, uint32_t top,
                           std::ostream& out) {
  out << "strongest features (length x occurrences)\n";
  for (uint32_t id = 1; id < perClass.size(); ++id) {
    auto& list = perClass[id];
    // Features rank by length times weight, so 4 x 10 = 40 comes before 12 x 3 = 36. The product
    // is taken in 64 bits, since 70000 x 70000 = 4900000000 does not fit in 32. A stable sort
    // keeps ties in table order, so the output is the same on every run.
    std::stable_sort(list.begin(), list.end(), [](const Feature& a, const Feature& b) {
      return static_cast<uint64_t>(a.len) * a.utility > static_cast<uint64_t>(b.len) * b.utility;
    });
    out << "  class " << id << ClassLabel(names, id) << ": " << list.size() << " features\n";
    // `top` limits only what is listed; the count printed above covers the whole list.
    for (size_t i = 0; i < list.size() && i < top; ++i) {
      const Feature& f = list[i];
      out << "    " << (f.key.empty() ? std::string("(no key stored)") : SymbolsToText(f.key)) << "  " << f.len << " x "
          << f.utility << " = " << static_cast<uint64_t>(f.len) * f.utility << "\n";
    }
  }
}

void DumpClassTextLengths(ByteReader& r, std::ostream& out) {
  const uint64_t nAt = r.Offset();
  const uint32_t n = r.U32("the number of class text lengths");
  // Each length takes 4 bytes, so the count is checked against the bytes left before the loop. nAt
  // was taken before the count was read, so the error points at the count itself.
  if (n > r.Remaining() / 4) throw FormatError(nAt, std::to_string(n) + " class text lengths do not fit the stream");
  out << "class text lengths (" << n << ")";
  for (uint32_t i = 0; i < n; ++i) out << (i == 0 ? ": " : " ") << r.U32("a class text length");
  out << "\n";
}

}  // namespace

void DumpClassifierStream(std::string_view stream, uint64_t baseOffset, const std::vector<std::string>& names,
                          std::ostream& out, const DumpOptions& options) {
  ByteReader r(stream, baseOffset);
  const uint64_t versionAt = r.Offset();
  const uint32_t version = r.U32("the stream version");
  // Has to come before the settings, whose size and fields depend on the version.
  if (!Layout::IsKnownVersion(version)) {
    throw FormatError(versionAt, "stream version " + std::to_string(version) + " is not 1, 2 or 3");
  }
  out << "Adaptive Feature Classifier stream, version " << version << "\n";
  const Layout::Settings settings = DumpSettings(r, version, out);
  // With a maxClassId of 0 neither a feature table nor class records are read, and the reader goes
  // straight on to what follows the settings.
  if (settings.maxClassId != 0) {
    ClassFeatures perClass = DumpFeatureTable(r, settings.maxClassId, out);
    DumpClassRecords(r, settings, names, out);
    // The features are read before the class records but printed after them, so perClass carries
    // them across. A topFeatures of 0 drops the whole section, its per-class counts included.
    if (options.topFeatures != 0) DumpStrongestFeatures(perClass, names, options.topFeatures, out);
  }
  if (version == 3) DumpClassTextLengths(r, out);
  // Reaching the closing line below therefore means that every byte of the stream was accounted
  // for.
  if (!r.AtEnd()) r.Fail(std::to_string(r.Remaining()) + " bytes after the end of the stream");
  out << "end of stream at offset " << r.Offset() << "\n";
}

}  // namespace Quorl::Tool
