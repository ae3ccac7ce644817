// TextFilter: turns a document's characters into symbol text.
//
// What every filter writes, and what the classifiers rely on: byte 0
// separates words and also stands before the first word and after the last;
// every other byte is a symbol code from 1 to 127, never 0x7F; never more
// bytes than the capacity. With a character map, the filter also fills the
// map with one entry per output byte: the offset of the character (8-bit byte
// or 16-bit unit of the input) that the symbol came from, or -1 for a
// separator byte.
//
// Reference counted (the base library's AddRefCount and Release); a new
// filter comes from its Create holding one reference. The count is atomic:
// threads that filter with one filter at once (classifiers sharing a model
// share their filter) may take and give up references side by side. A
// filter whose settings change is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/Export.h"

namespace Quorl {

using CharacterMap = std::vector<int32_t>;

class QUORL_EXPORT TextFilter {
 public:
  // Calls FilterTextW with the same arguments.
  virtual uint32_t FilterText(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity,
                              CharacterMap& map) {
    return FilterTextW(text, count, out, capacity, map);
  }
  virtual uint32_t FilterTextA(const char* text, uint32_t count, uint8_t* out, uint32_t capacity,
                               CharacterMap& map) = 0;
  virtual uint32_t FilterTextA(const char* text, uint32_t count, uint8_t* out, uint32_t capacity) = 0;
  virtual uint32_t FilterTextW(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity,
                               CharacterMap& map) = 0;
  virtual uint32_t FilterTextW(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity) = 0;
  virtual uint32_t GetSymbolCount() = 0;
  // 256 bytes: for each symbol code, a printable character that stands for it.
  virtual const uint8_t* GetAlphaNum() = 0;

  // Calls FilterTextW without a map.
  uint32_t FilterText(const char16_t* text, uint32_t count, uint8_t* out, uint32_t capacity) {
    return FilterTextW(text, count, out, capacity);
  }

  int32_t AddRefCount();
  int32_t Release();

 protected:
  TextFilter();
  TextFilter(const TextFilter&);
  TextFilter& operator=(const TextFilter&);
  virtual ~TextFilter();

 private:
  std::atomic<int32_t> m_refCount;
};

}  // namespace Quorl
