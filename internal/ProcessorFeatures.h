// Whether the processor and the system offer an instruction set extension,
// from the C library's record of the processor, made once as it starts the
// process. The compiler's __builtin_cpu_supports would link the compiler
// run-time's own probe of the processor, which then runs at every start of
// a program (and the processor's identification instructions are slow in a
// virtual machine).
//   QUORL_CPU_HAS(PCLMULQDQ), QUORL_CPU_HAS(AVX512F), ... with the C
//   library's names (sys/platform/x86.h). Elsewhere than x86-64 with glibc
//   it is false: callers then take their plain code, which gives the same
//   results.
#pragma once

#include <climits>  // the C library's own macros (__GLIBC__)

#if defined(__x86_64__) && defined(__GLIBC__)
#if defined(__clang__) && !defined(_Bool)
// The C library's header spells its results as C does; clang's C++ has no
// _Bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define QUORL_CPU_HAS(name) CPU_FEATURE_ACTIVE(name)
#else
#define QUORL_CPU_HAS(name) false
#endif
