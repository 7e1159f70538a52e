// The check that a test closed every handle it opened, and fixtures that
// make it at the end of each test. Closing a slot that is still open frees
// it, so one leaking test does not spoil the next.
#ifndef TESTS_SUPPORT_SLOTS_FREE_H
#define TESTS_SUPPORT_SLOTS_FREE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "bmpline.h"

namespace testslots {

// Opens without IFF_OPEN_EXTENDED take handles 0 to 3; extended opens take
// handles of their own, from 4.
constexpr int32_t kClassicHandles = 4;
constexpr int32_t kFirstExtendedHandle = 4;
constexpr int32_t kExtendedHandles = 1024;

// Every slot, 0 to 3 and the extended 4 to 1027, is free: closing it
// answers IFF_ERR_BADARG.
inline void ExpectAllSlotsFree() {
  for (int32_t i = 0; i < kClassicHandles + kExtendedHandles; ++i)
    EXPECT_EQ(IFFClose(i), IFF_ERR_BADARG)
        << "handle " << i << " was left open";
}

class SlotsFree : public ::testing::Test {
 protected:
  void TearDown() override { ExpectAllSlotsFree(); }
};

template <class Param>
class SlotsFreeP : public ::testing::TestWithParam<Param> {
 protected:
  void TearDown() override { ExpectAllSlotsFree(); }
};

}  // namespace testslots

#endif  // TESTS_SUPPORT_SLOTS_FREE_H
