/*
 * Keeps nodes in memory as the bytes they save, under 32-bit keys. Save lets the node write itself
 * into a string, and Load lets a node supplied by the caller read that string, so no reference to
 * a node is kept. The methods that take a name hash it and call their numeric counterparts, so
 * names and numbers share one key space.
 */
#include "framework/MemoryCache.h"

#include <new>
#include <sstream>

#include "framework/Exceptions.h"
#include "framework/Node.h"

namespace Quorl {

MemoryCache::~MemoryCache() = default;

MemoryCache* MemoryCache::Create() {
  auto* cache = new (std::nothrow) MemoryCache();
  // Reports a failed allocation as the framework's own exception instead of std::bad_alloc.
  if (cache == nullptr) throw BaseException(ErrorId::kNoMemory);
  cache->AddRefCount();
  return cache;
}

bool MemoryCache::Flush() {
  // The items live only in memory, so there is nothing to write out.
  m_modified = false;
  return true;
}

bool MemoryCache::DeleteFiles() {
  m_items.clear();
  m_modified = true;
  return true;
}

bool MemoryCache::Save(uint32_t key, Node* node) {
  if (node == nullptr) return false;
  std::ostringstream os(std::ios::binary);
  // The entry is replaced only after the node has written itself, so a failed save leaves earlier
  // bytes under the key intact.
  if (!node->Save(&os) || !os) return false;
  m_items[key] = std::move(os).str();
  m_modified = true;
  return true;
}

bool MemoryCache::Save(const WString& name, Node* node) { return Save(GetStringHash(name), node); }

bool MemoryCache::ItemExists(uint32_t key) { return m_items.count(key) != 0; }

bool MemoryCache::ItemExists(const WString& name) { return ItemExists(GetStringHash(name)); }

bool MemoryCache::Load(uint32_t key, Node* node) {
  const auto it = m_items.find(key);
  if (node == nullptr || it == m_items.end()) return false;
  // Counts a found key, even if the node then fails to read the bytes.
  ++m_hits;
  std::istringstream is(it->second, std::ios::binary);
  return node->Load(&is);
}

bool MemoryCache::Load(const WString& name, Node* node) { return Load(GetStringHash(name), node); }

uint32_t MemoryCache::GetStringHash(const WString& text) {
  // This is 32-bit FNV-1a over both bytes of each character, low byte first whatever the machine's
  // byte order; u"A" feeds 0x41, then 0x00. The product wraps modulo 2^32 by design.
  uint32_t hash = 2166136261u;
  for (char16_t c : text) {
    hash = (hash ^ (c & 0xFFu)) * 16777619u;
    hash = (hash ^ (c >> 8)) * 16777619u;
  }
  return hash;
}

const std::string* MemoryCache::GetItem(uint32_t key) const {
  const auto it = m_items.find(key);
  // Points at the stored bytes themselves: saving under the key again changes them, and
  // DeleteFiles ends their life.
  return it == m_items.end() ? nullptr : &it->second;
}

void MemoryCache::SetItem(uint32_t key, const std::string& bytes) {
  m_items[key] = bytes;
  m_modified = true;
}

}  // namespace Quorl
