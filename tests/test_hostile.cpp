// Hostile headers and run-length streams, with limits counted through the
// in-memory callbacks and the allocation gate: what a small file declares
// never decides how much memory is taken or how long reading goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/alloc_gate.h"
#include "support/bmp_builder.h"
#include "support/guarded_buffer.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"
#include "support/record_view.h"
#include "support/slots_free.h"

namespace {

using testbmp::Bytes;

using testio::kStreamBytes;
constexpr uint32_t kPaletteBytes = 768;
constexpr uint32_t kMinLineBuffer = 8192;

class Hostile : public ::testing::Test {
 protected:
  void TearDown() override { testslots::ExpectAllSlotsFree(); }
};

template <class P>
class HostileP : public ::testing::TestWithParam<P> {
 protected:
  void TearDown() override { testslots::ExpectAllSlotsFree(); }
};

uint64_t Stride(uint32_t bits, uint64_t width) {
  return ((bits * width + 7) / 8 + 3) & ~uint64_t{3};
}

// The widest image of a depth whose stored line fits in 32767 bytes (and
// whose width fits in 16 bits).
int32_t WidestAt(uint32_t bits) {
  int64_t w = 65535;
  while (Stride(bits, static_cast<uint64_t>(w)) > 32767) --w;
  return static_cast<int32_t>(w);
}

// Headers (and palette for 1, 4 and 8 bits) of one image, with `pixels`
// after them.
Bytes Headers(uint32_t infoSize, uint16_t bits, int32_t width, int32_t height,
              uint32_t compression, Bytes pixels) {
  testbmp::Bitmap bm =
      testread::Image(bits, width, height, std::move(pixels), compression);
  bm.infoSize = infoSize;
  // Two stored entries (the rest is completed), so that the headers of every
  // depth fit in a small file; the core header always stores them all.
  if (infoSize != 12 && bm.palette.size() > 2) {
    bm.palette.resize(2);
    bm.colorsUsed = 2;
  }
  return testbmp::Build(bm);
}

uint16_t LineSizeOf(int32_t h) {
  int16_t v = 0;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &v), IFF_OK);
  return static_cast<uint16_t>(v);
}

// ---- A 1 KB file that declares the largest image --------------------------

struct Declared {
  uint16_t bits;
  uint32_t infoSize;
  uint32_t compression;
};

void PrintTo(const Declared& d, std::ostream* os) {
  *os << d.bits << " bits, " << d.infoSize << "-byte header, compression "
      << d.compression;
}

class LargestDeclared : public HostileP<Declared> {};

TEST_P(LargestDeclared, TakesOneStreamAndOneLineAndReadsOnlyTheFile) {
  const Declared d = GetParam();
  const int32_t width = WidestAt(d.bits);
  Bytes pixels;
  if (d.compression == BI_RGB) {
    pixels.assign(1024, 0x5A);
  } else {
    // Lines of one run each, far fewer than the 65535 declared.
    for (int i = 0; i < 300; ++i)
      pixels.insert(pixels.end(), {0xFF, 0x33, 0, 0});
  }
  Bytes file = Headers(d.infoSize, d.bits, width, 65535, d.compression, pixels);
  file.resize(1024, 0);  // exactly 1 KB, whatever was declared
  const uint64_t stride = Stride(d.bits, static_cast<uint32_t>(width));
  const uint32_t dataOffset = testbmp::Get32(file, 10);

  testread::MemImage img(file);
  IFFInfo info{};
  testheap::AllocGate allocs;
  const int32_t h = img.Open(&info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, 65535);

  // Record, stream, palette, line buffer: nothing sized by the height.
  const uint64_t lineBuffer = std::max<uint64_t>(kMinLineBuffer, stride);
  const uint64_t palette = (d.bits <= 8) ? kPaletteBytes : 0;
  EXPECT_LE(allocs.Count(), 4u);
  EXPECT_EQ(allocs.Largest(), kStreamBytes);
  EXPECT_LE(allocs.Total(),
            kStreamBytes + lineBuffer + recordview::kRecordBytes + palette);
  const size_t allocsAtOpen = allocs.Count();
  const uint64_t totalAtOpen = allocs.Total();

  // Read every line one by one: it ends at the first line the file does not
  // hold, having asked for file-sized amounts only.
  const uint32_t readsAtOpen = img.file.reads;
  const uint64_t askedAtOpen = img.file.bytesRequested;
  const uint16_t ls = LineSizeOf(h);
  std::vector<uint8_t> line(ls);
  uint32_t delivered = 0;
  int32_t r = IFF_OK;
  for (uint32_t y = 0; y < 65535; ++y) {
    r = IFFGetLine(h, 1, line.data());
    if (r != IFF_OK) break;
    ++delivered;
  }
  if (d.compression == BI_RGB) {
    EXPECT_EQ(r, IFF_ERR_READ);
    EXPECT_EQ(delivered, (1024 - dataOffset) / stride);
  } else {
    EXPECT_EQ(r, IFF_ERR_BADDATA);
    EXPECT_EQ(delivered, (1024 - dataOffset) / 4);
  }
  EXPECT_LE(img.file.reads - readsAtOpen, 2u)
      << "one refill and the end of the file";
  EXPECT_LE(img.file.bytesRequested - askedAtOpen, 2u * kStreamBytes);
  if (d.compression == BI_RGB) {
    EXPECT_EQ(allocs.Count(), allocsAtOpen) << "reading allocates nothing";
  } else {
    // Run-length data takes its line index, at most 64 KiB, and nothing
    // else.
    EXPECT_LE(allocs.Count(), allocsAtOpen + 1);
    EXPECT_LE(allocs.Total(), totalAtOpen + 65536u);
  }

  // Skipping every remaining line in one call ends just as soon.
  const uint32_t readsBeforeSkip = img.file.reads;
  EXPECT_NE(IFFGetLine(h, 65535, nullptr), IFF_OK);
  EXPECT_LE(img.file.reads - readsBeforeSkip, 1u);
  IFFClose(h);
}

std::vector<Declared> DeclaredCases() {
  std::vector<Declared> v;
  for (int b : {1, 2, 4, 6, 8, 12, 16, 24, 32})
    for (uint32_t info : {40u, 64u, 12u})
      v.push_back({static_cast<uint16_t>(b), info, BI_RGB});
  v.push_back({8, 40, BI_RLE8});
  v.push_back({4, 64, BI_RLE4});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, LargestDeclared,
                         ::testing::ValuesIn(DeclaredCases()),
                         [](const ::testing::TestParamInfo<Declared>& i) {
                           return std::to_string(i.param.bits) + "bit_h" +
                                  std::to_string(i.param.infoSize) +
                                  (i.param.compression != 0 ? "_rle" : "");
                         });

// A file larger than the stream buffer, cut short: the calls grow with the
// bytes that are there, not with the lines declared.
TEST_F(Hostile, ReadingAShortFileAsksInProportionToTheFile) {
  for (uint32_t lines : {10u, 600u, 1500u}) {
    SCOPED_TRACE(std::to_string(lines) + " lines of 1000 bytes present");
    Bytes file =
        Headers(40, 8, 1000, 65535, BI_RGB, Bytes(size_t{1000} * lines, 7));
    testread::MemImage img(file);
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> buf(1000);
    uint32_t delivered = 0;
    while (IFFGetLine(h, 1, buf.data()) == IFF_OK) ++delivered;
    EXPECT_EQ(delivered, lines);
    // The first 20 bytes, one block for the headers, the blocks from the
    // pixel data on, and the read that finds the end of the file.
    const uint64_t blocks =
        (file.size() - testbmp::Get32(file, 10)) / kStreamBytes + 1;
    EXPECT_LE(img.file.reads, 1 + 1 + blocks + 1);
    EXPECT_LE(img.file.bytesRequested,
              20 + (1 + blocks + 1) * uint64_t{kStreamBytes});
    EXPECT_EQ(IFFClose(h), IFF_ERR_READ);
  }
}

// A run-length image made only of moves down: 1 KB of codes covers the whole
// declared height without a line of data, and costs one refill.
TEST_F(Hostile, MovesDownCoverTheHeightWithoutReadingMore) {
  Bytes codes;
  // 275 moves of 255 lines each: more than the declared height.
  while (codes.size() < 1100) codes.insert(codes.end(), {0, 2, 0, 255});
  Bytes file = Headers(40, 8, 65, 65535, BI_RLE8, codes);
  testread::MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> line(65, 0xA5);
  for (uint32_t y = 0; y < 65535; ++y) {
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << "line " << y;
  }
  EXPECT_EQ(std::count(line.begin(), line.end(), 0xA5), 65)
      << "no pixel written";
  EXPECT_LE(img.file.reads, 3u);
  // Seeking back and forth over them decodes only what is there.
  EXPECT_EQ(IFFSeek(h, 65000), IFF_OK);
  EXPECT_EQ(IFFSeek(h, 3), IFF_OK);
  EXPECT_LE(img.file.reads, 6u);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---- Bitmap-array chains ------------------------------------------------

// An array whose first element is a small bitmap and whose further elements
// are bare array headers, chained by next-offsets: each to the next, the last
// to 0, except that element loopFrom leads back to element loopTo.
Bytes Chain(uint32_t elements, int64_t loopFrom = -1, int64_t loopTo = -1) {
  std::vector<testbmp::Element> first(1);
  first[0].color = testbmp::Bitmap{};
  first[0].color.infoSize = 64;
  first[0].color.bits = 8;
  first[0].color.width = 4;
  first[0].color.height = 2;
  first[0].color.palette = testbmp::GreyPalette(8);
  first[0].color.pixels = Bytes(8, 1);
  Bytes out = testbmp::BuildArray(first);
  const size_t firstEnd = out.size();
  auto offsetOf = [&](uint32_t i) -> uint32_t {
    return i == 0 ? 0 : static_cast<uint32_t>(firstEnd + size_t{i - 1} * 14);
  };
  for (uint32_t i = 1; i < elements; ++i) {
    out.push_back('B');
    out.push_back('A');
    testbmp::Put32(out, 92);
    testbmp::Put32(out, 0);
    testbmp::Put16(out, 0);
    testbmp::Put16(out, 0);
  }
  for (uint32_t i = 0; i < elements; ++i) {
    uint32_t next = i + 1 < elements ? offsetOf(i + 1) : 0;
    if (static_cast<int64_t>(i) == loopFrom)
      next = offsetOf(static_cast<uint32_t>(loopTo));
    testbmp::Set32(out, offsetOf(i) + 6, next);
  }
  return out;
}

struct ChainRun {
  int32_t answer;
  uint32_t calls;
  int16_t count;
};

ChainRun OpenChain(const Bytes& file) {
  testread::MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ChainRun r{h, 0, 0};
  if (h >= 0) {
    EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &r.count), IFF_OK);
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  r.calls = img.file.reads + img.file.seeks;
  return r;
}

TEST_F(Hostile, ArrayOf65535ElementsOpensAndOf65536IsRefused) {
  const ChainRun most = OpenChain(Chain(65535));
  ASSERT_GE(most.answer, 0);
  EXPECT_EQ(static_cast<uint16_t>(most.count), 65535);
  // Per element one move to it, one move past its signature and size, one
  // read of its next-offset; and a few for the first image.
  EXPECT_LE(most.calls, 3u * 65535 + 20);

  const ChainRun tooMany = OpenChain(Chain(65536));
  EXPECT_EQ(tooMany.answer, -IFF_ERR_NOTBMP);
  EXPECT_LE(tooMany.calls, 3u * 65536 + 20);
}

struct Loop {
  uint32_t elements;
  int64_t from, to;
};

class ArrayLoop : public HostileP<Loop> {};

TEST_P(ArrayLoop, IsRefusedAfterABoundedNumberOfCalls) {
  const Loop l = GetParam();
  const ChainRun r = OpenChain(Chain(l.elements, l.from, l.to));
  EXPECT_EQ(r.answer, -IFF_ERR_NOTBMP);
  // The loop is found within a few rounds of it: the calls stay within a
  // small multiple of the elements in the file.
  EXPECT_LE(r.calls, 3u * 4 * (l.elements + 2) + 20) << r.calls << " calls";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ArrayLoop,
    ::testing::Values(Loop{2, 1, 1}, Loop{3, 1, 1}, Loop{3, 2, 1},
                      Loop{10, 9, 1}, Loop{1000, 999, 1}, Loop{1000, 999, 500},
                      Loop{65535, 65534, 1}, Loop{65535, 65534, 65533},
                      Loop{40000, 100, 37}),
    [](const ::testing::TestParamInfo<Loop>& i) {
      return std::to_string(i.param.elements) + "_from" +
             std::to_string(i.param.from) + "_to" + std::to_string(i.param.to);
    });

// Selecting image k walks k elements: each step moves the stream to an
// absolute offset, so the calls grow with k (and only with k).
TEST_F(Hostile, SelectingAnImageWalksOnlyToIt) {
  std::vector<testbmp::Element> els(400);
  for (size_t i = 0; i < els.size(); ++i) {
    els[i].color.infoSize = 64;
    els[i].color.bits = 24;
    els[i].color.width = 1;
    els[i].color.height = 1;
    els[i].color.pixels = {static_cast<uint8_t>(i),
                           static_cast<uint8_t>(i >> 8), 0, 0};
  }
  testread::MemImage img(testbmp::BuildArray(els));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_GE(h, 0);
  for (int32_t k : {0, 1, 7, 150, 399}) {
    const uint32_t before = img.file.reads + img.file.seeks;
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK) << k;
    EXPECT_LE(img.file.reads + img.file.seeks - before,
              3u * static_cast<uint32_t>(k) + 6)
        << k;
    uint8_t rgb[3] = {};
    ASSERT_EQ(IFFGetLine(h, 1, rgb), IFF_OK);
    EXPECT_EQ(rgb[2], static_cast<uint8_t>(k)) << "the pixel of image " << k;
    EXPECT_EQ(rgb[1], static_cast<uint8_t>(k >> 8));
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---- Widths and heights at every limit ----------------------------------

struct Limit {
  uint16_t bits;
  uint32_t infoSize;
  int64_t width, height;
};

void PrintTo(const Limit& l, std::ostream* os) {
  *os << l.bits << " bits, " << l.infoSize << "-byte header, " << l.width
      << " x " << l.height;
}

// What opening must answer, in the order the header is checked: width sign,
// width, height, then (after the palette) the stored line.
int32_t ExpectedOpen(const Limit& l) {
  if (l.infoSize != 12) {
    if (l.width < 0) return IFF_ERR_NOTBMP;
    if (l.width > 65535) return IFF_ERR_TOOWIDE;
    const int64_t mag = l.height < 0 ? -l.height : l.height;
    if (mag > 65535) return IFF_ERR_UNSUPPORTED;
  }
  if (Stride(l.bits, static_cast<uint64_t>(l.width)) > 32767)
    return IFF_ERR_TOOWIDE;
  return IFF_OK;
}

uint32_t UnitLineSize(uint32_t bits, uint32_t width) {
  switch (bits) {
    case 24:
      return 3 * width;
    case 12:
    case 16:
      return 2 * width;
    case 32:
      return 4 * width;
    default:
      return width;
  }
}

// One image at the limits: opening answers as the limits say, and an image
// that opens delivers a line of exactly its line size in every layout.
void CheckReadLimit(const Limit& l) {
  const int32_t want = ExpectedOpen(l);
  // One stored line of data when the image opens, so a line can be read.
  const uint64_t stride = l.width >= 0 && l.width <= 65535
                              ? Stride(l.bits, static_cast<uint64_t>(l.width))
                              : 0;
  Bytes pixels(want == IFF_OK ? stride : 0, 0x6B);
  const Bytes file = Headers(l.infoSize, l.bits, static_cast<int32_t>(l.width),
                             static_cast<int32_t>(l.height), BI_RGB, pixels);
  testread::MemImage img(file);
  IFFInfo info{};
  testheap::AllocGate allocs;
  const int32_t h = img.Open(&info);
  if (want != IFF_OK) {
    EXPECT_EQ(h, -want);
    EXPECT_FALSE(img.file.isOpen);
    return;
  }
  ASSERT_GE(h, 0);
  const auto w = static_cast<uint32_t>(l.width);
  EXPECT_EQ(static_cast<uint32_t>(info.width), w);
  const int64_t mag = l.height < 0 ? -l.height : l.height;
  EXPECT_EQ(info.height, mag);
  int16_t topDown = -1;
  EXPECT_EQ(IFFControl(h, IFFC_ORIENTATION, 0, 0, &topDown), IFF_OK);
  EXPECT_EQ(topDown, l.height < 0 ? 1 : 0);
  EXPECT_LE(allocs.Largest(), std::max<uint64_t>(kStreamBytes, stride));
  for (int lv : {0, 1, 2, 3, 0x1000}) {
    const auto layout = static_cast<int16_t>(lv);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    const uint32_t packed =
        static_cast<uint32_t>((uint64_t{l.bits} * w + 7) / 8);
    uint32_t wantSize = layout == 0 ? packed : UnitLineSize(l.bits, w);
    if (layout == 0x1000 && packed > wantSize) wantSize = packed;
    const uint16_t ls = LineSizeOf(h);
    EXPECT_EQ(ls, wantSize) << "layout " << layout;
    if (mag == 0) continue;
    ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
    // The line ends at an inaccessible page: one byte more would fault.
    testguard::GuardedBuffer buf(ls);
    ASSERT_TRUE(buf.ok());
    EXPECT_EQ(IFFGetLine(h, 1, buf.data()), IFF_OK) << "layout " << layout;
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

struct Header {
  uint16_t bits;
  uint32_t infoSize;
};

class ReadLimits : public HostileP<Header> {};

TEST_P(ReadLimits, AreOpenedOrRefusedAsTheLimitsSay) {
  const Header hd = GetParam();
  const int64_t widest = WidestAt(hd.bits);
  std::vector<int64_t> widths = {0, 1, widest, widest + 1, 65535};
  std::vector<int64_t> heights = {0, 1, 65535};
  if (hd.infoSize != 12) {
    widths.insert(widths.end(), {65536, -1, INT32_MAX, INT32_MIN});
    heights.insert(heights.end(), {65536, -1, -65535, -65536, INT32_MIN});
  }
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  for (int64_t width : widths) {
    if (hd.infoSize == 12 && width > 65535) continue;  // 16-bit fields
    for (int64_t height : heights) {
      const Limit l{hd.bits, hd.infoSize, width, height};
      SCOPED_TRACE(::testing::PrintToString(l));
      CheckReadLimit(l);
      if (HasFatalFailure()) return;
    }
  }
}

std::vector<Header> HeaderCases() {
  std::vector<Header> v;
  for (int b : {1, 2, 4, 6, 8, 12, 16, 24, 32})
    for (uint32_t info : {40u, 64u, 12u})
      v.push_back({static_cast<uint16_t>(b), info});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, ReadLimits,
                         ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<Header>& i) {
                           return std::to_string(i.param.bits) + "bit_h" +
                                  std::to_string(i.param.infoSize);
                         });

// Creation at the limits: the same widths at the depths a file can be
// created with, uncompressed and run-length coded.
struct CreateLimit {
  uint32_t type, bits, compression;
  int64_t width, height;
};

void PrintTo(const CreateLimit& c, std::ostream* os) {
  *os << "type " << c.type << ", " << c.bits << " bits, compression "
      << c.compression << ", " << c.width << " x " << c.height;
}

void CheckCreateLimit(const CreateLimit& c) {
  const uint32_t stored = c.type == IFF_TYPE_RGB ? 24 : c.bits;
  int32_t want = IFF_OK;
  if (c.width < 0 || c.width > 65535 || c.height < 0 || c.height > 65535)
    want = IFF_ERR_BADARG;
  else if (Stride(stored, static_cast<uint64_t>(c.width)) > 32767)
    want = IFF_ERR_TOOWIDE;
  testio::MemSink sink;
  IFFInfo info{0,
               static_cast<int32_t>(c.width),
               static_cast<int32_t>(c.height),
               c.type,
               c.bits,
               c.compression,
               0};
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  if (want != IFF_OK) {
    EXPECT_EQ(h, -want);
    EXPECT_EQ(sink.file.opens, 0u) << "no file is created";
    EXPECT_EQ(info.filled, 0u);
    return;
  }
  ASSERT_GE(h, 0);
  const uint16_t ls = LineSizeOf(h);
  EXPECT_EQ(ls, UnitLineSize(stored, static_cast<uint32_t>(c.width)));
  // Two lines (one more than a height of 1), read from a buffer that ends
  // at an inaccessible page.
  testguard::GuardedBuffer buf(size_t{ls} * 2);
  ASSERT_TRUE(buf.ok());
  std::vector<uint8_t> content(size_t{ls} * 2);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<uint8_t>(i * 7 / 5);
  buf.Fill(content);
  EXPECT_EQ(IFFPutLine(h, c.height == 0 ? 0 : 2, buf.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  // The file reads back with the same size.
  testio::MemIO back(&sink.file);
  IFFInfo got{};
  const int32_t r = testio::OpenMem(back, IFF_MODE_READ, &got);
  ASSERT_GE(r, 0);
  EXPECT_EQ(got.width, c.width);
  EXPECT_EQ(got.height, c.height);
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

struct CreateDepth {
  uint32_t type, bits, stored, compression;
};

void PrintTo(const CreateDepth& d, std::ostream* os) {
  *os << d.stored << " bits, compression " << d.compression;
}

class CreateLimits : public HostileP<CreateDepth> {};

TEST_P(CreateLimits, AreCreatedOrRefusedAsTheLimitsSay) {
  const CreateDepth d = GetParam();
  const int64_t widest = WidestAt(d.stored);
  std::vector<int64_t> widths = {0, 1, widest, widest + 1, 65535, 65536, -1};
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  for (int64_t w : widths) {
    for (int64_t h : {int64_t{0}, int64_t{1}, int64_t{65535}, int64_t{65536},
                      int64_t{-1}}) {
      const CreateLimit c{d.type, d.bits, d.compression, w, h};
      SCOPED_TRACE(::testing::PrintToString(c));
      CheckCreateLimit(c);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryDepth, CreateLimits,
    ::testing::Values(CreateDepth{IFF_TYPE_BILEVEL, 1, 1, 0},
                      CreateDepth{IFF_TYPE_BILEVEL, 1, 1, 1},
                      CreateDepth{IFF_TYPE_GRAY, 4, 4, 0},
                      CreateDepth{IFF_TYPE_GRAY, 4, 4, 1},
                      CreateDepth{IFF_TYPE_PALETTE, 8, 8, 0},
                      CreateDepth{IFF_TYPE_PALETTE, 8, 8, 1},
                      CreateDepth{IFF_TYPE_RGB, 8, 24, 0},
                      CreateDepth{IFF_TYPE_RGB, 8, 24, 1}),
    [](const ::testing::TestParamInfo<CreateDepth>& i) {
      return std::to_string(i.param.stored) + "bit" +
             (i.param.compression != 0 ? "_rle" : "");
    });

// ---- Run-length streams that aim outside the line -----------------------

struct Stream {
  const char* name;
  bool rle4;
  Bytes codes;
};

Bytes Repeat(const Bytes& unit, size_t times, Bytes tail = {}) {
  Bytes out;
  for (size_t i = 0; i < times; ++i)
    out.insert(out.end(), unit.begin(), unit.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Literal(uint8_t n, size_t bytes) {
  Bytes out = {0, n};
  for (size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(0x31 + i));
  if (bytes % 2 != 0) out.push_back(0);
  return out;
}

std::vector<Stream> Streams() {
  std::vector<Stream> v;
  for (bool rle4 : {false, true}) {
    auto lit = [rle4](uint8_t n) {
      return Literal(n, rle4 ? (n + 1u) / 2 : n);
    };
    v.push_back({"huge_runs", rle4, Repeat({0xFF, 0x77}, 300, {0, 0})});
    v.push_back({"literal_past_width", rle4, [&] {
                   Bytes b = lit(255);
                   b.insert(b.end(), {0, 0});
                   return b;
                 }()});
    v.push_back(
        {"move_right_then_run", rle4, Bytes{0, 2, 255, 0, 5, 0x99, 0, 0}});
    v.push_back({"many_moves_right", rle4,
                 Repeat({0, 2, 255, 0}, 5000, {0xFF, 0x42, 0, 0})});
    v.push_back({"move_then_literal", rle4, [&] {
                   Bytes b = {0, 2, 1, 0};
                   Bytes l = lit(9);
                   b.insert(b.end(), l.begin(), l.end());
                   b.insert(b.end(), {0, 0});
                   return b;
                 }()});
    v.push_back({"move_down_then_run", rle4, Bytes{0, 2, 3, 1, 9, 0x55, 0, 0}});
    v.push_back(
        {"move_down_far_right", rle4, Bytes{0, 2, 255, 2, 200, 0x66, 0, 0}});
    v.push_back({"end_of_bitmap", rle4, Bytes{0, 1}});
    v.push_back({"cut_inside_literal", rle4, Bytes{0, 40, 1, 2}});
    v.push_back({"cut_inside_run", rle4, Bytes{7}});
  }
  return v;
}

void PrintTo(const Stream& st, std::ostream* os) {
  *os << st.name << (st.rle4 ? " RLE4" : " RLE8");
}

// Reads three lines of the codes into caller lines followed by sentinel
// bytes and an inaccessible page.
void CheckStream(const Stream& st, int32_t width, int16_t layout) {
  const uint16_t bits = st.rle4 ? 4 : 8;
  const Bytes file =
      Headers(40, bits, width, 3, st.rle4 ? BI_RLE4 : BI_RLE8, st.codes);
  testread::MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
  const uint16_t ls = LineSizeOf(h);
  constexpr uint8_t kSentinel = 0xA5;
  constexpr size_t kGuard = 64;
  for (int y = 0; y < 3; ++y) {
    testguard::GuardedBuffer buf(size_t{ls} + kGuard);
    ASSERT_TRUE(buf.ok());
    std::fill(buf.data(), buf.data() + ls + kGuard, kSentinel);
    const int32_t r = IFFGetLine(h, 1, buf.data());
    EXPECT_TRUE(r == IFF_OK || r == IFF_ERR_BADDATA)
        << "line " << y << ": " << r;
    for (size_t i = ls; i < ls + kGuard; ++i) {
      ASSERT_EQ(buf.data()[i], kSentinel)
          << "line " << y << " wrote byte " << i;
    }
    // In the packed form of an odd-width RLE4 line, the low nibble of the
    // last byte is no pixel and keeps the caller's value.
    if (st.rle4 && layout == IFF_LAYOUT_PACKED && width % 2 == 1 && ls > 0) {
      EXPECT_EQ(buf.data()[ls - 1] & 0x0F, kSentinel & 0x0F) << "line " << y;
    }
    if (r != IFF_OK) break;
  }
  IFFClose(h);
}

class RleBounds : public HostileP<Stream> {};

TEST_P(RleBounds, NeverWriteOutsideTheLine) {
  for (int32_t w : {0, 1, 2, 3, 7, 8, 255}) {
    for (int layout : {0, 1, 2, 3, 0x1000, 7}) {
      SCOPED_TRACE("width " + std::to_string(w) + ", layout " +
                   std::to_string(layout));
      CheckStream(GetParam(), w, static_cast<int16_t>(layout));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RleBounds, ::testing::ValuesIn(Streams()),
                         [](const ::testing::TestParamInfo<Stream>& i) {
                           return std::string(i.param.name) +
                                  (i.param.rle4 ? "_rle4" : "_rle8");
                         });

}  // namespace
