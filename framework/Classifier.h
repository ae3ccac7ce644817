// Classifier: the base of every classifier of the framework (project
// library).
//
// A classifier comes from its factory holding one reference for the caller;
// AddRefCount adds one, Release gives one up and destroys the classifier with
// the last. The host sets the callback and the tags before Train or Classify.
// The classifier owns neither its CallBack nor the Cache it is given; both
// must outlive the call they are used in. A classifier is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "framework/Cache.h"
#include "framework/CallBack.h"
#include "framework/DocumentNode.h"
#include "framework/Export.h"
#include "framework/Representation.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT Classifier {
 public:
  using RepTag = Representation::RepTag;

  virtual int32_t AddRefCount();
  virtual int32_t Release();
  virtual WString GetClassifierName() const = 0;
  virtual RepTag GetExternalRepTag() = 0;
  virtual bool CanShareInternalRep() { return false; }
  virtual RepTag GetDefaultInternalRepTag() = 0;
  virtual void RemoveClass(uint32_t) {}
  virtual bool GetIsTextBased() = 0;
  virtual bool GetIsLayoutBased() = 0;
  virtual void Train(DocumentNode* root, Cache* cache) = 0;
  virtual void Retrain(DocumentNode* root, DocumentNode* newRoot, Cache* cache, bool flag) = 0;
  virtual void Classify(DocumentNode* root, Cache* cache, bool recurse) = 0;
  virtual void Test(DocumentNode* root, Cache* cache) = 0;
  virtual bool Save(std::ostream*) { return false; }
  virtual bool Load(std::istream*) { return false; }
  virtual void SetMaxResults(uint32_t maxResults) { m_maxResults = maxResults; }
  virtual uint32_t GetMaxResults() { return m_maxResults; }

  const WString& GetViewName() const { return m_viewName; }
  void SetViewName(const WString& name) { m_viewName = name; }
  RepTag GetClsResultRepTag() const { return m_resultTag; }
  void SetClsResultRepTag(const RepTag& tag) { m_resultTag = tag; }
  RepTag GetInternalRepTag() const { return m_internalTag; }
  void SetInternalRepTag(const RepTag& tag) { m_internalTag = tag; }
  void SetCallBack(CallBack* callback) { m_callBack = callback; }
  CallBack* GetCallBack() const { return m_callBack; }

 protected:
  // No callback and no references yet: the derived class's Create takes the
  // first reference with AddRefCount. The derived constructors set the two
  // tags.
  Classifier();
  Classifier(const Classifier& other);
  Classifier& operator=(const Classifier& other);
  virtual ~Classifier();

 private:
  WString m_viewName;
  RepTag m_resultTag;
  RepTag m_internalTag;
  uint32_t m_maxResults;
  CallBack* m_callBack;
  int32_t m_refCount;
};

}  // namespace Quorl
