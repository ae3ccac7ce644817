// Classifier contract pieces: callback, cache, string table, exceptions,
// sorting, strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "framework/Cache.h"
#include "framework/CallBack.h"
#include "framework/Exceptions.h"
#include "framework/Sorting.h"
#include "framework/Strings.h"
#include "internal/LibraryResources.h"

using namespace Quorl;

// Checks small independent parts, most of them by calling them and comparing with fixed values.
// Sorting and binary search are instead held against std::stable_sort and a linear scan over
// seeded random values, all through the one comparer CompareInts. The tests share no objects, but
// the diagnostic streams are global state, and the test that redirects them has to put them back.
TEST(CallBack, FlagFollowsTheHostsRequest) {
  CallBack cb;
  // Starts as true so that SetCurrent has to clear it; a call that left the flag alone would be
  // noticed.
  bool cancel = true;
  cb.SetCurrent(0, &cancel);
  EXPECT_FALSE(cancel);
  cb.SetMaximum(10);
  cb.Increment(1, &cancel);
  cb.Increment(1, &cancel);
  EXPECT_EQ(cb.GetCurrent(), 2u);
  EXPECT_EQ(cb.GetMaximum(), 10u);
  // SetCancel only records the request. The next reporting call, here SetStatus, passes it on
  // through its flag.
  cb.SetCancel(true);
  cb.SetStatus(u"x", &cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(cb.GetStatus(), u"x");
  CallBack copy(cb);
  EXPECT_TRUE(copy.GetCancel());
  EXPECT_EQ(copy.GetCurrent(), 2u);
}

TEST(Cache, DefaultAnswersNothing) {
  // The object is given back with Release and not with delete.
  Cache* c = Cache::Create();
  EXPECT_FALSE(c->Open());
  EXPECT_FALSE(c->Save(1u, nullptr));
  EXPECT_FALSE(c->Load(1u, nullptr));
  EXPECT_FALSE(c->ItemExists(1u));
  EXPECT_FALSE(c->ItemExists(u"a"));
  EXPECT_EQ(c->GetStringHash(u"file"), 0u);
  EXPECT_EQ(c->GetDocumentCount(), 0);
  EXPECT_FALSE(c->GetModified());
  c->Release();
}

TEST(ResMgr, StringTableOfThePlugin) {
  const ResMgr& r = LibraryResMgr();
  const std::pair<uint32_t, const char16_t*> table[] = {
      {101, u"Learn class features..."},      {102, u"Learn global features..."},
      {103, u"Classify training set..."},     {104, u"Preparing classification..."},
      {105, u"Performing classification..."}, {201, u"Preparing classification..."},
      {202, u"Performing classification..."}, {203, u"Not more than 32 phrases supported."},
  };
  for (const auto& [id, text] : table) EXPECT_EQ(r.GetString(id), text) << id;
  EXPECT_EQ(r.GetString(999), u"");
  EXPECT_EQ(r.GetLanguageId(), 1031);
  EXPECT_EQ(ResMgr().GetString(101), u"");  // not initialised: no module
}

TEST(Exceptions, IdsDescriptionsAndFields) {
  EXPECT_EQ(BaseException(5).GetErrorDescription(), u"");
  EXPECT_EQ(BaseException(18, u"Adaptive Feature Classifier").GetErrorDescription(), u"Adaptive Feature Classifier");
  OutOfBoundsException oob(8, 4, 3);
  EXPECT_EQ(oob.GetCurrentIndex(), 4);
  EXPECT_EQ(oob.GetMaxIndex(), 3);
  EXPECT_EQ(XMLFormatException(9, u"ClassId").GetName(), u"ClassId");
  EXPECT_EQ(FileIOException(2, u"/x/y").GetPathname(), u"/x/y");
  EXPECT_EQ(UserCanceledException(20).GetErrorId(), 20);
  try {
    throw XMLFormatException(10, u"2.0");
  } catch (const BaseException& e) {
    // Caught through a reference to the base class, so the object keeps its own type and what()
    // can still put the name 2.0 into the message.
    EXPECT_EQ(e.GetErrorId(), 10);
    EXPECT_STREQ(e.what(), "error 10: XML version 2.0 not supported");
  }
}

namespace {
int CompareInts(const void* a, const void* b, const void* ctx) {
  // The context sets the width of the groups that count as equal: with 10, the values 31 and 37
  // both become 3. Without a context the width is 1000.
  const int bound = ctx ? *static_cast<const int*>(ctx) : 1000;
  const int x = *static_cast<const int*>(a) / bound, y = *static_cast<const int*>(b) / bound;
  return (x > y) - (x < y);
}
}  // namespace

TEST(Sorting, StableOrderAndBinarySearchAgainstReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    // Can be 0, which gives the sorts an empty array and the searches the range 0 to -1.
    const int n = static_cast<int>(rng() % 200);
    std::vector<int> values(n);
    // Fifty values fall into five groups of ten, so longer arrays hold many ties and stability
    // matters.
    for (int& v : values) v = static_cast<int>(rng() % 50);
    std::vector<void*> ptrs;
    for (int& v : values) ptrs.push_back(&v);
    const int ten = 10;
    auto reference = ptrs;
    std::stable_sort(reference.begin(), reference.end(), [&](void* a, void* b) { return CompareInts(a, b, &ten) < 0; });
    (round % 2 ? q3sortb : q3sort)(ptrs.data(), static_cast<uint32_t>(n), &ten, CompareInts);
    // Compares the pointers and not the values, so two equal elements that changed places are
    // noticed.
    EXPECT_EQ(ptrs, reference);
    for (int key = 0; key < 50; key += 7) {
      // If no element falls in the key's group both stay -1, and the searches must return exactly
      // that.
      int lo = -1, hi = -1;
      for (int i = 0; i < n; ++i)
        if (CompareInts(ptrs[i], &key, &ten) == 0) {
          if (lo < 0) lo = i;
          hi = i;
        }
      EXPECT_EQ(binsearchL(ptrs.data(), 0, n - 1, &key, &ten, CompareInts), lo);
      EXPECT_EQ(binsearchU(ptrs.data(), 0, n - 1, &key, &ten, CompareInts), hi);
    }
  }
  // In an empty range the search must answer with a negative index without touching the null
  // array.
  EXPECT_LT(binsearchL(nullptr, 0, -1, nullptr, nullptr, CompareInts), 0);
}

TEST(Strings, Utf8RoundTripAndValidity) {
  // The literal is split because the "e" would otherwise be read as another hex digit of \x9F. The
  // text has six characters of one UTF-16 unit each and one that needs two, which makes 8.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80";
  EXPECT_TRUE(IsValidUtf8(text.data(), text.size()));
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(Utf8ToWide(text).size(), 8u);  // the emoji is a surrogate pair
  // In order: a lead byte without its continuation, an overlong form, an encoded surrogate, a byte
  // that never occurs in UTF-8, and a continuation byte without a lead.
  const char* bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "abc\x80"};
  for (const char* b : bad) EXPECT_FALSE(IsValidUtf8(b, strlen(b))) << b;
  EXPECT_EQ(Utf8ToWide("\xFF"), u"\uFFFD");
}

#include <sstream>

#include "framework/Diagnostics.h"

TEST(Diagnostics, StreamsCanBeRedirectedAndRestored) {
  std::ostringstream out, err;
  SetDiagnosticStreams(&out, &err);
  DiagnosticOut() << "o";
  DiagnosticErr() << "e";
  NullDiagnosticStream() << "nothing";
  // The streams set above are locals of this test, so the defaults must be back before it ends, or
  // later output would go to destroyed objects.
  SetDiagnosticStreams(nullptr, nullptr);
  EXPECT_EQ(out.str(), "o");
  EXPECT_EQ(err.str(), "e");
  EXPECT_EQ(&DiagnosticOut(), &std::cout);
}
