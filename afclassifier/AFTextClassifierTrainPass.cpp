// The steps of training that run on the training threads around the
// classifier's own code: building the documents' internal texts before the
// class texts are joined, and the training pass, which scores every
// training document and adds its scores to its class's sums.
//
// What the outcome depends on stays on the calling thread in document
// order: the sums (float additions, whose result depends on their order),
// the diagnostic lines of accepted fuzzy hits and the host's progress. With
// a cache (the host's, used from one thread) the texts are also taken and
// released there; without one the workers take each document whole. So the
// model is the same for any number of threads.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "afclassifier/AFTextClassifier.h"
#include "afclassifier/OrderedParallel.h"
#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Diagnostics.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "internal/Attach.h"
#include "internal/DocumentWalk.h"
#include "internal/PassProgress.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

void AFTextClassifier::ClassifyTrainingSetInParallel(DocumentNode* node, bool recurse, unsigned threads) {
  // A dictionary that could not be prepared reports every search on the
  // diagnostic stream: that stays on this thread.
  if (m_useFzyDict && m_fzyDict && !m_fzyDict->IsPrepared()) threads = 1;
  const RepTag internalTag = GetInternalRepTag();
  const RepTag resultTag = GetClsResultRepTag();
  std::vector<DocumentNode*> documents;
  ForEachDocument(node, recurse, [&documents](DocumentNode* document) { documents.push_back(document); });
  // One document: its text, and what a worker found in it.
  struct Item {
    TextIntRep* rep = nullptr;
    const char* text = nullptr;
    uint32_t length = 0;
    bool scored = false;
    uint32_t positions = 0;
    uint32_t hits = 0;
    std::vector<float> scores;
    std::string printed;  // the accepted fuzzy hits, printed in document order
  };
  std::vector<Item> items(documents.size());
  const bool fuzzy = m_useFzyDict && m_fzyDict != nullptr;
  std::vector<std::unique_ptr<FzyWorkspace>> workspaces;
  if (fuzzy && threads > 1) {
    for (unsigned t = 0; t < threads; ++t) workspaces.push_back(std::make_unique<FzyWorkspace>());
  }
  // Each worker's buffer of the matches in a text, kept from one text to
  // the next (a large text's are not kept).
  std::vector<std::vector<std::pair<uint32_t, HashNode*>>> matchBuffers(std::max(threads, 1u));
  // The document's text and its old result gone; an empty result for a
  // text too short to hold a feature.
  auto take = [&](size_t i) {
    DocumentNode* document = documents[i];
    Item& item = items[i];
    auto* rep = dynamic_cast<TextIntRep*>(document->GetRepresentation(internalTag));
    if (rep == nullptr) return;
    item.rep = rep;
    item.text = reinterpret_cast<const char*>(rep->GetIntText());
    item.length = rep->GetIntTextLen();
    if (Node* old = document->RemoveRepresentation(resultTag)) old->Release();
    if (item.length <= m_minFeatureLen) AttachUnderTag(document, FullResult::Create(), resultTag);
  };
  // Without a cache the workers take and release the texts themselves.
  const bool onWorkers = m_trainingTextsBuilt;
  // Documents go to the workers in runs of consecutive ones.
  const ItemRuns runs(documents.size(), threads);
  auto each = [&runs](size_t r, auto&& step) { runs.ForEach(r, step); };
  RunInOrder(
      runs.Count(), threads, size_t{4} * threads,
      [&](size_t r) {
        if (!onWorkers) each(r, take);
      },
      [&](size_t r, unsigned worker) {
        FzyWorkspace* workspace = workspaces.empty() ? nullptr : workspaces[worker].get();
        each(r, [&](size_t i) {
          if (onWorkers) take(i);
          Item& item = items[i];
          if (item.rep == nullptr) return;
          if (item.length > m_minFeatureLen) {
            // With a workspace of its own the worker collects the fuzzy
            // hits, to be printed in document order; without one (no fuzzy
            // lookup, or a single thread) ScoreText prints any hit itself.
            std::optional<std::ostringstream> printed;
            if (workspace != nullptr) printed.emplace();
            item.positions = ScoreText(item.text, item.length, nullptr, item.scores, item.hits, workspace,
                                       printed ? &*printed : nullptr, &matchBuffers[worker]);
            if (matchBuffers[worker].capacity() > ClassifyWork::kKeptMatches) {
              std::vector<std::pair<uint32_t, HashNode*>>().swap(matchBuffers[worker]);
            }
            if (printed) item.printed = printed->str();
            item.scored = true;
          }
          if (onWorkers) item.rep->ReleaseIntText();
        });
      },
      [&](size_t r) {
        each(r, [&](size_t i) {
          Item& item = items[i];
          if (item.rep == nullptr) return;
          if (item.scored) RecordTrainingScores(documents[i]->GetClassId(), item.scores, item.positions, item.hits);
          if (!item.printed.empty()) DiagnosticOut() << item.printed << std::flush;
          if (!onWorkers) item.rep->ReleaseIntText();
          item = Item{};
          ReportIncrement(GetCallBack(), 1, ErrorId::kClassifyCanceled);
        });
      });
}

void AFTextClassifier::BuildInternalTextsInParallel(DocumentNode* node, unsigned threads, uint32_t& maxClassId,
                                                    uint32_t& documentCount) {
  // CreateInternalRep's step for each document (without a cache) and its
  // text built, a document at a time on each thread; the counters from the
  // documents that have an internal text, as CreateInternalRep counts them.
  const RepTag internalTag = GetInternalRepTag();
  const RepTag externalTag = GetExternalRepTag();
  std::vector<DocumentNode*> documents;
  ForEachDocument(node, true, [&documents](DocumentNode* document) { documents.push_back(document); });
  std::vector<uint8_t> prepared(documents.size(), 0);
  ForEachInRuns(documents.size(), threads, [&](size_t i) {
    if (!PrepareInternalText(documents[i], internalTag, externalTag, m_textFilter, nullptr, m_debugging)) return;
    prepared[i] = 1;
    if (auto* rep = dynamic_cast<TextIntRep*>(documents[i]->GetRepresentation(internalTag))) rep->GetIntText();
  });
  for (size_t i = 0; i < documents.size(); ++i) {
    if (prepared[i] == 0) continue;
    maxClassId = std::max(maxClassId, documents[i]->GetClassId());
    ++documentCount;
  }
}

}  // namespace Quorl
