/*
 * Supplies a cache that stores nothing: saves, lookups and loads answer false and each string
 * hashes to 0, which leaves real storage to derived classes.
 */
#include "framework/Cache.h"

namespace Quorl {

Cache::Cache() : m_refCount(0) {}
Cache::~Cache() = default;

Cache* Cache::Create() {
  auto* c = new Cache();
  c->AddRefCount();
  return c;
}

int32_t Cache::AddRefCount() { return ++m_refCount; }

int32_t Cache::Release() {
  // The count is kept in a local because the object may be gone before the return.
  const int32_t left = --m_refCount;
  if (left <= 0) delete this;
  return left;
}

bool Cache::Save(uint32_t, Node*) { return false; }
bool Cache::Save(const WString&, Node*) { return false; }
bool Cache::ItemExists(uint32_t) { return false; }
bool Cache::ItemExists(const WString&) { return false; }
bool Cache::Load(uint32_t, Node*) { return false; }
bool Cache::Load(const WString&, Node*) { return false; }
uint32_t Cache::GetStringHash(const WString&) { return 0; }

}  // namespace Quorl
