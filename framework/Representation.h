// Representation: what the framework attaches to a document (external text,
// internal symbol text, classification result, text highlighting), named by
// a four-byte tag.
//
// Concrete representations derive from Node first and Representation
// second, so that a document can own them as nodes and find them by tag.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

#include "framework/Export.h"

namespace Quorl {

class QUORL_EXPORT Representation {
 public:
  // Four bytes, read either as four characters in memory order or as one
  // signed 32-bit integer, the tag id (host byte order: on the little-endian
  // machines this runs on, "Itxt" is the id 0x74787449).
  struct RepTag {
    char chars[4] = {0, 0, 0, 0};

    constexpr RepTag() = default;
    constexpr RepTag(char a, char b, char c, char d) : chars{a, b, c, d} {}
    static RepTag FromId(int32_t id) {
      RepTag t;
      std::memcpy(t.chars, &id, 4);
      return t;
    }
    int32_t GetId() const {
      int32_t id;
      std::memcpy(&id, chars, 4);
      return id;
    }
    bool operator==(const RepTag& o) const { return std::memcmp(chars, o.chars, 4) == 0; }
    bool operator!=(const RepTag& o) const { return !(*this == o); }
  };

  // The tag of a representation made without one ("Repr"); also the default
  // highlighting tag of the classifiers.
  static const RepTag& GetDefaultTag();

  Representation();
  explicit Representation(const RepTag& tag);
  Representation(const Representation&) = default;
  Representation& operator=(const Representation&) = default;
  virtual ~Representation();

  virtual double dot(const Representation& other) const;   // 0.0
  virtual void add(const Representation& other);           // nothing
  virtual void sub(const Representation& other);           // nothing
  virtual double dist(const Representation& other) const;  // 0.0
  virtual bool IsValid() const;                            // false
  virtual double GetMinimum() const;                       // 1.0
  virtual double GetMaximum() const;                       // 1.0
  virtual bool Save(std::ostream* os);                     // false
  virtual bool Load(std::istream* is);                     // false

  void SetTagId(int32_t id) { m_tag = RepTag::FromId(id); }
  int32_t GetTagId() const { return m_tag.GetId(); }
  void SetTag(const RepTag& tag) { m_tag = tag; }
  const RepTag& GetTag() const { return m_tag; }

 private:
  RepTag m_tag;
};

}  // namespace Quorl
