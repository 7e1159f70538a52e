// Files written by the peers, made while the test runs: ImageMagick (BMP3
// and BMP2, RLE8, bilevel, palette, grey and true colour), netpbm's ppmtobmp
// (Windows and OS/2, 1, 4, 8 and 24 bits, from PBM, PGM and PPM files),
// Pillow (modes 1, L, P and RGB) and stb_image_write (24 bits). Each is
// given small random content at odd widths, and the file it writes must
// open through the library and show exactly that content: colour table
// applied, bottom-up storage accounted for.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "bmpline.h"
#include "support/interop.h"
#include "support/peer_gtest.h"
#include "support/peers.h"

namespace interop {
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Size& s, std::ostream* os) {
  *os << s.width << "x" << s.height;
}
}  // namespace interop

namespace {

using interop::Size;
using interop::WriterCase;

using Param = std::tuple<WriterCase, Size>;

class PeerWritten : public testing::TestWithParam<Param> {};

TEST_P(PeerWritten, ShowsWhatThePeerWasGiven) {
  const WriterCase& c = std::get<0>(GetParam());
  const Size size = std::get<1>(GetParam());
  REQUIRE_PEER(c.writer);
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());

  const interop::PeerWritten w = interop::WriteWithPeer(c, size, dir.path());
  ASSERT_EQ(w.error, "") << interop::CommandLabel(c);
  const interop::Bytes bytes = peers::ReadBytes(w.path);
  const interop::StoredKind kind = interop::KindOf(bytes);
  SCOPED_TRACE(interop::CommandLabel(c) + " wrote " + interop::Describe(kind));
  if (size.width == interop::kSizes[0].width &&
      size.height == interop::kSizes[0].height) {
    // With every colour present the peer writes the kind this case is for.
    EXPECT_EQ(kind.headerSize, c.headerSize);
    EXPECT_EQ(kind.bits, c.bits);
    EXPECT_EQ(kind.compression, c.compression);
  }

  const interop::LibraryRead lib = interop::ReadWithLibrary(w.path);
  ASSERT_EQ(lib.error, IFF_OK)
      << lib.where << " answers " << interop::ErrorName(lib.error);
  EXPECT_EQ(lib.info.width, size.width);
  EXPECT_EQ(lib.info.height, size.height);
  EXPECT_EQ(lib.info.type == IFF_TYPE_RGB ? 24u : lib.info.bitsPerSample,
            kind.bits);
  EXPECT_EQ(lib.info.compression, kind.compression == BI_RGB ? 0u : 2u);

  const std::string diff = peers::Difference(w.given, lib.image);
  if (diff.empty()) return;
  // Who is right follows from the bytes: the independent reader tells
  // whether the file holds what the peer was given.
  std::string why;
  const peers::RgbImage ref = interop::IndependentRgb(bytes, &why);
  ADD_FAILURE() << "the library shows other pixels than "
                << peers::Name(c.writer) << " was given: " << diff
                << "; the independent reader "
                << (!why.empty()       ? "refuses the file: " + why
                    : ref == w.given   ? std::string("agrees with the peer")
                    : ref == lib.image ? std::string("agrees with the library")
                                       : peers::Difference(w.given, ref));
}

std::string Name(const testing::TestParamInfo<Param>& info) {
  const Size s = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" +
         std::to_string(s.width) + "x" + std::to_string(s.height);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerWritten,
    testing::Combine(testing::ValuesIn(interop::WriterCases()),
                     testing::ValuesIn(interop::kSizes)),
    Name);

}  // namespace
