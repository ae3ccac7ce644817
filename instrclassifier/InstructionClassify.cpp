// The classification driver: brings the phrase index and the fuzzy
// dictionary up to date, gives the documents their internal text, and
// attaches a result (and with debugging on a highlighting) to each.
//
// Progress, when there is a callback: status 201, the number of documents
// with text as maximum, status 202, current 0, then one increment per
// document; the cancel flag raises UserCanceledException id 20 after each of
// these calls. Documents classified before a cancel keep their new results.
//
// The two walks visit the same documents in the same order: the node, then
// (with recurse) its descendants in pre-order; children that are not
// documents are skipped with their subtrees.
#include <algorithm>
#include <new>

#include "featurestore/FuzzyHit.h"
#include "featurestore/FzyDict.h"
#include "featurestore/HashPTable.h"
#include "framework/AsciiTextFilter.h"
#include "framework/Exceptions.h"
#include "framework/Results.h"
#include "framework/TextHighlighting.h"
#include "framework/TextRepresentation.h"
#include "instrclassifier/InstructionClassifier.h"
#include "internal/Attach.h"
#include "internal/DocumentWalk.h"
#include "internal/LibraryResources.h"
#include "internal/OutOfMemory.h"
#include "internal/PassProgress.h"
#include "textrep/TextIntRep.h"

namespace Quorl {

namespace {

// A text without any symbol code (empty, or separators only: the filter
// writes a single separator for a text without words) gets an empty result,
// like a text of length 0.
bool HasSymbols(const uint8_t* text, uint32_t length) {
  return std::any_of(text, text + length, [](uint8_t symbol) { return symbol != 0; });
}

}  // namespace

void InstructionClassifier::Classify(DocumentNode* root, Cache* cache, bool recurse) try {
  if (m_rebuild || (m_indexFailure.error != nullptr && !IndexFailureHolds())) {
    // A build that fails for the rules themselves fails the same way until
    // they or the filter settings change: it is not tried again for every
    // document. One that runs out of memory is tried again.
    m_indexFailure = {};
    try {
      RebuildIndexAndDictionary();
    } catch (const BaseException& e) {
      if (e.GetErrorId() != ErrorId::kNoMemory) {
        m_indexFailure = {std::current_exception(), m_textFilter->GetMinWordLen(), m_textFilter->GetUseDigits(),
                          m_useFzyDict};
        m_rebuild = false;
      }
      throw;
    }
  }
  if (m_indexFailure.error != nullptr) std::rethrow_exception(m_indexFailure.error);
  CallBack* callBack = GetCallBack();
  ReportStatus(callBack, LibraryResMgr().GetString(MessageId::kInstructionPreparing), ErrorId::kClassifyCanceled);
  uint32_t maxClassId = 0, documentCount = 0;
  CreateInternalRep(root, cache, recurse, maxClassId, documentCount);
  if (callBack != nullptr) {
    callBack->SetMaximum(documentCount);
    ReportStatus(callBack, LibraryResMgr().GetString(MessageId::kInstructionPerforming), ErrorId::kClassifyCanceled);
    ReportCurrent(callBack, 0, ErrorId::kClassifyCanceled);
  }
  ClassifyDocTree(root, recurse);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(u"out of memory while classifying");
}

void InstructionClassifier::RebuildIndexAndDictionary() {
  UpdateHashTable();  // destroys the old dictionary with the old index
  if (!m_useFzyDict) return;
  // MaxSymbs and MaxFeatureLen + 1 do not change the dictionary's dimensions.
  // Without its dictionary the index is not complete: the next
  // classification builds both again.
  m_rebuild = true;
  m_fzyDict = MakeSearchableDictionary(m_phraseIndex.get(), m_maxSymbs, static_cast<uint16_t>(m_maxFeatureLen + 1));
  m_rebuild = false;
}

void InstructionClassifier::CreateInternalRep(DocumentNode* node, Cache* cache, bool recurse, uint32_t& maxClassId,
                                              uint32_t& documentCount) {
  const RepTag internalTag = GetInternalRepTag();
  const RepTag externalTag = GetExternalRepTag();
  ForEachDocument(node, recurse, [&](DocumentNode* document) {
    if (!PrepareInternalText(document, internalTag, externalTag, m_textFilter, cache, m_debugging)) return;
    maxClassId = std::max(maxClassId, document->GetClassId());
    ++documentCount;
  });
}

void InstructionClassifier::ClassifyDocTree(DocumentNode* node, bool recurse) {
  const RepTag internalTag = GetInternalRepTag();
  const RepTag resultTag = GetClsResultRepTag();
  CallBack* callBack = GetCallBack();
  ForEachDocument(node, recurse, [&](DocumentNode* document) {
    auto* internal = dynamic_cast<TextIntRep*>(document->GetRepresentation(internalTag));
    if (internal == nullptr) return;
    const uint8_t* text = internal->GetIntText();
    const uint32_t length = internal->GetIntTextLen();
    if (Node* old = document->RemoveRepresentation(resultTag)) old->Release();
    if (HasSymbols(text, length)) {
      TextHighlighting* highlighting = nullptr;
      if (m_debugging) {
        highlighting = TextHighlighting::Create();
        AttachUnderTag(document, highlighting, m_debuggingTag);
      }
      if (FullResult* result = ClassifyBuffer(text, length, highlighting)) AttachUnderTag(document, result, resultTag);
      if (highlighting != nullptr) highlighting->AdjustCharOffsets(internal->GetCharMap());
    } else {
      AttachUnderTag(document, FullResult::Create(), resultTag);
    }
    internal->ReleaseIntText();
    ReportIncrement(callBack, 1, ErrorId::kClassifyCanceled);
  });
}

}  // namespace Quorl
