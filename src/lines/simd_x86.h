// The x86 vector intrinsics, for the loops of lines/ that use them.
#ifndef LINES_SIMD_X86_H
#define LINES_SIMD_X86_H

#include "lines/cpu_features.h"

#ifdef BMPLINE_X86_SIMD
// GCC 12's AVX-512 headers fill the unused source of many instructions with
// a register they leave undefined on purpose, and then warn that it is
// used uninitialised wherever such an intrinsic is inlined. The warning is
// about the header alone, so it is silenced for the header alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif  // LINES_SIMD_X86_H
