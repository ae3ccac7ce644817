// Runs every fuzz target (fuzz/targets/) over its seed corpus and its
// regression inputs, so that the normal and the sanitizer test builds check
// every input that once made a reader fail, without clang or libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path kFuzzDir = fs::path(QUORL_SOURCE_DIR) / "fuzz";

TEST(FuzzReplay, EveryTargetHasASeedCorpus) {
  ASSERT_FALSE(QuorlFuzz::Targets().empty());
  for (const QuorlFuzz::Target& target : QuorlFuzz::Targets()) {
    EXPECT_FALSE(FilesIn(kFuzzDir / "corpus" / target.name).empty()) << target.name;
  }
}

TEST(FuzzReplay, SeedAndRegressionInputsRunCleanly) {
  for (const QuorlFuzz::Target& target : QuorlFuzz::Targets()) {
    for (const char* kind : {"corpus", "regressions"}) {
      for (const fs::path& file : FilesIn(kFuzzDir / kind / target.name)) {
        SCOPED_TRACE(file.string());
        const std::string bytes = ReadFile(file);
        EXPECT_EQ(0, target.function(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      }
    }
  }
}

}  // namespace
