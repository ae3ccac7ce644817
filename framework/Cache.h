// Cache: the host's store of representations between runs.
//
// The classifiers use three operations: GetStringHash turns a document's
// file name into a key, Save with a key stores a node (through the node's
// Save), Load with a key reads it back into a node (through the node's Load)
// and is true only when an item was found and the node's Load succeeded.
// The base answers false to every question and 0 for the hash and the
// document count. Reference counted; a classifier does not own the cache.
#pragma once

#include <cstdint>

#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

class Node;

class QUORL_EXPORT Cache {
 public:
  // Gives up one reference; destroys the cache with the last.
  virtual int32_t Release();
  virtual int32_t AddRefCount();
  virtual bool Open() { return false; }
  virtual bool Close() { return false; }
  virtual bool Flush() { return false; }
  virtual bool DeleteFiles() { return false; }
  virtual bool Save(uint32_t key, Node* node);
  virtual bool Save(const WString& name, Node* node);
  virtual bool ItemExists(uint32_t key);
  virtual bool ItemExists(const WString& name);
  virtual bool Load(uint32_t key, Node* node);
  virtual bool Load(const WString& name, Node* node);
  virtual uint32_t GetStringHash(const WString& text);
  virtual int32_t GetDocumentCount() { return 0; }
  virtual bool GetModified() { return false; }

  // A new default cache holding one reference.
  static Cache* Create();

 protected:
  Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  virtual ~Cache();

 private:
  int32_t m_refCount;
};

}  // namespace Quorl
