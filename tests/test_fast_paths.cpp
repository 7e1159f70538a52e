// The library's fast paths (lines converted straight out of the stream's
// buffer, vector unpacking and packing, block fills and copies in the
// run-length coders, lines formed straight in the stream's buffer) against
// plain per-pixel loops written here from the format: random lines at every
// depth, layout and width remainder, with lines that cross the end of the
// stream's buffer, all through the public interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/extended_read.h"
#include "support/line_model.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bytes;

constexpr uint8_t kSentinel = 0x5A;
constexpr size_t kGuard = 64;  // bytes after each line that must stay
constexpr int32_t kInv = IFF_LAYOUT_INVERT;
using testio::kStreamBytes;

// Every layout value with a meaning of its own, their inverted forms, and
// values without one (read as high bits).
const int32_t kLayouts[] = {0,        1,        2,        3, kInv,
                            kInv + 1, kInv + 2, kInv + 3, 7, -1};

// Widths around every block size the library works in (4, 16 and 32
// pixels, 16 and 18 pixels at 24 bits, 128 at 1 bit) and their remainders.
std::vector<int32_t> Widths() {
  std::vector<int32_t> w;
  for (int32_t i = 1; i <= 70; ++i) w.push_back(i);
  for (int32_t i : {95,   96,   97,   127,  128,  129,  130,  135, 143,
                    144,  145,  255,  256,  257,  263,  511,  512, 513,
                    1000, 1021, 1022, 1023, 1024, 1025, 1026, 1027})
    w.push_back(i);
  return w;
}

using linemodel::PackedBytes;
using linemodel::StoredStride;

uint32_t Rand(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(Rand(rng) & 0xFF);
  return b;
}

// The first byte where two lines differ, as a message; empty when equal.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size())
    return "sizes " + std::to_string(got.size()) + " and " +
           std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) +
             " instead of " + std::to_string(want[i]);
  return {};
}

// ---- Plain reading: one stored sample at a time. ----

// A caller's line of `lineSize` bytes after reading `stored`, starting
// from the sentinel.
Bytes ReadReference(const Bytes& stored, int32_t width, uint32_t bits,
                    int32_t layout, size_t lineSize) {
  return linemodel::ExpectedLine(stored, width, bits, layout,
                                 Bytes(lineSize, kSentinel));
}

// Reads `count` lines in one call into a sentinel-filled buffer with a
// guard after it, checks the guard, and answers the lines.
std::vector<Bytes> ReadLines(int32_t h, size_t lineSize, uint32_t count,
                             int32_t* err) {
  // One call delivers lines back to back, lineSize apart: the guard goes
  // after the last one only.
  Bytes buf(lineSize * count + kGuard, kSentinel);
  *err = IFFGetLine(h, count, buf.data());
  std::vector<Bytes> lines;
  for (uint32_t i = 0; i < count; ++i)
    lines.emplace_back(
        buf.begin() + static_cast<std::ptrdiff_t>(i * lineSize),
        buf.begin() + static_cast<std::ptrdiff_t>((i + 1) * lineSize));
  for (size_t i = lineSize * count; i < buf.size(); ++i)
    if (buf[i] != kSentinel) {
      ADD_FAILURE() << "a byte past the lines was written, at "
                    << i - lineSize * count;
      break;
    }
  return lines;
}

// Stored uncompressed lines of random bytes (fill bytes too).
struct PlainImage {
  uint32_t bits;
  int32_t width;
  int32_t height;
  std::vector<Bytes> stored;  // each line's stride bytes
  Bytes file;
};

PlainImage MakePlain(std::mt19937& rng, uint32_t bits, int32_t width,
                     int32_t height) {
  PlainImage im{bits, width, height, {}, {}};
  testbmp::Bitmap bm;
  bm.width = width;
  bm.height = height;
  bm.bits = static_cast<uint16_t>(bits);
  if (bits <= 8) bm.palette = testbmp::GreyPalette(bits);
  for (int32_t y = 0; y < height; ++y) {
    im.stored.push_back(RandomBytes(rng, StoredStride(bits, width)));
    bm.pixels.insert(bm.pixels.end(), im.stored.back().begin(),
                     im.stored.back().end());
  }
  im.file = testbmp::Build(bm);
  return im;
}

// Every line in every layout, one line a call, then all of them at once.
void CheckPlainReads(const PlainImage& im,
                     const std::vector<int32_t>& layouts) {
  auto r = testread::Open(im.file);
  ASSERT_GE(r->h, 0) << "bits " << im.bits << " width " << im.width;
  for (int32_t layout : layouts) {
    ASSERT_EQ(
        IFFControl(r->h, IFFC_LAYOUT, static_cast<int16_t>(layout), 0, nullptr),
        IFF_OK);
    const size_t ls = r->LineSize();
    ASSERT_EQ(IFFSeek(r->h, 0), IFF_OK);
    for (int32_t y = 0; y < im.height; ++y) {
      int32_t err = 0;
      const Bytes got = ReadLines(r->h, ls, 1, &err)[0];
      ASSERT_EQ(err, IFF_OK);
      const Bytes want = ReadReference(im.stored[static_cast<size_t>(y)],
                                       im.width, im.bits, layout, ls);
      const std::string d = FirstDifference(got, want);
      ASSERT_TRUE(d.empty())
          << "bits " << im.bits << " width " << im.width << " layout " << layout
          << " line " << y << ": " << d;
    }
    ASSERT_EQ(IFFSeek(r->h, 0), IFF_OK);
    int32_t err = 0;
    const std::vector<Bytes> all =
        ReadLines(r->h, ls, static_cast<uint32_t>(im.height), &err);
    ASSERT_EQ(err, IFF_OK);
    for (int32_t y = 0; y < im.height; ++y) {
      const std::string d =
          FirstDifference(all[static_cast<size_t>(y)],
                          ReadReference(im.stored[static_cast<size_t>(y)],
                                        im.width, im.bits, layout, ls));
      ASSERT_TRUE(d.empty())
          << "bits " << im.bits << " width " << im.width << " layout " << layout
          << " line " << y << " of one call: " << d;
    }
  }
  EXPECT_EQ(r->Close(), IFF_OK);
}

class FastRead : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FastRead, EveryWidthAndLayoutMatchesThePlainLoop) {
  const uint32_t bits = GetParam();
  std::mt19937 rng(1000 + bits);
  const std::vector<int32_t> layouts(std::begin(kLayouts), std::end(kLayouts));
  for (int32_t w : Widths()) {
    const PlainImage im = MakePlain(rng, bits, w, 3);
    CheckPlainReads(im, layouts);
    if (HasFatalFailure()) return;
  }
}

TEST_P(FastRead, LinesAcrossTheEndOfTheStreamBufferMatch) {
  // Enough lines for the data to fill the stream's buffer twice, so that
  // some lines are split between two loads and go through the line buffer.
  const uint32_t bits = GetParam();
  std::mt19937 rng(2000 + bits);
  for (int32_t w : {1027, 333, 4099}) {
    const auto lines =
        static_cast<int32_t>(2 * kStreamBytes / StoredStride(bits, w) + 3);
    const PlainImage im = MakePlain(rng, bits, w, lines);
    CheckPlainReads(
        im, {IFF_LAYOUT_PACKED, IFF_LAYOUT_INDEX, IFF_LAYOUT_SCALED + kInv});
    if (HasFatalFailure()) return;
  }
}

TEST_P(FastRead, SeeksAndSkipsDeliverTheSameLines) {
  const uint32_t bits = GetParam();
  std::mt19937 rng(3000 + bits);
  const int32_t w = 1021;
  const auto lines =
      static_cast<int32_t>(kStreamBytes / StoredStride(bits, w) * 3 / 2 + 7);
  const PlainImage im = MakePlain(rng, bits, w, lines);
  auto r = testread::Open(im.file);
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(IFFControl(r->h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr),
            IFF_OK);
  const size_t ls = r->LineSize();
  for (int i = 0; i < 200; ++i) {
    const auto y =
        static_cast<int32_t>(Rand(rng) % static_cast<uint32_t>(lines));
    ASSERT_EQ(IFFSeek(r->h, y), IFF_OK);
    if ((Rand(rng) & 3) == 0 && y + 1 < lines) {
      ASSERT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_OK);  // skipped
      continue;
    }
    int32_t err = 0;
    const Bytes got = ReadLines(r->h, ls, 1, &err)[0];
    ASSERT_EQ(err, IFF_OK);
    const std::string d =
        FirstDifference(got, ReadReference(im.stored[static_cast<size_t>(y)], w,
                                           bits, IFF_LAYOUT_INDEX, ls));
    ASSERT_TRUE(d.empty()) << "line " << y << ": " << d;
  }
  EXPECT_EQ(r->Close(), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Depths, FastRead,
                         ::testing::Values(1u, 2u, 4u, 8u, 24u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return "bits" + std::to_string(i.param);
                         });

// ---- Plain run-length decoding: one code and one pixel at a time. ----

enum class Form { kIndex, kPacked, kHigh };

Form FormOf(int32_t layout) {
  if (layout == IFF_LAYOUT_INDEX) return Form::kIndex;
  if (layout == IFF_LAYOUT_PACKED) return Form::kPacked;
  return Form::kHigh;
}

void PutPixel(Bytes& line, size_t k, uint32_t v, bool rle8, Form form) {
  if (rle8 || form == Form::kIndex) {
    line[k] = static_cast<uint8_t>(v);
  } else if (form == Form::kHigh) {
    line[k] = static_cast<uint8_t>(v << 4);
  } else {
    uint8_t& b = line[k / 2];
    b = k % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | (v << 4))
                   : static_cast<uint8_t>((b & 0xF0) | v);
  }
}

// Decodes every line of a valid stream into sentinel-filled lines.
std::vector<Bytes> DecodeReference(const Bytes& codes, int32_t width,
                                   int32_t height, bool rle8, int32_t layout,
                                   size_t lineSize) {
  const Form form = FormOf(layout);
  const auto w = static_cast<size_t>(width);
  std::vector<Bytes> lines;
  size_t at = 0, skip = 0, start = 0;
  for (int32_t y = 0; y < height; ++y) {
    Bytes line(lineSize, kSentinel);
    if (skip != 0) {
      --skip;
      lines.push_back(line);
      continue;
    }
    size_t p = start;
    start = 0;
    for (;;) {
      const uint32_t c = codes.at(at++);
      if (c != 0) {
        const uint32_t v = codes.at(at++);
        for (uint32_t i = 0; i < c; ++i, ++p)
          if (p < w)
            PutPixel(line, p, rle8 ? v : (i % 2 == 0 ? v >> 4 : v & 15), rle8,
                     form);
        continue;
      }
      const uint32_t e = codes.at(at++);
      if (e == 0 || e == 1) break;
      if (e == 2) {
        const uint32_t dx = codes.at(at++);
        const uint32_t dy = codes.at(at++);
        if (dy > 0) {
          skip = dy - 1;
          start = p + dx;
          break;
        }
        p += dx;
        continue;
      }
      const size_t bytes = rle8 ? e : (e + 1) / 2;
      for (uint32_t i = 0; i < e; ++i, ++p) {
        const uint32_t v = rle8 ? codes.at(at + i)
                                : (i % 2 == 0 ? codes.at(at + i / 2) >> 4
                                              : codes.at(at + i / 2) & 15);
        if (p < w) PutPixel(line, p, v, rle8, form);
      }
      at += bytes + bytes % 2;
    }
    lines.push_back(line);
  }
  return lines;
}

// A valid random stream: runs of every length (some past the width),
// literals (RLE8 ones also past the width), moves right, moves down, lines
// that end early, and the end of the bitmap after the last line.
Bytes RandomCodes(std::mt19937& rng, int32_t width, int32_t height, bool rle8,
                  bool literalHeavy) {
  Bytes c;
  const auto w = static_cast<uint32_t>(width);
  uint32_t skip = 0, start = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (skip != 0) {
      --skip;
      continue;
    }
    uint32_t p = start;
    start = 0;
    bool ended = false;
    while (p < w + 8 && !ended) {
      const uint32_t pick = Rand(rng) % 100;
      if (pick < (literalHeavy ? 20u : 45u)) {
        const uint32_t n =
            1 + (Rand(rng) % 4 == 0 ? Rand(rng) % 255 : Rand(rng) % 20);
        c.push_back(static_cast<uint8_t>(n));
        c.push_back(static_cast<uint8_t>(Rand(rng)));
        p += n;
      } else if (pick < 92) {
        uint32_t n =
            3 + (Rand(rng) % 3 == 0 ? Rand(rng) % 253 : Rand(rng) % 30);
        if (!rle8 && p + n > w) {
          // RLE4 literals must fit the line; make a short run instead.
          if (p + 3 > w) {
            c.push_back(1);
            c.push_back(static_cast<uint8_t>(Rand(rng)));
            p += 1;
            continue;
          }
          n = w - p;
        }
        c.push_back(0);
        c.push_back(static_cast<uint8_t>(n));
        const uint32_t bytes = rle8 ? n : (n + 1) / 2;
        for (uint32_t i = 0; i < bytes; ++i)
          c.push_back(static_cast<uint8_t>(Rand(rng)));
        if (bytes % 2 != 0)
          c.push_back(static_cast<uint8_t>(Rand(rng)));  // padding
        p += n;
      } else if (pick < 96) {
        const uint32_t dx = Rand(rng) % 12;
        c.push_back(0);
        c.push_back(2);
        c.push_back(static_cast<uint8_t>(dx));
        c.push_back(0);
        p += dx;
      } else if (pick < 98 && y + 3 < height) {
        // Down by dy lines: the lines between get no codes, and the one
        // after them starts dx further right.
        const uint32_t dx = Rand(rng) % 8, dy = 1 + Rand(rng) % 2;
        c.push_back(0);
        c.push_back(2);
        c.push_back(static_cast<uint8_t>(dx));
        c.push_back(static_cast<uint8_t>(dy));
        skip = dy - 1;
        start = p + dx;
        ended = true;
      } else {
        ended = true;
        c.push_back(0);
        c.push_back(0);
      }
    }
    if (!ended) {
      c.push_back(0);
      c.push_back(0);
    }
  }
  c.push_back(0);
  c.push_back(1);
  return c;
}

struct RleCase {
  bool rle8;
  int32_t width;
  int32_t height;
  bool literalHeavy;
};

void CheckRleReads(std::mt19937& rng, const RleCase& k) {
  const Bytes codes =
      RandomCodes(rng, k.width, k.height, k.rle8, k.literalHeavy);
  testbmp::Bitmap bm;
  bm.width = k.width;
  bm.height = k.height;
  bm.bits = k.rle8 ? 8 : 4;
  bm.compression = k.rle8 ? BI_RLE8 : BI_RLE4;
  bm.palette = testbmp::GreyPalette(bm.bits);
  bm.pixels = codes;
  auto r = testread::Open(testbmp::Build(bm));
  ASSERT_GE(r->h, 0);
  for (int32_t layout : {IFF_LAYOUT_INDEX, IFF_LAYOUT_PACKED,
                         IFF_LAYOUT_HIGHBITS, IFF_LAYOUT_SCALED, kInv + 1, 7}) {
    ASSERT_EQ(
        IFFControl(r->h, IFFC_LAYOUT, static_cast<int16_t>(layout), 0, nullptr),
        IFF_OK);
    const size_t ls = r->LineSize();
    const std::vector<Bytes> want =
        DecodeReference(codes, k.width, k.height, k.rle8, layout, ls);
    ASSERT_EQ(IFFSeek(r->h, 0), IFF_OK);
    for (int32_t y = 0; y < k.height; ++y) {
      if (Rand(rng) % 5 == 0) {
        ASSERT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_OK)
            << "skipping line " << y;
        continue;
      }
      int32_t err = 0;
      const Bytes got = ReadLines(r->h, ls, 1, &err)[0];
      ASSERT_EQ(err, IFF_OK) << "line " << y;
      const std::string d = FirstDifference(got, want[static_cast<size_t>(y)]);
      ASSERT_TRUE(d.empty())
          << (k.rle8 ? "RLE8" : "RLE4") << " width " << k.width << " layout "
          << layout << " line " << y << ": " << d;
    }
    // Random lines by seeking, backwards too.
    for (int i = 0; i < 20; ++i) {
      const auto y =
          static_cast<int32_t>(Rand(rng) % static_cast<uint32_t>(k.height));
      ASSERT_EQ(IFFSeek(r->h, y), IFF_OK);
      int32_t err = 0;
      const Bytes got = ReadLines(r->h, ls, 1, &err)[0];
      ASSERT_EQ(err, IFF_OK);
      const std::string d = FirstDifference(got, want[static_cast<size_t>(y)]);
      ASSERT_TRUE(d.empty()) << "after a seek, line " << y << ": " << d;
    }
  }
  EXPECT_EQ(r->Close(), IFF_OK);
}

class FastRleRead : public ::testing::TestWithParam<bool> {};

TEST_P(FastRleRead, RandomStreamsMatchThePlainDecoder) {
  const bool rle8 = GetParam();
  std::mt19937 rng(rle8 ? 81 : 41);
  for (int32_t w : Widths()) {
    CheckRleReads(rng, {rle8, w, 6, false});
    if (HasFatalFailure()) return;
  }
}

TEST_P(FastRleRead, StreamsLongerThanTheStreamBufferMatch) {
  // Codes and literals that straddle the end of the stream's buffer.
  const bool rle8 = GetParam();
  std::mt19937 rng(rle8 ? 82 : 42);
  CheckRleReads(rng, {rle8, 3001, 260, true});
  if (HasFatalFailure()) return;
  CheckRleReads(rng, {rle8, 517, 1600, false});
}

INSTANTIATE_TEST_SUITE_P(Codings, FastRleRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "rle8" : "rle4");
                         });

// ---- Bit-field pixels and RLE24 (extended mode), written out here. ----

// A file with a 64-byte OS/2 header (RLE24, compression 4) or a 56-byte
// header whose masks are red, green, blue, alpha (bit fields,
// compression 3).
Bytes ExtendedFile(uint32_t infoSize, int32_t width, int32_t height,
                   uint16_t bits, uint32_t compression,
                   const std::vector<uint32_t>& masks, const Bytes& pixels) {
  Bytes f;
  auto put = [&f](uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t offset = 14 + infoSize;
  f.push_back('B');
  f.push_back('M');
  put(offset + static_cast<uint32_t>(pixels.size()), 4);
  put(0, 4);
  put(offset, 4);
  put(infoSize, 4);
  put(static_cast<uint32_t>(width), 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(bits, 2);
  put(compression, 4);
  put(static_cast<uint32_t>(pixels.size()), 4);
  while (f.size() < 14 + 40) f.push_back(0);
  for (uint32_t m : masks) put(m, 4);
  while (f.size() < offset) f.push_back(0);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

struct FieldCase {
  const char* name;
  uint16_t bits;
  std::vector<uint32_t> masks;  // red, green, blue, alpha
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// Masks of every kind the conversion tells apart: 16-bit ones whose
// channels all have 4 to 8 bits (every such width and place) or not,
// 32-bit ones of whole bytes (with and without alpha), and 32-bit ones of
// other widths.
const FieldCase kFieldCases[] = {
    {"rgb565", 16, {0xF800, 0x07E0, 0x001F, 0}},
    {"bgr555", 16, {0x001F, 0x03E0, 0x7C00, 0}},
    {"rgb475", 16, {0x000F, 0x07F0, 0xF800, 0}},
    {"rgb844", 16, {0x00FF, 0x0F00, 0xF000, 0}},
    {"argb1555", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {"argb4444", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {"odd16", 16, {0x0003, 0xFFF0, 0x000C, 0}},
    {"bgra32", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"rgba32", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
    {"rgbx32", 32, {0x0000FF00, 0x00FF0000, 0xFF000000, 0}},
    {"argb2101010", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
    {"odd32", 32, {0x0000001F, 0x00007FE0, 0x7FFF8000, 0}},
};

class FastBitFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FastBitFields, EveryWidthMatchesThePlainChannels) {
  const FieldCase& c = GetParam();
  std::mt19937 rng(77 + c.bits);
  const uint32_t bpp = c.bits / 8u;
  for (int32_t w : Widths()) {
    const int32_t height = 3;
    const size_t stride = StoredStride(c.bits, w);
    const Bytes pixels = RandomBytes(rng, stride * height);
    testio::MemFile file;
    file.data = ExtendedFile(56, w, height, c.bits, 3, c.masks, pixels);
    testio::MemIO mem{&file};
    IFFInfo info{};
    const int32_t h =
        testio::OpenMem(mem, IFF_MODE_READ | IFF_OPEN_EXTENDED, &info);
    ASSERT_GE(h, 0) << c.name << " width " << w;
    const size_t ls = 4 * static_cast<size_t>(w);
    std::vector<Bytes> want(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* q =
            pixels.data() + static_cast<size_t>(y) * stride + bpp * x;
        const uint32_t px = bpp == 2 ? uint32_t{q[0]} | uint32_t{q[1]} << 8
                                     : uint32_t{q[0]} | uint32_t{q[1]} << 8 |
                                           uint32_t{q[2]} << 16 |
                                           uint32_t{q[3]} << 24;
        for (int o : {2, 1, 0, 3})
          want[static_cast<size_t>(y)].push_back(
              extread::Channel(px, c.masks[static_cast<size_t>(o)]));
      }
    }
    // One line a call, then all in one call: lines that start anywhere in
    // a cache line (4 * width bytes apart).
    for (int32_t y = 0; y < height; ++y) {
      int32_t err = 0;
      const Bytes got = ReadLines(h, ls, 1, &err)[0];
      ASSERT_EQ(err, IFF_OK);
      const std::string d = FirstDifference(got, want[static_cast<size_t>(y)]);
      ASSERT_TRUE(d.empty())
          << c.name << " width " << w << " line " << y << ": " << d;
    }
    ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
    int32_t err = 0;
    const std::vector<Bytes> all =
        ReadLines(h, ls, static_cast<uint32_t>(height), &err);
    ASSERT_EQ(err, IFF_OK);
    for (int32_t y = 0; y < height; ++y) {
      const std::string d = FirstDifference(all[static_cast<size_t>(y)],
                                            want[static_cast<size_t>(y)]);
      ASSERT_TRUE(d.empty())
          << c.name << " width " << w << " line " << y << " of one call: " << d;
    }
    ASSERT_EQ(IFFClose(h), IFF_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, FastBitFields, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) {
                           return std::string(i.param.name);
                         });

// A valid random RLE24 stream: runs and literals of every length (some past
// the width), moves right and down, lines that end early.
Bytes RandomCodes24(std::mt19937& rng, int32_t width, int32_t height) {
  Bytes c;
  const auto w = static_cast<uint32_t>(width);
  uint32_t skip = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (skip != 0) {
      --skip;
      continue;
    }
    uint32_t p = 0;
    bool ended = false;
    while (p < w + 8 && !ended) {
      const uint32_t pick = Rand(rng) % 100;
      if (pick < 45) {
        const uint32_t n =
            1 + (Rand(rng) % 4 == 0 ? Rand(rng) % 255 : Rand(rng) % 24);
        c.push_back(static_cast<uint8_t>(n));
        for (int i = 0; i < 3; ++i)
          c.push_back(static_cast<uint8_t>(Rand(rng)));
        p += n;
      } else if (pick < 92) {
        const uint32_t n =
            3 + (Rand(rng) % 3 == 0 ? Rand(rng) % 253 : Rand(rng) % 30);
        c.push_back(0);
        c.push_back(static_cast<uint8_t>(n));
        for (uint32_t i = 0; i < 3 * n; ++i)
          c.push_back(static_cast<uint8_t>(Rand(rng)));
        if (n % 2 != 0) c.push_back(static_cast<uint8_t>(Rand(rng)));
        p += n;
      } else if (pick < 96) {
        const uint32_t dx = Rand(rng) % 12;
        c.insert(c.end(), {0, 2, static_cast<uint8_t>(dx), 0});
        p += dx;
      } else if (pick < 98 && y + 3 < height) {
        c.insert(c.end(), {0, 2, static_cast<uint8_t>(Rand(rng) % 8), 2});
        skip = 1;
        ended = true;
      } else {
        ended = true;
        c.insert(c.end(), {0, 0});
      }
    }
    if (!ended) c.insert(c.end(), {0, 0});
  }
  c.insert(c.end(), {0, 1});
  return c;
}

// Every line of a valid RLE24 stream, one pixel at a time, as red, green,
// blue into sentinel-filled lines.
std::vector<Bytes> DecodeReference24(const Bytes& codes, int32_t width,
                                     int32_t height) {
  const auto w = static_cast<size_t>(width);
  std::vector<Bytes> lines;
  size_t at = 0, skip = 0, start = 0;
  auto put = [w](Bytes& line, size_t p, const uint8_t* bgr) {
    if (p >= w) return;
    line[3 * p] = bgr[2];
    line[3 * p + 1] = bgr[1];
    line[3 * p + 2] = bgr[0];
  };
  for (int32_t y = 0; y < height; ++y) {
    Bytes line(3 * w, kSentinel);
    if (skip != 0) {
      --skip;
      lines.push_back(line);
      continue;
    }
    size_t p = start;
    start = 0;
    for (;;) {
      const uint32_t c = codes.at(at++);
      if (c != 0) {
        for (uint32_t i = 0; i < c; ++i) put(line, p++, &codes.at(at));
        at += 3;
        continue;
      }
      const uint32_t e = codes.at(at++);
      if (e == 0 || e == 1) break;
      if (e == 2) {
        const uint32_t dx = codes.at(at), dy = codes.at(at + 1);
        at += 2;
        if (dy > 0) {
          skip = dy - 1;
          start = p + dx;
          break;
        }
        p += dx;
        continue;
      }
      for (uint32_t i = 0; i < e; ++i) put(line, p++, &codes.at(at + 3 * i));
      at += 3 * e + e % 2;
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(FastRle24Read, RandomStreamsMatchThePlainDecoder) {
  std::mt19937 rng(24);
  std::vector<int32_t> widths = Widths();
  widths.push_back(3001);  // codes that straddle the end of the stream buffer
  for (int32_t w : widths) {
    const int32_t height = w == 3001 ? 120 : 5;
    const Bytes codes = RandomCodes24(rng, w, height);
    testio::MemFile file;
    file.data = ExtendedFile(64, w, height, 24, 4, {}, codes);
    testio::MemIO mem{&file};
    IFFInfo info{};
    const int32_t h =
        testio::OpenMem(mem, IFF_MODE_READ | IFF_OPEN_EXTENDED, &info);
    ASSERT_GE(h, 0) << "width " << w;
    const std::vector<Bytes> want = DecodeReference24(codes, w, height);
    for (int32_t y = 0; y < height; ++y) {
      int32_t err = 0;
      const Bytes got = ReadLines(h, 3 * static_cast<size_t>(w), 1, &err)[0];
      ASSERT_EQ(err, IFF_OK) << "width " << w << " line " << y;
      const std::string d = FirstDifference(got, want[static_cast<size_t>(y)]);
      ASSERT_TRUE(d.empty()) << "width " << w << " line " << y << ": " << d;
    }
    ASSERT_EQ(IFFClose(h), IFF_OK);
  }
}

// ---- Plain writing: packing and run-length coding written out here. ----

// Stored form of one caller line, with its fill: 24 bits reversed; the
// packed layout (value 0 only) taken as it is; 8 bits copied; 1 and 4 bits
// from the low bits in the index layout and from the high bits otherwise.
Bytes PackReference(const Bytes& line, int32_t width, uint32_t bits,
                    int32_t layout) {
  Bytes out(StoredStride(bits, width), 0);
  const auto w = static_cast<size_t>(width);
  if (bits == 24) {
    for (size_t i = 0; i < w; ++i)
      for (size_t c = 0; c < 3; ++c) out[3 * i + c] = line[3 * i + 2 - c];
    return out;
  }
  if (layout == IFF_LAYOUT_PACKED) {
    for (size_t i = 0; i < PackedBytes(bits, width); ++i) out[i] = line[i];
    return out;
  }
  if (bits == 8) {
    for (size_t i = 0; i < w; ++i) out[i] = line[i];
    return out;
  }
  const bool low = layout == IFF_LAYOUT_INDEX;
  for (size_t i = 0; i < w; ++i) {
    const uint32_t v =
        low ? line[i] & ((1u << bits) - 1) : line[i] >> (8 - bits);
    const size_t bit = i * bits;
    out[bit / 8] =
        static_cast<uint8_t>(out[bit / 8] | v << (8 - bits - bit % 8));
  }
  return out;
}

void Put2(Bytes& out, uint32_t a, uint32_t b) {
  out.push_back(static_cast<uint8_t>(a));
  out.push_back(static_cast<uint8_t>(b));
}

// The greedy coder, unit by unit. Units are pixels (RLE8) or pixel pairs
// (RLE4; the last one holds one pixel when the width is odd). A run grows
// while units equal its first one, written 255 (RLE8) or 254 (RLE4) pixels
// at a time; the first differing unit starts a literal, which ends just
// before four equal units or takes the rest of the line. Literals of one or
// two pixels are written as runs; longer ones in pieces of 254 pixels.
Bytes EncodeReference(const Bytes& u, uint32_t w, bool rle8) {
  Bytes out;
  const auto m = static_cast<uint32_t>(rle8 ? w : (w + 1) / 2);
  auto pixels = [&](uint32_t i) -> uint32_t {
    return rle8 ? 1 : (i == m - 1 && w % 2 != 0 ? 1 : 2);
  };
  const uint32_t cap = rle8 ? 255 : 254;
  uint32_t i = 0;
  uint32_t runStart = 0, run = 0;
  // First run.
  run = pixels(0);
  i = 1;
  for (;;) {
    while (i < m && u[i] == u[runStart]) {
      if (run + pixels(i) > cap) {
        Put2(out, cap, u[runStart]);
        run = 0;
      }
      run += pixels(i);
      ++i;
    }
    Put2(out, run, u[runStart]);
    if (i >= m) return out;
    // Literal from unit i.
    uint32_t j = i + 1;
    while (j + 4 <= m &&
           !(u[j] == u[j + 1] && u[j] == u[j + 2] && u[j] == u[j + 3]))
      ++j;
    if (j + 4 > m) j = m;
    uint32_t len = 0;
    for (uint32_t t = i; t < j; ++t) len += pixels(t);
    uint32_t t = i;
    while (len > 254) {
      Put2(out, 0, 254);
      const uint32_t units = rle8 ? 254 : 127;
      for (uint32_t q = 0; q < units; ++q) out.push_back(u[t + q]);
      if (units % 2 != 0) out.push_back(0);
      t += units;
      len -= 254;
    }
    if (len <= 2) {
      if (rle8) {
        Put2(out, 1, u[t]);
        if (len == 2) Put2(out, 1, u[t + 1]);
      } else {
        Put2(out, len, u[t]);
      }
    } else {
      const uint32_t units = rle8 ? len : (len + 1) / 2;
      Put2(out, 0, len);
      for (uint32_t q = 0; q < units; ++q) out.push_back(u[t + q]);
      if (units % 2 != 0) out.push_back(0);
    }
    if (j >= m) return out;
    runStart = j;
    run = pixels(j);
    i = j + 1;
  }
}

// A caller's line of runs, noise and near-runs of every length.
Bytes StructuredLine(std::mt19937& rng, size_t n, uint32_t valueMask) {
  Bytes line;
  while (line.size() < n) {
    const uint32_t kind = Rand(rng) % 4;
    const size_t len =
        1 + (Rand(rng) % 3 == 0 ? Rand(rng) % 600 : Rand(rng) % 9);
    const auto v = static_cast<uint8_t>(Rand(rng) & valueMask);
    for (size_t i = 0; i < len && line.size() < n; ++i) {
      switch (kind) {
        case 0:
          line.push_back(v);
          break;  // run
        case 1:
          line.push_back(static_cast<uint8_t>(Rand(rng) & valueMask));
          break;  // noise
        case 2:
          line.push_back(i % 4 == 3 ? static_cast<uint8_t>(v ^ 1) : v);
          break;
        default:
          line.push_back(static_cast<uint8_t>((i / 2) & valueMask));
          break;
      }
    }
  }
  return line;
}

struct Written {
  Bytes file;
  std::vector<uint32_t> writes;
};

// Writes the lines through the library, some calls with several lines.
Written WriteWithLibrary(std::mt19937& rng, uint32_t type, uint32_t bits,
                         uint32_t compression, int32_t width, int32_t layout,
                         const std::vector<Bytes>& lines, size_t* lineSizeOut) {
  testio::MemSink sink;
  IFFInfo info{};
  info.width = width;
  info.height = static_cast<int32_t>(lines.size());
  info.type = type;
  info.bitsPerSample = bits;
  info.compression = compression;
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  EXPECT_GE(h, 0);
  if (h < 0) return {};
  EXPECT_EQ(
      IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout), 0, nullptr),
      IFF_OK);
  uint16_t ls = 0;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &ls), IFF_OK);
  *lineSizeOut = ls;
  size_t y = 0;
  while (y < lines.size()) {
    const size_t n = std::min<size_t>(lines.size() - y, 1 + Rand(rng) % 5);
    Bytes block;
    for (size_t i = 0; i < n; ++i) {
      Bytes l = lines[y + i];
      l.resize(ls, 0);
      block.insert(block.end(), l.begin(), l.end());
    }
    EXPECT_EQ(IFFPutLine(h, static_cast<uint32_t>(n), block.data()), IFF_OK);
    y += n;
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return {sink.file.data, sink.file.writeLog};
}

// The pixel data of a written file, from its data offset on.
Bytes DataOf(const Bytes& file) {
  if (file.size() < 14) return {};
  const uint32_t at = testbmp::Get32(file, 10);
  if (at > file.size()) return {};
  return Bytes(file.begin() + at, file.end());
}

// Every block but the last goes out whole: the stream writes 262140 bytes
// at a time and then the rest (the size fields come after, 4 bytes each).
void ExpectWholeBlocks(const Written& wr) {
  size_t total = 0, i = 0;
  for (; i < wr.writes.size() && wr.writes[i] == kStreamBytes; ++i)
    total += wr.writes[i];
  ASSERT_LT(i, wr.writes.size());
  total += wr.writes[i];
  EXPECT_LE(wr.writes[i], kStreamBytes);
  for (size_t k = i + 1; k < wr.writes.size(); ++k)
    EXPECT_EQ(wr.writes[k], 4u) << "write " << k;
  EXPECT_EQ(total, wr.file.size());
}

struct PlainWriteCase {
  uint32_t type;
  uint32_t bits;  // descriptor's bits
  uint32_t stored;
};

class FastWrite : public ::testing::TestWithParam<PlainWriteCase> {};

void CheckPlainWrite(std::mt19937& rng, const PlainWriteCase& k, int32_t w,
                     int32_t layout, size_t height) {
  const size_t unit = k.stored == 24 ? 3 : 1;
  std::vector<Bytes> lines;
  for (size_t y = 0; y < height; ++y)
    lines.push_back(RandomBytes(rng, std::max(unit * static_cast<size_t>(w),
                                              PackedBytes(k.stored, w))));
  size_t ls = 0;
  const Written wr =
      WriteWithLibrary(rng, k.type, k.bits, 0, w, layout, lines, &ls);
  Bytes want;
  for (Bytes l : lines) {
    l.resize(ls, 0);
    const Bytes p = PackReference(l, w, k.stored, layout);
    want.insert(want.end(), p.begin(), p.end());
  }
  const std::string d = FirstDifference(DataOf(wr.file), want);
  ASSERT_TRUE(d.empty()) << "bits " << k.stored << " width " << w << " layout "
                         << layout << ": " << d;
  ExpectWholeBlocks(wr);
}

TEST_P(FastWrite, EveryWidthAndLayoutMatchesThePlainPacker) {
  const PlainWriteCase k = GetParam();
  std::mt19937 rng(500 + k.stored);
  for (int32_t w : Widths())
    for (int32_t layout : kLayouts) {
      CheckPlainWrite(rng, k, w, layout, 3);
      if (HasFatalFailure()) return;
    }
}

TEST_P(FastWrite, LinesAcrossTheEndOfTheStreamBufferMatch) {
  const PlainWriteCase k = GetParam();
  std::mt19937 rng(600 + k.stored);
  for (int32_t w : {1027, 4099})
    for (int32_t layout :
         {IFF_LAYOUT_PACKED, IFF_LAYOUT_INDEX, IFF_LAYOUT_HIGHBITS}) {
      CheckPlainWrite(rng, k, w, layout,
                      2 * kStreamBytes / StoredStride(k.stored, w) + 3);
      if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, FastWrite,
    ::testing::Values(PlainWriteCase{IFF_TYPE_BILEVEL, 1, 1},
                      PlainWriteCase{IFF_TYPE_PALETTE, 4, 4},
                      PlainWriteCase{IFF_TYPE_PALETTE, 8, 8},
                      PlainWriteCase{IFF_TYPE_RGB, 8, 24}),
    [](const ::testing::TestParamInfo<PlainWriteCase>& i) {
      return "bits" + std::to_string(i.param.stored);
    });

class FastRleWrite : public ::testing::TestWithParam<bool> {};

void CheckRleWrite(std::mt19937& rng, bool rle8, int32_t w, int32_t layout,
                   size_t height, bool noisy) {
  const auto uw = static_cast<uint32_t>(w);
  std::vector<Bytes> lines;
  for (size_t y = 0; y < height; ++y) {
    if (!rle8 && layout == IFF_LAYOUT_PACKED) {
      // Packed nibble pairs: structure them as pairs.
      Bytes l = StructuredLine(rng, (uw + 1) / 2, noisy ? 0xFF : 0x33);
      lines.push_back(l);
    } else {
      lines.push_back(noisy ? RandomBytes(rng, uw)
                            : StructuredLine(rng, uw, 0xFF));
    }
  }
  size_t ls = 0;
  const Written wr = WriteWithLibrary(rng, IFF_TYPE_PALETTE, rle8 ? 8 : 4, 1, w,
                                      layout, lines, &ls);
  Bytes want;
  for (size_t y = 0; y < lines.size(); ++y) {
    Bytes l = lines[y];
    l.resize(ls, 0);
    const Bytes units = rle8 ? l : PackReference(l, w, 4, layout);
    const Bytes codes = EncodeReference(units, uw, rle8);
    want.insert(want.end(), codes.begin(), codes.end());
    if (y + 1 != lines.size()) Put2(want, 0, 0);
  }
  Put2(want, 0, 1);
  const std::string d = FirstDifference(DataOf(wr.file), want);
  ASSERT_TRUE(d.empty()) << (rle8 ? "RLE8" : "RLE4") << " width " << w
                         << " layout " << layout << ": " << d;
  ExpectWholeBlocks(wr);
}

TEST_P(FastRleWrite, EveryWidthMatchesThePlainCoder) {
  const bool rle8 = GetParam();
  std::mt19937 rng(rle8 ? 88 : 44);
  std::vector<int32_t> widths = Widths();
  for (int32_t w : {253, 254, 258, 509, 510, 3000, 3001}) widths.push_back(w);
  for (int32_t w : widths)
    for (int32_t layout :
         {IFF_LAYOUT_INDEX, IFF_LAYOUT_PACKED, IFF_LAYOUT_SCALED, 7}) {
      CheckRleWrite(rng, rle8, w, layout, 4, false);
      if (HasFatalFailure()) return;
    }
}

TEST_P(FastRleWrite, CodesAcrossTheEndOfTheStreamBufferMatch) {
  const bool rle8 = GetParam();
  std::mt19937 rng(rle8 ? 89 : 45);
  CheckRleWrite(rng, rle8, 3001, IFF_LAYOUT_INDEX, 250, true);
  if (HasFatalFailure()) return;
  CheckRleWrite(rng, rle8, 777, IFF_LAYOUT_INDEX, 900, false);
}

INSTANTIATE_TEST_SUITE_P(Codings, FastRleWrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "rle8" : "rle4");
                         });

}  // namespace
