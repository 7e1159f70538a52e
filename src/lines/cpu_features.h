// What the x86 processor offers for the vectorised line loops, asked once at
// run time, so a build for any x86 runs everywhere.
#ifndef LINES_CPU_FEATURES_H
#define LINES_CPU_FEATURES_H

// BMPLINE_NO_SIMD builds the plain loops alone, to test them.
// BMPLINE_X86_SIMD: loops for SSSE3 and AVX2, chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(BMPLINE_NO_SIMD)
#define BMPLINE_X86_SIMD 1
#endif

// BMPLINE_SSE2: loops for SSE2, where the compiler may use it everywhere
// (every x86-64 build).
#if defined(__SSE2__) && !defined(BMPLINE_NO_SIMD)
#define BMPLINE_SSE2 1
#endif

namespace bmpline {

#ifdef BMPLINE_X86_SIMD
bool HasSsse3();
bool HasAvx2();  // and the system saves the wide registers
#endif

}  // namespace bmpline

#endif  // LINES_CPU_FEATURES_H
