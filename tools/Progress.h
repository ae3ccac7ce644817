// Progress on standard error and Ctrl-C for quorl-afc.
//
// ProgressCallBack is the CallBack the tool hands to a classifier. It shows
// the classifier's status texts and its progress: on a terminal as one bar
// redrawn in place ("Learn class features...  [#####.....]  412/1000"), and
// otherwise as plain lines, one per status text. A quiet callback shows
// nothing and only carries the cancel flag.
//
// InstallInterruptHandler makes SIGINT (Ctrl-C) and SIGTERM set the cancel
// flag of every registered callback (CallBack::SetCancel is atomic, and
// nothing else is done in the handler), so that the classifier stops with
// UserCanceledException at its next check; a second signal ends the process
// at once. Callbacks register themselves while they live. Interrupted() tells
// the tool's own loops to stop too.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/CallBack.h"

namespace Quorl::Tool {

void InstallInterruptHandler();
bool Interrupted();

// True when standard error is a terminal.
bool StderrIsTerminal();

class ProgressCallBack : public CallBack {
 public:
  // `label` starts every line (the command's name); `show` false makes the
  // callback quiet.
  ProgressCallBack(std::string label, bool show);
  ~ProgressCallBack() override;
  ProgressCallBack(const ProgressCallBack&) = delete;
  ProgressCallBack& operator=(const ProgressCallBack&) = delete;

  void SetCurrent(uint32_t position, bool* cancel) override;
  void SetMaximum(uint32_t count) override;
  void SetStatus(const WString& status, bool* cancel) override;
  void Increment(uint32_t step, bool* cancel) override;

  // Ends the bar's line (on a terminal) so that later output starts clean.
  void Finish();

 private:
  void Draw(bool force);

  std::string m_label;
  bool m_show;
  bool m_terminal;
  bool m_drawn = false;
  int m_slot = -1;
  std::chrono::steady_clock::time_point m_lastDraw;
};

// Progress of the tool's own work over many documents (classify with
// several jobs), shown only on a terminal; thread-safe.
class DocumentProgress {
 public:
  DocumentProgress(std::string label, uint64_t total, bool show);
  void Done();  // one more document done
  void Finish();

 private:
  std::mutex m_mutex;
  std::string m_label;
  uint64_t m_total;
  uint64_t m_done = 0;
  bool m_show;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_lastDraw;
};

// The bar itself: "label  [####......]  12/40".
std::string ProgressBar(const std::string& label, uint64_t current, uint64_t maximum);

}  // namespace Quorl::Tool
