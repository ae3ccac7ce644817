// Where the libraries' diagnostic lines go.
//
// The libraries log nothing through a logging facility; a few places write a
// diagnostic line: the fuzzy dictionary writes "cannot initialize FzyDict!"
// and "ABORT in Search" to the error stream, and the Adaptive Feature
// Classifier writes an accepted fuzzy match to the output stream. By default
// these are the process's standard output and standard error. A host that
// owns its standard output (a command-line tool printing results there)
// redirects them, or silences them with a null stream.
//
// Set the streams before any classifier runs; they are read, not locked, by
// the classifiers' threads.
#pragma once

#include <ostream>

#include "framework/Export.h"

namespace Quorl {

// The stream for diagnostic output lines (default std::cout).
QUORL_EXPORT std::ostream& DiagnosticOut();
// The stream for diagnostic error lines (default std::cerr).
QUORL_EXPORT std::ostream& DiagnosticErr();
// Redirects the two streams; a null pointer restores the default. The
// streams are not owned and must outlive their use.
QUORL_EXPORT void SetDiagnosticStreams(std::ostream* out, std::ostream* err);
// A stream that discards everything, for hosts that want silence.
QUORL_EXPORT std::ostream& NullDiagnosticStream();

}  // namespace Quorl
