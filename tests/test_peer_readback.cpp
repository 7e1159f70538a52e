// Files written by the library, read back by the peers: every variant
// (Windows 3.x, OS/2 1.x, OS/2 2.x, one-image bitmap array) x depth (1, 4,
// 8, 24) x compression (none; RLE4 at 4 bits and RLE8 at 8 bits where the
// header can say so) x the sample layout the lines were handed over in,
// with random pixels and colours at widths 13, 16 and 1. Every file must
// decode, in the tests' independent reader, to exactly what was written;
// and every peer that reads such a file must show exactly that too.
//
// What a peer reads at all is asked of it once per run (support/probes.h):
// a peer that refuses the probe of a kind checks it through a copy it does
// take (the size field holding the file's length, or an array's element on
// its own), or skips that kind with the peer's own message. Every kind must
// still be read right by at least one peer. Some peers read some kinds
// wrong by a fault of their own; which, and why, is decided from the
// file's bytes (support/interop.cpp), and such a misreading must be exactly
// the foretold one. Anything else that is not right fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "bmpline.h"
#include "support/interop.h"
#include "support/peer_gtest.h"
#include "support/peers.h"
#include "support/probes.h"

namespace interop {
void PrintTo(const LibKind& k, std::ostream* os) { *os << Label(k); }
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }
}  // namespace interop

namespace peers {
void PrintTo(Peer p, std::ostream* os) { *os << Name(p); }
}  // namespace peers

namespace {

namespace fs = std::filesystem;
using interop::Layout;
using interop::LibKind;
using peers::Peer;

using Param = std::tuple<LibKind, Layout, Peer>;

class LibraryWritten : public testing::TestWithParam<Param> {};

TEST_P(LibraryWritten, PeerShowsWhatWasWritten) {
  const LibKind& kind = std::get<0>(GetParam());
  const Layout& layout = std::get<1>(GetParam());
  const Peer peer = std::get<2>(GetParam());
  REQUIRE_PEER(peer);
  const probes::Plan plan = probes::PlanFor(peer, kind);
  if (!plan.covered) GTEST_SKIP() << plan.reason;
  const std::string via =
      plan.route == probes::Route::kDirect
          ? std::string()
          : std::string(" ") + probes::RouteLabel(plan.route);
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());

  std::vector<std::string> notRight;  // peer faults and gaps, per file
  for (int32_t width : interop::kWidths) {
    SCOPED_TRACE("width " + std::to_string(width));
    const interop::Written w =
        interop::WriteWithLibrary(kind, layout, width, dir.path());
    ASSERT_EQ(w.error, "");
    const interop::Bytes bytes = peers::ReadBytes(w.path);

    // The file holds what was written, as read from its bytes alone.
    std::string refusal;
    const peers::RgbImage ref = interop::IndependentRgb(bytes, &refusal);
    ASSERT_EQ(refusal, "") << "the independent reader refuses the file";
    EXPECT_EQ(peers::Difference(w.expected, ref), "")
        << "the independent reader";

    // The copy the plan takes; the file itself on the direct route.
    const interop::Bytes given = probes::CopyFor(plan.route, bytes);
    ASSERT_FALSE(given.empty()) << probes::RouteName(plan.route);
    fs::path file = w.path;
    if (plan.route != probes::Route::kDirect) {
      file = dir.path() / ("copy-" + w.path.filename().string());
      ASSERT_TRUE(peers::WriteBytes(file, given));
    }
    const peers::PeerRead read = peers::ReadWithPeer(peer, file);
    ASSERT_EQ(read.helperFault, "");
    const interop::Assessment a =
        interop::Assess(peer, given, read, w.expected);
    if (a.outcome == interop::Outcome::kRight) continue;
    EXPECT_TRUE(a.accounted)
        << peers::Name(peer) << via << " " << interop::OutcomeText(a.outcome)
        << " " << w.path.filename().string() << ": " << a.detail
        << (a.reason.empty() ? "" : "; expected of it: " + a.reason);
    if (a.accounted) {
      notRight.push_back("width " + std::to_string(width) + ": " +
                         interop::OutcomeText(a.outcome) + ", " +
                         interop::CauseText(a.cause) + " (" + a.reason + "). " +
                         a.summary);
    }
  }
  if (notRight.empty() || HasFailure()) return;
  std::string all;
  for (const std::string& n : notRight) all += "\n  " + n;
  if (notRight.size() == interop::kWidths.size()) {
    GTEST_SKIP() << peers::Name(peer) << via << " on " << interop::Label(kind)
                 << ":" << all;
  }
  // Some widths read right: they pass; the others are the peer's.
  RecordProperty("peer_faults", all);
  std::cout << peers::Name(peer) << via << " on " << interop::Label(kind) << ":"
            << all << "\n";
}

// Each kind the library writes is read right by at least one peer of this
// run, so that a peer which stops reading a kind can never leave it
// unchecked without a failure.
TEST(PeerCoverage, EveryWrittenKindIsReadRightByAPeer) {
  std::vector<std::string> missing;
  for (Peer p : peers::kAllPeers)
    if (!peers::Present(p)) missing.push_back(peers::MissingMessage(p));
  std::vector<std::string> uncovered;
  for (const LibKind& kind : interop::LibraryKinds()) {
    std::string line = interop::Label(kind) + ":";
    bool covered = false;
    for (Peer p : peers::kAllPeers) {
      const probes::Plan plan = probes::PlanFor(p, kind);
      covered = covered || (plan.covered && plan.readsRight);
      line += std::string(" ") + peers::Name(p) + " " +
              (!plan.covered     ? "-"
               : plan.readsRight ? "right"
                                 : "misreads") +
              (plan.covered && plan.route != probes::Route::kDirect
                   ? std::string(" (") + probes::RouteLabel(plan.route) + ")"
                   : std::string()) +
              ";";
    }
    std::cout << line << "\n";
    if (!covered) uncovered.push_back(interop::Label(kind));
  }
  if (uncovered.empty()) return;
  std::string all;
  for (const std::string& u : uncovered) all += "\n  " + u;
  if (!missing.empty() && !peers::UnderCi()) {
    std::string why;
    for (const std::string& m : missing) why += "; " + m;
    GTEST_SKIP() << "no installed peer reads these kinds right" << why << ":"
                 << all;
  }
  ADD_FAILURE() << "no peer of this run reads these kinds right:" << all;
}

std::string Name(const testing::TestParamInfo<Param>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name +
         "_" + peers::Name(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, LibraryWritten,
    testing::Combine(testing::ValuesIn(interop::LibraryKinds()),
                     testing::ValuesIn(interop::kLayouts),
                     testing::ValuesIn(peers::kAllPeers)),
    Name);

}  // namespace
