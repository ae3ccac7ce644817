/*
 * Records the progress of an operation (position, maximum, status text) and passes a cancel
 * request back to the code that reports it. Reports of position and status copy the cancel flag to
 * the caller's pointer, which may be null. Cancelling is therefore cooperative: nothing here stops
 * the operation, the reporting code must look at the answer.
 */
#include "framework/CallBack.h"

namespace Quorl {

CallBack::CallBack() : m_cancel(false), m_current(0), m_maximum(0) {}
// An atomic flag cannot be copied by a generated constructor, so its value is loaded and passed
// on.
CallBack::CallBack(const CallBack& other)
    : m_cancel(other.m_cancel.load()),
      m_current(other.m_current),
      m_maximum(other.m_maximum),
      m_status(other.m_status) {}
CallBack& CallBack::operator=(const CallBack& other) {
  m_cancel.store(other.m_cancel.load());
  m_current = other.m_current;
  m_maximum = other.m_maximum;
  m_status = other.m_status;
  return *this;
}
CallBack::~CallBack() = default;

void CallBack::SetCurrent(uint32_t position, bool* cancel) {
  m_current = position;
  if (cancel != nullptr) *cancel = m_cancel.load();
}

void CallBack::SetMaximum(uint32_t count) { m_maximum = count; }

void CallBack::SetStatus(const WString& status, bool* cancel) {
  m_status = status;
  if (cancel != nullptr) *cancel = m_cancel.load();
}

void CallBack::Increment(uint32_t step, bool* cancel) {
  m_current += step;
  if (cancel != nullptr) *cancel = m_cancel.load();
}

}  // namespace Quorl
