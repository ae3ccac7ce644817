// Classification results: Result and its two concrete forms.
//
// A classifier attaches to each document a FullResult under its result tag:
// one item per class id, index 0 unused. SparseResult keeps only the classes
// that have a value. Both are reference-counted nodes; Create hands the caller
// one reference. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Export.h"
#include "framework/Node.h"
#include "framework/Representation.h"
#include "framework/Xml.h"

namespace Quorl {

// The type stored with each result item. 2 is the default of a new item; the
// instruction classifier writes 2 (a class that was scored) and 4 (a class
// vetoed by a rule); 0 is what FullResult::GetResultType returns for an index
// past the end.
enum eResultType : int32_t {
  eResultNone = 0,
  eResultScore = 2,
  eResultVeto = 4,
};

class QUORL_EXPORT IndexedResult {
 public:
  IndexedResult() = default;
  IndexedResult(uint32_t index, float value, eResultType type = eResultScore)
      : m_index(index), m_value(value), m_type(type) {}
  // Sets index and value; the type becomes 2.
  void Set(uint32_t index, float value) { Set(index, value, eResultScore); }
  void Set(uint32_t index, float value, eResultType type) {
    m_index = index;
    m_value = value;
    m_type = type;
  }
  void SetIndex(uint32_t index) { m_index = index; }
  uint32_t GetIndex() const { return m_index; }
  void SetValue(float value) { m_value = value; }
  float GetValue() const { return m_value; }
  void SetResType(eResultType type) { m_type = type; }
  eResultType GetResType() const { return m_type; }

 private:
  uint32_t m_index = 0;
  float m_value = 0.0f;
  eResultType m_type = eResultScore;
};

class QUORL_EXPORT FullResultItem {
 public:
  FullResultItem() = default;
  FullResultItem(float value, eResultType type) : m_value(value), m_type(type) {}
  void Set(float value, eResultType type) {
    m_value = value;
    m_type = type;
  }
  void SetValue(float value) { m_value = value; }
  float GetValue() const { return m_value; }
  void SetResType(eResultType type) { m_type = type; }
  eResultType GetResType() const { return m_type; }

 private:
  float m_value = 0.0f;
  eResultType m_type = eResultScore;
};

class QUORL_EXPORT Result : public Node, public Representation {
 public:
  virtual float GetResult(uint32_t classIndex) const = 0;
  virtual const std::vector<IndexedResult>& GetBestResults(uint32_t count) = 0;
  virtual eResultType GetResultType(uint32_t classIndex) = 0;
  virtual void SetResultItem(uint32_t classIndex, float value, eResultType type) = 0;
  virtual uint32_t GetFinalClassCount() = 0;
  virtual uint32_t GetFinalClassId(uint32_t index) = 0;
  // A new result of the same kind and content, holding one reference.
  virtual Result* Clone() = 0;

  using Node::Load;
  using Node::Save;

 protected:
  explicit Result(const RepTag& tag) : Representation(tag) {}
  Result(const Result&) = default;
  ~Result() override;
};

// A list of (class id, value, type) for the classes that have a value.
class QUORL_EXPORT SparseResult : public Result, public XmlSaxCallback {
 public:
  static const RepTag& GetDefaultTag();  // "SRes"
  static SparseResult* Create();
  static SparseResult* Create(const RepTag& tag);

  // The value stored for the class id, 0.0 when it has none.
  float GetResult(uint32_t classIndex) const override;
  // The whole list, whatever the count asked for.
  const std::vector<IndexedResult>& GetBestResults(uint32_t) override { return m_results; }
  eResultType GetResultType(uint32_t classIndex) override;
  // Replaces the item of the class id, or appends one.
  void SetResultItem(uint32_t classIndex, float value, eResultType type) override;
  // The number of items with a value above 0, and their class ids by
  // decreasing value.
  uint32_t GetFinalClassCount() override;
  uint32_t GetFinalClassId(uint32_t index) override;
  Result* Clone() override;
  bool IsValid() const override { return !m_results.empty(); }

  const std::vector<IndexedResult>& GetResults() const { return m_results; }
  std::vector<IndexedResult> GetResults() { return m_results; }
  void SetResults(const std::vector<IndexedResult>& results) { m_results = results; }

  void OnStartElement(const WString&, const std::vector<XmlProperty*>&) override {}
  void OnEndElement(const WString&) override {}

 protected:
  explicit SparseResult(const RepTag& tag) : Result(tag) {}
  SparseResult(const SparseResult&) = default;
  ~SparseResult() override;

 private:
  std::vector<IndexedResult> m_results;
};

// One item per class id, index 0 unused by the classifiers.
class QUORL_EXPORT FullResult : public Result, public XmlSaxCallback {
 public:
  static const RepTag& GetDefaultTag();  // "FRes"
  // An empty result (no items) under GetDefaultTag(), holding one reference.
  static FullResult* Create();

  // Makes the result hold count + 1 items, indices 0 to count, so that
  // SetResultItem for every class id 1 to count stores its item. With an item
  // array, items[0] to items[count] are copied; without one, every item is
  // (0.0, 2).
  void Initialize(uint32_t count, const FullResultItem* items = nullptr);
  // One item per value, type 2, in index order.
  void SetResults(const std::vector<float>& values);
  void SetResults(const std::vector<FullResultItem>& items) { m_items = items; }

  // The value of item i, 0.0 when i is not below the number of items.
  float GetResult(uint32_t i) const override { return i < m_items.size() ? m_items[i].GetValue() : 0.0f; }
  // The type of item i, 0 when i is not below the number of items.
  eResultType GetResultType(uint32_t i) override { return i < m_items.size() ? m_items[i].GetResType() : eResultNone; }
  // The `count` items with the highest values (all when count is 0 or larger
  // than the number of items), highest first, equal values by lower index.
  const std::vector<IndexedResult>& GetBestResults(uint32_t count) override;
  // Stores the item, growing the list when the index is past its end.
  void SetResultItem(uint32_t classIndex, float value, eResultType type) override;
  // The number of items with a value above 0, and their indices by decreasing
  // value.
  uint32_t GetFinalClassCount() override;
  uint32_t GetFinalClassId(uint32_t index) override;
  Result* Clone() override;
  bool IsValid() const override { return !m_items.empty(); }

  const std::vector<FullResultItem>& GetResults() const { return m_items; }
  std::vector<FullResultItem> GetResults() { return m_items; }
  uint32_t GetItemCount() const { return static_cast<uint32_t>(m_items.size()); }

  void OnStartElement(const WString&, const std::vector<XmlProperty*>&) override {}
  void OnEndElement(const WString&) override {}

 protected:
  explicit FullResult(const RepTag& tag) : Result(tag) {}
  FullResult(const FullResult&) = default;
  ~FullResult() override;

 private:
  std::vector<FullResultItem> m_items;
  std::vector<IndexedResult> m_best;
};

}  // namespace Quorl
