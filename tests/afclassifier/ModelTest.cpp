// The stored forms of the Adaptive Feature Classifier: the 48-byte class
// record and the model stream.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "AFTestClassifier.h"
#include "afclassifier/AFClassData.h"
#include "afclassifier/AFTextClassifier.h"
#include "featurestore/HashPTable.h"
#include "framework/Exceptions.h"

using namespace Quorl;

namespace {

// Takes ints because values such as 0x80 would be narrowing errors in a list of signed chars. Zero
// bytes are kept, which a plain string literal would not manage.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

TEST(AFClassDataRecord, WritesTheFortyEightBytesInOrder) {
  AFClassData r;
  r.classId = 3;
  r.docCount = 2;
  r.minMatchRate = 1.0f;    // 0x3F800000
  r.meanMatchRate = 0.5f;   // 0x3F000000
  r.minScore = -2.0f;       // 0xC0000000
  r.maxScore = 100000.0f;   // 0x47C35000
  r.meanScore = -1.0f;      // 0xBF800000
  r.scoreVariance = 0.25f;  // 0x3E800000
  // The record stores only the length of the text, and that length counts the closing zero: "ab"
  // gives 3. The text itself is not part of the 48 bytes.
  r.SetConcepts("ab", 2);
  std::ostringstream os;
  ASSERT_TRUE(r.Write(os));
  const std::string expected = Bytes({3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0, 0, 0x80, 0x3F}) +
                               Bytes({0, 0, 0, 0x3F}) + Bytes({0, 0, 0, 0xC0}) + Bytes({0, 0x50, 0xC3, 0x47}) +
                               Bytes({0, 0, 0x80, 0xBF}) + Bytes({0, 0, 0x80, 0x3E}) + Bytes({0, 0, 0, 0}) +
                               Bytes({3, 0, 0, 0}) + Bytes({0, 0, 0, 0});
  ASSERT_EQ(os.str().size(), AFClassData::kStoredSize);
  EXPECT_EQ(os.str(), expected);
}

TEST(AFClassDataRecord, ReadIgnoresReservedBytesAndThePointerSlot) {
  std::string bytes(48, '\0');
  bytes[0] = 7;
  bytes[8] = 0x55;   // reserved
  bytes[36] = 0x66;  // reserved
  bytes[40] = 9;     // conceptsLen
  bytes[44] = 0x77;  // pointer slot
  std::istringstream is(bytes);
  AFClassData r;
  ASSERT_TRUE(r.Read(is));
  EXPECT_EQ(r.classId, 7u);
  EXPECT_EQ(r.conceptsLen, 9u);
  // The record announces nine bytes of text, but reading it does not fetch them. Until the text is
  // read separately, a length without a pointer is a valid state.
  EXPECT_EQ(r.concepts, nullptr);
  std::ostringstream os;
  r.Write(os);
  // Write puts zeros in the slots that Read ignores, so the expected bytes differ from the input
  // in just these three places.
  bytes[8] = bytes[36] = bytes[44] = 0;
  EXPECT_EQ(os.str(), bytes);
}

TEST(AFClassDataRecord, ShortStreamLeavesTheRecordAlone) {
  AFClassData r;
  r.classId = 5;
  // One byte short of a record. The filler is all ones, so a partial read into the record would
  // turn classId from 5 into 0x01010101.
  std::istringstream is(std::string(47, '\1'));
  EXPECT_FALSE(r.Read(is));
  EXPECT_EQ(r.classId, 5u);
}

TEST(AFClassDataRecord, TextsStayWithTheirRecordsWhenTheVectorGrows) {
  std::vector<AFClassData> v(1);
  v[0].SetConcepts("first", 5);
  // Growing the vector moves its records to new storage. The text must move along with its record,
  // keeping its address; a copy would show another one.
  const char* text = v[0].concepts.get();
  for (int i = 0; i < 100; ++i) v.emplace_back();
  EXPECT_EQ(v[0].concepts.get(), text);
  EXPECT_STREQ(v[0].concepts.get(), "first");
  EXPECT_EQ(v[0].conceptsLen, 6u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i].concepts, nullptr);
}

// ---------------------------------------------------------------------------
// The model stream.

namespace {

using Quorl::Testing::AFTestClassifier;
using Quorl::Testing::Ref;
using Quorl::Testing::Sym;

// Writes the low bytes of the value, lowest first, whatever the byte order of the host: 5000 in
// four bytes becomes 88 13 00 00. Higher bytes that do not fit the width are dropped.
void Put(std::string& s, uint64_t v, int width) {
  for (int b = 0; b < width; ++b) s.push_back(static_cast<char>(v >> (8 * b)));
}

// The settings of a stream, with the defaults of a new classifier.
struct Block {
  // In the stream maxClassId is the highest class id itself, while GetMaxClassId returns one more
  // after a load: 2 here reads back as 3.
  uint32_t maxClassId = 0, maxFeatures = 5000, minFeatureLen = 3, maxFeatureLen = 40, minFreq = 2;
  uint8_t wordsBegin = 1;
  uint16_t wordsEnd = 2;
  uint8_t useStrs = 0, storeStrs = 1, useFzyDict = 0;
  uint16_t fuzzyLen = 5;
  double minClassEntropy = 0.6;
  // The bit pattern of 0.9f, kept as an integer so that it can be written byte by byte.
  uint32_t fzyThresholdBits = 0x3F666666;
  uint8_t useDigits = 0, minWordLen = 3;
  uint16_t conceptsCount = 150;

  // Version 1 takes 48 bytes, later versions 56. Their first 24 bytes are laid out alike, and the
  // padding after that keeps the 8-byte entropy at offset 32 in both.
  std::string Encode(int version) const {
    std::string s;
    uint64_t entropy;
    std::memcpy(&entropy, &minClassEntropy, 8);
    Put(s, maxClassId, 4);
    Put(s, maxFeatures, 4);
    Put(s, minFeatureLen, 4);
    Put(s, maxFeatureLen, 4);
    Put(s, minFreq, 4);
    Put(s, wordsBegin, 1);
    Put(s, 0, 1);
    Put(s, wordsEnd, 2);
    if (version == 1) {
      // Version 1 has no place for StoreStrs, UseFzyDict or the fuzzy threshold, and gives
      // minWordLen one byte where later versions give it two.
      Put(s, useStrs, 1);
      Put(s, 0, 1);
      Put(s, fuzzyLen, 2);
      Put(s, 0, 4);
      Put(s, entropy, 8);
      Put(s, useDigits, 1);
      Put(s, 0, 1);
      Put(s, minWordLen, 1);
      Put(s, 0, 1);
      Put(s, conceptsCount, 2);
      Put(s, 0, 2);
      return s;
    }
    Put(s, useStrs, 1);
    Put(s, storeStrs, 1);
    Put(s, useFzyDict, 1);
    Put(s, 0, 1);
    Put(s, fuzzyLen, 2);
    Put(s, 0, 2);
    Put(s, entropy, 8);
    Put(s, fzyThresholdBits, 4);
    Put(s, useDigits, 1);
    Put(s, 0, 1);
    Put(s, minWordLen, 2);
    Put(s, conceptsCount, 2);
    Put(s, 0, 6);
    return s;
  }
};

// A feature table block (version 2) holding the given keys with one pair
// each.
std::string TableBlock(const std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>>& nodes) {
  // The head must keep this exact order, as a test patches it by position: six 4-byte fields fill
  // 24 bytes, which puts sortedValid at offset 24 and storeStrings at 25.
  std::string s;
  Put(s, 2, 4);
  Put(s, 0x400000, 4);
  Put(s, 16411, 4);
  Put(s, 0, 4);
  Put(s, nodes.size(), 4);
  Put(s, 71, 4);
  Put(s, 0, 1);  // sortedValid
  Put(s, 1, 1);  // storeStrings
  Put(s, 0, 2);
  s.append(1024, '\0');  // the mixing table, not read back
  for (const auto& [readable, pair] : nodes) {
    const std::string key = Sym(readable);
    // The stored hash has to be the one the table computes for the key, so it is taken from
    // HashKey and not written as a constant.
    Put(s, HashPTable::HashKey(static_cast<uint32_t>(key.size()), key.data()), 4);
    Put(s, 1, 2);
    // The key length has a single byte, so keys given here must stay below 256 symbols.
    Put(s, key.size(), 1);
    Put(s, 1, 1);
    Put(s, pair.first, 4);
    Put(s, pair.second, 4);
    s += key;
  }
  return s;
}

// A 48-byte class record.
std::string Record(uint32_t classId, uint32_t docCount, float minScore, uint32_t conceptsLen) {
  // conceptsLen is set directly, without a text, so a record can announce bytes that the caller
  // then appends or leaves out on purpose.
  AFClassData r;
  r.classId = classId;
  r.docCount = docCount;
  r.minMatchRate = 1.0f;
  r.minScore = minScore;
  r.maxScore = -100000.0f;
  r.conceptsLen = conceptsLen;
  std::ostringstream os;
  r.Write(os);
  return os.str();
}

// Save writes its bytes even where it returns false, as for an untrained classifier. The string is
// therefore useful either way, and the return value is passed out only on request.
std::string SaveOf(AFTextClassifier* c, bool* result = nullptr) {
  std::ostringstream os;
  const bool r = c->Save(&os);
  if (result != nullptr) *result = r;
  return os.str();
}

bool LoadInto(AFTextClassifier* c, const std::string& bytes) {
  std::istringstream is(bytes);
  return c->Load(&is);
}

// A small complete model: two classes, three features, concepts texts and
// class text lengths.
void BuildModel(AFTestClassifier* c) {
  // The features cover a key of class 1, a key of class 2 and a longer key shared by both. The
  // text lengths are indexed by class id, so class 0 has an entry of 0.
  c->StartModel(2, -2.0f);
  c->AddFeature("_ab_", {{1, 3}});
  c->AddFeature("_cd_", {{2, 2}});
  c->AddFeature("_ab_cd_", {{1, 1}, {2, 4}});
  c->m_classData[1].SetConcepts("ab 12 \r\n", 8);
  c->m_classData[2].SetConcepts("ab_cd 28 \r\n", 11);
  c->m_classData[1].meanScore = -1.5f;
  c->m_classTextLen = {0, 120, 80};
}

// The state of a classifier without a model: no table, dictionary, records or lengths, and a class
// count of 1, not 0.
void ExpectNoModel(AFTestClassifier* c) {
  EXPECT_EQ(c->GetMaxClassId(), 1u);
  EXPECT_EQ(c->m_features, nullptr);
  EXPECT_EQ(c->m_fzyDict, nullptr);
  EXPECT_TRUE(c->m_classData.empty());
  EXPECT_TRUE(c->m_classTextLen.empty());
}

}  // namespace

TEST(AFModel, UntrainedClassifierSavesSixtyFourBytes) {
  Ref<AFTextClassifier> c(AFTextClassifier::Create());
  bool saved = true;
  const std::string bytes = SaveOf(c.get(), &saved);
  // False means that no complete model was written. The stream is still valid: 4 bytes of version,
  // 56 of settings and a zero count of text lengths, 64 in all.
  EXPECT_FALSE(saved);
  std::string expected;
  Put(expected, 3, 4);
  expected += Block().Encode(3);
  Put(expected, 0, 4);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes, expected);

  Ref<AFTestClassifier> d(AFTestClassifier::Make());
  // Each setting is moved off its default first, so the defaults found after the load can only
  // have come from the stream.
  d->SetMaxFeatures(9);
  d->SetWordsEnd(0);
  d->SetFzyThreshold(0.25);
  d->SetMinWordLen(1);
  EXPECT_TRUE(LoadInto(d.get(), bytes));
  ExpectNoModel(d.get());
  EXPECT_EQ(d->GetMaxFeatures(), 5000u);
  EXPECT_EQ(d->GetWordsEnd(), 2u);
  EXPECT_EQ(d->GetFzyThreshold(), 0.9f);
  EXPECT_EQ(d->GetMinWordLen(), 3u);
}

TEST(AFModel, ModelStreamLayout) {
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  BuildModel(c.get());
  bool saved = false;
  const std::string bytes = SaveOf(c.get(), &saved);
  EXPECT_TRUE(saved);
  Block b;
  b.maxClassId = 2;
  EXPECT_EQ(bytes.substr(0, 60), std::string("\3\0\0\0", 4) + b.Encode(3));
  // Table, three records, the two texts, then the lengths.
  std::ostringstream table;
  c->m_features->Write(&table);
  size_t at = 60;
  EXPECT_EQ(bytes.substr(at, table.str().size()), table.str());
  at += table.str().size();
  // Skips record 0 (48 bytes) and goes to offset 40 of record 1.
  EXPECT_EQ(bytes.substr(at + 48 + 40, 4),
            std::string("\x09\0\0\0", 4));  // record 1's conceptsLen: 8 bytes and the zero
  // There is a record for each class id from 0 to 2, so two classes need three records.
  at += 3 * 48;
  // The texts follow without any separator, each with its closing zero: 8 + 1 and 11 + 1 bytes
  // make 21. Record 0 has no text and adds nothing.
  EXPECT_EQ(bytes.substr(at, 21), std::string("ab 12 \r\n\0ab_cd 28 \r\n\0", 21));
  at += 21;
  std::string tail;
  Put(tail, 3, 4);
  Put(tail, 0, 4);
  Put(tail, 120, 4);
  Put(tail, 80, 4);
  EXPECT_EQ(bytes.substr(at), tail);
}

TEST(AFModel, RoundTripClassifiesAlike) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  const std::string first = SaveOf(a.get());
  Ref<AFTestClassifier> b(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(b.get(), first));
  const std::string second = SaveOf(b.get());
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(c.get(), second));
  // The comparison starts with the second stream: once a model has been loaded, saving and loading
  // it again must not change a byte.
  EXPECT_EQ(SaveOf(c.get()), second);
  EXPECT_EQ(b->GetMaxClassId(), 3u);
  EXPECT_STREQ(b->GetClassConcepts(2), "ab_cd 28 \r\n");
  EXPECT_EQ(b->m_classTextLen, (std::vector<uint32_t>{0, 120, 80}));
  EXPECT_EQ(b->m_classData[1].meanScore, -1.5f);
  EXPECT_EQ(b->m_features->count, 3u);
  for (const char* text : {"_ab_cd_", "_cd_xy_", "_ab_zz_ab_", "_qq_"}) {
    // Scores are compared exactly, not within a tolerance. The texts cover a shared feature, a
    // single one, a repeated one and no match at all.
    EXPECT_EQ(a->Score(text), b->Score(text)) << text;
  }
}

TEST(AFModel, VersionOneStream) {
  Block b;
  b.maxClassId = 1;
  b.useStrs = 1;
  // A count above zero tells the loader that texts follow the records, here the four bytes that
  // record 1 announces.
  b.conceptsCount = 5;
  b.minWordLen = 4;
  std::string s;
  Put(s, 1, 4);
  s += b.Encode(1);
  s += TableBlock({{"_ab_", {1, 3}}});
  s += Record(0, 0, 0.0f, 0) + Record(1, 2, -1.0f, 4);
  s += std::string("ab\r\0", 4);
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  c->SetFzyThreshold(0.7);
  // Set against what the stream implies: version 1 derives StoreStrs from UseStrs, so the load
  // must turn it back on. The threshold above is not in the stream and must survive.
  c->SetStoreStrs(false);
  ASSERT_TRUE(LoadInto(c.get(), s));
  EXPECT_EQ(c->GetMaxClassId(), 2u);
  EXPECT_TRUE(c->GetUseStrs());
  EXPECT_TRUE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->GetFzyThreshold(), 0.7f);  // not in version 1
  EXPECT_EQ(c->GetMinWordLen(), 4u);
  EXPECT_EQ(c->GetConceptsCount(), 5u);
  EXPECT_STREQ(c->GetClassConcepts(1), "ab\r");
  EXPECT_TRUE(c->m_classTextLen.empty());
  // The table block says it has no valid ordered list, so the load had to build one for the string
  // lookups.
  EXPECT_NE(c->m_features->sortedNodes, nullptr);
  EXPECT_FLOAT_EQ(c->Score("_ab_cd_")[1], 1.0f);  // found by the string lookup
  bool saved = true;
  SaveOf(c.get(), &saved);
  EXPECT_FALSE(saved);  // no class text lengths
}

TEST(AFModel, VersionTwoStreamBuildsTheFuzzyDictionary) {
  Block b;
  b.maxClassId = 1;
  b.useFzyDict = 1;
  // With a count of 0 no texts are read after the records, even though record 1 announces 7 bytes.
  // The stream rightly ends there.
  b.conceptsCount = 0;
  std::string s;
  Put(s, 2, 4);
  s += b.Encode(2);
  s += TableBlock({{"_abcdefgh_", {1, 3}}, {"_zzzzzzzz_", {1, 1}}});
  s += Record(0, 0, 0.0f, 0) + Record(1, 2, -1.0f, 7);  // conceptsLen without a text
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(c.get(), s));
  EXPECT_TRUE(c->GetUseFzyDict());
  ASSERT_NE(c->m_fzyDict, nullptr);
  // Differs from the stored "_abcdefgh_" in one letter, so an exact lookup would miss it and only
  // the fuzzy search can find it.
  const std::string query = Sym("_abcdefgx_");
  uint32_t tag = 0;
  float score = 0.0f, passRatio = 0.0f;
  EXPECT_EQ(c->m_fzyDict->Search(static_cast<uint32_t>(query.size()), query.data(), &tag, &score, &passRatio), 0);
  EXPECT_NE(tag, 0u);
  EXPECT_GT(score, 0.5f);
  EXPECT_EQ(c->m_classData[1].conceptsLen, 7u);
  EXPECT_EQ(c->m_classData[1].concepts, nullptr);
  EXPECT_EQ(c->GetClassConcepts(1), nullptr);
  EXPECT_TRUE(c->m_classTextLen.empty());

  // With ConceptsCount switched on, the record without its text says so in
  // the next stream, which reads back.
  c->SetConceptsCount(3);
  const std::string again = SaveOf(c.get());
  Ref<AFTestClassifier> d(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(d.get(), again));
  // Saving the old length of 7 without any text behind it would make the next load read past the
  // records into other data. The length is written as 0 instead.
  EXPECT_EQ(d->m_classData[1].conceptsLen, 0u);
}

TEST(AFModel, StoredWithoutStringsLoadsWithoutStringLookups) {
  Block b;
  b.maxClassId = 1;
  b.storeStrs = 0;
  b.useStrs = 1;
  b.useFzyDict = 1;
  b.conceptsCount = 0;
  std::string table = TableBlock({});
  // Offset 25 of the table block. The settings block asks for string lookups and a fuzzy
  // dictionary, but the table decides, and all three flags must come back off.
  table[25] = 0;  // storeStrings
  std::string s;
  Put(s, 3, 4);
  s += b.Encode(3) + table + Record(0, 0, 0.0f, 0) + Record(1, 1, -1.0f, 0);
  Put(s, 0, 4);
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(c.get(), s));
  EXPECT_FALSE(c->GetStoreStrs());
  EXPECT_FALSE(c->GetUseStrs());
  EXPECT_FALSE(c->GetUseFzyDict());
  EXPECT_EQ(c->m_fzyDict, nullptr);
}

// Only the string lookups search the table's ordered list: a model stored
// without UseStrs loads without it and writes back the same bytes; turning
// UseStrs on then builds it, and the lookups find what they find in the
// same model loaded with UseStrs on. (A model trained without UseStrs has no
// list, and turning it on does not make one, as before.)
TEST(AFModel, OrderedListOnlyForStringLookups) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  const std::string without = SaveOf(a.get());
  a->SetUseStrs(true);
  EXPECT_EQ(a->m_features->sortedNodes, nullptr);
  const std::string with = SaveOf(a.get());

  Ref<AFTestClassifier> lazy(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(lazy.get(), without));
  EXPECT_EQ(lazy->m_features->sortedNodes, nullptr);
  // The table still counts as one with a valid list although the list was not built. Saved again
  // at this point, it would give the same bytes.
  EXPECT_EQ(lazy->m_features->sortedValid, 1);
  Ref<AFTestClassifier> eager(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(eager.get(), with));
  ASSERT_NE(eager->m_features->sortedNodes, nullptr);
  // Both write the table as one that has its list.
  lazy->SetUseStrs(true);
  EXPECT_EQ(SaveOf(lazy.get()), SaveOf(eager.get()));
  ASSERT_NE(lazy->m_features->sortedNodes, nullptr);
  for (const char* text : {"_ab_cd_", "_cd_xy_", "_ab_zz_ab_", "_qq_"}) {
    EXPECT_EQ(lazy->Score(text), eager->Score(text)) << text;
  }
  // A host built against the earlier inline setter sets the flag alone: its
  // first classification builds the list.
  Ref<AFTestClassifier> old(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(old.get(), without));
  // Writes the field directly and so goes round the setter that would build the list. The list has
  // to appear on the first Score below.
  old->m_useStrs = true;
  for (const char* text : {"_ab_cd_", "_cd_xy_", "_ab_zz_ab_", "_qq_"}) {
    EXPECT_EQ(old->Score(text), eager->Score(text)) << text;
  }
  ASSERT_NE(old->m_features->sortedNodes, nullptr);
}

TEST(AFModel, UnknownVersionChangesNothing) {
  Ref<AFTestClassifier> c(AFTestClassifier::Make());
  BuildModel(c.get());
  c->SetMaxFeatures(1234);
  const std::vector<float> before = c->Score("_ab_cd_");
  // 0 and 4 lie just outside the known versions 1 to 3. 0x01000003 has 3 as its lowest byte, so a
  // check of that byte alone would let it through.
  for (uint32_t version : {0u, 4u, 0x01000003u}) {
    std::string s;
    Put(s, version, 4);
    s += Block().Encode(3);
    try {
      LoadInto(c.get(), s);
      ADD_FAILURE() << "version " << version << " was accepted";
    } catch (const BaseException& e) {
      EXPECT_EQ(e.GetErrorId(), 18);
      EXPECT_EQ(e.GetErrorDescription(), u"Adaptive Feature Classifier");
    }
  }
  // The version is checked before anything is replaced, so the old model and its settings survive.
  // A stream that breaks off is different: there the old model is lost.
  EXPECT_EQ(c->GetMaxClassId(), 3u);
  EXPECT_EQ(c->GetMaxFeatures(), 1234u);
  EXPECT_EQ(c->Score("_ab_cd_"), before);
}

TEST(AFModel, EveryTruncatedPrefixFailsCleanly) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  const std::string bytes = SaveOf(a.get());
  for (size_t n = 0; n < bytes.size(); ++n) {
    // Each prefix needs a freshly built classifier, because a failed load leaves it without a
    // model and the next round would have nothing to lose.
    Ref<AFTestClassifier> c(AFTestClassifier::Make());
    BuildModel(c.get());
    c->SetMaxFeatures(77);
    EXPECT_THROW(LoadInto(c.get(), bytes.substr(0, n)), BaseException) << "prefix " << n;
    ExpectNoModel(c.get());
    // The settings read from the stream take effect only when the whole load succeeds, so the 77
    // set before it is still there.
    EXPECT_EQ(c->GetMaxFeatures(), 77u) << "prefix " << n;
    // Without a model there is one class, and its score is 0.
    EXPECT_EQ(c->Score("_ab_cd_"), std::vector<float>{0.0f});
  }
}

TEST(AFModel, InconsistentStreamsFailCleanly) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  const std::string good = SaveOf(a.get());
  std::ostringstream table;
  a->m_features->Write(&table);
  // Where the class records begin: after 4 bytes of version, 56 of settings and the table. The
  // edits below count from here, or from the end of the stream, where the length count sits 16
  // bytes back, before three 4-byte lengths.
  const size_t records = 60 + table.str().size();
  struct Edit {
    const char* what;
    size_t at;
    uint32_t value;
  } edits[] = {
      {"maxClassId far beyond the records", 4, 0xFFFFFFFFu},
      {"conceptsLen beyond the stream", records + 48 + 40, 0x7FFFFFF0u},
      {"concepts text without its zero", records + 48 + 40, 7},
      {"class text length count beyond the stream", good.size() - 16, 0x40000000u},
  };
  for (const Edit& e : edits) {
    std::string s = good;
    // Overwrites four bytes in place, lowest first, so the stream keeps its size and only the one
    // field disagrees with the rest. A conceptsLen of 7, for instance, ends the first text at "\r"
    // instead of at its zero.
    for (int b = 0; b < 4; ++b) s[e.at + b] = static_cast<char>(e.value >> (8 * b));
    Ref<AFTestClassifier> c(AFTestClassifier::Make());
    EXPECT_THROW(LoadInto(c.get(), s), BaseException) << e.what;
    ExpectNoModel(c.get());
  }
}

TEST(AFModel, SaveReportsAFailingStream) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  std::ostringstream os;
  os.setstate(std::ios::badbit);
  // The model itself is complete here, so the false can only come from the stream.
  EXPECT_FALSE(a->Save(&os));
}

TEST(AFModel, IncompleteModelIsSavedAsNone) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  BuildModel(a.get());
  // The feature table is still there, but without class records it can't be used. Save then writes
  // a stream that loads as no model.
  a->m_classData.clear();  // as after a training cut short
  const std::string bytes = SaveOf(a.get());
  Ref<AFTestClassifier> b(AFTestClassifier::Make());
  ASSERT_TRUE(LoadInto(b.get(), bytes));
  EXPECT_EQ(b->GetMaxClassId(), 1u);
  // The text lengths do not depend on the records and are still carried through the stream.
  EXPECT_EQ(b->m_classTextLen, (std::vector<uint32_t>{0, 120, 80}));
}

TEST(AFModel, SaveAlignsStoreStrsWithTheTable) {
  Ref<AFTestClassifier> a(AFTestClassifier::Make());
  a->SetStoreStrs(false);
  a->StartModel(1);  // a table without strings
  // The order matters: the table was made while StoreStrs was off and keeps no strings, and
  // switching the flag on afterwards does not change that.
  a->SetStoreStrs(true);
  a->SetUseStrs(true);
  a->SetUseFzyDict(true);
  // Called for its effect on the classifier: Save corrects the flags of the object itself, not
  // just those in the stream, so the two agree afterwards.
  SaveOf(a.get());
  EXPECT_FALSE(a->GetStoreStrs());
  EXPECT_FALSE(a->GetUseStrs());
  EXPECT_FALSE(a->GetUseFzyDict());
}
