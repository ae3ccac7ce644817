// Symbol visibility for the three libraries of the framework.
//
// Every library is built with hidden visibility; what a host may use is
// marked with QUORL_EXPORT. On ELF the same attribute serves for building and
// for using a library, so one macro is enough.
#pragma once

#define QUORL_EXPORT __attribute__((visibility("default")))

// The plug-in (libQuorlAFC20_8.so) exports only what library/exports.txt
// lists with "+"; a member marked here but listed with "-" stays inside, and
// one that is in neither fails the exports test until it is listed.
