/*
 * Draws progress on standard error and turns SIGINT and SIGTERM into the cancel flag of the live
 * callbacks. The callbacks and the handler share only a table of atomic slots and one atomic flag,
 * since a signal handler may not take a lock. ProgressCallBack passes each update to its base
 * class first and then draws from the values kept there; DocumentProgress counts under its own
 * mutex.
 */
#include "tools/Progress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace Quorl::Tool {

namespace {

constexpr int kSlots = 256;
// A slot is free while it holds null.
std::atomic<CallBack*> g_callbacks[kSlots];
std::atomic<bool> g_interrupted{false};

void OnSignal(int sig) {
  if (g_interrupted.exchange(true)) {
    // A second signal: stop now, the default way.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal is blocked while its own handler runs, so the raised one stays pending and ends
    // the process when this returns.
    return;
  }
  for (auto& slot : g_callbacks) {
    CallBack* cb = slot.load();
    if (cb != nullptr) cb->SetCancel(true);
  }
}

int Register(CallBack* cb) {
  for (int i = 0; i < kSlots; ++i) {
    CallBack* expected = nullptr;
    if (g_callbacks[i].compare_exchange_strong(expected, cb)) {
      // OnSignal sets the flag before it reads the slots, and here the slot is filled before the
      // flag is read: a signal that falls between the two still cancels this callback.
      if (g_interrupted.load()) cb->SetCancel(true);
      return i;
    }
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) g_callbacks[slot].store(nullptr);
}

constexpr auto kRedraw = std::chrono::milliseconds(100);

}  // namespace

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ProgressBar(const std::string& label, uint64_t current, uint64_t maximum) {
  constexpr int kWidth = 30;
  const uint64_t shown = maximum == 0 ? 0 : std::min(current, maximum);
  // 12 of 40 fill 12 * 30 / 40 = 9 of the 30 places. A position past the maximum has been cut to
  // it, so the number of dots cannot go negative.
  const int filled = maximum == 0 ? 0 : static_cast<int>(shown * kWidth / maximum);
  std::string bar = label + "  [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "]";
  if (maximum != 0) bar += "  " + std::to_string(shown) + "/" + std::to_string(maximum);
  return bar;
}

ProgressCallBack::ProgressCallBack(std::string label, bool show)
    : m_label(std::move(label)), m_show(show), m_terminal(StderrIsTerminal()) {
  m_slot = Register(this);
}

ProgressCallBack::~ProgressCallBack() {
  // Leaves the table first, so that a later signal does not reach a destroyed object.
  Unregister(m_slot);
  Finish();
}

void ProgressCallBack::SetCurrent(uint32_t position, bool* cancel) {
  CallBack::SetCurrent(position, cancel);
  Draw(false);
}

void ProgressCallBack::SetMaximum(uint32_t count) {
  CallBack::SetMaximum(count);
  Draw(false);
}

void ProgressCallBack::SetStatus(const WString& status, bool* cancel) {
  CallBack::SetStatus(status, cancel);
  if (!m_show) return;
  if (m_terminal) {
    Draw(true);
  } else {
    std::cerr << m_label << ": " << WideToUtf8(status) << "\n";
  }
}

void ProgressCallBack::Increment(uint32_t step, bool* cancel) {
  CallBack::Increment(step, cancel);
  Draw(false);
}

void ProgressCallBack::Draw(bool force) {
  if (!m_show || !m_terminal) return;
  const auto now = std::chrono::steady_clock::now();
  // At most one redraw in 100 ms, but the first bar, a new status and a full bar are drawn
  // regardless.
  if (!force && m_drawn && now - m_lastDraw < kRedraw && GetCurrent() < GetMaximum()) return;
  m_lastDraw = now;
  const std::string status = WideToUtf8(GetStatus());
  std::string line = ProgressBar(m_label + ": " + status, GetCurrent(), GetMaximum());
  std::cerr << "\r\033[K" << line << std::flush;
  m_drawn = true;
}

void ProgressCallBack::Finish() {
  if (m_drawn) std::cerr << "\n" << std::flush;
  m_drawn = false;
}

DocumentProgress::DocumentProgress(std::string label, uint64_t total, bool show)
    : m_label(std::move(label)), m_total(total), m_show(show && StderrIsTerminal()) {}

void DocumentProgress::Done() {
  // Not shown, nothing is counted: no lock the jobs would contend for.
  if (!m_show) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_done;
  const auto now = std::chrono::steady_clock::now();
  if (m_drawn && now - m_lastDraw < kRedraw && m_done < m_total) return;
  m_lastDraw = now;
  std::cerr << "\r\033[K" << ProgressBar(m_label, m_done, m_total) << std::flush;
  m_drawn = true;
}

void DocumentProgress::Finish() {
  if (!m_show) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_drawn) std::cerr << "\r\033[K" << std::flush;
  m_drawn = false;
}

}  // namespace Quorl::Tool
