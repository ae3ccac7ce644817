// MemoryCache: a Cache that keeps its items in memory, for tests and for
// hosts that want the internal texts kept between runs of one process.
//
// An item is the stored form that a node's Save writes; Load hands those
// bytes to the node's Load. Keys are 32-bit numbers; a name stands for the
// key GetStringHash(name), so Save(name, node) and Load(GetStringHash(name),
// node) meet. GetStringHash is FNV-1a (32 bits) over the name's 16-bit units,
// low byte first; two names can share a key, and then share an item, as with
// any cache keyed by a hash.
//
// Save keeps the old item when the node's Save fails; Load is false when
// there is no item or the node's Load fails. Open, Close and Flush succeed
// and change nothing; DeleteFiles drops every item. GetModified is true after
// a Save until the next Flush.
//
// Reference counted; Create hands out one reference. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/Cache.h"
#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT MemoryCache : public Cache {
 public:
  static MemoryCache* Create();

  bool Open() override { return true; }
  bool Close() override { return true; }
  bool Flush() override;
  bool DeleteFiles() override;
  bool Save(uint32_t key, Node* node) override;
  bool Save(const WString& name, Node* node) override;
  bool ItemExists(uint32_t key) override;
  bool ItemExists(const WString& name) override;
  bool Load(uint32_t key, Node* node) override;
  bool Load(const WString& name, Node* node) override;
  uint32_t GetStringHash(const WString& text) override;
  int32_t GetDocumentCount() override { return static_cast<int32_t>(m_items.size()); }
  bool GetModified() override { return m_modified; }

  // The stored bytes of an item, or null when there is none.
  const std::string* GetItem(uint32_t key) const;
  // Replaces (or adds) the stored bytes of an item.
  void SetItem(uint32_t key, const std::string& bytes);
  // How many Load calls found an item.
  uint32_t GetHitCount() const { return m_hits; }

 protected:
  MemoryCache() = default;
  ~MemoryCache() override;

 private:
  std::map<uint32_t, std::string> m_items;
  bool m_modified = false;
  uint32_t m_hits = 0;
};

}  // namespace Quorl
