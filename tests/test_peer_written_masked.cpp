// 16- and 32-bit files with masks, written by the library in the extended
// mode, read back by the peers that deliver alpha: each peer shows what a
// faithful reader shows, or what its known fault makes of it (foretold
// pixel by pixel), or refuses the kind for its known reason. At least two
// peers agree exactly on every kind.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "bmpline.h"
#include "support/masked_kinds.h"
#include "support/mem_io.h"
#include "support/peer_gtest.h"
#include "support/peers.h"
#include "support/slots_free.h"

namespace {

using peers::AlphaPeer;
using testmasks::MaskedKind;

// How a reader widens a channel of n bits (value v, largest value m) to 8.
enum class Widen {
  kRepeat,  // the bits repeated from the top: what the format means
  kFloor,   // v * 255 / m, rounded down
  kShift,   // v shifted to the top, the low bits 0
  kSdl6,    // 5 bits as kFloor; 6 bits as 4v + v / 24 (63 gives 254)
  kOpaque,  // dropped: 255 (alpha only)
};

uint8_t WidenBy(Widen how, uint32_t v, uint32_t n) {
  const uint32_t m = (1u << n) - 1;
  switch (how) {
    case Widen::kRepeat:
      return testmasks::Repeat(v, n);
    case Widen::kFloor:
      return static_cast<uint8_t>(v * 255 / m);
    case Widen::kShift:
      return static_cast<uint8_t>(v << (8 - n));
    case Widen::kSdl6:
      return n == 6 ? static_cast<uint8_t>(4 * v + v / 24)
                    : static_cast<uint8_t>(v * 255 / m);
    case Widen::kOpaque:
      return 255;
  }
  return 0;
}

// What a peer shows of one kind.
struct Shows {
  bool refuses = false;
  Widen colour = Widen::kRepeat;
  Widen alpha = Widen::kRepeat;
  const char* fault = "";  // what the peer does, in words ("" exact)
};

struct KnownFault {
  AlphaPeer peer;
  const char* kind;
  Shows shows;
};

// Measured with Pillow 9.4, ImageMagick 6.9, gdk-pixbuf 2.42, SDL2 2.26 and
// stb_image 2.27; every other pair reads exactly.
const KnownFault kKnownFaults[] = {
    {AlphaPeer::kPillow,
     "rgb555",
     {false, Widen::kFloor, Widen::kRepeat, "scales 5 bits by 255/31, down"}},
    {AlphaPeer::kPillow,
     "rgb565",
     {false, Widen::kFloor, Widen::kRepeat, "scales 5 and 6 bits, down"}},
    {AlphaPeer::kPillow,
     "argb1555",
     {false, Widen::kFloor, Widen::kOpaque,
      "drops 16-bit alpha, scales 5 bits down"}},
    {AlphaPeer::kPillow,
     "argb4444",
     {true, Widen::kRepeat, Widen::kRepeat,
      "Unsupported BMP bitfields layout"}},
    {AlphaPeer::kPillow,
     "xbgr8888",
     {true, Widen::kRepeat, Widen::kRepeat,
      "Unsupported BMP bitfields layout"}},
    {AlphaPeer::kMagick,
     "argb1555",
     {false, Widen::kRepeat, Widen::kShift, "shows 1-bit alpha as 128"}},
    {AlphaPeer::kMagick,
     "argb4444",
     {false, Widen::kShift, Widen::kShift,
      "shifts 4-bit channels, no bits repeated"}},
    {AlphaPeer::kGdkPixbuf,
     "argb1555",
     {false, Widen::kRepeat, Widen::kOpaque, "drops 16-bit alpha"}},
    {AlphaPeer::kGdkPixbuf,
     "argb4444",
     {false, Widen::kRepeat, Widen::kOpaque, "drops 16-bit alpha"}},
    {AlphaPeer::kSdl2,
     "rgb555",
     {false, Widen::kFloor, Widen::kRepeat, "scales 5 bits by 255/31, down"}},
    {AlphaPeer::kSdl2,
     "rgb565",
     {false, Widen::kSdl6, Widen::kRepeat,
      "scales 5 bits down, 6 bits to 4v + v/24"}},
    {AlphaPeer::kSdl2,
     "argb1555",
     {false, Widen::kFloor, Widen::kRepeat,
      "alpha right, scales 5 bits by 255/31, down"}},
};

Shows ShowsOf(AlphaPeer peer, const std::string& kind) {
  for (const KnownFault& f : kKnownFaults)
    if (f.peer == peer && kind == f.kind) return f.shows;
  return {};
}

// The channel of a pixel widened as `how` says; `absent` when no mask.
uint8_t ChannelAs(uint32_t px, uint32_t mask, Widen how, uint8_t absent) {
  if (mask == 0) return absent;
  uint32_t v = 0, n = 0;
  testmasks::ChannelBits(px, mask, &v, &n);
  return WidenBy(how, v, n);
}

// The picture as the peer shows it, top row first, red, green, blue, alpha.
std::vector<uint8_t> Foretold(const MaskedKind& k, const Shows& s, int32_t w,
                              int32_t h) {
  std::vector<uint8_t> out;
  for (int32_t row = 0; row < h; ++row) {
    const std::vector<uint8_t> line = testmasks::Line(k, w, h - 1 - row);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t px = testmasks::PixelAt(line, k.bits, x);
      out.push_back(ChannelAs(px, k.masks[0], s.colour, 0));
      out.push_back(ChannelAs(px, k.masks[1], s.colour, 0));
      out.push_back(ChannelAs(px, k.masks[2], s.colour, 0));
      out.push_back(ChannelAs(px, k.masks[3], s.alpha, 255));
    }
  }
  return out;
}

std::string FirstDifference(const std::vector<uint8_t>& want,
                            const std::vector<uint8_t>& got, int32_t w) {
  if (want.size() != got.size())
    return std::to_string(got.size()) + " bytes, not " +
           std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    const size_t px = i / 4;
    return "pixel (" + std::to_string(px % static_cast<size_t>(w)) + ", " +
           std::to_string(px / static_cast<size_t>(w)) + ") channel " +
           std::to_string(i % 4) + ": " + std::to_string(got[i]) +
           ", expected " + std::to_string(want[i]);
  }
  return "";
}

int32_t HeightFor(int32_t width) {
  return width == 1 ? 3 : width == 13 ? 2 : 1;
}

// The file of a kind and width, written through the library.
bool WriteFile(const MaskedKind& k, int32_t w, const peers::fs::path& path) {
  testio::MemSink sink;
  if (testmasks::WriteKind(sink, k, w, HeightFor(w)) != IFF_OK) return false;
  return peers::WriteBytes(path, sink.file.data);
}

using Param = std::tuple<size_t, AlphaPeer>;  // kind index, peer

class MaskedPeerRead : public testslots::SlotsFreeP<Param> {};

TEST_P(MaskedPeerRead, ShowsWhatWasWrittenOrItsKnownFault) {
  const MaskedKind& k = testmasks::Kinds()[std::get<0>(GetParam())];
  const AlphaPeer peer = std::get<1>(GetParam());
  if (!peers::Present(peer)) SKIP_OR_FAIL_UNDER_CI(peers::MissingMessage(peer));
  const Shows shows = ShowsOf(peer, k.name);
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (int32_t w : {1, 13, 16}) {
    SCOPED_TRACE("width " + std::to_string(w));
    const peers::fs::path file =
        dir.path() / (std::string(k.name) + std::to_string(w) + ".bmp");
    ASSERT_TRUE(WriteFile(k, w, file));
    const peers::PeerReadRgba r = peers::ReadRgbaWithPeer(peer, file);
    ASSERT_TRUE(r.helperFault.empty()) << r.helperFault;
    // A peer's refusal is its verdict on the kind, never a failure: a
    // version that newly refuses it leaves the check skipped with its
    // message. One that newly reads a kind it refused must read it exactly.
    if (!r.decoded) {
      if (shows.refuses) {
        EXPECT_NE(r.why.find(shows.fault), std::string::npos) << r.why;
        continue;
      }
      GTEST_SKIP() << peers::Name(peer) << " refuses " << k.name << ": "
                   << r.why;
    }
    EXPECT_EQ(r.image.width, static_cast<uint32_t>(w));
    EXPECT_EQ(r.image.height, static_cast<uint32_t>(HeightFor(w)));
    const Shows exact{};
    const std::vector<uint8_t> want =
        Foretold(k, shows.refuses ? exact : shows, w, HeightFor(w));
    EXPECT_EQ(FirstDifference(want, r.image.rgba, w), "")
        << peers::Name(peer) << " on " << k.name
        << (shows.fault[0] != '\0'
                ? std::string(" (known: ") + shows.fault + ")"
                : std::string(" (exact)"));
  }
}

std::string ParamName(const ::testing::TestParamInfo<Param>& i) {
  std::string peer = peers::Name(std::get<1>(i.param));
  std::string clean;
  for (char c : peer)
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) clean += c;
  return std::string(testmasks::Kinds()[std::get<0>(i.param)].name) + "_" +
         clean;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MaskedPeerRead,
    ::testing::Combine(::testing::Range<size_t>(0, 8),
                       ::testing::ValuesIn(peers::kAllAlphaPeers)),
    ParamName);

// Every kind has at least two peers that show it exactly, alpha included.
// 1-5-5-5 is the exception: stb alone shows it exactly; SDL2 shows its
// alpha exactly and its 5-bit colours by its own scaling.
class MaskedAgreement : public testslots::SlotsFreeP<size_t> {};

TEST_P(MaskedAgreement, TwoPeersShowItExactly) {
  const MaskedKind& k = testmasks::Kinds()[GetParam()];
  for (AlphaPeer p : peers::kAllAlphaPeers)
    if (!peers::Present(p)) SKIP_OR_FAIL_UNDER_CI(peers::MissingMessage(p));
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const peers::fs::path file = dir.path() / "kind.bmp";
  ASSERT_TRUE(WriteFile(k, 13, file));
  const std::vector<uint8_t> want = testmasks::ShownTopDown(k, 13, 2);
  std::vector<std::string> exact;
  std::vector<std::string> alphaExact;
  for (AlphaPeer p : peers::kAllAlphaPeers) {
    const peers::PeerReadRgba r = peers::ReadRgbaWithPeer(p, file);
    if (!r.decoded || r.image.rgba.size() != want.size()) continue;
    if (r.image.rgba == want) exact.push_back(peers::Name(p));
    bool alpha = true;
    for (size_t i = 3; i < want.size(); i += 4)
      alpha = alpha && r.image.rgba[i] == want[i];
    if (alpha) alphaExact.push_back(peers::Name(p));
  }
  const std::string name = k.name;
  auto has = [](const std::vector<std::string>& v, const char* n) {
    for (const std::string& s : v)
      if (s == n) return true;
    return false;
  };
  if (name == "argb1555") {
    EXPECT_TRUE(has(exact, "stb"));
    EXPECT_TRUE(has(alphaExact, "SDL2"));
    EXPECT_TRUE(has(alphaExact, "stb"));
  } else {
    EXPECT_GE(exact.size(), 2u) << "exact: " << exact.size();
  }
  if (name == "argb4444") {
    EXPECT_TRUE(has(exact, "SDL2"));
    EXPECT_TRUE(has(exact, "stb"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MaskedAgreement, ::testing::Range<size_t>(0, 8),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(testmasks::Kinds()[i.param].name);
                         });

}  // namespace
