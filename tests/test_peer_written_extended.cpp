// Files that ImageMagick writes today, read in the extended mode: with
// `-define bmp:subtype=` RGB565 and RGB555 (opaque images) and ARGB4444 and
// ARGB1555 (images with alpha) it writes 16-bit bit-field pixels, otherwise
// 24-bit pixels or 32-bit ones with the default masks, always in a 124-byte
// header. Each file is also read as a 108-byte header, made by cutting the
// last 16 bytes of the 124-byte one. The library's pixels must be what
// ImageMagick reads from the same file, channel by channel at the bits the
// file stores: ImageMagick 6.9 widens 4- and 1-bit channels by shifting
// them up (15 -> 240), where the library repeats the bits (15 -> 255);
// 5-, 6- and 8-bit channels must be equal.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bmpline.h"
#include "support/extended_read.h"
#include "support/peer_gtest.h"
#include "support/peers.h"

namespace {

namespace fs = std::filesystem;

struct WriterCase {
  const char* name;
  bool alpha;           // the source image has an alpha channel
  const char* subtype;  // the bmp:subtype define, or "" for the default
  uint16_t bits;        // what ImageMagick writes
  uint32_t compression;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

const WriterCase kWriters[] = {
    {"rgb565", false, "RGB565", 16, 3},
    {"rgb555", false, "RGB555", 16, 3},
    {"argb4444", true, "ARGB4444", 16, 3},
    {"argb1555", true, "ARGB1555", 16, 3},
    {"rgb24", false, "", 24, 0},
    {"argb32", true, "", 32, 3},
};

constexpr uint32_t kInfoSizes[] = {124, 108};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
         uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

void SetLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The same file with a 108-byte header: header bytes 108 to 123 (intent and
// profile fields) dropped, the sizes and the data offset moved with them.
std::vector<uint8_t> AsV4(std::vector<uint8_t> b) {
  b.erase(b.begin() + 14 + 108, b.begin() + 14 + 124);
  SetLe32(b, 2, static_cast<uint32_t>(b.size()));
  SetLe32(b, 10, Le32(b, 10) - 16);
  SetLe32(b, 14, 108);
  return b;
}

// Random red, green, blue (and alpha) bytes for a width x height image.
std::vector<uint8_t> Source(uint32_t width, uint32_t height, bool alpha,
                            uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t{width} * height * (alpha ? 4 : 3));
  for (uint8_t& v : px) v = static_cast<uint8_t>(rng() >> 24);
  return px;
}

uint32_t MaskWidth(uint32_t mask) {
  uint32_t n = 0;
  for (; mask != 0; mask >>= 1) n += mask & 1u;
  return n;
}

// An n-bit value widened to 8 bits by repeating its bits from the top.
uint8_t Repeated(uint32_t v, uint32_t n) {
  uint32_t out = 0, filled = 0;
  for (; filled < 8; filled += n) out = out << n | v;
  return static_cast<uint8_t>(out >> (filled - 8));
}

using Param = std::tuple<WriterCase, uint32_t>;

class MagickWrittenExtended : public testing::TestWithParam<Param> {};

TEST_P(MagickWrittenExtended, ReadsWhatImageMagickReads) {
  const WriterCase& c = std::get<0>(GetParam());
  const uint32_t infoSize = std::get<1>(GetParam());
  REQUIRE_PEER(peers::Peer::kMagick);
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const uint32_t width = 13, height = 7;
  const fs::path raw = dir.path() / "source.raw";
  const fs::path out = dir.path() / "written.bmp";
  ASSERT_TRUE(peers::WriteBytes(
      raw, Source(width, height, c.alpha, infoSize + c.bits)));
  std::string command = peers::Quote(peers::MagickConvert()) + " -size " +
                        std::to_string(width) + "x" + std::to_string(height) +
                        " -depth 8 " + (c.alpha ? "rgba:" : "rgb:") +
                        peers::Quote(raw.string());
  if (*c.subtype != 0)
    command += std::string(" -define bmp:subtype=") + c.subtype;
  command += " " + peers::Quote(out.string());
  const peers::CommandResult w = peers::Run(command);
  ASSERT_EQ(w.status, 0) << command << ": " << w.err;

  std::vector<uint8_t> bytes = peers::ReadBytes(out);
  ASSERT_GE(bytes.size(), 14u + 124u);
  // What ImageMagick writes: the kind this case is for.
  ASSERT_EQ(Le32(bytes, 14), 124u);
  EXPECT_EQ(bytes[28] | bytes[29] << 8, c.bits);
  EXPECT_EQ(Le32(bytes, 30), c.compression);
  if (infoSize == 108) {
    bytes = AsV4(bytes);
    ASSERT_TRUE(peers::WriteBytes(out, bytes));
  }

  const peers::CommandResult theirs =
      peers::Run(peers::Quote(peers::MagickConvert()) + " " +
                 peers::Quote(out.string()) + " -depth 8 rgba:-");
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const extread::RgbaImage ours =
      extread::ReadRgba(out, IFF_MODE_READ | IFF_OPEN_EXTENDED);
  ASSERT_EQ(ours.failure, "");
  ASSERT_EQ(ours.width, width);
  ASSERT_EQ(ours.height, height);
  ASSERT_EQ(theirs.out.size(), ours.rgba.size());

  // The masks the file holds (24-bit: the plain layout of 8-bit channels).
  std::array<uint32_t, 4> bits = {8, 8, 8, 0};
  if (c.bits != 24)
    for (size_t i = 0; i < 4; ++i) bits[i] = MaskWidth(Le32(bytes, 54 + 4 * i));
  size_t differing = 0;
  std::string first;
  for (size_t i = 0; i < ours.rgba.size(); ++i) {
    const uint32_t n = bits[i % 4];
    const auto mine = ours.rgba[i];
    const auto peer = static_cast<uint8_t>(theirs.out[i]);
    // No alpha in the file: opaque. ImageMagick repeats the bits of 5- and
    // 6-bit channels as the library does; narrower ones must match at their
    // own bits, and the library's byte must repeat them.
    const bool exact = n == 0 || n == 5 || n == 6 || n == 8;
    const bool same = n == 0  ? mine == 255 && peer == 255
                      : exact ? mine == peer
                              : mine >> (8 - n) == peer >> (8 - n) &&
                                    mine == Repeated(mine >> (8 - n), n);
    if (!same && differing++ == 0)
      first = "first at pixel " + std::to_string(i / 4) + ", channel " +
              std::to_string(i % 4) + ": ours " + std::to_string(mine) +
              ", ImageMagick's " + std::to_string(peer);
  }
  EXPECT_EQ(differing, 0u) << first;
}

std::string Name(const testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param).name) + "_header" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(ImageMagick, MagickWrittenExtended,
                         testing::Combine(testing::ValuesIn(kWriters),
                                          testing::ValuesIn(kInfoSizes)),
                         Name);

}  // namespace
