// Symbol visibility for the three libraries of the framework.
//
// Every library is built with hidden visibility; what a host may use is
// marked with QUORL_EXPORT. On ELF the same attribute serves for building and
// for using a library, so one macro is enough.
#pragma once

#define QUORL_EXPORT __attribute__((visibility("default")))
