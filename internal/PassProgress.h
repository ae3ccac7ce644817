// Progress reports of a classifier's pass to the host's CallBack, and the one
// rule for a host's request to stop: every report that hands back the cancel
// flag ends the pass with UserCanceledException(canceledId) when the flag is
// set (id 20 while classifying, 21 while training). A null callback gets no
// reports and never cancels. Used by the plug-in only.
#pragma once

#include <cstdint>

#include "framework/CallBack.h"
#include "framework/Exceptions.h"
#include "framework/Strings.h"

namespace Quorl {

// Throws UserCanceledException(canceledId) when the host asked to stop.
inline void ThrowIfCanceled(bool cancel, int32_t canceledId) {
  if (cancel) throw UserCanceledException(canceledId);
}

// SetStatus(status), then the cancel check.
inline void ReportStatus(CallBack* callBack, const WString& status, int32_t canceledId) {
  if (callBack == nullptr) return;
  bool cancel = false;
  callBack->SetStatus(status, &cancel);
  ThrowIfCanceled(cancel, canceledId);
}

// SetCurrent(position), then the cancel check.
inline void ReportCurrent(CallBack* callBack, uint32_t position, int32_t canceledId) {
  if (callBack == nullptr) return;
  bool cancel = false;
  callBack->SetCurrent(position, &cancel);
  ThrowIfCanceled(cancel, canceledId);
}

// Increment(step), then the cancel check.
inline void ReportIncrement(CallBack* callBack, uint32_t step, int32_t canceledId) {
  if (callBack == nullptr) return;
  bool cancel = false;
  callBack->Increment(step, &cancel);
  ThrowIfCanceled(cancel, canceledId);
}

}  // namespace Quorl
