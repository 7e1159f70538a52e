// What the x86 processor offers for the vectorised line loops, asked once
// per process at run time, so a build for any x86 runs everywhere.
#ifndef LINES_CPU_FEATURES_H
#define LINES_CPU_FEATURES_H

#include <atomic>

// BMPLINE_NO_SIMD builds the plain loops alone, to test them.
// BMPLINE_X86_SIMD: loops for SSSE3, AVX2 and AVX-512, chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(BMPLINE_NO_SIMD)
#define BMPLINE_X86_SIMD 1
#endif

// BMPLINE_SSE2: loops for SSE2, where the compiler may use it everywhere
// (every x86-64 build); they still run only at the SSE2 level or above.
#if defined(__SSE2__) && !defined(BMPLINE_NO_SIMD)
#define BMPLINE_SSE2 1
#endif

// The function attribute of the AVX-512 loops: byte and word operations
// (BW), the 128- and 256-bit forms with masks (VL) and byte permutes
// across the whole register (VBMI).
#define BMPLINE_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace bmpline {

// Levels of vector loops, each including the ones below it.
enum CpuLevel : int {
  kCpuScalar = 0,
  kCpuSse2 = 1,
  kCpuSsse3 = 2,
  kCpuAvx2 = 3,    // and the system saves the 256-bit registers
  kCpuAvx512 = 4,  // F, BW, VL and VBMI, and the system saves the masks and
                   // the 512-bit registers
};

// The highest level this processor and system offer (kCpuScalar on other
// processors and in builds without vector loops).
int ProcessorLevel();

// The level named by "scalar", "sse2", "ssse3", "avx2" or "avx512"; -1 for
// any other name.
int CpuLevelNamed(const char* name);

namespace detail {
extern std::atomic<int> g_cpuLevel;  // -1 until first asked
int AskCpuLevel();
}  // namespace detail

// The level the loops take: the processor's, lowered by the environment
// variable BMPLINE_CPU when it names a lower one. Worked out once per
// process; a level only chooses the path, never the result.
inline int UsedCpuLevel() {
  const int known = detail::g_cpuLevel.load(std::memory_order_relaxed);
  return known >= 0 ? known : detail::AskCpuLevel();
}

inline bool HasSse2() { return UsedCpuLevel() >= kCpuSse2; }
inline bool HasSsse3() { return UsedCpuLevel() >= kCpuSsse3; }
inline bool HasAvx2() { return UsedCpuLevel() >= kCpuAvx2; }
inline bool HasAvx512() { return UsedCpuLevel() >= kCpuAvx512; }

}  // namespace bmpline

#endif  // LINES_CPU_FEATURES_H
