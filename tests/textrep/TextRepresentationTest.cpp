// Reading text files: each encoding, on-demand loading, unreadable files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"

using namespace Quorl;

namespace {

namespace fs = std::filesystem;

// A folder of its own below the system's temporary folder, removed at the end.
class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("quorl_textrep_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  WString Write(const std::string& name, const std::string& bytes) {
    const fs::path p = m_dir / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Utf8ToWide(p.string());
  }

  static TextRepresentation* Open(const WString& path) {
    TextRepresentation* rep = TextRepresentation::Create(nullptr);
    rep->SetFileName(path);
    return rep;
  }

  fs::path m_dir;
};

struct Encoded {
  const char* name;
  std::string bytes;
  uint32_t encoding;
  std::u16string wide;  // for encoding 2
  std::string narrow;   // for encoding 1
};

TEST_F(TextFiles, DecodesEachEncoding) {
  const Encoded cases[] = {
      {"utf8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xD0\x96",
       2, u"Grüße Ж", ""},
      {"utf8_bom",
       "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e",
       2, u"Grüße", ""},
      {"utf8_bom_malformed",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b",
       2, u"a\uFFFDb", ""},
      {"ascii", "plain text\n", 2, u"plain text\n", ""},
      {"empty", "", 2, u"", ""},
      {"utf16le", std::string("\xFF\xFEG\0r\0\xFC\0\x16\x04", 10), 2, u"GrüЖ", ""},
      {"utf16be", std::string("\xFE\xFF\0G\0r\0\xFC\x04\x16", 10), 2, u"GrüЖ", ""},
      {"utf16le_odd_byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       2, u"a", ""},
      {"latin1",
       "Gr\xFC\xDF"
       "e",
       1, u"",
       "Gr\xFC\xDF"
       "e"},
      {"cp1252_quotes", "\x93quoted\x94", 1, u"", "\x93quoted\x94"},
      {"truncated_utf8", "ab\xC3", 1, u"", "ab\xC3"},
      // UTF-16 without a byte order mark, known by its zero high bytes.
      {"utf16le_no_bom", std::string("G\0r\0\xFC\0\x16\x04", 8), 2, u"GrüЖ", ""},
      {"utf16be_no_bom", std::string("\0G\0r\0\xFC\x04\x16", 8), 2, u"GrüЖ", ""},
      // Zero bytes in both halves, too few, or an odd count: read as before.
      {"zeros_both_sides", std::string("a\0\0b", 4), 2, std::u16string(u"a\0\0b", 4), ""},
      {"few_zeros", std::string("abcdef\0h", 8), 2, std::u16string(u"abcdef\0h", 8), ""},
      {"odd_length", std::string("a\0b\0c", 5), 2, std::u16string(u"a\0b\0c", 5), ""},
      // Longer than the first read of a file of unknown length.
      {"long", std::string(100000, 'a') + "\xC3\xBC", 2, std::u16string(100000, u'a') + u"ü", ""},
  };
  // One representation given every case's bytes in turn (twice, so that
  // the long text comes before short ones): each time the text of those
  // bytes alone.
  TextRepresentation* reused = TextRepresentation::Create(nullptr);
  for (int round = 0; round < 2; ++round) {
    for (const Encoded& c : cases) {
      SCOPED_TRACE(c.name);
      // The same bytes from memory are the same text.
      TextRepresentation* memory = TextRepresentation::Create(nullptr);
      memory->SetTextBytes(c.bytes);
      memory->ReleaseText();
      reused->SetTextBytes(c.bytes);
      for (TextRepresentation* m : {memory, reused}) {
        EXPECT_EQ(m->GetTextEncoding(), c.encoding);
        if (c.encoding == 2) {
          EXPECT_EQ(std::u16string(m->GetTextW(), m->GetCharCount()), c.wide);
        } else {
          EXPECT_EQ(std::string(m->GetTextA(), m->GetCharCount()), c.narrow);
        }
      }
      memory->Release();
    }
  }
  reused->Release();
  for (const Encoded& c : cases) {
    SCOPED_TRACE(c.name);
    TextRepresentation* rep = Open(Write(c.name, c.bytes));
    EXPECT_EQ(rep->GetTextEncoding(), c.encoding);
    if (c.encoding == 2) {
      ASSERT_EQ(rep->GetCharCount(), c.wide.size());
      ASSERT_NE(rep->GetTextW(), nullptr);
      EXPECT_EQ(std::u16string(rep->GetTextW(), rep->GetCharCount()), c.wide);
      EXPECT_EQ(rep->GetTextA(), nullptr);
    } else {
      ASSERT_EQ(rep->GetCharCount(), c.narrow.size());
      ASSERT_NE(rep->GetTextA(), nullptr);
      EXPECT_EQ(std::string(rep->GetTextA(), rep->GetCharCount()), c.narrow);
      EXPECT_EQ(rep->GetTextW(), nullptr);
    }
    rep->Release();
  }
}

// A file whose length the system does not tell (0, like those of /proc) is
// read to its end all the same.
TEST_F(TextFiles, AFileOfUnknownLengthIsReadToItsEnd) {
  TextRepresentation* rep = Open(u"/proc/self/status");
  ASSERT_GT(rep->GetCharCount(), 0u);
  const std::u16string text(rep->GetTextW(), rep->GetCharCount());
  EXPECT_EQ(text.rfind(u"Name:", 0), 0u);
  EXPECT_NE(text.find(u"VmPeak:"), std::u16string::npos);
  rep->Release();
}

TEST_F(TextFiles, LoadsOnDemandAndAgainAfterRelease) {
  const WString path = Write("doc.txt", "first");
  TextRepresentation* rep = Open(path);
  EXPECT_EQ(rep->GetFileName(), path);
  EXPECT_EQ(rep->GetTag(), TextRepresentation::GetDefaultTag());
  Write("doc.txt", "second!");  // not read yet
  EXPECT_EQ(rep->GetCharCount(), 7u);
  Write("doc.txt", "third");
  EXPECT_EQ(rep->GetCharCount(), 7u);  // the loaded text stays until released
  rep->ReleaseText();
  EXPECT_EQ(std::u16string(rep->GetTextW(), rep->GetCharCount()), u"third");
  rep->Release();
}

TEST_F(TextFiles, MissingOrUnreadableFileRaisesWithItsPath) {
  const WString missing = Utf8ToWide((m_dir / "no_such_file.txt").string());
  TextRepresentation* rep = Open(missing);  // naming a missing file is fine
  try {
    rep->GetCharCount();
    ADD_FAILURE() << "no exception";
  } catch (const FileIOException& e) {
    EXPECT_EQ(e.GetErrorId(), 2);
    EXPECT_EQ(e.GetPathname(), missing);
  }
  EXPECT_THROW(rep->GetTextEncoding(), FileIOException);
  EXPECT_THROW(rep->GetTextW(), FileIOException);
  const WString dir = Utf8ToWide(m_dir.string());
  rep->SetFileName(dir);
  EXPECT_THROW(rep->GetTextA(), FileIOException);
  rep->SetFileName(u"");
  EXPECT_THROW(rep->GetCharCount(), FileIOException);
  rep->Release();
}

TEST_F(TextFiles, AFileTooLongForAnyTextIsRefusedBeforeItIsRead) {
  const fs::path p = m_dir / "sparse";
  std::ofstream(p).close();
  fs::resize_file(p, (uintmax_t{1} << 32));  // sparse: costs nothing until read
  TextRepresentation* rep = Open(Utf8ToWide(p.string()));
  try {
    rep->GetCharCount();
    ADD_FAILURE() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.GetErrorId(), 25);
  }
  rep->Release();
}

TEST(TextRepresentation, TextFromMemoryOutlivesRelease) {
  TextRepresentation* rep = TextRepresentation::Create(nullptr);
  EXPECT_TRUE(rep->GetFileName().empty());
  rep->SetTextW(u"Grüße");
  rep->ReleaseText();
  EXPECT_EQ(rep->GetTextEncoding(), 2u);
  EXPECT_EQ(std::u16string(rep->GetTextW(), rep->GetCharCount()), u"Grüße");
  rep->SetTextA("abc");
  EXPECT_EQ(rep->GetTextEncoding(), 1u);
  EXPECT_EQ(std::string(rep->GetTextA(), rep->GetCharCount()), "abc");
  rep->SetFileName(u"/nonexistent/quorl/file");  // back to a file
  EXPECT_THROW(rep->GetCharCount(), FileIOException);
  rep->Release();
}

TEST(TextRepresentation, DefaultTagHasAZeroByte) {
  const auto& tag = TextRepresentation::GetDefaultTag();
  EXPECT_EQ(std::string(tag.chars, 4), std::string("Txt\0", 4));
}

}  // namespace
