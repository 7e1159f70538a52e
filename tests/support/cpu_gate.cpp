// The processor level a test binary runs at. BMPLINE_CPU caps the level of
// the library's vector loops (the suite runs its conversion and coding tests
// once per level); a level this processor lacks skips the whole binary, and
// a name that is no level fails it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lines/cpu_features.h"

namespace {

class CpuGate : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* cap = std::getenv("BMPLINE_CPU");
    if (cap == nullptr) return;
    const int named = bmpline::CpuLevelNamed(cap);
    ASSERT_GE(named, 0) << "BMPLINE_CPU=" << cap
                        << " is none of scalar, sse2, ssse3, avx2, avx512";
    if (named > bmpline::ProcessorLevel())
      GTEST_SKIP() << "BMPLINE_CPU=" << cap
                   << ": this processor lacks that level, skipped";
    ASSERT_EQ(bmpline::UsedCpuLevel(), named)
        << "the library does not run at BMPLINE_CPU=" << cap;
  }
};

// Registered before main runs, so every binary that links this file has it.
[[maybe_unused]] ::testing::Environment* const kGate =
    ::testing::AddGlobalTestEnvironment(new CpuGate);

}  // namespace
