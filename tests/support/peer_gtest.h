// The rule for checks that need a peer tool: locally a missing peer makes
// the check skip with the package to install; under CI=true it fails.
#ifndef TESTS_SUPPORT_PEER_GTEST_H
#define TESTS_SUPPORT_PEER_GTEST_H

#include <gtest/gtest.h>

#include "support/peers.h"

#define SKIP_OR_FAIL_UNDER_CI(message)                         \
  do {                                                         \
    if (peers::UnderCi()) FAIL() << (message) << " (CI=true)"; \
    GTEST_SKIP() << (message);                                 \
  } while (0)

// Skips (or fails, under CI) the current test when the peer is missing.
#define REQUIRE_PEER(peer)                                \
  do {                                                    \
    if (!peers::Present(peer))                            \
      SKIP_OR_FAIL_UNDER_CI(peers::MissingMessage(peer)); \
  } while (0)

#endif  // TESTS_SUPPORT_PEER_GTEST_H
