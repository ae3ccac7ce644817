// Training of the Adaptive Feature Classifier.
//
// Train discards the old model, gives every document
// an internal text, joins the texts of sibling documents that share their
// parent's class into class texts and learns each class text's repeated
// strings (ClassFeatures.h), zeroes the weight of features spread too evenly
// over the classes and writes the concepts texts (GlobalFeatures.h), builds
// the fuzzy dictionary when asked, and classifies its own training set to
// gather the per-class statistics that classification later relates scores
// to. Tests: tests/afclassifier/TrainTest.cpp.
//
// Progress: "Learn class features..." with one step per class text, "Learn
// global features...", "Classify training set..."; a cancel from the host
// during the learning phases raises UserCanceledException id 21, during the
// classification pass id 20. Whatever was built before an exception stays in
// place; m_training is cleared however Train ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/AFVariantSteps.h"
#include "afclassifier/ClassFeatures.h"
#include "afclassifier/GlobalFeatures.h"
#include "afclassifier/OrderedParallel.h"
#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Exceptions.h"
#include "internal/DocumentWalk.h"
#include "internal/LibraryResources.h"
#include "internal/OutOfMemory.h"
#include "internal/PassProgress.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

namespace {

// Clears the flag when it goes out of scope, however the scope is left.
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : m_flag(flag) {}
  ~ScopedFlag() { m_flag = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& m_flag;
};

// Reports a training phase: maximum and current position (when maximum is
// given), then its status text.
void ReportPhase(CallBack* callBack, uint32_t status, const uint32_t* maximum) {
  if (callBack == nullptr) return;
  bool cancel = false;
  if (maximum != nullptr) {
    callBack->SetMaximum(*maximum);
    callBack->SetCurrent(0, &cancel);
  }
  callBack->SetStatus(LibraryResMgr().GetString(status), &cancel);
  ThrowIfCanceled(cancel, ErrorId::kTrainCanceled);
}

// The buffer a class text is joined in: it starts at max(first length + 1,
// 1 MiB) zero bytes and grows by 512 KiB, or to the size needed when that is
// more, always keeping room for the end marker after the text.
class ClassTextBuffer {
 public:
  static constexpr size_t kFirstSize = 1048576;
  static constexpr size_t kGrowth = 524288;

  // Appends the text: whole while the class text is empty, else without its
  // first byte (the 0 before its first word, which the class text already
  // ends with).
  void Append(const char* text, uint32_t length) {
    if (length == 0) return;
    if (m_length > 0) {
      ++text;
      --length;
    }
    const uint64_t needed = uint64_t{m_length} + length + 1;
    if (needed > UINT32_MAX) throw BaseException(ErrorId::kNotSupported, u"class text longer than 4 GiB");
    if (needed > m_bytes.size()) {
      const size_t grown = m_bytes.empty() ? kFirstSize : m_bytes.size() + kGrowth;
      std::vector<char> bigger(std::max<size_t>(grown, needed), 0);
      std::copy_n(m_bytes.data(), m_length, bigger.data());
      m_bytes.swap(bigger);
    }
    std::memcpy(m_bytes.data() + m_length, text, length);
    m_length += length;
  }

  uint32_t Length() const { return m_length; }
  // The joined text with the end marker written after it.
  const char* Terminated() {
    m_bytes[m_length] = kClassTextEndMarker;
    return m_bytes.data();
  }

 private:
  std::vector<char> m_bytes;
  uint32_t m_length = 0;
};

void SetAt(std::vector<uint32_t>& v, uint32_t index, uint32_t value) {
  if (v.size() <= index) v.resize(size_t{index} + 1, 0);
  v[index] = value;
}

}  // namespace

void AFTextClassifier::Train(DocumentNode* root, Cache* cache) try {
  ScopedFlag training(m_training);
  CallBack* const callBack = GetCallBack();

  // Discard the old model.
  DiscardModel();
  // Strings are kept when something needs them.
  if (m_useStrs || m_useFzyDict || m_conceptsCount != 0) m_storeStrs = true;
  // Internal texts for every document; the highest class id.
  m_maxClassId = 0;
  uint32_t documents = 0;
  ScopedFlag textsBuilt(m_trainingTextsBuilt);
  if (cache == nullptr && TrainingThreadCount() > 1) {
    // The same on the training threads, each text built there too.
    BuildInternalTextsInParallel(root, TrainingThreadCount(), m_maxClassId, documents);
    m_trainingTextsBuilt = true;
  } else {
    CreateInternalRep(root, cache, true, m_maxClassId, documents);
  }
  // An empty feature table.
  m_features = std::make_unique<HashPTable>(m_storeStrs);
  // Each class text's repeated strings become its features.
  ReportPhase(callBack, MessageId::kLearnClassFeatures, &m_maxClassId);
  LearnClassTexts(root, m_trainingTextsBuilt);
  // Class records, ready for the sums of the training pass.
  m_training = true;
  m_classData.clear();
  m_classData.resize(size_t{m_maxClassId} + 1);
  for (uint32_t h = 1; h <= m_maxClassId; ++h) {
    AFClassData& r = m_classData[h];
    r.minMatchRate = 1.0f;
    r.minScore = 100000.0f;
    r.maxScore = -100000.0f;
    r.ClearConcepts();
  }
  // Features spread too evenly over the classes lose their weight; the
  // ordered node list and the concepts texts.
  const uint32_t one = 1;
  ReportPhase(callBack, MessageId::kLearnGlobalFeatures, &one);
  CreateGlobalFeatures();
  if (m_variants.discriminativeEpochs != 0) FitDiscriminativeWeights(root);
  // The fuzzy dictionary.
  if (m_useFzyDict) {
    m_fzyDict.reset();
    const uint16_t lengthBound = m_maxFeatureLen < 64    ? 64
                                 : m_maxFeatureLen < 128 ? 128
                                 : m_maxFeatureLen < 256 ? 255
                                                         : static_cast<uint16_t>(m_maxFeatureLen);
    m_fzyDict = MakeSearchableDictionary(m_features.get(), 64, lengthBound);
  }
  // The training pass: the classifier classifies its own training set (a
  // cancel raises id 20).
  ReportPhase(callBack, MessageId::kClassifyTrainingSet, nullptr);
  Classify(root, cache, true);
  // Means and variances.
  ComputeClassData();
  // m_training is cleared by `training` however Train ends.
} catch (const std::bad_alloc&) {
  // Out of memory anywhere in training fails it: never a model that lacks
  // what could not be learnt.
  ThrowOutOfMemory(u"out of memory while training");
}

void AFTextClassifier::PrepareClassFeatures(DocumentNode* node) { LearnClassTexts(node, false); }

void AFTextClassifier::LearnClassTexts(DocumentNode* node, bool textsBuilt) {
  // Every node of the subtree in pre-order (a node's class text before those
  // of its children), without recursion, so that deep trees cannot exhaust
  // the stack. The features of each class text are inserted in that order
  // on this thread; joining the class text (when the documents' texts are
  // built already, or on one thread), learning its features and making
  // their nodes, the costly part, runs on the training threads, the longest
  // class texts first, with at most one class text per thread held at once.
  std::vector<DocumentNode*> parents;
  ForEachDocument(node, true, [&parents](DocumentNode* parent) {
    if (!parent->GetChildren().empty()) parents.push_back(parent);
  });
  struct ClassJob {
    uint32_t cls = 0;
    uint32_t length = 0;
    ClassTextBuffer text;
    std::vector<std::unique_ptr<HashNode>> nodes;
  };
  std::vector<ClassJob> jobs(parents.size());
  const RepTag internalTag = GetInternalRepTag();
  // The texts of a parent's children of its own class, in child order.
  auto eachText = [internalTag](DocumentNode* parent, auto&& step) {
    const uint32_t cls = parent->GetClassId();
    for (Node* child : parent->GetChildren()) {
      auto* doc = dynamic_cast<DocumentNode*>(child);
      if (doc == nullptr || doc->GetClassId() != cls) continue;
      if (auto* rep = dynamic_cast<TextIntRep*>(doc->GetRepresentation(internalTag))) step(rep);
    }
  };
  auto join = [&](size_t i) {
    ClassJob& job = jobs[i];
    job.cls = parents[i]->GetClassId();
    eachText(parents[i], [&job](TextIntRep* rep) {
      const char* text = reinterpret_cast<const char*>(rep->GetIntText());
      const uint32_t length = rep->GetIntTextLen();
      if (text != nullptr) job.text.Append(text, length);
    });
  };
  const unsigned threads = TrainingThreadCount();
  const bool joinOnWorkers = textsBuilt || threads <= 1;
  // The threads each class text's suffix sort may use: its share of all of
  // them by its length (known when the texts are built), at least one.
  std::vector<unsigned> sortThreads(parents.size(), 1);
  auto learn = [&](size_t i) {
    ClassJob& job = jobs[i];
    if (joinOnWorkers) join(i);
    const uint32_t n = job.length = job.text.Length();
    if (n != 0 && n >= m_minFeatureLen) {
      const char* text = job.text.Terminated();
      job.nodes = MakeFeatureNodes(text, job.cls, LearnFeatures(text, n, sortThreads[i]));
    }
    job.text = ClassTextBuffer{};
  };
  auto commit = [&](size_t i) {
    ClassJob& job = jobs[i];
    if (job.length == 0) return;
    SetAt(m_classTextLen, job.cls, job.length);
    InsertFeatureNodes(job.nodes);
    m_maxClassId = std::max(m_maxClassId, job.cls);
    job = ClassJob{};
    ReportIncrement(GetCallBack(), 1, ErrorId::kTrainCanceled);
  };
  if (!joinOnWorkers) {
    RunInOrder(
        parents.size(), threads, threads, join, [&](size_t i, unsigned) { learn(i); }, commit);
    return;
  }
  // The longest class texts first (their lengths from the built texts; on
  // the threads, a parent each), ties in tree order.
  std::vector<uint64_t> lengths(parents.size(), 0);
  if (threads > 1) {
    ForEachInRuns(parents.size(), threads, [&](size_t i) {
      eachText(parents[i], [&](TextIntRep* rep) { lengths[i] += rep->GetIntTextLen(); });
    });
  }
  const uint64_t total = std::accumulate(lengths.begin(), lengths.end(), uint64_t{0});
  std::vector<size_t> order(parents.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    if (total != 0) sortThreads[i] = std::max(1u, static_cast<unsigned>((threads * lengths[i] + total / 2) / total));
  }
  std::stable_sort(order.begin(), order.end(), [&lengths](size_t a, size_t b) { return lengths[a] > lengths[b]; });
  RunInOrderTaking(
      order, threads, [&](size_t i, unsigned) { learn(i); }, commit);
}

void AFTextClassifier::CreateClassFeatures(const char* text, uint32_t length, uint32_t classId) {
  if (length < m_minFeatureLen) return;
  InsertClassFeatures(text, length, classId, LearnFeatures(text, length));
}

std::vector<FeatureCandidate> AFTextClassifier::LearnFeatures(const char* text, uint32_t length,
                                                              unsigned threads) const {
  ClassFeatureSettings settings;
  settings.threads = threads;
  settings.maxFeatures = ClassTextFeatureCap(m_variants, m_maxFeatures);
  settings.minFeatureLen = m_minFeatureLen;
  settings.maxFeatureLen = m_maxFeatureLen;
  settings.minFreq = m_minFreq;
  settings.wordsBegin = m_wordsBegin;
  settings.wordsEnd = m_wordsEnd;
  return LearnClassFeatures(text, length, settings);
}

void AFTextClassifier::InsertClassFeatures(const char* text, uint32_t length, uint32_t classId,
                                           const std::vector<FeatureCandidate>& features) {
  SetAt(m_classTextLen, classId, length);
  std::vector<std::unique_ptr<HashNode>> nodes = MakeFeatureNodes(text, classId, features);
  InsertFeatureNodes(nodes);
}

std::vector<std::unique_ptr<HashNode>> AFTextClassifier::MakeFeatureNodes(
    const char* text, uint32_t classId, const std::vector<FeatureCandidate>& features) const {
  std::vector<std::unique_ptr<HashNode>> nodes;
  nodes.reserve(features.size());
  for (const FeatureCandidate& c : features) {
    nodes.push_back(std::make_unique<HashNode>(classId, c.frequency, c.length, text + c.start, true, m_features.get()));
  }
  return nodes;
}

void AFTextClassifier::InsertFeatureNodes(std::vector<std::unique_ptr<HashNode>>& nodes) {
  for (std::unique_ptr<HashNode>& node : nodes) {
    // The table owns the node once Insert has it, also when Insert throws;
    // it hands it back (null) only for a hash of 0.
    HashNode* given = node.release();
    if (m_features->Insert(given) == nullptr) delete given;
  }
  nodes.clear();
}

void AFTextClassifier::CreateGlobalFeatures() {
  const uint32_t k = m_maxClassId;
  HashPTable& table = *m_features;
  const unsigned threads = TrainingThreadCount();
  // Features that do not separate the classes lose their weight: each node
  // on its own, in ranges of buckets on the training threads.
  constexpr uint32_t kBucketsPerRange = 4096;
  ForEachInRuns((size_t{table.size} + kBucketsPerRange - 1) / kBucketsPerRange, threads, [&](size_t range) {
    const uint32_t from = static_cast<uint32_t>(range * kBucketsPerRange);
    const uint32_t to = std::min(table.size, from + kBucketsPerRange);
    for (uint32_t b = from; b < to; ++b) {
      HashNode* node = table.buckets[b];
      if (node == nullptr) continue;
      const double x = ClassConcentration(node->pairs, node->pairCount, node->len, m_classTextLen, k);
      if (LosesWeight(x, m_minClassEntropy)) {
        for (uint16_t j = 0; j < node->pairCount; ++j) node->pairs[j].utility = 0;
      }
    }
  });
  // The opt-in variants (AFVariants.h); all off by default.
  if (m_variants.shareWeighting) WeightByClassShare(table, m_classTextLen);
  if (m_variants.uncappedConcentration) KeepStrongestPerClass(table, uint64_t{m_maxFeatures} + 2);
  if (m_variants.uncappedConcentration || m_variants.pruneWeightless) {
    m_features = WithoutWeightlessPairs(*m_features);
  }
  HashPTable& kept = *m_features;
  // The ordered node list of the string lookups.
  if (m_useStrs && kept.BuildSortedNodes() != 0) {
    throw BaseException(ErrorId::kNoMemory, u"no memory for the ordered node list of the string lookups");
  }
  // The concepts texts of classes 1 to k.
  if (m_conceptsCount == 0 || !m_storeStrs) return;
  std::vector<std::vector<ConceptEntry>> entries(size_t{k} + 1);
  for (uint32_t b = 0; b < kept.size; ++b) {
    const HashNode* node = kept.buckets[b];
    if (node == nullptr) continue;
    for (uint16_t j = 0; j < node->pairCount; ++j) {
      const ClassUtility& p = node->pairs[j];
      if (p.classId >= 1 && p.classId <= k) entries[p.classId].push_back({node->len * p.utility, node->len, node->key});
    }
  }
  // Each class's text on the training threads.
  const uint8_t* alphaNum = m_textFilter->GetAlphaNum();
  ForEachInRuns(k, threads, [&](size_t i) {
    const size_t h = i + 1;
    const std::string text = MakeConceptsText(entries[h], m_conceptsCount, alphaNum);
    m_classData[h].SetConcepts(text.data(), static_cast<uint32_t>(text.size()));
    entries[h] = {};
  });
}

void AFTextClassifier::ComputeClassData() {
  for (uint32_t h = 1; h <= m_maxClassId && h < m_classData.size(); ++h) {
    AFClassData& r = m_classData[h];
    if (r.classId != h || r.docCount == 0) continue;
    const float n = static_cast<float>(r.docCount);
    r.meanMatchRate = r.meanMatchRate / n;
    r.meanScore = r.meanScore / n;
    r.scoreVariance = r.scoreVariance / n - r.meanScore * r.meanScore;
  }
}

}  // namespace Quorl
