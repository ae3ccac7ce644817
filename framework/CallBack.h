// CallBack: progress reports and cancellation between a classifier and its
// host.
//
// The classifiers call SetMaximum, SetCurrent, SetStatus and Increment; the
// calls that take a cancel flag set it to true when the host wants to stop,
// and the classifier then raises UserCanceledException (id 20 while
// classifying, 21 while training). A host derives its own callback to show
// progress, and asks for a stop with SetCancel (from any thread: the flag is
// atomic; everything else is used by the classifier's thread only). The
// classifier does not own its callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT CallBack {
 public:
  CallBack();
  CallBack(const CallBack& other);
  CallBack& operator=(const CallBack& other);
  virtual ~CallBack();

  // Each stores its value and writes the cancel field into *cancel (when
  // cancel is not null).
  virtual void SetCurrent(uint32_t position, bool* cancel);
  virtual void SetMaximum(uint32_t count);
  virtual void SetStatus(const WString& status, bool* cancel);
  virtual void Increment(uint32_t step, bool* cancel);
  virtual bool GetCancel() { return m_cancel.load(); }
  virtual uint32_t GetCurrent() { return m_current; }
  virtual uint32_t GetMaximum() { return m_maximum; }
  virtual const WString& GetStatus() const { return m_status; }

  // The host's request to stop (true) or to go on (false).
  void SetCancel(bool cancel) { m_cancel.store(cancel); }

 private:
  std::atomic<bool> m_cancel;
  uint32_t m_current;
  uint32_t m_maximum;
  WString m_status;
};

}  // namespace Quorl
