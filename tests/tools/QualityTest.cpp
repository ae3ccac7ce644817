// Quality features of quorl-afc through the built binary: no decision
// without evidence.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "tools/Output.h"

using namespace QuorlToolTest;

namespace {

// Two classes that share the phrase "hello world" evenly (its features lose
// their weight) and differ in one word each.
void WriteSharedPhraseCorpus(const TempDir& d) {
  d.Write("train/a/1.txt", "hello world mango hello world mango\n");
  d.Write("train/a/2.txt", "hello world mango\n");
  d.Write("train/b/1.txt", "hello world lemon hello world lemon\n");
  d.Write("train/b/2.txt", "hello world lemon\n");
}

}  // namespace

TEST(NoEvidence, OnlyWeightlessOrNoFeaturesGiveNoDecision) {
  TempDir d;
  WriteSharedPhraseCorpus(d);
  d.Write("test/a/shared.txt", "hello world\n");   // only weightless features
  d.Write("test/a/unknown.txt", "nothing known\n");  // no feature at all
  d.Write("test/a/mango.txt", "mango world\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "m.model"}).status, 0);

  const ToolRun tsv = RunTool({"classify", "-m", d / "m.model", d / "test/a/shared.txt", d / "test/a/unknown.txt",
                               d / "test/a/mango.txt"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const std::vector<std::string> lines = Lines(tsv.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], d / "test/a/shared.txt" + "\t\t0.000000");
  EXPECT_EQ(lines[1], d / "test/a/unknown.txt" + "\t\t0.000000");
  EXPECT_EQ(lines[2], d / "test/a/mango.txt" + "\ta\t1.000000");

  const ToolRun json = RunTool({"classify", "-m", d / "m.model", "--format", "json", d / "test/a/shared.txt"});
  EXPECT_NE(json.out.find("\"class\":null"), std::string::npos) << json.out;

  const ToolRun eval = RunTool({"eval", "-m", d / "m.model", d / "test"});
  EXPECT_EQ(eval.status, 0) << eval.err;
  EXPECT_NE(eval.out.find("undecided  2"), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("accuracy   0.3333  (1 of 3)"), std::string::npos) << eval.out;
}

TEST(NoEvidence, ConfidenceOfAZeroScoreIsNoDecision) {
  using Quorl::Tool::BestClass;
  const float zero = Quorl::Tool::NoEvidenceConfidence();
  EXPECT_GT(zero, 0.0f);
  EXPECT_LT(zero, 1e-12f);
  EXPECT_EQ(BestClass({0.0f, zero, zero, zero}), 0u);
  EXPECT_EQ(BestClass({0.0f, zero, 0.0f}), 0u);
  EXPECT_EQ(BestClass({0.0f, zero, 1e-9f}), 2u);
  EXPECT_EQ(BestClass({0.0f, 0.5f, zero}), 1u);
}
