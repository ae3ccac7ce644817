/*
 * Chooses where diagnostics go: to the streams a host has set, or to std::cout and std::cerr while
 * none are set.
 */
#include "framework/Diagnostics.h"

#include <atomic>
#include <iostream>

namespace Quorl {

namespace {
std::atomic<std::ostream*> g_out{nullptr};
std::atomic<std::ostream*> g_err{nullptr};

class NullBuffer : public std::streambuf {
 protected:
  // not_eof turns even the end-of-file value into a success value, so writing here does not put
  // the stream into a failed state.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
}  // namespace

std::ostream& DiagnosticOut() {
  std::ostream* s = g_out.load();
  return s != nullptr ? *s : std::cout;
}

std::ostream& DiagnosticErr() {
  std::ostream* s = g_err.load();
  return s != nullptr ? *s : std::cerr;
}

// Only the pointers are kept, so the streams must outlive their use; null brings back the standard
// stream.
void SetDiagnosticStreams(std::ostream* out, std::ostream* err) {
  g_out.store(out);
  g_err.store(err);
}

std::ostream& NullDiagnosticStream() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace Quorl
