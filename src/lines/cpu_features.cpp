// Asking the processor for SSSE3 and AVX2.
#include "lines/cpu_features.h"

#ifdef BMPLINE_X86_SIMD
#include <cpuid.h>

#include <atomic>

namespace bmpline {

namespace {

// Bit 0 SSSE3, bit 1 AVX2; -1 until asked. Threads that ask at the same
// time all find the same answer, so which store lands last does not matter.
std::atomic<int> g_cpu{-1};

int CpuFeatures() {
  const int known = g_cpu.load(std::memory_order_relaxed);
  if (known >= 0) return known;
  int f = 0;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 1: SSE2 in edx bit 26, SSSE3 in ecx bit 9, AVX in bit 28 and
  // the system's XSAVE in bit 27.
  if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0) {
    if ((c & bit_SSSE3) != 0) f |= 1;
    if ((c & bit_AVX) != 0 && (c & bit_OSXSAVE) != 0) {
      unsigned lo = 0, hi = 0;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
      // The system keeps the SSE and AVX state (XCR0 bits 1 and 2), and
      // leaf 7 has AVX2 in ebx bit 5.
      if ((lo & 6u) == 6u && __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) != 0 &&
          (b7 & bit_AVX2) != 0)
        f |= 2;
      (void)hi;
    }
  }
  g_cpu.store(f, std::memory_order_relaxed);
  return f;
}

}  // namespace

bool HasSsse3() { return (CpuFeatures() & 1) != 0; }
bool HasAvx2() { return (CpuFeatures() & 2) != 0; }

}  // namespace bmpline

#endif  // BMPLINE_X86_SIMD
