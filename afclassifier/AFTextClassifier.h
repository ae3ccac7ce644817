// AFTextClassifier: the Adaptive Feature Classifier, a statistical text
// classifier.
//
// From a tree of classified training documents it learns, per class, the
// byte strings of filtered symbol text that repeat within the class (by
// default starting at a word start and spanning whole words), drops those
// spread too evenly over the classes, and records per-class statistics by
// classifying its own training set. It then scores documents by the features
// it finds in them (by hash, by string comparison with UseStrs, or fuzzily
// with UseFzyDict) and attaches to each document a FullResult with one
// confidence per class id 0 .. highest id.
//
// Host use:
//   AFTextClassifier* c = AFTextClassifier::Create();   // one reference
//   c->SetCallBack(&progress);                          // optional
//   c->Train(root, cache);  or  c->Load(&modelStream);
//   c->Classify(root, cache, true);                     // results on the documents
//   c->Save(&modelStream);
//   c->Release();
//
// Ownership: the classifier owns its feature table, its fuzzy dictionary and
// its per-class records outright, and holds one reference on its text
// filter. It owns neither the CallBack nor the Cache. Concepts texts handed
// out by GetClassConcepts stay owned by the classifier and live until the
// next Train, Load or the classifier's end.
//
// Copying is forbidden: the model is large and nothing in the system copies
// a classifier; a second classifier is made by loading the same stored model.
//
// Thread-safety: none. One thread at a time per classifier; parallel work
// uses one classifier per thread.
//
// Throws: Create BaseException id 5; Classify UserCanceledException id 20;
// Train UserCanceledException id 21 (and 20 from its classification pass);
// Load BaseException id 18 for an unknown version, and a BaseException
// (id 18, described) for a truncated or inconsistent stream; Train,
// Classify, Load and Save id 5 when memory runs out, never a raw
// std::bad_alloc, also for the fuzzy dictionary or the ordered node list
// (never a model that lacks a class or whose fuzzy or string lookups
// quietly find nothing; a Load that fails leaves no model). Damaged
// stored forms follow the policy in framework/ErrorIds.h. The stored model is
// described in doc/af-model.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "afclassifier/AFClassData.h"
#include "afclassifier/AFVariants.h"
#include "framework/Classifier.h"
#include "framework/Export.h"
#include "framework/Factories.h"
#include "framework/Representation.h"
#include "framework/Strings.h"

namespace Quorl {

class AsciiTextFilter;
class FullResult;
class FzyDict;
class FzyWorkspace;
struct FeatureCandidate;
class HashNode;
class HashPTable;
class TextHighlighting;

class QUORL_EXPORT AFTextClassifier : public Classifier {
 public:
  // A new classifier without a model, holding one reference; BaseException
  // id 5 when it cannot be allocated.
  static AFTextClassifier* Create();

  AFTextClassifier(const AFTextClassifier&) = delete;
  AFTextClassifier& operator=(const AFTextClassifier&) = delete;

  // --- Classifier operations -------------------------------------------------
  WString GetClassifierName() const override;  // "AFTextClassifier"
  RepTag GetExternalRepTag() override;         // TextRepresentation's default tag
  bool CanShareInternalRep() override { return true; }
  RepTag GetDefaultInternalRepTag() override;  // TextIntRep's default tag
  bool GetIsTextBased() override { return true; }
  bool GetIsLayoutBased() override { return false; }
  // Builds a new model from the tree under root (replacing any model).
  void Train(DocumentNode* root, Cache* cache) override;
  void Retrain(DocumentNode*, DocumentNode*, Cache*, bool) override {}
  // Classifies root (and with `recurse` its descendants) and attaches the
  // results. Does nothing without a model.
  void Classify(DocumentNode* root, Cache* cache, bool recurse) override;
  void Test(DocumentNode*, Cache*) override {}
  // Writes the model stream (version 3). True when the stream holds class
  // text lengths; false otherwise (after writing everything), for instance
  // for a classifier that was never trained.
  bool Save(std::ostream* os) override;
  // Reads a model stream of version 1, 2 or 3 and returns true.
  bool Load(std::istream* is) override;

  // --- Settings ----------------------------------------------------------------
  uint32_t GetMaxFeatures() const { return m_maxFeatures; }
  void SetMaxFeatures(uint32_t n) { m_maxFeatures = n; }
  uint32_t GetMinFeatureLen() const { return m_minFeatureLen; }
  void SetMinFeatureLen(uint32_t n) { m_minFeatureLen = n; }
  uint32_t GetMaxFeatureLen() const { return m_maxFeatureLen; }
  void SetMaxFeatureLen(uint32_t n) { m_maxFeatureLen = n; }
  uint32_t GetMinFreq() const { return m_minFreq; }
  void SetMinFreq(uint32_t n) { m_minFreq = n; }
  bool GetWordsBegin() const { return m_wordsBegin; }
  void SetWordsBegin(bool b) { m_wordsBegin = b; }
  uint16_t GetWordsEnd() const { return m_wordsEnd; }
  void SetWordsEnd(uint16_t n) { m_wordsEnd = n; }
  // UseStrs and UseFzyDict need StoreStrs: their setters store b && StoreStrs.
  bool GetUseStrs() const { return m_useStrs; }
  // On a loaded model stored without UseStrs, turning it on builds the
  // table's ordered list (BaseException id 5 without memory).
  void SetUseStrs(bool b);
  bool GetStoreStrs() const { return m_storeStrs; }
  // false also clears ConceptsCount, UseFzyDict and UseStrs; true sets
  // StoreStrs only.
  void SetStoreStrs(bool b);
  bool GetUseFzyDict() const { return m_useFzyDict; }
  void SetUseFzyDict(bool b) { m_useFzyDict = b && m_storeStrs; }
  uint16_t GetFuzzyLen() const { return m_fuzzyLen; }
  void SetFuzzyLen(uint16_t n) { m_fuzzyLen = n; }
  double GetMinClassEntropy() const { return m_minClassEntropy; }
  void SetMinClassEntropy(double x) { m_minClassEntropy = x; }
  float GetFzyThreshold() const { return m_fzyThreshold; }
  // Stored rounded to single precision.
  void SetFzyThreshold(double x) { m_fzyThreshold = static_cast<float>(x); }
  // Kept in the filter; take effect for internal texts built afterwards.
  bool GetUseDigits() const;
  void SetUseDigits(bool b);
  unsigned short GetMinWordLen() const;
  void SetMinWordLen(unsigned char n);
  uint16_t GetConceptsCount() const { return m_conceptsCount; }
  // Stores min(n, MaxFeatures); a later SetMaxFeatures does not clamp again.
  void SetConceptsCount(uint16_t n) { m_conceptsCount = static_cast<uint16_t>(n < m_maxFeatures ? n : m_maxFeatures); }
  bool GetDebugging() const { return m_debugging; }
  void SetDebugging(bool b) { m_debugging = b; }
  RepTag GetDebuggingTag() const { return m_debuggingTag; }
  void SetDebuggingTag(const RepTag& tag) { m_debuggingTag = tag; }
  uint32_t GetDebuggingClass() const { return m_debuggingClass; }
  void SetDebuggingClass(uint32_t cls) { m_debuggingClass = cls; }

  // Opt-in selection, weighting and ranking variants (AFVariants.h), all off
  // by default. None is stored in the model stream: the training variants
  // need nothing at load time, and a host that uses a classification variant
  // (relativeRanking, logOddsScoring, allLengths) sets it again after Load.
  const AFVariants& GetVariants() const { return m_variants; }
  void SetVariants(const AFVariants& variants) { m_variants = variants; }

  // Threads Train may use for the steps that divide cleanly: the features of
  // the class texts and the scores of the training documents, each worked
  // on its own and put together in the order of one thread, so the model is
  // the same byte for byte for any number. 1 (the default): Train runs on
  // the calling thread alone and starts no thread; 0: one per processor
  // core. The host's callback and cache are still only called from the
  // thread that called Train. Not part of the model.
  uint32_t GetTrainingThreads() const { return m_trainingThreads; }
  void SetTrainingThreads(uint32_t n) { m_trainingThreads = n; }

  // --- Model -------------------------------------------------------------------
  // A new classifier, holding one reference, that classifies with this
  // one's model: the same settings, class records and text filter settings,
  // and this one's feature table, fuzzy dictionary and text filter, which
  // they share without a copy and only read. Its working state is its own
  // (its buffers, the fuzzy dictionary's working arrays, its callback, none
  // set), so threads may each classify with one of several such classifiers
  // at once, the original among them, while none of them trains or loads.
  // Train or Load gives the classifier that runs it a model of its own and
  // leaves the others theirs; so does a change of UseDigits or MinWordLen
  // for the filter. Costs a copy of the class records, not a load; may be
  // called from several threads at once. BaseException id 5 when memory
  // runs out.
  AFTextClassifier* CreateSharingModel() const;

  // m_maxClassId + 1: 1 when there is no model.
  uint32_t GetMaxClassId() const { return m_maxClassId + 1; }
  // The concepts text of the class when ConceptsCount is not 0, there are
  // class records and classId <= the highest class id; otherwise null.
  const char* GetClassConcepts(uint32_t classId) const;

 protected:
  AFTextClassifier();
  // With the given filter, whose reference it takes (CreateSharingModel).
  explicit AFTextClassifier(AsciiTextFilter* filter);
  ~AFTextClassifier() override;

  // Gives every document under node (only node itself unless `recurse`) that
  // has a text representation an internal text representation under
  // InternalRepTag, unless it has one already (Debugging rebuilds it with its
  // character map). Raises maxClassId to the class id of each such document
  // and counts it in documentCount.
  void CreateInternalRep(DocumentNode* node, Cache* cache, bool recurse, uint32_t& maxClassId, uint32_t& documentCount);

  // Training (AFTextClassifierTrain.cpp).
  // Builds and learns the class texts of the subtree under node.
  void PrepareClassFeatures(DocumentNode* node);
  // Learns the features of one class text of `length` bytes followed by its
  // end marker 0x7F at index length: LearnFeatures, then
  // InsertClassFeatures.
  void CreateClassFeatures(const char* text, uint32_t length, uint32_t classId);
  // The features LearnClassFeatures finds in the class text with this
  // classifier's settings, its suffix sort on up to `threads` threads.
  // Reads the settings only: safe on several threads at once.
  std::vector<FeatureCandidate> LearnFeatures(const char* text, uint32_t length, unsigned threads = 1) const;
  // Records the class text's length and inserts the features learned from
  // it into the feature table, in their order.
  void InsertClassFeatures(const char* text, uint32_t length, uint32_t classId,
                           const std::vector<FeatureCandidate>& features);
  // PrepareClassFeatures; with textsBuilt (every document's internal text
  // is built already, none is taken from a cache) the class texts are joined
  // on the training threads.
  void LearnClassTexts(DocumentNode* node, bool textsBuilt);
  // The feature table nodes of the features learned from a class text, in
  // their order. Reads the settings and the table's StoreStrs only: safe on
  // several threads at once while the table changes.
  std::vector<std::unique_ptr<HashNode>> MakeFeatureNodes(const char* text, uint32_t classId,
                                                          const std::vector<FeatureCandidate>& features) const;
  // Inserts the nodes into the feature table in their order; the vector is
  // left empty (the table owns what it took, also when Insert throws).
  void InsertFeatureNodes(std::vector<std::unique_ptr<HashNode>>& nodes);
  // Zeroes the utilities of features that do not separate the classes,
  // builds the ordered node list for UseStrs and the concepts texts.
  void CreateGlobalFeatures();
  // Turns the sums of the training pass into means and variances.
  void ComputeClassData();
  // The opt-in discriminative re-weighting of the utilities
  // (AFTextClassifierFit.cpp), from the matches of the documents under root.
  void FitDiscriminativeWeights(DocumentNode* root);
  // The threads the training steps run on: TrainingThreads, with 0 one per
  // core (at least 1).
  unsigned TrainingThreadCount() const;
  // The training pass over the documents under node on several threads
  // (ClassifyDocTree while training, TrainingThreadCount above 1 and no
  // debugging highlights).
  void ClassifyTrainingSetInParallel(DocumentNode* node, bool recurse, unsigned threads);
  // CreateInternalRep of the tree under node without a cache (the host's,
  // used from one thread only), and every internal text built, on several
  // threads, each document's own on one of them.
  void BuildInternalTextsInParallel(DocumentNode* node, unsigned threads, uint32_t& maxClassId,
                                    uint32_t& documentCount);

  // Classification.
  // Walks the tree under node (only node itself unless `recurse`) and
  // classifies every document that has an internal text representation.
  void ClassifyDocTree(DocumentNode* node, bool recurse);
  // Scores one symbol text. Returns a new FullResult owned by the caller, or
  // `into` filled anew when that is given, or null while training (the
  // statistics then go into m_classData). Marks matched features in
  // `highlighting` when it is not null.
  FullResult* ClassifyBuffer(const char* text, uint32_t length, uint32_t classId, TextHighlighting* highlighting,
                             FullResult* into = nullptr);
  // The steps of ClassifyBuffer, in their order:
  // Looks up the feature at every examined position of the text; appends
  // each found node with its hash to `matched`, marks it in `highlighting`
  // when that is not null, and returns the number of examined positions.
  // A fuzzy search uses the dictionary's own working arrays, or `workspace`
  // when it is not null; accepted fuzzy hits are printed to `diagnostics`,
  // or to DiagnosticOut() when it is null.
  uint32_t MatchFeatures(const char* text, uint32_t length, TextHighlighting* highlighting,
                         std::vector<std::pair<uint32_t, HashNode*>>& matched, FzyWorkspace* workspace = nullptr,
                         std::ostream* diagnostics = nullptr) const;
  // MatchFeatures, then the matches' scores of classes 0 .. m_maxClassId
  // into `scores`, divided by the examined positions; returns those and
  // sets `hits` to the number of matches. The matches are gathered in
  // `matchBuffer` when it is given (emptied first), else in a vector of the
  // call's own.
  uint32_t ScoreText(const char* text, uint32_t length, TextHighlighting* highlighting, std::vector<float>& scores,
                     uint32_t& hits, FzyWorkspace* workspace = nullptr, std::ostream* diagnostics = nullptr,
                     std::vector<std::pair<uint32_t, HashNode*>>* matchBuffer = nullptr) const;
  // Marks the feature matched at the position for each class it carries
  // (only DebuggingClass's and those with utility above 1 when
  // DebuggingClass is set).
  void HighlightMatch(TextHighlighting* highlighting, const HashNode* node, uint32_t position) const;
  // While training: adds the document's normalised score and match rate to
  // the record of its class.
  void RecordTrainingScores(uint32_t classId, const std::vector<float>& scores, uint32_t positions, uint32_t hits);
  // Turns the normalised scores into confidences relative to the winner's
  // smallest training score.
  void ComputeConfidences(std::vector<float>& scores, uint32_t bestClass, uint32_t hits) const;

  // Deletes the feature table and the fuzzy dictionary and empties the class
  // records and the class text lengths; m_maxClassId becomes 0.
  void DiscardModel();
  // The class record of the class id, or null when there is none.
  const AFClassData* ClassRecord(uint32_t classId) const {
    return classId < m_classData.size() ? &m_classData[classId] : nullptr;
  }

  // The learned features: one node per feature string, one class/utility
  // pair per class in which it was learned. Null without a model. Shared
  // with the classifiers made by CreateSharingModel, which only read it.
  std::shared_ptr<HashPTable> m_features;
  // Text filter handed to every internal representation built here; holds
  // MinWordLen and UseDigits. One reference held; shared with the
  // classifiers made by CreateSharingModel until one of them changes it.
  AsciiTextFilter* m_textFilter = nullptr;
  // Fuzzy dictionary over m_features, built by Train or Load when UseFzyDict
  // is set; consulted only while UseFzyDict is set.
  // Shared like m_features.
  std::shared_ptr<FzyDict> m_fzyDict;
  // The working arrays of this classifier's fuzzy searches when it shares
  // the dictionary of another (CreateSharingModel); null: the dictionary's
  // own.
  std::unique_ptr<FzyWorkspace> m_fzyWorkspace;
  // Per-class statistics indexed by class id; with a model m_maxClassId + 1
  // records, entry 0 never filled.
  std::vector<AFClassData> m_classData;
  // Per class id, the byte length of the class text its features were
  // learned from.
  std::vector<uint32_t> m_classTextLen;
  // Highest class id of the last training tree or of the loaded model; 0
  // means there is no model.
  uint32_t m_maxClassId = 0;
  // Cap on the features taken from one class text; upper bound of
  // ConceptsCount.
  uint32_t m_maxFeatures = 5000;
  // Shortest feature in bytes; documents not longer than this get an empty
  // result.
  uint32_t m_minFeatureLen = 3;
  // Longest feature in bytes.
  uint32_t m_maxFeatureLen = 40;
  // Fewest occurrences of a feature in its class text.
  uint32_t m_minFreq = 2;
  // Features start at a word start, and are looked up only there.
  bool m_wordsBegin = true;
  // 0: features end anywhere; n > 0: features end at a word end and span at
  // most n words.
  uint16_t m_wordsEnd = 2;
  // Look features up by string comparison in the ordered node list.
  bool m_useStrs = false;
  // Feature nodes keep their strings (needed by UseStrs, UseFzyDict and the
  // concepts texts).
  bool m_storeStrs = true;
  // Positions without an exact feature are looked up fuzzily.
  bool m_useFzyDict = false;
  // Length tolerance of the string lookup.
  uint16_t m_fuzzyLen = 5;
  // Class concentration at or below which a feature loses its weight.
  double m_minClassEntropy = 0.6;
  // Lowest fuzzy score that counts as a match (strictly above).
  float m_fzyThreshold = 0.9f;
  // Set while Train classifies its own training set.
  bool m_training = false;
  // TrainingThreads.
  uint32_t m_trainingThreads = 1;
  // Number of top features listed per class in its concepts text; 0: none.
  uint16_t m_conceptsCount = 150;
  // Class whose features are marked in debugging highlights; 0: all.
  uint32_t m_debuggingClass = 0;
  // Debugging highlights on or off.
  bool m_debugging = false;
  // Tag of the highlighting attached in debugging mode.
  RepTag m_debuggingTag;
  // Opt-in variants; all off by default.
  AFVariants m_variants;
  // The working buffers of ClassifyBuffer, kept from one text to the next
  // so that a classification allocates none of them: this classifier's own
  // (classifiers that share a model each have theirs), used by the thread
  // that classifies with it.
  struct ClassifyWork {
    // Matches kept at most (16 bytes each); a larger buffer is freed after
    // its text.
    static constexpr size_t kKeptMatches = 4096;
    std::vector<float> scores;
    std::vector<std::pair<uint32_t, HashNode*>> matched;
  };
  ClassifyWork m_work;
  // Set while m_textFilter may be shared with classifiers made by or with
  // CreateSharingModel: a change of its settings then copies it first.
  mutable std::atomic<bool> m_textFilterShared{false};
  // The filter, made this classifier's own first when it is shared.
  AsciiTextFilter& OwnTextFilter();

 private:
  static const WString m_classifierName;
  // Set while Train runs without a cache on several threads: every
  // document's internal text is built before the class texts are joined,
  // so the training threads may take and release the texts themselves.
  bool m_trainingTextsBuilt = false;
};

// The factory registered with the classifier platform under
// "AFTextClassifier". Holds no data; destroyed through Release.
class QUORL_EXPORT AFTextClassifierFactory : public ClassifierFactory {
 public:
  // A new factory, or null when the allocation fails.
  static AFTextClassifierFactory* Create();
  static WString GetName() { return u"AFTextClassifier"; }

  void Release() override { delete this; }
  WString GetClassifierName() const override { return GetName(); }
  // A new classifier holding one reference; BaseException id 5 passes
  // through.
  Classifier* CreateClassifier() override { return AFTextClassifier::Create(); }

 protected:
  AFTextClassifierFactory() = default;
  ~AFTextClassifierFactory() override;
};

}  // namespace Quorl
