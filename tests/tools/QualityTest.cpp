// Quality features of quorl-afc: no decision without evidence, the opt-in
// variants, autotune, calibration and the expected calibration error.
#include <gtest/gtest.h>

#include <cmath>

#include "ToolTestSupport.h"
#include "tools/ByteReader.h"
#include "tools/Calibration.h"
#include "tools/ModelFile.h"
#include "tools/Output.h"
#include "tools/Tuning.h"
#include "tools/Variants.h"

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

// "red apple" is class a's strongest phrase; one of b's documents has it.
void WriteFruitCorpus(const TempDir& d) {
  d.Write("train/a/1.txt", "red apple pie\n");
  d.Write("train/a/2.txt", "red apple tart\n");
  d.Write("train/a/3.txt", "red apple pie red apple tart\n");
  d.Write("train/b/1.txt", "green melon juice\n");
  d.Write("train/b/2.txt", "green melon soup\n");
  d.Write("train/b/3.txt", "red apple juice soup\n");
  d.Write("train/b/4.txt", "green melon juice soup\n");
}

}  // namespace

TEST(NoEvidence, OnlyWeightlessOrNoFeaturesGiveNoDecision) {
  TempDir d;
  WriteSharedPhraseCorpus(d);
  d.Write("test/a/shared.txt", "hello world\n");     // only weightless features
  d.Write("test/a/unknown.txt", "nothing known\n");  // no feature at all
  d.Write("test/a/mango.txt", "mango world\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "m.model"}).status, 0);

  const ToolRun tsv = RunTool(
      {"classify", "-m", d / "m.model", d / "test/a/shared.txt", d / "test/a/unknown.txt", d / "test/a/mango.txt"});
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

// --- Variants -------------------------------------------------------------------

TEST(Variants, OffGivesTheSameBytesAndRelativeRankingOnlyAddsItsSection) {
  TempDir d;
  WriteSharedPhraseCorpus(d);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "plain.model"}).status, 0);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "off.model", "--uncapped-concentration=0", "--share-weighting=0",
                     "--prune-weightless=0", "--relative-ranking=0", "--log-odds-scoring=0", "--all-lengths=0",
                     "--sublinear-counts=0", "--back-off=0", "--discriminative-weights", "0", "--discriminative-svm",
                     "0", "--discriminative-prior", "0"})
                .status,
            0);
  EXPECT_EQ(ReadFile(d / "plain.model"), ReadFile(d / "off.model"));

  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "rel.model", "--relative-ranking"}).status, 0);
  const Quorl::Tool::ModelFile plain = Quorl::Tool::DecodeModelFile(ReadFile(d / "plain.model"));
  const Quorl::Tool::ModelFile rel = Quorl::Tool::DecodeModelFile(ReadFile(d / "rel.model"));
  EXPECT_TRUE(plain.sections.empty());
  EXPECT_EQ(rel.stream, plain.stream);
  ASSERT_EQ(rel.sections.count("VARI"), 1u);
  EXPECT_TRUE(Quorl::Tool::DecodeVariantsSection(rel.sections.at("VARI")).relativeRanking);
}

TEST(Variants, UncappedConcentrationSeesACommonPhraseBeyondTheCap) {
  // "alpha beta" is all of class a's text, and one of the weaker phrases of
  // the longer class b: with --max-features 1 it is outside b's capped list
  // and looks exclusive to a; counted over all of b's repeats its density is
  // close enough to a's for it to lose its weight.
  TempDir d;
  std::string b;
  for (int i = 0; i < 10; ++i) b += "gammagammagamma deltadeltadelta\n";
  for (int i = 0; i < 10; ++i) b += "epsilonepsilon zetazetazeta\n";
  for (int i = 0; i < 10; ++i) b += "alpha beta\n";
  d.Write("train/a/1.txt", "alpha beta\nalpha beta\nalpha beta\nalpha beta\n");
  d.Write("train/b/1.txt", b);
  d.Write("q.txt", "alpha beta\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "capped.model", "--max-features", "1"}).status, 0);
  ASSERT_EQ(
      RunTool({"train", d / "train", "-o", d / "uncapped.model", "--max-features", "1", "--uncapped-concentration"})
          .status,
      0);
  EXPECT_EQ(Lines(RunTool({"classify", "-m", d / "capped.model", d / "q.txt"}).out).at(0).substr(d.Path().size()),
            "/q.txt\ta\t0.999972");
  EXPECT_EQ(Lines(RunTool({"classify", "-m", d / "uncapped.model", d / "q.txt"}).out).at(0).substr(d.Path().size()),
            "/q.txt\t\t0.000000");
}

TEST(Variants, DiscriminativeWeightsCorrectATrainingDocumentThatCountingGetsWrong) {
  // "red apple" is class a's strongest phrase; b's one document with it is
  // scored for a by the counted weights, and for b once the weights are fit
  // to the training documents. The fit is the same for any number of
  // threads and from run to run, and needs nothing stored beside the stream.
  TempDir d;
  WriteFruitCorpus(d);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "counted.model"}).status, 0);
  for (const char* jobs : {"1", "4"}) {
    ASSERT_EQ(RunTool({"train", d / "train", "-o", d / std::string("fit") + jobs + ".model", "--jobs", jobs,
                       "--discriminative-weights", "30"})
                  .status,
              0);
  }
  ASSERT_EQ(
      RunTool({"train", d / "train", "-o", d / "again.model", "--jobs", "4", "--discriminative-weights", "30"}).status,
      0);
  EXPECT_EQ(ReadFile(d / "fit1.model"), ReadFile(d / "fit4.model"));
  EXPECT_EQ(ReadFile(d / "fit1.model"), ReadFile(d / "again.model"));
  EXPECT_TRUE(Quorl::Tool::DecodeModelFile(ReadFile(d / "fit1.model")).sections.empty());

  const auto eval = [&](const std::string& model) { return RunTool({"eval", "-m", d / model, d / "train"}).out; };
  EXPECT_NE(eval("counted.model").find("accuracy   0.8571  (6 of 7)"), std::string::npos);
  EXPECT_NE(eval("fit1.model").find("accuracy   1.0000  (7 of 7)"), std::string::npos);
  const auto classify = [&](const std::string& model) {
    return Lines(RunTool({"classify", "-m", d / model, d / "train/b/3.txt"}).out).at(0).substr(d.Path().size());
  };
  EXPECT_EQ(classify("counted.model").substr(0, 16), "/train/b/3.txt\ta");
  EXPECT_EQ(classify("fit1.model").substr(0, 16), "/train/b/3.txt\tb");

  // The support vector machines get b/3 right too, the same for any number
  // of threads.
  for (const char* jobs : {"1", "4"}) {
    ASSERT_EQ(RunTool({"train", d / "train", "-o", d / std::string("svm") + jobs + ".model", "--jobs", jobs,
                       "--discriminative-weights", "30", "--discriminative-svm", "1"})
                  .status,
              0);
  }
  EXPECT_EQ(ReadFile(d / "svm1.model"), ReadFile(d / "svm4.model"));
  EXPECT_NE(ReadFile(d / "svm1.model"), ReadFile(d / "fit1.model"));
  EXPECT_TRUE(Quorl::Tool::DecodeModelFile(ReadFile(d / "svm1.model")).sections.empty());
  EXPECT_NE(eval("svm1.model").find("accuracy   1.0000  (7 of 7)"), std::string::npos);
  EXPECT_EQ(classify("svm1.model").substr(0, 16), "/train/b/3.txt\tb");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "prior.model", "--discriminative-weights", "30",
                     "--discriminative-svm", "1", "--discriminative-prior", "0.2"})
                .status,
            0);
  EXPECT_NE(ReadFile(d / "prior.model"), ReadFile(d / "svm1.model"));
  EXPECT_NE(eval("prior.model").find("accuracy   1.0000  (7 of 7)"), std::string::npos);

  // The options' ranges are checked; the rate is the fit's own.
  EXPECT_NE(RunTool({"train", d / "train", "-o", d / "x.model", "--discriminative-svm", "-1"}).status, 0);
  EXPECT_NE(RunTool({"train", d / "train", "-o", d / "x.model", "--discriminative-prior", "101"}).status, 0);
  EXPECT_NE(RunTool({"train", d / "train", "-o", d / "x.model", "--discriminative-weights", "1001"}).status, 0);
  EXPECT_NE(RunTool({"train", d / "train", "-o", d / "x.model", "--discriminative-rate", "0"}).status, 0);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "rate.model", "--discriminative-weights", "30",
                     "--discriminative-rate", "5"})
                .status,
            0);
  EXPECT_NE(ReadFile(d / "rate.model"), ReadFile(d / "fit1.model"));
}

TEST(Variants, AllLengthsIsKeptInTheModelFileAndUsedWhenItIsLoaded) {
  // b's features "_green_melon_" and "_green_melon_juice_" start at the
  // same position of "green melon juice ...": with --all-lengths both count,
  // in the training pass (b's training scores) and when a loaded model
  // classifies.
  TempDir d;
  WriteFruitCorpus(d);
  d.Write("q.txt", "green melon juice red apple pie\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "plain.model", "--words-end", "0"}).status, 0);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "all.model", "--words-end", "0", "--all-lengths"}).status, 0);
  const Quorl::Tool::ModelFile plain = Quorl::Tool::DecodeModelFile(ReadFile(d / "plain.model"));
  const Quorl::Tool::ModelFile all = Quorl::Tool::DecodeModelFile(ReadFile(d / "all.model"));
  ASSERT_EQ(all.sections.count("VARI"), 1u);
  Quorl::AFVariants expected;
  expected.allLengths = true;
  EXPECT_EQ(Quorl::Tool::DecodeVariantsSection(all.sections.at("VARI")), expected);
  EXPECT_NE(all.stream, plain.stream);

  // The same stream without the section classifies by the longest
  // matches alone.
  d.Write("stripped.model", Quorl::Tool::EncodeModelFile(all.classNames, all.stream, {}));
  const auto classify = [&](const std::string& model) {
    const ToolRun r = RunTool({"classify", "-m", d / model, "--format", "json", d / "q.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find("\"confidences\""));
  };
  EXPECT_EQ(classify("all.model"), "\"confidences\":{\"a\":0.869600,\"b\":0.999918}}\n");
  EXPECT_NE(classify("stripped.model"), classify("all.model"));
}

TEST(Variants, BackOffAndSublinearCountsAreKeptInTheModelFileAndUsedWhenItIsLoaded) {
  // "hello world" repeats in the texts of a and b evenly, not in c's: it
  // has no weight, but with --back-off it decides between a and b (equal,
  // so the lower id) against c.
  TempDir d;
  WriteSharedPhraseCorpus(d);
  d.Write("train/c/1.txt", "cherry pie cherry pie\n");
  d.Write("train/c/2.txt", "cherry pie\n");
  d.Write("q.txt", "hello world\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "plain.model"}).status, 0);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "back.model", "--back-off"}).status, 0);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "both.model", "--back-off", "--sublinear-counts"}).status, 0);
  const Quorl::Tool::ModelFile plain = Quorl::Tool::DecodeModelFile(ReadFile(d / "plain.model"));
  const Quorl::Tool::ModelFile back = Quorl::Tool::DecodeModelFile(ReadFile(d / "back.model"));
  const Quorl::Tool::ModelFile both = Quorl::Tool::DecodeModelFile(ReadFile(d / "both.model"));
  Quorl::AFVariants expected;
  expected.backOff = true;
  ASSERT_EQ(back.sections.count("VARI"), 1u);
  EXPECT_EQ(Quorl::Tool::DecodeVariantsSection(back.sections.at("VARI")), expected);
  EXPECT_EQ(back.stream, plain.stream);  // classification alone
  expected.sublinearCounts = true;
  ASSERT_EQ(both.sections.count("VARI"), 1u);
  EXPECT_EQ(Quorl::Tool::DecodeVariantsSection(both.sections.at("VARI")), expected);
  EXPECT_NE(both.stream, plain.stream);  // the training pass counts "hello world mango" twice less

  d.Write("stripped.model", Quorl::Tool::EncodeModelFile(back.classNames, back.stream, {}));
  const auto classify = [&](const std::string& model) {
    const ToolRun r = RunTool({"classify", "-m", d / model, "--format", "json", d / "q.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find("\"class\""));
  };
  EXPECT_EQ(classify("plain.model"),
            "\"class\":null,\"confidence\":0.000000,\"confidences\":{\"a\":0.000000,\"b\":0.000000,\"c\":0.000000}}\n");
  EXPECT_EQ(classify("stripped.model"), classify("plain.model"));
  const std::string decided =
      "\"class\":\"a\",\"confidence\":0.010000,\"confidences\":{\"a\":0.010000,\"b\":0.010000,\"c\":0.000000}}\n";
  EXPECT_EQ(classify("back.model"), decided);
  EXPECT_EQ(classify("both.model"), decided);
}

TEST(Variants, SectionPayloadsAreChecked) {
  using Quorl::Tool::DecodeVariantsSection;
  using Quorl::Tool::FormatError;
  Quorl::AFVariants v;
  v.relativeRanking = true;
  EXPECT_EQ(DecodeVariantsSection(Quorl::Tool::EncodeVariantsSection(v)), v);
  EXPECT_EQ(DecodeVariantsSection(std::string(4, '\0')), Quorl::AFVariants{});
  v.logOddsScoring = true;
  EXPECT_EQ(DecodeVariantsSection(Quorl::Tool::EncodeVariantsSection(v)), v);
  v.relativeRanking = false;
  v.allLengths = true;
  EXPECT_EQ(DecodeVariantsSection(Quorl::Tool::EncodeVariantsSection(v)), v);
  v.sublinearCounts = v.backOff = true;
  EXPECT_EQ(DecodeVariantsSection(Quorl::Tool::EncodeVariantsSection(v)), v);
  EXPECT_EQ(Quorl::Tool::EncodeVariantsSection(v).size(), 4u + 4 * 8);
  std::string unknown, twice, value, order;
  U32(unknown, 1), U32(unknown, 7), U32(unknown, 1);
  U32(value, 1), U32(value, 1), U32(value, 2);
  U32(twice, 2), U32(twice, 1), U32(twice, 1), U32(twice, 1), U32(twice, 1);
  U32(order, 2), U32(order, 2), U32(order, 1), U32(order, 1), U32(order, 1);
  for (const std::string& bad :
       {std::string("\x01\0\0", 3), std::string("\x02\0\0\0", 4), unknown, value, twice, order}) {
    EXPECT_THROW(DecodeVariantsSection(bad), FormatError);
  }

  // A model file with a damaged section is refused, naming it.
  TempDir d;
  WriteSharedPhraseCorpus(d);
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "m.model"}).status, 0);
  const Quorl::Tool::ModelFile m = Quorl::Tool::DecodeModelFile(ReadFile(d / "m.model"));
  d.Write("bad.model", Quorl::Tool::EncodeModelFile(m.classNames, m.stream, {{"VARI", unknown}}));
  d.Write("doc.txt", "mango\n");
  const ToolRun r = RunTool({"classify", "-m", d / "bad.model", d / "doc.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("section VARI, byte 4 of it: variants: unknown variant 7"), std::string::npos) << r.err;
}

// --- Autotune and calibration ------------------------------------------------

namespace {

// Three small classes of made-up words, some shared: 12 documents each.
void WriteSmallCorpus(const TempDir& d, const std::string& folder) {
  const char* own[3][4] = {
      {"apple", "pear", "plum", "cherry"}, {"river", "lake", "ocean", "stream"}, {"violin", "cello", "flute", "drum"}};
  const char* shared[] = {"the", "green", "small", "old", "with", "near"};
  uint32_t state = 7;
  auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
  const char* names[] = {"fruit", "water", "music"};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 12; ++i) {
      std::string text;
      for (int w = 0; w < 14; ++w) {
        const uint32_t r = next();
        text += (r % 3 == 0 ? own[(c + (r % 7 == 0 ? 1 : 0)) % 3][r % 4] : shared[r % 6]);
        text += w % 7 == 6 ? "\n" : " ";
      }
      d.Write(folder + "/" + names[c] + "/" + std::to_string(i) + ".txt", text);
    }
  }
}

}  // namespace

TEST(Autotune, SameSeedAndTrialCountGiveTheSameModelOnAnyNumberOfThreads) {
  TempDir d;
  WriteSmallCorpus(d, "train");
  const std::vector<std::string> common = {
      "train", d / "train", "--autotune", "--autotune-trials", "24", "--autotune-duration", "120", "--seed", "5"};
  auto run = [&](const std::string& model, const std::string& jobs) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", d / model, "--autotune-jobs", jobs});
    return RunTool(args);
  };
  const ToolRun a = run("a.model", "4");
  ASSERT_EQ(a.status, 0) << a.err;
  const ToolRun b = run("b.model", "1");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(ReadFile(d / "a.model"), ReadFile(d / "b.model"));
  // The report: trials, the validation figure, the settings as options.
  EXPECT_NE(a.out.find("autotune: 24 trials in "), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("validation macro-F1 "), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("folds macro-F1 "), std::string::npos) << a.out;
  EXPECT_NE(a.err.find("autotune: re-checking the best 3 trials on 5 folds"), std::string::npos) << a.err;
  const size_t settings = a.out.find("settings: --max-features ");
  ASSERT_NE(settings, std::string::npos) << a.out;
  EXPECT_EQ(a.out.substr(settings), b.out.substr(b.out.find("settings: ")));
  EXPECT_NE(a.err.find("(best so far)"), std::string::npos) << a.err;
  // The model is calibrated.
  EXPECT_EQ(Quorl::Tool::DecodeModelFile(ReadFile(d / "a.model")).sections.count("CALB"), 1u);
}

TEST(Autotune, SearchAndSplitAreSeeded) {
  using namespace Quorl::Tool;
  TrialSettings start;
  TrialSearch one(start, 60000, 9), two(start, 60000, 9), other(start, 60000, 10);
  const std::vector<TrialSettings> r0 = one.Round(0, {});
  EXPECT_EQ(r0.size(), kRoundSize);
  EXPECT_EQ(r0[0], start);  // the starting settings come first
  EXPECT_EQ(r0, two.Round(0, {}));
  EXPECT_NE(r0, other.Round(0, {}));
  EXPECT_EQ(one.MaxFeaturesBound(), 40000u);  // four times 60000 / 6 bytes a word
  for (const TrialSettings& s : r0) {
    EXPECT_GE(s.maxFeatures, 500u);
    EXPECT_LE(s.maxFeatures, 40000u);
    EXPECT_GE(s.minFeatureLen, 2u);
    EXPECT_LE(s.minFeatureLen, s.maxFeatureLen);
    if (!s.useStrs) {
      EXPECT_EQ(s.fuzzyLen, start.fuzzyLen);  // it matters only with string lookups
    }
    EXPECT_EQ(s.Options().find("--use-strs") != std::string::npos, s.useStrs) << s.Options();
  }
  const auto split = StratifiedValidation({10, 1, 2, 5}, 0.2, 3);
  EXPECT_EQ(split[0].size(), 2u);
  EXPECT_TRUE(split[1].empty());  // a single document stays for training
  EXPECT_EQ(split[2].size(), 1u);
  EXPECT_EQ(split[3].size(), 1u);
  EXPECT_EQ(split, StratifiedValidation({10, 1, 2, 5}, 0.2, 3));
  const auto folds = StratifiedFolds({10, 3}, 5, 3);
  std::vector<int> perFold(5, 0);
  for (uint32_t f : folds[0]) ++perFold[f];
  EXPECT_EQ(perFold, (std::vector<int>{2, 2, 2, 2, 2}));
}

TEST(Autotune, ReCheckCandidatesChoiceAndMemoryCap) {
  using namespace Quorl::Tool;
  TrialSettings a, b, c;
  b.maxFeatures = 900;
  c.maxFeatures = 1200;
  // Ranked by macro-F1, the earlier among equals; a repeat of settings
  // already taken is passed over.
  const std::vector<TrialResult> results = {{0, a, 0.50}, {1, b, 0.70}, {2, c, 0.70}, {3, b, 0.90}, {4, a, 0.60}};
  std::vector<size_t> order;
  for (const TrialResult& r : BestDistinct(results, 3)) order.push_back(r.index);
  EXPECT_EQ(order, (std::vector<size_t>{3, 2, 4}));
  EXPECT_EQ(BestDistinct(results, 1).front().index, BestResult(results)->index);
  EXPECT_TRUE(BestDistinct({}, 4).empty());

  // The highest mean over the folds; the better ranked among equals; a
  // failed candidate (no figures) is passed over.
  EXPECT_EQ(ChooseByFoldMean({{0.8, 0.6}, {0.7, 0.75}, {0.9, 0.5}}), 1u);
  EXPECT_EQ(ChooseByFoldMean({{0.6, 0.8}, {0.8, 0.6}}), 0u);
  EXPECT_EQ(ChooseByFoldMean({{}, {0.1, 0.1}}), 1u);
  EXPECT_EQ(ChooseByFoldMean({{}, {}}), SIZE_MAX);

  // Trials at once within the memory limit: at least one, at most the jobs.
  EXPECT_EQ(TrialMemoryEstimate(5u << 20), 800ull << 20);
  EXPECT_EQ(JobsWithinMemory(15, 800ull << 20, 12ull << 30), 15u);
  EXPECT_EQ(JobsWithinMemory(15, 800ull << 20, 4ull << 30), 5u);
  EXPECT_EQ(JobsWithinMemory(15, 800ull << 20, 100ull << 20), 1u);
  EXPECT_EQ(JobsWithinMemory(4, TrialMemoryEstimate(UINT64_MAX), 1ull << 40), 1u);
}

TEST(Calibration, IsotonicFitAndExpectedCalibrationErrorByHand) {
  using namespace Quorl::Tool;
  // Pool adjacent violators: 0.2 (1) and 0.3 (0) pool to 0.5, one knot at
  // their mean.
  const CalibrationCurve c = FitIsotonic({0.4f, 0.1f, 0.3f, 0.2f}, {1, 0, 0, 1});
  EXPECT_EQ(c.x, (std::vector<float>{0.1f, 0.25f, 0.4f}));
  EXPECT_EQ(c.y, (std::vector<float>{0.0f, 0.5f, 1.0f}));
  EXPECT_DOUBLE_EQ(c.Apply(0.0), 0.0);
  EXPECT_NEAR(c.Apply(0.175), 0.25, 1e-6);
  EXPECT_NEAR(c.Apply(0.25), 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(c.Apply(1.0), 1.0);
  // Just below a knot, where a float would round up to it.
  EXPECT_NEAR(c.Apply(std::nextafter(0.4, 0.0)), 1.0, 1e-6);
  // Equal values get one value: 0.5 (1) pools with 1.0 (2 of 3).
  const CalibrationCurve tie = FitIsotonic({1.0f, 1.0f, 1.0f, 0.5f}, {1, 1, 0, 1});
  EXPECT_EQ(tie.x, (std::vector<float>{0.875f}));
  EXPECT_EQ(tie.y, (std::vector<float>{0.75f}));

  // Fitted on the decided class's share of the confidences: 0.75 (right),
  // 0.75 (wrong), 0.5 (a tie goes to the first class; wrong).
  const Calibration fit =
      Calibration::Fit({{0.0f, 0.3f, 0.1f}, {0.0f, 0.3f, 0.1f}, {0.0f, 0.2f, 0.2f}, {0.0f, 0.0f, 0.0f}}, {1, 2, 2, 1});
  EXPECT_EQ(fit.ScoreKind(), Calibration::Score::Share);
  EXPECT_EQ(fit.Curve().x, (std::vector<float>{0.5f, 0.75f}));
  EXPECT_EQ(fit.Curve().y, (std::vector<float>{0.0f, 0.5f}));
  const Calibration share(CalibrationCurve{{0.0f, 1.0f}, {0.0f, 1.0f}});
  const std::vector<float> s = share.Probabilities({0.0f, 0.2f, 0.6f, 0.2f});
  EXPECT_NEAR(s[2], 0.6f, 1e-6);
  EXPECT_NEAR(s[1], 0.2f, 1e-6);

  // A model of the earlier kind maps the confidence itself. The probability
  // of the decided class from the curve, the rest shared.
  const Calibration cal(CalibrationCurve{{0.1f, 0.2f, 0.3f, 0.4f}, {0.0f, 0.5f, 0.5f, 1.0f}},
                        Calibration::Score::Confidence);
  const std::vector<float> p = cal.Probabilities({0.0f, 0.25f, 0.75f, 0.25f});
  EXPECT_NEAR(p[2], 1.0f, 1e-6);
  const std::vector<float> q = cal.Probabilities({0.0f, 0.1f, 0.25f, 0.05f});
  EXPECT_NEAR(q[2], 0.5f, 1e-6);
  EXPECT_NEAR(q[1], 0.5f * 0.1f / 0.15f, 1e-6);
  EXPECT_NEAR(q[3], 0.5f * 0.05f / 0.15f, 1e-6);
  // The others never reach the decided class: 0.75 x 0.1 / 0.15 is held
  // below 0.25.
  const std::vector<float> h = cal.Probabilities({0.0f, 0.1f, 0.15f, 0.05f});
  EXPECT_NEAR(h[2], 0.25f, 1e-6);
  EXPECT_LT(h[1], h[2]);
  EXPECT_NEAR(h[1], 0.25f, 1e-6);
  EXPECT_EQ(Quorl::Tool::BestClass(h), 2u);
  EXPECT_EQ(cal.Probabilities({0.0f, 0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  // Both kinds are written and read back as they are.
  for (const Calibration* k : {&cal, &fit}) {
    const Calibration back = Calibration::Decode(k->Encode());
    EXPECT_EQ(back.ScoreKind(), k->ScoreKind());
    EXPECT_EQ(back.Curve().x, k->Curve().x);
    EXPECT_EQ(back.Curve().y, k->Curve().y);
  }
  EXPECT_EQ(cal.Encode().substr(0, 4), std::string("\x01\0\0\0", 4));

  // ECE: bins 0.9-1.0 (0.95 twice, one right), 0.3-0.4 (0.35, right),
  // 0.1-0.2 (0.15, wrong): (2 x 0.45 + 0.65 + 0.15) / 4.
  Reliability r;
  r.Add(0.95, true);
  r.Add(0.95, false);
  r.Add(0.35, true);
  r.Add(0.15, false);
  r.AddUndecided();
  EXPECT_NEAR(r.ExpectedCalibrationError(), 0.425, 1e-12);
  EXPECT_EQ(r.Decided(), 4u);
  EXPECT_EQ(r.Count(9), 2u);
  EXPECT_DOUBLE_EQ(r.Accuracy(9), 0.5);
  r.Add(1.0, true);  // 1.0 falls in the last bin
  EXPECT_EQ(r.Count(9), 3u);

  std::string bad;
  U32(bad, 1), U32(bad, 2), F32(bad, 0.5f), F32(bad, 0.5f), F32(bad, 0.4f), F32(bad, 0.6f);  // x falls
  std::string range;
  U32(range, 1), U32(range, 1), F32(range, 0.5f), F32(range, 1.5f);
  std::string method;
  U32(method, 3), U32(method, 0);
  for (const std::string& b : {bad, range, method, std::string("\x01\0\0\0\x05\0\0\0", 8)}) {
    EXPECT_THROW(Calibration::Decode(b), FormatError);
  }
}

TEST(Autotune, ItsLinesEscapeThePathsTheyName) {
  TempDir d;
  WriteSmallCorpus(d, "tr\x1b[2Jain");
  const ToolRun t = RunTool({"train", d / "tr\x1b[2Jain", "-o", d / "m\nodel", "--autotune", "--autotune-trials", "2",
                             "--autotune-jobs", "4", "--autotune-memory", "1"});
  ASSERT_EQ(t.status, 0) << t.err;
  // 36 documents of about 80 bytes: about 0 MB a training, two in 1 MB.
  EXPECT_NE(t.err.find("train: 2 trainings at once, not 4: "), std::string::npos) << t.err;
  EXPECT_EQ(t.err.find('\x1b'), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("(held out of " + d / "tr\\x1b[2Jain)"), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("3 classes, 36 documents, "), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("model written to " + d / "m\\nodel\n"), std::string::npos) << t.err;
}

TEST(Autotune, TheChosenTrialsValidationFigureIsTheOneEvalGives) {
  // With a validation folder the final model is trained on the training
  // folder alone, as each trial was: eval on that folder must give the
  // figure the search went by, documents without a decision (words the
  // training never saw) counted as wrong alike.
  TempDir d;
  WriteSmallCorpus(d, "train");
  WriteSmallCorpus(d, "dev");
  d.Write("dev/fruit/unseen.txt", "zzz qqq xxx\n");
  d.Write("dev/music/unseen.txt", "kkk jjj\n");
  const ToolRun t = RunTool({"train", d / "train", "-o", d / "m.model", "--autotune", "--autotune-trials", "32",
                             "--autotune-duration", "120", "--validation", d / "dev"});
  ASSERT_EQ(t.status, 0) << t.err;
  const size_t at = t.out.find("validation macro-F1 ");
  ASSERT_NE(at, std::string::npos) << t.out;
  const ToolRun eval = RunTool({"eval", "-m", d / "m.model", "--format", "json", d / "dev"});
  ASSERT_EQ(eval.status, 0) << eval.err;
  EXPECT_NE(eval.out.find("\"undecided\":2,"), std::string::npos) << eval.out;
  const size_t f1 = eval.out.find("\"macro_f1\":");
  ASSERT_NE(f1, std::string::npos) << eval.out;
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.4f", std::stod(eval.out.substr(f1 + 11)));
  EXPECT_EQ(t.out.substr(at + 20, 6), printed) << t.out << eval.out;
}

TEST(Calibration, StoredLoadedAndAppliedByClassifyAndEval) {
  TempDir d;
  WriteSmallCorpus(d, "train");
  WriteSmallCorpus(d, "test");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "plain.model"}).status, 0);
  const ToolRun none = RunTool({"classify", "-m", d / "plain.model", "--probabilities", d / "test"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("the model has no calibration"), std::string::npos) << none.err;
  EXPECT_NE(RunTool({"eval", "-m", d / "plain.model", d / "test"}).out.find("raw confidences"), std::string::npos);

  const ToolRun t = RunTool({"train", d / "train", "-o", d / "cal.model", "--calibrate"});
  ASSERT_EQ(t.status, 0) << t.err;
  const Quorl::Tool::ModelFile m = Quorl::Tool::DecodeModelFile(ReadFile(d / "cal.model"));
  ASSERT_EQ(m.sections.count("CALB"), 1u);
  EXPECT_EQ(m.stream, Quorl::Tool::DecodeModelFile(ReadFile(d / "plain.model")).stream);
  const Quorl::Tool::Calibration cal = Quorl::Tool::Calibration::Decode(m.sections.at("CALB"));

  const ToolRun raw = RunTool({"classify", "-m", d / "cal.model", "--format", "json", d / "test"});
  const ToolRun prob = RunTool({"classify", "-m", d / "cal.model", "--format", "json", "--probabilities", d / "test"});
  ASSERT_EQ(prob.status, 0) << prob.err;
  const std::vector<std::string> rawLines = Lines(raw.out), probLines = Lines(prob.out);
  ASSERT_EQ(rawLines.size(), 36u);
  ASSERT_EQ(probLines.size(), 36u);
  auto value = [](const std::string& line, const std::string& name) {
    const size_t at = line.find("\"" + name + "\":", line.find("\"confidences\""));
    return std::stof(line.substr(at + name.size() + 3));
  };
  auto field = [](const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":") + key.size() + 3;
    return line.substr(at, line.find(',', at) - at);
  };
  for (size_t i = 0; i < rawLines.size(); ++i) {
    const std::vector<float> conf = {0.0f, value(rawLines[i], "fruit"), value(rawLines[i], "music"),
                                     value(rawLines[i], "water")};
    const std::vector<float> p = cal.Probabilities(conf);
    // The confidences read back are printed to 6 decimals, and the curve
    // (of their share) can be steeper than 1.
    EXPECT_NEAR(value(probLines[i], "fruit"), p[1], 1e-5) << probLines[i];
    EXPECT_NEAR(value(probLines[i], "music"), p[2], 1e-5) << probLines[i];
    EXPECT_NEAR(value(probLines[i], "water"), p[3], 1e-5) << probLines[i];
    EXPECT_EQ(field(probLines[i], "class"), field(rawLines[i], "class"));  // the decision stays
  }
  const ToolRun eval = RunTool({"eval", "-m", d / "cal.model", d / "test"});
  EXPECT_NE(eval.out.find("expected calibration error  "), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("(calibrated probabilities, "), std::string::npos) << eval.out;
  EXPECT_NE(eval.out.find("bin        documents  mean stated  accuracy     gap"), std::string::npos) << eval.out;
  const ToolRun json = RunTool({"eval", "-m", d / "cal.model", "--format", "json", d / "test"});
  EXPECT_NE(json.out.find(",\"calibration\":{\"stated\":\"calibrated probabilities\",\"expected_calibration_error\":"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.substr(json.out.size() - 4), "]}}\n") << json.out;
  ASSERT_EQ(RunTool({"eval", "-m", d / "cal.model", d / "test", "--reliability-html", d / "rel.html"}).status, 0);
  const std::string page = ReadFile(d / "rel.html");
  EXPECT_NE(page.find("Expected calibration error <b>"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("calibrated probabilities, 36 decided documents"), std::string::npos) << page;
}

TEST(Calibration, FromAValidationFolderTheModelIsTrainedOnTheTrainingFolderAlone) {
  TempDir d;
  WriteSmallCorpus(d, "train");
  WriteSmallCorpus(d, "dev");
  d.Write("dev/other/1.txt", "a class the training folder does not have\n");
  ASSERT_EQ(RunTool({"train", d / "train", "-o", d / "plain.model"}).status, 0);
  const ToolRun t = RunTool({"train", d / "train", "-o", d / "dev.model", "--validation", d / "dev"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.err.find("dev/other: no class of that name"), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("36 documents to train on, 36 to validate on"), std::string::npos) << t.err;
  const Quorl::Tool::ModelFile m = Quorl::Tool::DecodeModelFile(ReadFile(d / "dev.model"));
  EXPECT_EQ(m.sections.count("CALB"), 1u);
  EXPECT_EQ(m.stream, Quorl::Tool::DecodeModelFile(ReadFile(d / "plain.model")).stream);

  // Validation needs class folders of its own kind of input.
  d.Write("lines.txt", "fruit\tapple pear\nwater\triver lake\n");
  const ToolRun lines = RunTool({"train", "--lines", d / "lines.txt", "-o", d / "l.model", "--autotune"});
  EXPECT_EQ(lines.status, 2);
  EXPECT_NE(lines.err.find("take a folder <dir>, not --lines"), std::string::npos) << lines.err;
}
