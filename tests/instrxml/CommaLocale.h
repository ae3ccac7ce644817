// A process locale whose decimal separator is a comma, for showing that the
// rules XML does not depend on the locale a host has set. Where the system
// has no such locale compiled, one is built with localedef into the test's
// temporary folder (about two seconds, once per test program).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace QuorlTest {

// Switches LC_ALL to a German locale; false when none can be had.
inline bool SetCommaLocale() {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  const std::string dir = testing::TempDir() + "/quorl-locales";
  const std::string command =
      "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  static const int built = std::system(command.c_str());  // once; the locale may still be missing
  (void)built;
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Restores the locale the program had when it was made.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale() : m_previous(std::setlocale(LC_ALL, nullptr)), m_active(SetCommaLocale()) {}
  ~ScopedCommaLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
  bool Active() const { return m_active; }

 private:
  std::string m_previous;
  bool m_active;
};

}  // namespace QuorlTest
