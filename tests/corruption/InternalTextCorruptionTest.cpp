// Damaged stored internal texts (TextIntRep::Load): every truncation and
// byte change of a real stored text ends in false with the text held before
// unchanged, or in a text that can be read to its last byte.
//
// Allocation bound: 1033 bytes per stream byte plus 256 KB. Load reads the
// compressed block only as far as the stream holds it (B bytes), and takes
// the announced text length L only up to 1032 x B, the most zlib can expand
// a block to; the constant covers zlib's inflate state and window.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "Damage.h"
#include "framework/AsciiTextFilter.h"
#include "framework/TextRepresentation.h"
#include "textrep/TextIntRep.h"

namespace {

using Quorl::TextIntRep;

constexpr Corruption::AllocationBound kInternalTextBound{1033, 256 << 10};

using Corruption::Ref;

std::string StoredText(const std::string& utf8) {
  Ref<Quorl::TextRepresentation> text(Quorl::TextRepresentation::Create(nullptr));
  text->SetTextW(Quorl::Utf8ToWide(utf8));
  Ref<Quorl::AsciiTextFilter> filter(Quorl::AsciiTextFilter::Create(2, true));
  Ref<TextIntRep> rep(TextIntRep::Create());
  rep->SetupFromExtRep(text.get(), filter.get(), nullptr, 0);
  EXPECT_GT(rep->GetIntTextLen(), 1u);
  std::ostringstream os;
  EXPECT_TRUE(rep->Save(&os));
  return os.str();
}

std::string TextOf(TextIntRep& rep) {
  const uint32_t n = rep.GetIntTextLen();
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(rep.GetIntText()), n);
}

TEST(InternalTextCorruption, StoredLetter) {
  const std::string earlier = StoredText("an earlier text");
  const std::string stream = StoredText(
      "Dear customer, invoice 4711 of 3 May 2024 is due: 1,234.56 EUR. Gr\xc3\xbc\xc3\x9f"
      "e, "
      "\xce\x93\xce\xb5\xce\xb9\xce\xac \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  const auto readAndUse = [&](const std::string& bytes) {
    Ref<TextIntRep> rep(TextIntRep::Create());
    std::istringstream first(earlier);
    EXPECT_TRUE(rep->Load(&first));
    const std::string before = TextOf(*rep);
    std::istringstream is(bytes);
    const bool loaded = rep->Load(&is);
    const std::string after = TextOf(*rep);  // every byte read under the sanitizers
    if (!loaded) {
      EXPECT_EQ(after, before);
    }
    return loaded;
  };
  ASSERT_TRUE(readAndUse(stream));
  const Corruption::DamageSummary s = Corruption::ExpectCleanOnEveryDamage(stream, kInternalTextBound, readAndUse);
  EXPECT_GT(s.refused, s.loaded);
}

}  // namespace
