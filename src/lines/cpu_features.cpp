// Asking the processor for SSE2, SSSE3, AVX2 and AVX-512, and the cap that
// the environment variable BMPLINE_CPU puts on them.
#include "lines/cpu_features.h"

#include <cstdlib>
#include <cstring>

#ifdef BMPLINE_X86_SIMD
#include <cpuid.h>
#endif

namespace bmpline {

namespace detail {

// Threads that ask at the same time all find the same answer, so which
// store lands last does not matter.
std::atomic<int> g_cpuLevel{-1};

int AskCpuLevel() {
  int level = ProcessorLevel();
  // The variable can only lower the level: a processor is never asked for
  // loops it lacks.
  const char* cap = std::getenv("BMPLINE_CPU");
  if (cap != nullptr) {
    const int named = CpuLevelNamed(cap);
    if (named >= 0 && named < level) level = named;
  }
  g_cpuLevel.store(level, std::memory_order_relaxed);
  return level;
}

}  // namespace detail

int CpuLevelNamed(const char* name) {
  static const char* const kNames[] = {"scalar", "sse2", "ssse3", "avx2",
                                       "avx512"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(name, kNames[i]) == 0) return i;
  return -1;
}

#ifdef BMPLINE_X86_SIMD

int ProcessorLevel() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 1: SSE2 in edx bit 26, SSSE3 in ecx bit 9, AVX in bit 28 and the
  // system's XSAVE in bit 27.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (d & bit_SSE2) == 0)
    return kCpuScalar;
  if ((c & bit_SSSE3) == 0) return kCpuSse2;
  if ((c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) return kCpuSsse3;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  // The system keeps the SSE and AVX state (XCR0 bits 1 and 2), and leaf 7
  // has AVX2 in ebx bit 5.
  if ((lo & 6u) != 6u || __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) == 0 ||
      (b7 & bit_AVX2) == 0)
    return kCpuSsse3;
  // AVX-512: the system keeps the mask registers and both halves of the
  // upper registers (XCR0 bits 5 to 7); leaf 7 has F in ebx bit 16, BW in
  // bit 30, VL in bit 31 and VBMI in ecx bit 1.
  const unsigned want = (1u << 16) | (1u << 30) | (1u << 31);
  if ((lo & 0xE0u) != 0xE0u || (b7 & want) != want || (c7 & 2u) == 0)
    return kCpuAvx2;
  return kCpuAvx512;
}

#else

int ProcessorLevel() { return kCpuScalar; }

#endif  // BMPLINE_X86_SIMD

}  // namespace bmpline
