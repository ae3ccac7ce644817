// FzyDict::Search with arbitrary queries (any bytes, any length up to 600)
// against a small dictionary: the words and word pairs of the training
// texts of fuzz/Documents.h as symbol text, built over a feature table
// (first byte, bit 0) or from copied strings. Also strOvrlp of the query
// and a second string from the input. A search must return 0 with a tag of
// the dictionary and a similarity between e^-2 and 1 + e^-2 (or tag 0 and
// score 0), and strOvrlp a value in [0, 1 + e^-2]. (The logistic curve's
// ceiling is 1 + e^-2: the joined score of two segments is capped at the
// perfect score of 9 symbols, so a shorter query with repeated symbols can
// score above its own perfect score and a similarity above 1.) Searches
// with a floor must agree with the search without one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "fuzz/Documents.h"
#include "fuzz/FuzzTarget.h"

namespace {

using Quorl::FzyDict;

constexpr size_t kMaxQuery = 600;
const double kCeiling = 1.0 + std::exp(-2.0);

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzzy dictionary: %s\n", what);
  std::abort();
}

// The symbol strings "0 word 0" and "0 word 0 word 0" of the training texts.
std::vector<std::string> DictionaryStrings() {
  Quorl::AsciiTextFilter* filter = Quorl::AsciiTextFilter::Create(1, true);
  std::set<std::string> strings;
  for (const auto& texts : QuorlFuzz::TrainingTexts()) {
    for (const std::string& utf8 : texts) {
      const Quorl::WString text = Quorl::Utf8ToWide(utf8);
      std::string out(4 * text.size() + 2, '\0');
      out.resize(filter->FilterTextW(text.data(), static_cast<uint32_t>(text.size()),
                                     reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size())));
      std::vector<size_t> zeros;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == 0) zeros.push_back(i);
      }
      for (size_t k = 0; k + 1 < zeros.size(); ++k) {
        strings.insert(out.substr(zeros[k], zeros[k + 1] - zeros[k] + 1));
        if (k + 2 < zeros.size()) strings.insert(out.substr(zeros[k], zeros[k + 2] - zeros[k] + 1));
      }
    }
  }
  filter->Release();
  return {strings.begin(), strings.end()};
}

struct Dictionaries {
  std::vector<std::string> strings = DictionaryStrings();
  Quorl::HashPTable table{true};
  std::unique_ptr<FzyDict> overTable;
  std::unique_ptr<FzyDict> copied;
  std::set<uint32_t> tableTags;

  Dictionaries() {
    for (const std::string& s : strings) {
      if (s.size() > 255) continue;
      table.Insert(new Quorl::HashNode(1, 1, static_cast<uint32_t>(s.size()), s.data(), true, &table));
    }
    overTable = std::make_unique<FzyDict>(&table, 64, 65);
    if (overTable->PreparefDictForSearch() != 0) Fail("the dictionary over the table is not prepared");
    for (uint32_t i = 0; i < table.size; ++i) {
      if (table.buckets[i] != nullptr) tableTags.insert(i);
    }
    copied = std::make_unique<FzyDict>();
    for (uint32_t i = 0; i < strings.size(); ++i) {
      copied->addNodeTofDict(static_cast<uint32_t>(strings[i].size()), strings[i].data(), i + 1, true);
    }
    if (copied->PreparefDictForSearch() != 0) Fail("the dictionary of copied strings is not prepared");
  }
};

Dictionaries& TheDictionaries() {
  static Dictionaries dictionaries;
  return dictionaries;
}

}  // namespace

QUORL_FUZZ_TARGET(fzy_dict_search) {
  Dictionaries& d = TheDictionaries();
  QuorlFuzz::InputReader input(data, size);
  const bool overTable = (input.U8() & 1) != 0;
  const size_t otherLength = input.U8();
  const std::string other = input.Bytes(otherLength);
  const std::string query = input.Bytes(kMaxQuery);

  FzyDict& dict = overTable ? *d.overTable : *d.copied;
  uint32_t tag = 12345;
  float score = -1.0f, passRatio = -1.0f;
  if (dict.Search(static_cast<uint32_t>(query.size()), query.data(), &tag, &score, &passRatio) != 0) {
    Fail("a search of a prepared dictionary aborted");
  }
  if (tag == 0) {
    // Tag 0 is also the string of bucket 0 of the table.
    if (score != 0.0f && !(overTable && d.table.buckets[0] != nullptr)) Fail("no hit but a score");
  } else {
    const bool known = overTable ? d.tableTags.count(tag) != 0 : tag <= d.strings.size();
    if (!known) Fail("a tag that is no string of the dictionary");
    if (!(score >= 0.135f && score <= kCeiling + 1e-6)) Fail("a similarity outside its range");
  }
  if (query.size() > 4 && !std::isnan(passRatio) && !(passRatio >= 0.0f && passRatio <= 1.0f)) {
    Fail("a pass ratio outside [0, 1]");
  }

  bool first = true;
  const double overlap =
      dict.strOvrlp(static_cast<int>(query.size()), query.data(), static_cast<int>(other.size()), other.data(), &first);
  if (!(overlap >= 0.0 && overlap <= kCeiling + 1e-9)) Fail("strOvrlp outside [0, 1 + e^-2]");
  // A search with a floor finds the same best string when it scores above
  // the floor, and nothing above the floor otherwise.
  for (const float floor : {0.5f, 0.9f, 1.0f}) {
    uint32_t floorTag = 0;
    float floorScore = 0.0f, floorPass = 0.0f;
    dict.Search(static_cast<uint32_t>(query.size()), query.data(), &floorTag, &floorScore, &floorPass, floor);
    if (score > floor ? (floorTag != tag || floorScore != score) : !(floorScore <= floor)) {
      Fail("a search with a floor answers differently");
    }
  }
  // The working arrays are clean again: the same search gives the same answer.
  uint32_t tag2 = 0;
  float score2 = 0.0f, pass2 = 0.0f;
  dict.Search(static_cast<uint32_t>(query.size()), query.data(), &tag2, &score2, &pass2);
  if (tag2 != tag || score2 != score) Fail("a repeated search answers differently");
  return 0;
}
