// The batch reader of classify's small files: what it hands out is what the
// file holds, and whatever is not as the walk found it is left to the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolTestSupport.h"
#include "tools/FileBatch.h"
#include "tools/Files.h"

using namespace Quorl::Tool;
using namespace QuorlToolTest;

namespace {

// Reads file after file of the list, as classify asks for them.
std::vector<const std::string*> ReadInTurn(FileBatch& batch, const std::vector<FileBatch::File>& files,
                                           std::vector<std::string>& copies) {
  std::vector<const std::string*> got;
  copies.assign(files.size(), "");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string* bytes = batch.Get(i, files.size(), [&files](size_t k) { return files[k]; });
    if (bytes != nullptr) copies[i] = *bytes;
    got.push_back(bytes == nullptr ? nullptr : &copies[i]);
  }
  return got;
}

// Files of the same names in two folders, listed so that the folder changes
// now after one file, now after several, inside batches and across them,
// with sizes up to the largest a batch takes (which fill a batch by bytes)
// and one above it.
TEST(FileBatch, HandsOutWhatEachFileHoldsAcrossFoldersAndBatches) {
  TempDir d;
  std::vector<std::string> arguments;
  for (int i = 0; i < 150; ++i) {
    const std::string name = std::to_string(1000 + i);
    size_t length = 1 + (i * 37) % 300;
    if (i % 25 == 3) length = FileBatch::kMaxFileBytes;
    if (i == 77) length = FileBatch::kMaxFileBytes + 1;
    for (const char* folder : {"a", "b"}) {
      d.Write(std::string(folder) + "/" + name, std::string(folder) + name + std::string(length, folder[0]));
    }
    // a a b a b b b a ...: runs of one to three files a folder.
    const bool swap = (i % 7) % 3 == 1;
    arguments.push_back(d / ((swap ? "b/" : "a/") + name));
    if (i % 2 == 0) arguments.push_back(d / ((swap ? "a/" : "b/") + name));
  }
  std::vector<std::string> paths;
  std::vector<uint64_t> sizes;
  WalkReport report;
  CollectDocuments(arguments, paths, report, nullptr, &sizes);
  ASSERT_EQ(paths, arguments);
  ASSERT_EQ(sizes.size(), paths.size());
  std::vector<FileBatch::File> files;
  for (size_t i = 0; i < paths.size(); ++i) files.push_back({&paths[i], sizes[i]});

  FileBatch batch;
  std::vector<std::string> copies;
  const std::vector<const std::string*> got = ReadInTurn(batch, files, copies);
  if (!batch.Available()) GTEST_SKIP() << "no io_uring here: every file is read by the caller";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (sizes[i] > FileBatch::kMaxFileBytes) {
      EXPECT_EQ(got[i], nullptr) << paths[i];
      continue;
    }
    ASSERT_NE(got[i], nullptr) << paths[i];
    EXPECT_EQ(*got[i], ReadFile(paths[i])) << paths[i];
  }
}

// A file that changed since the walk, is no longer a regular file, cannot be
// opened or was never a file to read is not handed out (nor waited for);
// the files around it still are.
TEST(FileBatch, LeavesToTheCallerWhatIsNotAsTheWalkFoundIt) {
  TempDir d;
  for (const char* name : {"first", "grown", "shrunk", "empty", "unknown", "between", "last"}) d.Write(name, "12345");
  d.Write("empty", "");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d / "fifo-with-writer").c_str(), 0600), 0);
  // A writer that never writes: a blocking read would wait for good.
  const int writer = ::open((d / "fifo-with-writer").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ::mkdir((d / "folder").c_str(), 0700);
  d.Write("unreadable", "12345");
  ::chmod((d / "unreadable").c_str(), 0);
  const bool root = ::geteuid() == 0;  // reads the unreadable all the same

  struct Case {
    const char* name;
    uint64_t size;  // as the walk found it
    bool read;
  };
  const std::vector<Case> cases = {
      {"first", 5, true},      {"grown", 4, false},   {"shrunk", 6, false},    {"empty", 0, false},
      {"unknown", 0, false},   {"missing", 5, false}, {"fifo", 5, false},      {"fifo-with-writer", 5, false},
      {"folder", 4096, false}, {"between", 5, true},  {"unreadable", 5, root}, {nullptr, 5, false},
      {"last", 5, true},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.name != nullptr ? d / c.name : "");
  std::vector<FileBatch::File> files;
  for (size_t i = 0; i < cases.size(); ++i)
    files.push_back({cases[i].name != nullptr ? &paths[i] : nullptr, cases[i].size});

  FileBatch batch;
  std::vector<std::string> copies;
  const std::vector<const std::string*> got = ReadInTurn(batch, files, copies);
  ::close(writer);
  if (!batch.Available()) GTEST_SKIP() << "no io_uring here: every file is read by the caller";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(got[i] != nullptr, cases[i].read);
    if (got[i] != nullptr) {
      EXPECT_EQ(*got[i], "12345");
    }
  }
}

}  // namespace
