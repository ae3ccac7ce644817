// Long library calls that Ctrl-C can stop.
//
// While the library works, the interpreter lock is released, so Python
// cannot run its SIGINT handler and KeyboardInterrupt would wait for the
// call to end. RunInterruptibly runs the work on a thread of its own and
// lets the calling thread look for a pending signal every 50 ms (Python
// runs signal handlers on the main thread only; elsewhere nothing is
// pending); when one raises, `stop` is called, which asks the work to end
// early, and once the work has ended the Python error (KeyboardInterrupt) is
// raised as py::error_already_set. An exception of the work reaches the
// caller after the thread has ended. Call it holding the interpreter lock.
#pragma once

#include <functional>

namespace Quorl::Python {

void RunInterruptibly(const std::function<void()>& work, const std::function<void()>& stop);

}  // namespace Quorl::Python
