// Large files: file positions past 2 GiB and 4 GiB, through 64-bit and
// 32-bit callback tables and the system's own files. The in-memory files
// are sparse (only the bytes set are held), and the real ones are made
// sparse with ftruncate, so the cases cost neither memory nor disk.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bmpline.h"
#include "support/alloc_gate.h"
#include "support/bmp_builder.h"
#include "support/peer_gtest.h"
#include "support/slots_free.h"
#include "support/sparse_io.h"
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

using testbmp::Bytes;
using testsparse::kOpen32;
using testsparse::kOpen64;
using testsparse::SparseFile;
using testsparse::SparseIO;
using testsparse::SparseIO64;

constexpr int64_t kTwoGiB = int64_t{1} << 31;

// An 8-bit grey image whose pixel data starts at `dataOffset`: the headers
// at 0, a recognisable first and last line, zeros between.
struct FarImage {
  int32_t width;
  int32_t height;
  int64_t dataOffset;

  int64_t Stride() const { return (width + 3) & ~3; }
  Bytes Line(int32_t y) const {
    Bytes line(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
      line[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 3 + y * 7 + 1);
    return line;
  }
  Bytes Headers() const {
    testbmp::Bitmap bm;
    bm.width = width;
    bm.height = height;
    bm.bits = 8;
    bm.palette = testbmp::GreyPalette(8);
    Bytes b = testbmp::Build(bm);
    testbmp::Set32(b, 10, static_cast<uint32_t>(dataOffset));
    return b;
  }
  int64_t LineAt(int32_t y) const { return dataOffset + y * Stride(); }
  void Fill(SparseFile& f) const {
    f.Set(0, Headers());
    f.Set(LineAt(0), Line(0));
    f.Set(LineAt(height - 1), Line(height - 1));
    f.size = LineAt(height);
  }
};

Bytes ReadLineAt(int32_t h, int32_t y, int32_t width) {
  Bytes line(static_cast<size_t>(width), 0xEE);
  if (IFFSeek(h, y) != IFF_OK || IFFGetLine(h, 1, line.data()) != IFF_OK)
    return {};
  return line;
}

class LargeFiles : public testslots::SlotsFree {};

// Pixel data at 3.5 GiB: every seek passes 2 GiB. The 64-bit table reaches
// it in both modes; the 32-bit table answers IFF_ERR_SEEK at opening, the
// seek to the first line, and never hands its seek a wrapped offset.
TEST_F(LargeFiles, PixelDataPastThreeGiBNeedsThe64BitTable) {
  const FarImage img{1000, 50, int64_t{7} << 29};
  for (uint32_t mode : {uint32_t{IFF_MODE_READ}, uint32_t{IFF_OPEN_EXTENDED}}) {
    SCOPED_TRACE(mode);
    {
      SparseFile f;
      img.Fill(f);
      SparseIO64 io(&f);
      IFFInfo info{};
      const int32_t h = IFFOpen(&io, mode | kOpen64, &info);
      ASSERT_GE(h, 0);
      (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
      EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width),
                img.Line(img.height - 1));
      EXPECT_EQ(ReadLineAt(h, 0, img.width), img.Line(0));
      Bytes band(static_cast<size_t>(img.width) * 10, 0xEE);
      EXPECT_EQ(IFFSeek(h, 20), IFF_OK);
      EXPECT_EQ(IFFGetLine(h, 10, band.data()), IFF_OK);
      EXPECT_EQ(band, Bytes(band.size(), 0));  // the zeros between
      EXPECT_EQ(IFFClose(h), IFF_OK);
      EXPECT_GT(f.farthestSeek, kTwoGiB);
    }
    {
      SparseFile f;
      img.Fill(f);
      SparseIO io(&f);
      IFFInfo info{};
      EXPECT_EQ(IFFOpen(&io, mode | kOpen32, &info), -IFF_ERR_SEEK);
      EXPECT_LT(f.farthestSeek, kTwoGiB);
    }
  }
}

// Pixel data that starts below 2 GiB and ends past it. Through the 32-bit
// table sequential reading goes on past 2 GiB, since no offset is passed;
// the first seek past it answers IFF_ERR_SEEK, recorded. The 64-bit table
// seeks anywhere.
TEST_F(LargeFiles, ThirtyTwoBitTableReadsOnPastTwoGiBButCannotSeekThere) {
  const FarImage img{1000, 10, kTwoGiB - 4 * 1000 - 8};
  ASSERT_LT(img.LineAt(3) + img.width, kTwoGiB);
  ASSERT_GT(img.LineAt(img.height - 1), kTwoGiB);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit table" : "32-bit table");
    SparseFile f;
    img.Fill(f);
    SparseIO io32(&f);
    SparseIO64 io64(&f);
    IFFInfo info{};
    const int32_t h = wide ? IFFOpen(&io64, IFF_OPEN_EXTENDED | kOpen64, &info)
                           : IFFOpen(&io32, IFF_OPEN_EXTENDED | kOpen32, &info);
    ASSERT_GE(h, 0);
    (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
    Bytes all(static_cast<size_t>(img.width * img.height));
    ASSERT_EQ(IFFGetLine(h, static_cast<uint32_t>(img.height), all.data()),
              IFF_OK);
    EXPECT_EQ(Bytes(all.end() - img.width, all.end()),
              img.Line(img.height - 1));
    EXPECT_EQ(ReadLineAt(h, 2, img.width),
              Bytes(static_cast<size_t>(img.width), 0));
    if (wide) {
      EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width),
                img.Line(img.height - 1));
      EXPECT_EQ(IFFClose(h), IFF_OK);
    } else {
      EXPECT_EQ(IFFSeek(h, img.height - 1), IFF_ERR_SEEK);
      uint8_t one[1000];
      EXPECT_EQ(IFFGetLine(h, 1, one), IFF_ERR_SEEK) << "recorded";
      EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
      EXPECT_LT(f.farthestSeek, kTwoGiB);
    }
  }
}

// ---- Wide and tall images ----

// Whole passes over gigabytes run in the optimised build's suite, which
// sets BMPLINE_LARGE_FULL; the sanitizer and Wine runs take the seeks and
// bands only.
bool FullPasses() {
  const char* v = std::getenv("BMPLINE_LARGE_FULL");
  return v != nullptr && v[0] == '1';
}

// A large uncompressed image in a sparse file: every line is 0 but those
// Mark() sets, whose packed bytes are a pattern of the line number.
struct LargeCase {
  const char* name;
  uint16_t bits;
  int32_t width;
  int32_t height;
  uint32_t compression;  // BI_RGB or BI_RLE8 (vertical deltas)
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

int64_t PackedOf(const LargeCase& c) {
  return (int64_t{c.bits} * c.width + 7) / 8;
}
int64_t StrideOf(const LargeCase& c) { return (PackedOf(c) + 3) & ~int64_t{3}; }

// Lines that hold data: the first, every 997th, the last.
bool Marked(const LargeCase& c, int64_t y) {
  return y == 0 || y == c.height - 1 || y % 997 == 0;
}

// The packed bytes of a line as the file stores them.
Bytes PackedLine(const LargeCase& c, int64_t y) {
  Bytes line(static_cast<size_t>(PackedOf(c)), 0);
  if (!Marked(c, y)) return line;
  if (c.compression == BI_RLE8) {
    std::fill(line.begin(), line.end(), static_cast<uint8_t>(y % 251 + 1));
    return line;
  }
  for (size_t x = 0; x < line.size(); ++x)
    line[x] = static_cast<uint8_t>(x * 13 + static_cast<size_t>(y) * 7 + 1);
  // Bits past the width stay 0, as a writer leaves them.
  const int64_t used = int64_t{c.bits} * c.width % 8;
  if (used != 0) line.back() &= static_cast<uint8_t>(0xFF00 >> used);
  return line;
}

// RLE8 codes: each marked line a run per 255 pixels, then end of line;
// the lines between passed over by deltas (00 02 00 dy) of up to 255.
Bytes Rle8Codes(const LargeCase& c) {
  Bytes codes;
  int64_t y = 0;
  while (y < c.height) {
    const Bytes line = PackedLine(c, y);
    for (int64_t x = 0; x < c.width; x += 255) {
      codes.push_back(
          static_cast<uint8_t>(std::min<int64_t>(255, c.width - x)));
      codes.push_back(line[0]);
    }
    if (y == c.height - 1) break;
    codes.insert(codes.end(), {0, 0});
    ++y;
    int64_t next = y;
    while (!Marked(c, next)) ++next;
    while (y < next) {
      const auto dy = static_cast<uint8_t>(std::min<int64_t>(255, next - y));
      codes.insert(codes.end(), {0, 2, 0, dy});
      y += dy;
    }
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

void FillLarge(const LargeCase& c, SparseFile& f) {
  testbmp::Bitmap bm;
  bm.width = c.width;
  bm.height = c.height;
  bm.bits = c.bits;
  bm.compression = c.compression;
  if (c.bits <= 8) bm.palette = testbmp::GreyPalette(c.bits);
  const Bytes head = testbmp::Build(bm);
  f.Set(0, head);
  const auto data = static_cast<int64_t>(head.size());
  if (c.compression == BI_RLE8) {
    f.Set(data, Rle8Codes(c));
    return;
  }
  for (int64_t y = 0; y < c.height; y = y == 0 ? 997 : y + 997)
    f.Set(data + y * StrideOf(c), PackedLine(c, y));
  f.Set(data + (c.height - 1) * StrideOf(c), PackedLine(c, c.height - 1));
  f.size = data + c.height * StrideOf(c);
}

// The line the caller gets in the packed layout: the stored bytes, red and
// blue swapped at 24 bits.
Bytes Delivered(const LargeCase& c, int64_t y) {
  Bytes line = PackedLine(c, y);
  if (c.bits == 24)
    for (size_t x = 0; x + 2 < line.size(); x += 3)
      std::swap(line[x], line[x + 2]);
  return line;
}

// Opens the case in the packed layout through the 64-bit table.
int32_t OpenLarge(SparseIO64& io, IFFInfo* info, uint32_t lineBytes) {
  const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, info);
  if (h < 0) return h;
  int32_t size = -1;
  if (IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr) != IFF_OK ||
      IFFControl(h, IFFC_LINESIZE32, 0, 0, &size) != IFF_OK ||
      static_cast<uint32_t>(size) != lineBytes) {
    IFFClose(h);
    return -1000;
  }
  return h;
}

class LargeImages : public testslots::SlotsFreeP<LargeCase> {};

// The last line sought and read, the first, a band across a marked line;
// in the full run every line once, in order. Memory: at most one stored
// line and 1 MiB above what a small image takes.
TEST_P(LargeImages, SeeksBandsAndPassesInConstantMemory) {
  const LargeCase& c = GetParam();
  const auto lineBytes = static_cast<uint32_t>(PackedOf(c));
  uint64_t smallTotal = 0;
  {
    const LargeCase tiny{"tiny", c.bits, 8, 8, c.compression};
    SparseFile f;
    FillLarge(tiny, f);
    SparseIO64 io(&f);
    testheap::AllocGate gate;
    IFFInfo info{};
    const int32_t h =
        OpenLarge(io, &info, static_cast<uint32_t>(PackedOf(tiny)));
    ASSERT_GE(h, 0);
    Bytes line(static_cast<size_t>(PackedOf(tiny)));
    ASSERT_EQ(IFFSeek(h, 7), IFF_OK);
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    smallTotal = gate.Total();
  }
  SparseFile f;
  FillLarge(c, f);
  SparseIO64 io(&f);
  testheap::AllocGate gate;
  IFFInfo info{};
  const int32_t h = OpenLarge(io, &info, lineBytes);
  ASSERT_GE(h, 0);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  int16_t narrow = 0;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &narrow),
            lineBytes > 65535 ? IFF_ERR_TOOWIDE : IFF_OK);
  Bytes line(lineBytes);
  const int32_t last = c.height - 1;
  ASSERT_EQ(IFFSeek(h, last), IFF_OK);
  std::fill(line.begin(), line.end(), 0);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_TRUE(line == Delivered(c, last)) << "last line";
  ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
  std::fill(line.begin(), line.end(), 0);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_TRUE(line == Delivered(c, 0)) << "first line";
  const int32_t from = std::max(0, (c.height / 2) / 997 * 997 - 3);
  ASSERT_EQ(IFFSeek(h, from), IFF_OK);
  // Run-length lines that a delta passes over are not written: the
  // caller's background, 0 here, stays.
  for (int32_t y = from; y < from + 8; ++y) {
    std::fill(line.begin(), line.end(), 0);
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
    EXPECT_TRUE(line == Delivered(c, y)) << "band line " << y;
  }
  if (FullPasses()) {
    ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
    int64_t wrong = -1;
    for (int32_t y = 0; y < c.height; ++y) {
      if (c.compression != BI_RGB) std::fill(line.begin(), line.end(), 0);
      ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << "line " << y;
      if (wrong < 0 && (Marked(c, y) || y % 4099 == 0) &&
          line != Delivered(c, y))
        wrong = y;
    }
    EXPECT_EQ(wrong, -1) << "first line that differs";
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
  const uint64_t bound =
      smallTotal + static_cast<uint64_t>(StrideOf(c)) + (1u << 20);
  EXPECT_LE(gate.Total(), bound)
      << "allocated " << gate.Total() << " bytes, a small image " << smallTotal;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeImages,
    ::testing::Values(
        LargeCase{"rgb24_20000_wide", 24, 20000, 600, BI_RGB},
        LargeCase{"bilevel_100000_by_240000", 1, 100000, 240000, BI_RGB},
        LargeCase{"grey8_70000_tall", 8, 1000, 70000, BI_RGB},
        LargeCase{"rle8_100000_tall_deltas", 8, 300, 100000, BI_RLE8}),
    [](const ::testing::TestParamInfo<LargeCase>& i) {
      return std::string(i.param.name);
    });

// The 3 GB bilevel image through the 32-bit table: lines below 2 GiB are
// sought, the first seek past it answers IFF_ERR_SEEK.
TEST_F(LargeFiles,
       BilevelPastTwoGiBThroughThe32BitTableStopsAtTheFirstFarSeek) {
  const LargeCase c{"bilevel", 1, 100000, 240000, BI_RGB};
  SparseFile f;
  FillLarge(c, f);
  SparseIO io(&f);
  IFFInfo info{};
  const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen32, &info);
  ASSERT_GE(h, 0);
  (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr);
  Bytes line(static_cast<size_t>(PackedOf(c)));
  ASSERT_EQ(IFFSeek(h, 997), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_TRUE(line == Delivered(c, 997));
  EXPECT_EQ(IFFSeek(h, c.height - 1), IFF_ERR_SEEK);
  EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
  EXPECT_LT(f.farthestSeek, kTwoGiB);
}

// Run-length data that starts 512 bytes before 4 GiB and runs past it: the
// line index records positions past 2^32 and seeks back to them.
TEST_F(LargeFiles, RunLengthIndexHoldsPositionsPastFourGiB) {
  const LargeCase c{"rle8", 8, 300, 100000, BI_RLE8};
  testbmp::Bitmap bm;
  bm.width = c.width;
  bm.height = c.height;
  bm.bits = 8;
  bm.compression = BI_RLE8;
  bm.palette = testbmp::GreyPalette(8);
  Bytes head = testbmp::Build(bm);
  const int64_t data = (int64_t{1} << 32) - 512;
  testbmp::Set32(head, 10, static_cast<uint32_t>(data));
  const Bytes codes = Rle8Codes(c);
  ASSERT_GT(data + static_cast<int64_t>(codes.size()), int64_t{1} << 32);
  SparseFile f;
  f.Set(0, head);
  f.Set(data, codes);
  SparseIO64 io(&f);
  IFFInfo info{};
  const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info);
  ASSERT_GE(h, 0);
  (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr);
  Bytes line(static_cast<size_t>(c.width));
  // Down to the last line, recording boundaries on the way; then back.
  for (int32_t y : {c.height - 1, 99700 - 2, 50 * 997, 997, c.height - 1}) {
    std::fill(line.begin(), line.end(), 0);
    ASSERT_EQ(IFFSeek(h, y), IFF_OK) << y;
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << y;
    EXPECT_TRUE(line == Delivered(c, y)) << "line " << y;
  }
  // A boundary whose position lost its bits past 32 would point 4 GiB
  // back, outside the bytes read ahead: those lines would not decode.
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Heights past 65535 in the other 32-bit headers: an OS/2 2.x image
// stored top row first (a negative height) 70000 lines tall.
TEST_F(LargeFiles, TopDownOs2HeaderSeventyThousandLinesTall) {
  testbmp::Bitmap bm;
  bm.infoSize = 64;
  bm.width = 100;
  bm.height = -70000;
  bm.bits = 8;
  bm.palette = testbmp::GreyPalette(8);
  const Bytes head = testbmp::Build(bm);
  const auto data = static_cast<int64_t>(head.size());
  Bytes last(100);
  for (size_t x = 0; x < last.size(); ++x)
    last[x] = static_cast<uint8_t>(x + 1);
  SparseFile f;
  f.Set(0, head);
  f.Set(data + int64_t{69999} * 100, last);
  SparseIO64 io(&f);
  IFFInfo info{};
  const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(info.height, 70000);
  int16_t format = 0, topDown = 0;
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, 0, 0, &format), IFF_OK);
  EXPECT_EQ(format, BMPFMT_OS2V2);
  EXPECT_EQ(IFFControl(h, IFFC_ORIENTATION, 0, 0, &topDown), IFF_OK);
  EXPECT_EQ(topDown, 1);
  (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  EXPECT_EQ(ReadLineAt(h, 69999, 100), last);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  // Without the bit the height is refused, as it always was.
  SparseIO io32(&f);
  EXPECT_EQ(IFFOpen(&io32, IFF_MODE_READ | kOpen32, &info),
            -IFF_ERR_UNSUPPORTED);
}

// Nothing sized by the image is allocated at opening: the line buffer of a
// 60000-byte line comes with the first line, and a refusal there is
// IFF_ERR_NOMEM, recorded. Classic handles allocate it at opening, as
// before.
TEST_F(LargeFiles, ExtendedHandlesAllocateTheLineBufferAtTheFirstLine) {
  const LargeCase c{"rgb24", 24, 20000, 4, BI_RGB};
  const auto stride = static_cast<uint32_t>(StrideOf(c));
  SparseFile f;
  FillLarge(c, f);
  {
    SparseIO64 io(&f);
    testheap::AllocGate gate(testheap::AllocGate::RefuseSize(stride));
    IFFInfo info{};
    const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info);
    ASSERT_GE(h, 0) << "the open allocates no line buffer";
    EXPECT_FALSE(gate.Refused());
    Bytes line(3u * 20000u);
    EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_NOMEM);
    EXPECT_TRUE(gate.Refused());
    EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_NOMEM) << "recorded";
    EXPECT_EQ(IFFClose(h), IFF_ERR_NOMEM);
  }
  // The same width in a classic open is refused as too wide; a create
  // handle of the extended mode allocates nothing sized by the image either.
  {
    SparseIO io(&f);
    IFFInfo info{};
    EXPECT_EQ(IFFOpen(&io, IFF_MODE_READ | kOpen32, &info), -IFF_ERR_TOOWIDE);
  }
  {
    SparseFile out;
    SparseIO64 io(&out);
    testheap::AllocGate gate(testheap::AllocGate::RefuseSize(stride));
    IFFInfo info{0, 20000, 4, IFF_TYPE_RGB, 8, 0, 0};
    const int32_t h =
        IFFOpen(&io, IFF_MODE_CREATE | IFF_OPEN_EXTENDED | kOpen64, &info);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(gate.Refused());
    EXPECT_EQ(IFFClose(h), IFF_OK) << "no lines: no line buffer";
    EXPECT_FALSE(gate.Refused());
  }
}

// Line sizes: IFFC_LINESIZE32 in every mode; IFFC_LINESIZE up to 65535 and
// IFF_ERR_TOOWIDE above; a layout whose line would pass 2^31 - 1 bytes
// refused with the layout kept.
TEST_F(LargeFiles, LineSizeRequestsAndLayoutsThatDoNotFit) {
  {
    const LargeCase c{"bilevel", 1, 100000, 2, BI_RGB};
    SparseFile f;
    FillLarge(c, f);
    SparseIO64 io(&f);
    IFFInfo info{};
    const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info);
    ASSERT_GE(h, 0);
    int32_t size = 0;
    int16_t narrow = 0;
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE32, 0, 0, &size), IFF_OK);
    EXPECT_EQ(size, 100000);  // one byte per pixel in the scaled layout
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &narrow), IFF_ERR_TOOWIDE);
    EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr),
              IFF_OK);
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &narrow), IFF_OK);
    EXPECT_EQ(narrow, 12500);
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE32, 0, 0, &size), IFF_OK);
    EXPECT_EQ(size, 12500);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  {
    // 16-bit bit fields (5-6-5) 2^30 - 2 pixels wide: a stored line of
    // 2^31 - 4 bytes fits, the four bytes per pixel delivered do not.
    Bytes head;
    testbmp::Put16(head, 0x4D42);
    testbmp::Put32(head, 0);
    testbmp::Put32(head, 0);
    testbmp::Put32(head, 14 + 40 + 12);
    testbmp::Put32(head, 40);
    testbmp::Put32(head, (1u << 30) - 2);
    testbmp::Put32(head, 1);
    testbmp::Put16(head, 1);
    testbmp::Put16(head, 16);
    testbmp::Put32(head, 3);  // BI_BITFIELDS
    for (int i = 0; i < 5; ++i) testbmp::Put32(head, 0);
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
      testbmp::Put32(head, mask);
    SparseFile f;
    f.Set(0, head);
    f.size = static_cast<int64_t>(head.size()) + (int64_t{1} << 31) - 4;
    SparseIO64 io(&f);
    IFFInfo info{};
    EXPECT_EQ(IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info),
              -IFF_ERR_TOOWIDE);
    EXPECT_EQ(info.width, (1 << 30) - 2) << "the descriptor is filled";
  }
  {
    // Classic handles answer IFFC_LINESIZE32 as well.
    SparseFile f;
    FillLarge(LargeCase{"small", 8, 5, 2, BI_RGB}, f);
    SparseIO io(&f);
    IFFInfo info{};
    const int32_t h = IFFOpen(&io, IFF_MODE_READ | kOpen32, &info);
    ASSERT_EQ(h, 0);
    int32_t size = 0;
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE32, 0, 0, &size), IFF_OK);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// Extended creation takes widths and heights past 65535 (header fields of
// 32 bits); the OS/2 1.x variant, whose fields are 16 bits, is refused for
// them with IFF_ERR_BADARG and nothing changes. Classic creation keeps its
// 65535.
TEST_F(LargeFiles, ExtendedCreationPassesSixtyFiveThousandButNotInOs2V1) {
  SparseFile out;
  SparseIO64 io(&out);
  IFFInfo info{0, 70000, 3, IFF_TYPE_GRAY, 8, 0, 0};
  const int32_t h =
      IFFOpen(&io, IFF_MODE_CREATE | IFF_OPEN_EXTENDED | kOpen64, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, BMPFMT_OS2V1, 0, nullptr),
            IFF_ERR_BADARG);
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, BMPFMT_OS2V2, 0, nullptr), IFF_OK);
  Bytes lines(3 * 70000, 9);
  EXPECT_EQ(IFFPutLine(h, 3, lines.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  const Bytes head = out.Get(0, 30);
  EXPECT_EQ(testbmp::Get32(head, 18), 70000u);
  EXPECT_EQ(testbmp::Get16(head, 14), 64u) << "the OS/2 2.x header stayed";
  SparseFile again;
  SparseIO io32(&again);
  IFFInfo classic{0, 70000, 3, IFF_TYPE_GRAY, 8, 0, 0};
  EXPECT_EQ(IFFOpen(&io32, IFF_MODE_CREATE | kOpen32, &classic),
            -IFF_ERR_BADARG);
}

// Writing past 4 GiB through the callbacks: an 8-bit gradient 65536 wide
// and 70000 tall (4.3 GiB of lines), written line by line. The size
// fields are 0; the first and last lines read back as written. Through
// the 32-bit table the completion needs the file's size past 2 GiB and
// fails with IFF_ERR_SEEK.
Bytes Gradient(int64_t y, uint32_t width) {
  Bytes line(width);
  for (uint32_t x = 0; x < width; ++x)
    line[x] = static_cast<uint8_t>((x >> 8) + static_cast<uint64_t>(y) * 3);
  return line;
}

TEST_F(LargeFiles, WritingPastFourGiBLeavesTheSizeFieldsZero) {
  if (!FullPasses()) GTEST_SKIP() << "whole passes run in the optimised build";
  constexpr uint32_t kW = 65536;
  constexpr int32_t kH = 70000;
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "64-bit table" : "32-bit table");
    SparseFile out;
    const int64_t data = 54 + 1024;
    const int64_t size = data + int64_t{kW} * kH;
    out.keepBelow = data + kW;
    out.keepFrom = size - kW;
    SparseIO io32(&out);
    SparseIO64 io64(&out);
    IFFInfo info{0, static_cast<int32_t>(kW), kH, IFF_TYPE_GRAY, 8, 0, 0};
    const uint32_t mode = IFF_MODE_CREATE | IFF_OPEN_EXTENDED;
    const int32_t h = wide ? IFFOpen(&io64, mode | kOpen64, &info)
                           : IFFOpen(&io32, mode | kOpen32, &info);
    ASSERT_GE(h, 0);
    for (int32_t y = 0; y < kH; ++y) {
      const Bytes line = Gradient(y, kW);
      ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK) << "line " << y;
    }
    if (!wide) {
      EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
      continue;
    }
    ASSERT_EQ(IFFClose(h), IFF_OK);
    EXPECT_EQ(out.size, size);
    const Bytes head = out.Get(0, 54);
    EXPECT_EQ(testbmp::Get32(head, 2), 0u) << "file size field";
    EXPECT_EQ(testbmp::Get32(head, 34), 0u) << "image size field";
    IFFInfo rinfo{};
    const int32_t r = IFFOpen(&io64, IFF_OPEN_EXTENDED | kOpen64, &rinfo);
    ASSERT_GE(r, 0);
    (void)IFFControl(r, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
    Bytes line(kW);
    ASSERT_EQ(IFFSeek(r, kH - 1), IFF_OK);
    ASSERT_EQ(IFFGetLine(r, 1, line.data()), IFF_OK);
    EXPECT_TRUE(line == Gradient(kH - 1, kW));
    ASSERT_EQ(IFFSeek(r, 0), IFF_OK);
    ASSERT_EQ(IFFGetLine(r, 1, line.data()), IFF_OK);
    EXPECT_TRUE(line == Gradient(0, kW));
    EXPECT_EQ(IFFClose(r), IFF_OK);
  }
}

// Wide lines in every layout, and written back with run-length coding:
// each pixel of a line 70000 wide (past 65535, and past 32767 stored bytes
// at 4 bits and more) is delivered as the same pixel of a narrow image with
// the same pattern, which repeats every 512 pixels.
struct WideCase {
  const char* name;
  uint16_t bits;
  int32_t layout;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class WideLayouts : public testslots::SlotsFreeP<WideCase> {};

Bytes PatternImage(uint16_t bits, int32_t width) {
  testbmp::Bitmap bm;
  bm.width = width;
  bm.height = 2;
  bm.bits = bits;
  if (bits <= 8) bm.palette = testbmp::GreyPalette(bits);
  const auto packed = static_cast<size_t>((int64_t{bits} * width + 7) / 8);
  const size_t period = 512u * bits / 8;  // bytes of 512 pixels
  std::vector<Bytes> rows;
  for (int y = 0; y < 2; ++y) {
    Bytes r(packed);
    for (size_t x = 0; x < packed; ++x)
      r[x] = static_cast<uint8_t>((x % period) * 37 + 11 + y * 5);
    rows.push_back(r);
  }
  bm.pixels = testbmp::Lines(rows, bits, static_cast<uint32_t>(width));
  return testbmp::Build(bm);
}

// Both lines of an image in a layout; empty when a call failed.
Bytes ReadBoth(const Bytes& file, int32_t layout, int32_t* lineSize) {
  SparseFile f;
  f.Set(0, file);
  SparseIO64 io(&f);
  IFFInfo info{};
  const int32_t h = IFFOpen(&io, IFF_OPEN_EXTENDED | kOpen64, &info);
  if (h < 0) return {};
  Bytes all;
  if (IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout), 0, nullptr) ==
          IFF_OK &&
      IFFControl(h, IFFC_LINESIZE32, 0, 0, lineSize) == IFF_OK) {
    all.assign(static_cast<size_t>(*lineSize) * 2, 0xEE);
    if (IFFGetLine(h, 2, all.data()) != IFF_OK) all.clear();
  }
  return IFFClose(h) == IFF_OK ? all : Bytes{};
}

TEST_P(WideLayouts, SeventyThousandPixelsReadAsTheNarrowPattern) {
  const WideCase& c = GetParam();
  constexpr int32_t kWide = 70000;
  int32_t narrowSize = 0, wideSize = 0;
  const Bytes narrow =
      ReadBoth(PatternImage(c.bits, 512), c.layout, &narrowSize);
  const Bytes wide = ReadBoth(PatternImage(c.bits, kWide), c.layout, &wideSize);
  ASSERT_FALSE(narrow.empty());
  ASSERT_FALSE(wide.empty());
  // Bytes per 512 pixels as delivered.
  const auto unit = static_cast<size_t>(narrowSize);
  ASSERT_EQ(static_cast<int64_t>(wideSize) * 512, int64_t{kWide} * narrowSize);
  size_t wrong = SIZE_MAX;
  for (int y = 0; y < 2 && wrong == SIZE_MAX; ++y) {
    const size_t wideAt =
        static_cast<size_t>(y) * static_cast<size_t>(wideSize);
    for (size_t i = 0; i < static_cast<size_t>(wideSize); ++i) {
      if (wide[wideAt + i] !=
          narrow[static_cast<size_t>(y) * unit + i % unit]) {
        wrong = i;
        break;
      }
    }
  }
  EXPECT_EQ(wrong, SIZE_MAX) << "first byte that differs";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WideLayouts,
    ::testing::Values(WideCase{"bits1_packed", 1, IFF_LAYOUT_PACKED},
                      WideCase{"bits1_scaled", 1, IFF_LAYOUT_SCALED},
                      WideCase{"bits1_index_inverted", 1,
                               IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT},
                      WideCase{"bits4_highbits", 4, IFF_LAYOUT_HIGHBITS},
                      WideCase{"bits4_packed", 4, IFF_LAYOUT_PACKED},
                      WideCase{"bits4_index_inverted", 4,
                               IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT},
                      WideCase{"bits8_scaled", 8, IFF_LAYOUT_SCALED},
                      WideCase{"bits24_index", 24, IFF_LAYOUT_INDEX}),
    [](const ::testing::TestParamInfo<WideCase>& i) {
      return std::string(i.param.name);
    });

// Lines 140000 wide written with RLE8 and RLE4 (and uncompressed) through
// an extended create handle read back as written: past 65535 and past
// 131072, where a decoder that held positions below 2^17 stopped.
TEST_F(LargeFiles, WideLinesWrittenWithRunLengthsReadBack) {
  constexpr int32_t kWide = 140000;
  for (uint32_t bits : {4u, 8u}) {
    for (uint32_t compression : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, compression " +
                   std::to_string(compression));
      Bytes lines(2 * static_cast<size_t>(kWide));
      for (size_t x = 0; x < lines.size(); ++x)
        lines[x] = static_cast<uint8_t>(((x / 300) % 3 == 0 ? x : x / 300) %
                                        (1u << bits));
      SparseFile out;
      SparseIO64 io(&out);
      IFFInfo info{0, kWide, 2, IFF_TYPE_GRAY, bits, compression, 0};
      const int32_t w =
          IFFOpen(&io, IFF_MODE_CREATE | IFF_OPEN_EXTENDED | kOpen64, &info);
      ASSERT_GE(w, 0);
      ASSERT_EQ(IFFControl(w, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr),
                IFF_OK);
      ASSERT_EQ(IFFPutLine(w, 2, lines.data()), IFF_OK);
      ASSERT_EQ(IFFClose(w), IFF_OK);
      const Bytes file = out.Get(0, static_cast<uint32_t>(out.size));
      int32_t size = 0;
      EXPECT_TRUE(ReadBoth(file, IFF_LAYOUT_INDEX, &size) == lines);
    }
  }
}

#if !defined(_WIN32)
// The same gradient written to a real file through the system's files (the
// extended mode's 64-bit positions), read back line by line, and a crop of
// it decoded by Pillow, which reads the size fields of 0. Skipped with a
// message when the file system lacks the room.
TEST_F(LargeFiles, FilePastFourGiBOnDiskReadsBackAndPillowCropsIt) {
  if (!FullPasses()) GTEST_SKIP() << "whole passes run in the optimised build";
  constexpr uint32_t kW = 65536;
  constexpr int32_t kH = 70000;
  const int64_t size = 54 + 1024 + int64_t{kW} * kH;
  // A folder of its own: two runs of the suite at once (two clones on one
  // machine) must not write the same 4 GiB file.
  peers::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::string dir = tmp.path().string() + "/";
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0 ||
      static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) <
          size + (int64_t{1} << 30))
    GTEST_SKIP() << "needs " << (size >> 20) << " MiB free in " << dir;
  const std::string path = dir + "bmpline_past_4gib.bmp";
  IFFInfo info{0, static_cast<int32_t>(kW), kH, IFF_TYPE_GRAY, 8, 0, 0};
  const int32_t w =
      IFFOpen(path.c_str(), IFF_MODE_CREATE | IFF_OPEN_EXTENDED, &info);
  ASSERT_GE(w, 0);
  bool wrote = true;
  for (int32_t y = 0; y < kH && wrote; ++y) {
    const Bytes line = Gradient(y, kW);
    wrote = IFFPutLine(w, 1, line.data()) == IFF_OK;
  }
  EXPECT_TRUE(wrote);
  EXPECT_EQ(IFFClose(w), IFF_OK);

  IFFInfo rinfo{};
  const int32_t r = IFFOpen(path.c_str(), IFF_OPEN_EXTENDED, &rinfo);
  ASSERT_GE(r, 0);
  EXPECT_EQ(rinfo.height, kH);
  (void)IFFControl(r, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  Bytes line(kW);
  int64_t wrong = -1;
  for (int32_t y = 0; y < kH; ++y) {
    if (IFFGetLine(r, 1, line.data()) != IFF_OK || line != Gradient(y, kW)) {
      wrong = y;
      break;
    }
  }
  EXPECT_EQ(wrong, -1) << "first line that differs";
  EXPECT_EQ(IFFClose(r), IFF_OK);

  if (peers::Present(peers::Peer::kPillow)) {
    // Rows count from the top: stored line y is row kH - 1 - y.
    const peers::CommandResult got =
        peers::Run(peers::Quote(peers::PythonPath()) +
                   " -c 'import sys; from PIL import Image; "
                   "Image.MAX_IMAGE_PIXELS = None; "
                   "im = Image.open(sys.argv[1]); "
                   "print(im.convert(\"L\").crop((40000, " +
                   std::to_string(kH - 3) + ", 40016, " + std::to_string(kH) +
                   ")).tobytes().hex())' " + peers::Quote(path));
    std::string want;
    for (int32_t y = 2; y >= 0; --y) {
      const Bytes g = Gradient(y, kW);
      for (uint32_t x = 40000; x < 40016; ++x) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", g[x]);
        want += hex;
      }
    }
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.substr(0, want.size()), want);
  } else if (peers::UnderCi()) {
    ADD_FAILURE() << peers::MissingMessage(peers::Peer::kPillow);
  }
  std::remove(path.c_str());
}

#endif  // !_WIN32

// Makes a file of `size` bytes, sparse where the file system allows it,
// holding `pieces` at their offsets; false when it cannot be made.
bool MakeSparseFile(const std::string& path, int64_t size,
                    const std::vector<std::pair<int64_t, Bytes>>& pieces) {
#if defined(_WIN32)
  const int fd =
      ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY,
              _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  bool made = ::_chsize_s(fd, size) == 0;
  for (const auto& p : pieces)
    made =
        made && ::_lseeki64(fd, p.first, SEEK_SET) == p.first &&
        ::_write(fd, p.second.data(), static_cast<unsigned>(p.second.size())) ==
            static_cast<int>(p.second.size());
  ::_close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool made = ::ftruncate(fd, size) == 0;
  for (const auto& p : pieces)
    made = made && ::pwrite(fd, p.second.data(), p.second.size(), p.first) ==
                       static_cast<ssize_t>(p.second.size());
  ::close(fd);
#endif
  if (!made) std::remove(path.c_str());
  return made;
}

// A real sparse file with its pixel data at 3.5 GiB, through the system's
// own files: the extended mode seeks there with 64-bit offsets (lseek with
// a 64-bit off_t, SetFilePointerEx); a classic open answers IFF_ERR_SEEK,
// as the 32-bit table always has.
TEST_F(LargeFiles, SystemFilesSeekPastTwoGiBInTheExtendedMode) {
  const FarImage img{1000, 50, int64_t{7} << 29};
  const std::string path = ::testing::TempDir() + "bmpline_far_pixels.bmp";
  const Bytes first = img.Line(0), last = img.Line(img.height - 1);
  if (!MakeSparseFile(path, img.LineAt(img.height),
                      {{0, img.Headers()},
                       {img.LineAt(0), first},
                       {img.LineAt(img.height - 1), last}}))
    GTEST_SKIP() << "this file system cannot hold a sparse 3.5 GiB file";
  IFFInfo info{};
  const int32_t h = IFFOpen(path.c_str(), IFF_OPEN_EXTENDED, &info);
  EXPECT_GE(h, 0);
  if (h >= 0) {
    (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
    EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width), last);
    EXPECT_EQ(ReadLineAt(h, 0, img.width), first);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  EXPECT_EQ(IFFOpen(path.c_str(), IFF_MODE_READ, &info), -IFF_ERR_SEEK);
  std::remove(path.c_str());
}

}  // namespace
