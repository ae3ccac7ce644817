// The frame of the fuzz targets.
//
// A target is one function over an input of bytes, defined with
//
//   QUORL_FUZZ_TARGET(xml_read_buffer) { ... data, size ... return 0; }
//
// in fuzz/targets/<name>.cpp, where <name> is also the name of its seed
// corpus folder fuzz/corpus/<name>/ and of its regression folder
// fuzz/regressions/<name>/. The same sources build two programs:
// fuzz_<name> (libFuzzer, with FuzzMain.cpp, see fuzz/CMakeLists.txt) and
// test_fuzzreplay, which runs every target over its corpus and regression
// inputs in the normal test suite.
//
// A target lets the system's own exceptions (BaseException and subclasses)
// pass as clean errors and nothing else: a crash, a sanitizer report, a
// hang, an oversized allocation or any other exception is a finding. Each
// target caps its input size and takes its options from the input's first
// bytes (InputReader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QuorlFuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  TargetFunction function;
};

// Every target linked into the program, in registration order.
inline std::vector<Target>& Targets() {
  static std::vector<Target> targets;
  return targets;
}

struct Registration {
  Registration(const char* name, TargetFunction function) { Targets().push_back({name, function}); }
};

// Takes options and pieces from the front of a fuzz input; once the input is
// used up every value reads as zero.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint8_t U8() { return m_size == 0 ? 0 : (--m_size, *m_data++); }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  bool Bool() { return (U8() & 1) != 0; }
  // The next byte taken modulo the count (count > 0).
  size_t Choice(size_t count) { return U8() % count; }

  // Up to maxBytes of the remaining input.
  std::string Bytes(size_t maxBytes) {
    const size_t n = maxBytes < m_size ? maxBytes : m_size;
    std::string out(reinterpret_cast<const char*>(m_data), n);
    m_data += n;
    m_size -= n;
    return out;
  }
  std::string Rest() { return Bytes(m_size); }
  size_t Remaining() const { return m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace QuorlFuzz

#define QUORL_FUZZ_TARGET(name)                                                                     \
  static int QuorlFuzzTarget_##name(const uint8_t* data, size_t size);                              \
  static const QuorlFuzz::Registration QuorlFuzzRegistration_##name(#name, QuorlFuzzTarget_##name); \
  static int QuorlFuzzTarget_##name([[maybe_unused]] const uint8_t* data, [[maybe_unused]] size_t size)
