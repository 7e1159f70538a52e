// Writing lines: packing each layout into the stored form, the fill up to
// the stored stride, 24-bit byte order, the 4-bit form handed to the
// run-length encoder, how much of the caller's buffer is read, and what a
// failing write leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/guarded_buffer.h"
#include "support/mem_io.h"
#include "support/writer_util.h"

namespace {

using testbmp::Bytes;
using testbmp::Get32;
using testguard::GuardedBuffer;
using testwrite::Desc;
using testwrite::Hex;
using testwrite::PixelData;
using testwrite::WriterTest;
using testwrite::WriterTestP;

// The result starts at -1, so a refused control that stores nothing gives a size no case expects.
// EXPECT_EQ does not stop the test, so callers compare the returned value themselves before they
// size a buffer by it.
int16_t LineSizeOf(int32_t h) {
  int16_t v = -1;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &v), IFF_OK);
  return v;
}

// Opens the sink for writing and then sets the layout. A scaled layout is not set at all, so the
// scaled cases also check that a new handle starts out scaled. The ASSERT macros cannot be used in
// a function that returns a value, so a failed open is only recorded here and each caller has to
// stop on a negative handle itself.
int32_t Create(testio::MemSink& sink, IFFInfo info, int32_t layout) {
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  EXPECT_GE(h, 0);
  if (h >= 0 && layout != IFF_LAYOUT_SCALED) {
    // The control takes the layout as 16 bits. The odd values in the tables, -1, 7 and 0x7FFF, all
    // fit, so they arrive unchanged.
    EXPECT_EQ(
        IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout), 0, nullptr),
        IFF_OK);
  }
  return h;
}

// ---------------------------------------------------------------------------
// One line in, one stored line out

struct PackCase {
  const char* name;
  // Bits count one channel, not one pixel: IFF_TYPE_RGB with 8 bits takes three bytes of the
  // caller's line and stores a 24-bit pixel.
  uint32_t type, bits;
  int32_t layout;
  int32_t width;
  Bytes line;    // the caller's line, exactly IFFC_LINESIZE bytes
  Bytes stored;  // the stored line with its fill
};

// GoogleTest finds this overload by the namespace of the argument, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

// Stored lines are filled with zeros to a multiple of 4 bytes. One bit, index, width 10: bit 0 of
// each byte gives 1011 0000 11, so B0 C0 and two fill bytes. Four bits, 1F 2E 3D: index takes the
// low nibbles and stores FE D0, while scaled and high bits take the upper ones, and scaled gives
// 12 30. Layouts 7 and -1 and the inverted ones act as high bits, and no pixel is inverted: 80 01
// FF 7F 80 80 00 C0 gives 1010 1101, AD.
const PackCase kPackCases[] = {
    {"Bilevel1IndexWidth10",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_INDEX,
     10,
     {1, 0, 1, 1, 0, 0, 0, 0, 1, 1},
     {0xB0, 0xC0, 0, 0}},
    {"Bilevel1HighBitsWidth10",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_HIGHBITS,
     10,
     {0x80, 0x00, 0xFF, 0x81, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xC0},
     {0xB0, 0xC0, 0, 0}},
    {"Bilevel1ScaledWidth10",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_SCALED,
     10,
     {255, 0, 255, 255, 0, 0, 0, 0, 255, 255},
     {0xB0, 0xC0, 0, 0}},
    {"Bilevel1IndexOnlyBitZeroCounts",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_INDEX,
     10,
     Bytes(10, 0xFE),
     {0, 0, 0, 0}},
    {"Bilevel1IndexSpareBitsZero",
     IFF_TYPE_PALETTE,
     1,
     IFF_LAYOUT_INDEX,
     13,
     Bytes(13, 1),
     {0xFF, 0xF8, 0, 0}},
    {"Bilevel1PackedKeepsSpareBits",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_PACKED,
     10,
     {0xB0, 0xC3},
     {0xB0, 0xC3, 0, 0}},
    {"Bilevel1Layout7AsHighBits",
     IFF_TYPE_BILEVEL,
     1,
     7,
     8,
     {0x80, 0x01, 0xFF, 0x7F, 0x80, 0x80, 0x00, 0xC0},
     {0xAD, 0, 0, 0}},
    {"Bilevel1InvertedPackedAsHighBits",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_PACKED + IFF_LAYOUT_INVERT,
     8,
     {0x80, 0x01, 0xFF, 0x7F, 0x80, 0x80, 0x00, 0xC0},
     {0xAD, 0, 0, 0}},
    {"Bilevel1InvertedIndexAsHighBits",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT,
     8,
     {0x80, 0x01, 0xFF, 0x7F, 0x80, 0x80, 0x00, 0xC0},
     {0xAD, 0, 0, 0}},
    {"Bilevel1Width33",
     IFF_TYPE_BILEVEL,
     1,
     IFF_LAYOUT_SCALED,
     33,
     Bytes(33, 255),
     {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}},
    {"Palette4IndexWidth3",
     IFF_TYPE_PALETTE,
     4,
     IFF_LAYOUT_INDEX,
     3,
     {0x1F, 0x2E, 0x3D},
     {0xFE, 0xD0, 0, 0}},
    {"Palette4ScaledWidth3",
     IFF_TYPE_PALETTE,
     4,
     IFF_LAYOUT_SCALED,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x12, 0x30, 0, 0}},
    {"Palette4HighBitsWidth3",
     IFF_TYPE_PALETTE,
     4,
     IFF_LAYOUT_HIGHBITS,
     3,
     {0xF0, 0xE1, 0xD2},
     {0xFE, 0xD0, 0, 0}},
    {"Palette4Layout7AsHighBits",
     IFF_TYPE_PALETTE,
     4,
     7,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x12, 0x30, 0, 0}},
    {"Palette4LayoutMinus1AsHighBits",
     IFF_TYPE_PALETTE,
     4,
     -1,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x12, 0x30, 0, 0}},
    {"Palette4PackedWidth3",
     IFF_TYPE_PALETTE,
     4,
     IFF_LAYOUT_PACKED,
     3,
     {0xAB, 0xCD},
     {0xAB, 0xCD, 0, 0}},
    {"Gray4ScaledRampWidth4",
     IFF_TYPE_GRAY,
     4,
     IFF_LAYOUT_SCALED,
     4,
     {0, 17, 238, 255},
     {0x01, 0xEF, 0, 0}},
    {"Gray4IndexWidth1",
     IFF_TYPE_GRAY,
     4,
     IFF_LAYOUT_INDEX,
     1,
     {0x0F},
     {0xF0, 0, 0, 0}},
    {"Gray8PackedWidth5",
     IFF_TYPE_GRAY,
     8,
     IFF_LAYOUT_PACKED,
     5,
     {1, 2, 3, 4, 5},
     {1, 2, 3, 4, 5, 0, 0, 0}},
    {"Gray8IndexWidth5",
     IFF_TYPE_GRAY,
     8,
     IFF_LAYOUT_INDEX,
     5,
     {1, 2, 3, 4, 5},
     {1, 2, 3, 4, 5, 0, 0, 0}},
    {"Gray8HighBitsWidth5",
     IFF_TYPE_GRAY,
     8,
     IFF_LAYOUT_HIGHBITS,
     5,
     Bytes(5, 0xFF),
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
    {"Gray8ScaledWidth5",
     IFF_TYPE_GRAY,
     8,
     IFF_LAYOUT_SCALED,
     5,
     {9, 8, 7, 6, 5},
     {9, 8, 7, 6, 5, 0, 0, 0}},
    {"Gray8Layout7Width5",
     IFF_TYPE_GRAY,
     8,
     7,
     5,
     {9, 8, 7, 6, 5},
     {9, 8, 7, 6, 5, 0, 0, 0}},
    {"Rgb24PackedWidth1",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_PACKED,
     1,
     {0x11, 0x22, 0x33},
     {0x33, 0x22, 0x11, 0}},
    {"Rgb24IndexWidth1",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_INDEX,
     1,
     {0x11, 0x22, 0x33},
     {0x33, 0x22, 0x11, 0}},
    {"Rgb24HighBitsWidth1",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_HIGHBITS,
     1,
     {0x11, 0x22, 0x33},
     {0x33, 0x22, 0x11, 0}},
    {"Rgb24ScaledWidth1",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_SCALED,
     1,
     {0x11, 0x22, 0x33},
     {0x33, 0x22, 0x11, 0}},
    {"Rgb24InvertedWidth1",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_SCALED + IFF_LAYOUT_INVERT,
     1,
     {0x11, 0x22, 0x33},
     {0x33, 0x22, 0x11, 0}},
    {"Rgb24Width2",
     IFF_TYPE_RGB,
     8,
     IFF_LAYOUT_SCALED,
     2,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
     {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0}},
    {"Bilevel1Width0", IFF_TYPE_BILEVEL, 1, IFF_LAYOUT_INDEX, 0, {}, {}},
    {"Palette4Width0", IFF_TYPE_PALETTE, 4, IFF_LAYOUT_PACKED, 0, {}, {}},
    {"Gray8Width0", IFF_TYPE_GRAY, 8, IFF_LAYOUT_SCALED, 0, {}, {}},
    {"Rgb24Width0", IFF_TYPE_RGB, 8, IFF_LAYOUT_SCALED, 0, {}, {}},
};

using StoredLine = WriterTestP<PackCase>;

// Every line of an image is stored the same way; three of them show that
// the fill is zero every time and that the caller's buffer advances by the
// line size. The buffer ends at an unreadable page.
TEST_P(StoredLine, IsThePackedLineWithZeroFill) {
  const PackCase& c = GetParam();
  testio::MemSink sink;
  const int32_t h = Create(sink, Desc(c.type, c.bits, 0, c.width, 3), c.layout);
  ASSERT_GE(h, 0);
  // The library reads as many bytes as its own line size says, while the buffer below is sized
  // from the table. If the two differed, the put could run into the guard page and end the whole
  // program instead of failing one case.
  ASSERT_EQ(static_cast<size_t>(LineSizeOf(h)), c.line.size());
  Bytes three;
  for (int i = 0; i < 3; ++i)
    three.insert(three.end(), c.line.begin(), c.line.end());
  GuardedBuffer buf(three.size());
  ASSERT_TRUE(buf.ok());
  buf.Fill(three);
  // All three lines go in with one call, so a wrong step between lines would show as wrong bytes
  // in the second and third stored line.
  ASSERT_EQ(IFFPutLine(h, 3, buf.data()), IFF_OK);
  // The handle has to be closed before the sink is looked at, because lines wait in the stream's
  // buffer and a small file reaches the sink only at the close.
  ASSERT_EQ(IFFClose(h), IFF_OK);
  Bytes expected;
  for (int i = 0; i < 3; ++i)
    expected.insert(expected.end(), c.stored.begin(), c.stored.end());
  EXPECT_EQ(Hex(PixelData(sink.file.data)), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoredLine, ::testing::ValuesIn(kPackCases),
                         testcases::ByName());

// Width 5 at 4 bits needs 5 bytes a line as index or scaled but 3 as packed, so each change of
// layout must also change how much is read. Whatever the layout, a stored line is three bytes of
// pixels and one of fill.
TEST_F(WriterTest, LayoutMayChangeBetweenLines) {
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_PALETTE, 4, 0, 5, 6), IFF_LAYOUT_INDEX);
  ASSERT_GE(h, 0);
  const Bytes index = {1, 2, 3, 4, 5};
  ASSERT_EQ(IFFPutLine(h, 1, index.data()), IFF_OK);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_SCALED, 0, nullptr), IFF_OK);
  // The high nibbles 6, 7, 8, 9 and A are kept, which stores 67 89 A0 and a fill byte.
  const Bytes scaled = {0x60, 0x70, 0x80, 0x90, 0xA0};
  ASSERT_EQ(IFFPutLine(h, 1, scaled.data()), IFF_OK);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
  ASSERT_EQ(LineSizeOf(h), 3);
  // Three packed lines of 3 bytes each. The last low nibble of each line is zero, because a packed
  // line is copied with its spare bits and anything there would appear in the stored line.
  const Bytes packed = {0xAB, 0xCD, 0xE0, 0x12, 0x34, 0x50, 0xFE, 0xDC, 0xB0};
  ASSERT_EQ(IFFPutLine(h, 3, packed.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(Hex(PixelData(sink.file.data)),
            "12 34 50 00 67 89 A0 00 AB CD E0 00 12 34 50 00 FE DC B0 00");
}

// ---------------------------------------------------------------------------
// Headers at the first call

TEST_F(WriterTest, FirstCallWithCountZeroWritesTheHeadersOnly) {
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_GRAY, 8, 0, 100, 50), IFF_LAYOUT_SCALED);
  ASSERT_GE(h, 0);
  int32_t dpi[2] = {72, 72};
  ASSERT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
  // A null buffer is accepted when the count is 0, since no line is read from it. The call still
  // has an effect: it settles the headers.
  EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_OK);
  // The headers are written now: the variant is fixed, a new resolution no
  // longer reaches the file.
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, BMPFMT_OS2V2, 0, nullptr),
            IFF_ERR_BADREQUEST);
  int32_t later[2] = {300, 300};
  // The late resolution is answered with IFF_OK although it has no effect on the file, so the
  // return value alone does not tell a caller that it came too late.
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, later), IFF_OK);
  const Bytes none;
  EXPECT_EQ(IFFPutLine(h, 0, none.data()), IFF_OK);
  EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes& f = sink.file.data;
  // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes make 1078. The
  // two further calls with count 0 must not add a second set.
  ASSERT_EQ(f.size(), 1078u) << "headers and palette once, no line";
  EXPECT_EQ(Get32(f, 2), 1078u);
  EXPECT_EQ(Get32(f, 34), 0u);
  // 72 dots per inch are 72 / 0.0254 = 2834.6 per metre, rounded to 2835. The later 300 would have
  // given 11811.
  EXPECT_EQ(Get32(f, 38), 2835u);
}

// Both sizes in the headers follow the bytes really written, while the height keeps the value from
// the description. Four lines of width 5 take 8 bytes each with their fill: image size 32, file
// size 1078 + 32 = 1110, height still 2.
TEST_F(WriterTest, LinesBeyondTheHeightAreWrittenAndTheHeightStays) {
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_GRAY, 8, 0, 5, 2), IFF_LAYOUT_SCALED);
  ASSERT_GE(h, 0);
  const Bytes lines = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                       3, 3, 3, 3, 3, 4, 4, 4, 4, 4};
  ASSERT_EQ(IFFPutLine(h, 4, lines.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes& f = sink.file.data;
  ASSERT_EQ(f.size(), 1078u + 4 * 8);
  EXPECT_EQ(Get32(f, 22), 2u);
  EXPECT_EQ(Get32(f, 2), 1110u);
  EXPECT_EQ(Get32(f, 34), 32u);
}

// ---------------------------------------------------------------------------
// 4-bit lines for the run-length encoder

struct Rle4Case {
  const char* name;
  int32_t layout;
  int32_t width;
  Bytes line;
  Bytes codes;  // the line's codes without its end-of-line code
};

void PrintTo(const Rle4Case& c, std::ostream* os) { *os << c.name; }

// A pair of count and byte is a run whose pixels alternate between the two nibbles: 1 2 3 becomes
// 02 12 (two pixels, 1 and 2) and 01 30 (one pixel, 3). A 00 followed by a count of 3 or more
// starts literal pixels, so width 5 ends in 00 03 34 50. In a packed line the spare nibble travels
// along, hence 01 3F, though no pixel uses it.
const Rle4Case kRle4Cases[] = {
    {"Index", IFF_LAYOUT_INDEX, 3, {1, 2, 3}, {0x02, 0x12, 0x01, 0x30}},
    {"IndexIgnoresHighNibbles",
     IFF_LAYOUT_INDEX,
     3,
     {0xF1, 0xE2, 0xD3},
     {0x02, 0x12, 0x01, 0x30}},
    {"HighBits",
     IFF_LAYOUT_HIGHBITS,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"Scaled",
     IFF_LAYOUT_SCALED,
     3,
     {0x11, 0x22, 0x33},
     {0x02, 0x12, 0x01, 0x30}},
    {"ScaledCutNotRounded",
     IFF_LAYOUT_SCALED,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"PackedKeepsTheLastLowNibble",
     IFF_LAYOUT_PACKED,
     3,
     {0x12, 0x3F},
     {0x02, 0x12, 0x01, 0x3F}},
    {"Layout7AsHighBits", 7, 3, {0x1F, 0x2E, 0x3D}, {0x02, 0x12, 0x01, 0x30}},
    {"InvertedPackedAsHighBits",
     IFF_LAYOUT_PACKED + IFF_LAYOUT_INVERT,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"InvertedIndexAsHighBits",
     IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"LayoutMinus1AsHighBits",
     -1,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"Layout7FFFAsHighBits",
     0x7FFF,
     3,
     {0x1F, 0x2E, 0x3D},
     {0x02, 0x12, 0x01, 0x30}},
    {"IndexOddWidthLiteral",
     IFF_LAYOUT_INDEX,
     5,
     {1, 2, 3, 4, 5},
     {0x02, 0x12, 0x00, 0x03, 0x34, 0x50}},
    {"PackedOddWidthLiteral",
     IFF_LAYOUT_PACKED,
     5,
     {0x12, 0x34, 0x5F},
     {0x02, 0x12, 0x00, 0x03, 0x34, 0x5F}},
    {"HighBitsEvenWidth",
     IFF_LAYOUT_HIGHBITS,
     4,
     {0xA0, 0xB0, 0xA0, 0xB0},
     {0x04, 0xAB}},
};

using Rle4Line = WriterTestP<Rle4Case>;

TEST_P(Rle4Line, ReachesTheEncoderAsNibblePairs) {
  const Rle4Case& c = GetParam();
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_PALETTE, 4, 1, c.width, 2), c.layout);
  ASSERT_GE(h, 0);
  ASSERT_EQ(static_cast<size_t>(LineSizeOf(h)), c.line.size());
  // Each line has its own guarded buffer, so reading one byte too many faults on the first call as
  // well as on the second. In one joint buffer the first line's excess would land in the second
  // unnoticed.
  GuardedBuffer first(c.line.size());
  GuardedBuffer second(c.line.size());
  ASSERT_TRUE(first.ok() && second.ok());
  first.Fill(c.line);
  second.Fill(c.line);
  ASSERT_EQ(IFFPutLine(h, 1, first.data()), IFF_OK);
  ASSERT_EQ(IFFPutLine(h, 1, second.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  // The end-of-line code 00 00 stands between the two lines, and the last line is closed by the
  // end-of-bitmap code 00 01 alone. For the first case that is 02 12 01 30 00 00 02 12 01 30 00
  // 01.
  Bytes expected = c.codes;
  expected.insert(expected.end(), {0, 0});
  expected.insert(expected.end(), c.codes.begin(), c.codes.end());
  expected.insert(expected.end(), {0, 1});
  EXPECT_EQ(Hex(PixelData(sink.file.data)), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Rle4Line, ::testing::ValuesIn(kRle4Cases),
                         testcases::ByName());

// A packed line leaves its bytes in the line buffer; the lines after it, in
// other layouts, must not pick up any of them.
TEST_F(WriterTest, Rle4LineNeverSeesAnEarlierLine) {
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_GRAY, 4, 2, 5, 4), IFF_LAYOUT_PACKED);
  ASSERT_GE(h, 0);
  // Width 5 leaves the low nibble of the third byte without a pixel. Filling it with F makes a
  // leftover visible: the next line would end in 5F instead of 50.
  const Bytes packed = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(IFFPutLine(h, 1, packed.data()), IFF_OK);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  const Bytes index = {1, 2, 3, 4, 5};
  ASSERT_EQ(IFFPutLine(h, 1, index.data()), IFF_OK);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFPutLine(h, 1, packed.data()), IFF_OK);
  // An unknown layout takes the high-bits path, so both ways of unpacking one byte per pixel are
  // tried straight after a packed line.
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, 7, 0, nullptr), IFF_OK);
  const Bytes high = {0x10, 0x20, 0x30, 0x40, 0x50};
  ASSERT_EQ(IFFPutLine(h, 1, high.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(Hex(PixelData(sink.file.data)),
            "05 FF 00 00 "              // whole bytes FF FF FF: one run
            "02 12 00 03 34 50 00 00 "  // the low nibble of 50 is zero
            "05 FF 00 00 "
            "02 12 00 03 34 50 "
            "00 01");
}

// ---------------------------------------------------------------------------
// Exactly count x line size bytes of the caller's buffer are read

struct ReadLimitCase {
  const char* name;
  uint32_t type, bits, compression;
  int32_t layout;
  int32_t width;
  uint32_t count;
  size_t bytes;  // count x line size
};

void PrintTo(const ReadLimitCase& c, std::ostream* os) { *os << c.name; }

// The byte count follows from the layout: packed 4-bit width 5 takes 3 bytes a line and 9 for
// three lines, and packed width 255 takes 128 and 256 for two. Inverted packed counts as high
// bits, one byte per pixel, so width 10 takes 30 and not 6. Width 300 is more than one run-length
// code can count, so the encoder has to split that line.
const ReadLimitCase kReadLimitCases[] = {
    {"Packed4Width5", IFF_TYPE_PALETTE, 4, 0, IFF_LAYOUT_PACKED, 5, 3, 9},
    {"Scaled4Width5", IFF_TYPE_PALETTE, 4, 0, IFF_LAYOUT_SCALED, 5, 3, 15},
    {"Index1Width10", IFF_TYPE_BILEVEL, 1, 0, IFF_LAYOUT_INDEX, 10, 3, 30},
    {"Packed1Width10", IFF_TYPE_BILEVEL, 1, 0, IFF_LAYOUT_PACKED, 10, 3, 6},
    {"Packed1Width13", IFF_TYPE_BILEVEL, 1, 0, IFF_LAYOUT_PACKED, 13, 2, 4},
    {"InvertedPacked1Width10", IFF_TYPE_BILEVEL, 1, 0,
     IFF_LAYOUT_PACKED + IFF_LAYOUT_INVERT, 10, 3, 30},
    {"Gray8Width5", IFF_TYPE_GRAY, 8, 0, IFF_LAYOUT_SCALED, 5, 3, 15},
    {"Rgb24Width3", IFF_TYPE_RGB, 8, 0, IFF_LAYOUT_SCALED, 3, 3, 27},
    {"Rle8Width1", IFF_TYPE_GRAY, 8, 1, IFF_LAYOUT_SCALED, 1, 4, 4},
    {"Rle8Width5", IFF_TYPE_GRAY, 8, 1, IFF_LAYOUT_INDEX, 5, 3, 15},
    {"Rle8Width300", IFF_TYPE_PALETTE, 8, 1, IFF_LAYOUT_PACKED, 300, 2, 600},
    {"Rle4PackedWidth5", IFF_TYPE_PALETTE, 4, 1, IFF_LAYOUT_PACKED, 5, 3, 9},
    {"Rle4PackedWidth1", IFF_TYPE_PALETTE, 4, 1, IFF_LAYOUT_PACKED, 1, 3, 3},
    {"Rle4IndexWidth5", IFF_TYPE_PALETTE, 4, 1, IFF_LAYOUT_INDEX, 5, 3, 15},
    {"Rle4PackedWidth255", IFF_TYPE_PALETTE, 4, 1, IFF_LAYOUT_PACKED, 255, 2,
     256},
    {"Rle4Layout7Width9", IFF_TYPE_PALETTE, 4, 1, 7, 9, 2, 18},
    {"Width0Bilevel", IFF_TYPE_BILEVEL, 1, 0, IFF_LAYOUT_PACKED, 0, 3, 0},
    {"Width0Rgb", IFF_TYPE_RGB, 8, 0, IFF_LAYOUT_SCALED, 0, 3, 0},
    {"Width0Rle8", IFF_TYPE_GRAY, 8, 1, IFF_LAYOUT_SCALED, 0, 3, 0},
    {"Width0Rle4Packed", IFF_TYPE_GRAY, 4, 1, IFF_LAYOUT_PACKED, 0, 3, 0},
    {"Width0Rle4Index", IFF_TYPE_GRAY, 4, 1, IFF_LAYOUT_INDEX, 0, 3, 0},
};

using ReadLimit = WriterTestP<ReadLimitCase>;

TEST_P(ReadLimit, BufferEndingAtAnUnreadablePageIsEnough) {
  const ReadLimitCase& c = GetParam();
  testio::MemSink sink;
  const int32_t h = Create(
      sink, Desc(c.type, c.bits, c.compression, c.width, c.count), c.layout);
  ASSERT_GE(h, 0);
  // Checked before the buffer is made, because the guard proves something only if the table and
  // the library agree on the size. A larger table value would leave room for an unnoticed excess
  // read.
  ASSERT_EQ(static_cast<size_t>(LineSizeOf(h)) * c.count, c.bytes);
  GuardedBuffer buf(c.bytes);
  ASSERT_TRUE(buf.ok());
  // The step of 37 is odd, so the bytes repeat only after 256 of them and neighbours differ: 11,
  // 48, 85 and so on. The compressed cases thus cannot pass on one long run.
  for (size_t i = 0; i < c.bytes; ++i)
    buf.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  // The stored bytes are not compared here. The case passes when both calls succeed and no read
  // touches the guard page.
  EXPECT_EQ(IFFPutLine(h, c.count, buf.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadLimit, ::testing::ValuesIn(kReadLimitCases),
                         testcases::ByName());

#if TESTS_GUARDED_BUFFER_HAS_GUARD
// The guard itself works: one byte past the end cannot be read.
TEST(GuardedBufferDeathTest, ReadingPastTheEndFaults) {
  // The threadsafe style runs the test program anew for the child process instead of going on from
  // a bare fork, which is the more dependable way if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The buffer is made inside the statement, so it lives in the child that dies. Reading through
  // volatile keeps the compiler from dropping a load whose value is unused. The empty pattern
  // accepts whatever the child prints.
  EXPECT_DEATH(
      {
        GuardedBuffer buf(9);
        volatile const uint8_t* p = buf.data();
        volatile uint8_t x = p[9];
        (void)x;
      },
      "");
}
#endif

// ---------------------------------------------------------------------------
// Width 0

TEST_F(WriterTest, WidthZeroStoresNoPixelBytes) {
  struct Row {
    uint32_t type, bits, compression;
    Bytes data;  // after the palette
  };
  // Uncompressed lines of width 0 leave nothing behind, but a compressed one still needs its
  // closing code: three lines give 00 00, 00 00 and the end of the bitmap, 00 01.
  const Row rows[] = {{IFF_TYPE_BILEVEL, 1, 0, {}},
                      {IFF_TYPE_GRAY, 4, 0, {}},
                      {IFF_TYPE_GRAY, 8, 0, {}},
                      {IFF_TYPE_RGB, 8, 0, {}},
                      {IFF_TYPE_GRAY, 8, 1, {0, 0, 0, 0, 0, 1}},
                      {IFF_TYPE_GRAY, 4, 2, {0, 0, 0, 0, 0, 1}}};
  for (const Row& r : rows) {
    SCOPED_TRACE("bits " + std::to_string(r.bits) + " compression " +
                 std::to_string(r.compression));
    testio::MemSink sink;
    const int32_t h = Create(sink, Desc(r.type, r.bits, r.compression, 0, 3),
                             IFF_LAYOUT_SCALED);
    ASSERT_GE(h, 0);
    EXPECT_EQ(LineSizeOf(h), 0);
    // With a size of 0 the guard begins right at the pointer, so reading even one byte faults.
    GuardedBuffer none(0);
    ASSERT_TRUE(none.ok());
    ASSERT_EQ(IFFPutLine(h, 3, none.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    const Bytes& f = sink.file.data;
    EXPECT_EQ(Hex(PixelData(f)), Hex(r.data));
    EXPECT_EQ(Get32(f, 2), f.size());
    // The image size counts the codes too: 6 for the compressed rows and 0 for the others.
    EXPECT_EQ(Get32(f, 34), r.data.size());
  }
}

// ---------------------------------------------------------------------------
// Refused calls

TEST_F(WriterTest, NullBufferWithLinesIsABadArgumentNotRecorded) {
  // Plain and compressed lines are both tried, since the argument has to be refused before either
  // way of storing begins.
  for (uint32_t compression : {0u, 1u}) {
    SCOPED_TRACE(compression);
    testio::MemSink sink;
    const int32_t h = Create(sink, Desc(IFF_TYPE_GRAY, 8, compression, 4, 2),
                             IFF_LAYOUT_SCALED);
    ASSERT_GE(h, 0);
    EXPECT_EQ(IFFPutLine(h, 1, nullptr), IFF_ERR_BADARG);
    // The success right after a refusal shows that a bad argument leaves no mark on the handle,
    // unlike a failed write, which every later put reports again.
    EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_OK);
    EXPECT_EQ(IFFPutLine(h, 2, nullptr), IFF_ERR_BADARG);
    const Bytes lines = {5, 5, 5, 5, 6, 6, 6, 6};
    ASSERT_EQ(IFFPutLine(h, 2, lines.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    // Width 4 at 8 bits needs no fill, so the plain data equals the input. Compressed, each line
    // is one run: 04 05 with 00 00, then 04 06 with 00 01. Any trace of the refused calls would
    // add bytes.
    const Bytes expected =
        compression == 0 ? lines : Bytes{4, 5, 0, 0, 4, 6, 0, 1};
    EXPECT_EQ(Hex(PixelData(sink.file.data)), Hex(expected));
    EXPECT_EQ(Get32(sink.file.data, 2), sink.file.data.size());
  }
}

TEST_F(WriterTest, PutLineOnAReadHandleIsRefusedAndReadingGoesOn) {
  testbmp::Bitmap bm;
  bm.width = 4;
  bm.height = 2;
  bm.bits = 8;
  bm.palette = testbmp::GreyPalette(8);
  bm.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t mode : {0u, 3u}) {
    SCOPED_TRACE(mode);
    testio::MemFile file;
    file.data = testbmp::Build(bm);
    const Bytes original = file.data;
    testio::MemIO io(&file);
    IFFInfo info{};
    const int32_t h = testio::OpenMem(io, mode, &info);
    ASSERT_GE(h, 0);
    Bytes line(4, 0);
    // One line is read first so that the handle stands in the middle of the image. The read after
    // the refused puts must then return 5 6 7 8, which shows that they did not move it.
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
    EXPECT_EQ(IFFPutLine(h, 1, line.data()), IFF_ERR_BADREQUEST);
    // Count 0 with a null buffer is fine on a writing handle, yet it is refused here. The next
    // call also gets IFF_ERR_BADREQUEST and not IFF_ERR_BADARG, so the kind of handle is judged
    // before the buffer.
    EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_ERR_BADREQUEST);
    EXPECT_EQ(IFFPutLine(h, 1, nullptr), IFF_ERR_BADREQUEST);
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
    EXPECT_EQ(line, (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(IFFClose(h), IFF_OK);
    EXPECT_EQ(file.writes, 0u);
    EXPECT_EQ(file.data, original);
  }
}

// A number that names no open handle is a bad argument, unlike a handle open for reading, which
// gives IFF_ERR_BADREQUEST. The same must hold for a handle that was valid until its close.
TEST_F(WriterTest, PutLineOnAHandleThatIsNotOpen) {
  const uint8_t px = 0;
  for (int32_t h : {-1, 0, 3, 4, 100, INT32_MIN})
    EXPECT_EQ(IFFPutLine(h, 1, &px), IFF_ERR_BADARG) << h;
  testio::MemSink sink;
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_GRAY, 8, 0, 1, 1), IFF_LAYOUT_SCALED);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(IFFPutLine(h, 1, &px), IFF_ERR_BADARG);
}

// ---------------------------------------------------------------------------
// Failing writes

struct WriteFailCase {
  const char* name;
  uint32_t compression;
  bool shortWrite;           // the first block is stored half; else not at all
  uint32_t writesAfterCall;  // write calls made by one call of 600 lines
};

void PrintTo(const WriteFailCase& c, std::ostream* os) { *os << c.name; }

const WriteFailCase kWriteFailCases[] = {
    // An uncompressed call stops at the line whose write fails.
    {"UncompressedShort", 0, true, 1},
    {"UncompressedFailing", 0, false, 1},
    // Compressed lines are all encoded; the stream goes on into its emptied
    // buffer and writes the next full block.
    {"Rle8Short", 1, true, 2},
    {"Rle8Failing", 1, false, 2},
};

using WriteFailure = WriterTestP<WriteFailCase>;

TEST_P(WriteFailure, IsStickyAndLeavesTheFileUncompleted) {
  const WriteFailCase& c = GetParam();
  testio::MemSink sink;
  if (c.shortWrite)
    sink.file.writeFault = testio::ShortAt(1);
  else
    sink.file.writeFault = testio::FailAt(1);
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_PALETTE, 8, c.compression, 1000, 600),
             IFF_LAYOUT_INDEX);
  // The open succeeds although the first write is set to fail: the headers only go into the
  // buffer, and the fault shows when a full block is written out.
  ASSERT_GE(h, 0);
  // Noise, so that run-length lines are about as long as plain ones.
  Bytes lines(1000u * 600u);
  uint32_t x = 12345;
  // The unsigned product wraps at 32 bits, which is well defined, so every run gets the same
  // bytes. They are taken from bit 16 upwards because the low bits of such a generator repeat
  // after short periods.
  for (auto& b : lines) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // 600,000 bytes of pixels fill the buffer of 262140 twice, so a call that went on after the
  // first fault would write a second block. This is what tells the two counts in the table apart.
  EXPECT_EQ(IFFPutLine(h, 600, lines.data()), IFF_ERR_WRITE);
  EXPECT_EQ(sink.file.writes, c.writesAfterCall);
  EXPECT_EQ(IFFPutLine(h, 600, lines.data()), IFF_ERR_WRITE);
  EXPECT_EQ(sink.file.writes, c.writesAfterCall)
      << "a handle whose writing failed codes and writes no more lines";
  EXPECT_EQ(IFFPutLine(h, 1, lines.data()), IFF_ERR_WRITE);
  // Even a call without lines reports the stored error, although the same call succeeds after a
  // refused argument.
  EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_ERR_WRITE);
  int32_t dpi[2] = {72, 72};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK)
      << "controls still answer";
  // Counted again just before the close, so that the comparison below covers the close alone,
  // whichever case is running.
  const uint32_t writesBeforeClose = sink.file.writes;
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
  EXPECT_EQ(sink.file.writes, writesBeforeClose)
      << "nothing is written at close";
  EXPECT_EQ(sink.file.closes, 1u);
  const Bytes& f = sink.file.data;
  // In these cases the start of the file is missing: it is either empty or begins with the second
  // block. There are no headers to look at, so the test ends here.
  if (!c.shortWrite) {
    // The first block never reached the file; a compressed call wrote the
    // next full block in its place.
    EXPECT_EQ(f.size(), c.compression == 0 ? 0u : testio::kStreamBytes);
    return;
  }
  ASSERT_GE(f.size(), 54u);
  // 54 is the bare size of the two headers, 14 + 40, and stands in the field until a successful
  // close fills in the real size. After a failure it has to remain, together with the image size
  // of 0.
  EXPECT_EQ(Get32(f, 2), 54u) << "file size not filled in";
  EXPECT_EQ(Get32(f, 34), 0u) << "image size not filled in";
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure,
                         ::testing::ValuesIn(kWriteFailCases),
                         testcases::ByName());

// The call whose lines fill the stream's buffer is the one that fails.
TEST_F(WriterTest, WriteFailureSurfacesAtTheCallThatFillsTheBuffer) {
  testio::MemSink sink;
  sink.file.writeFault = testio::ShortAt(1);
  const int32_t h =
      Create(sink, Desc(IFF_TYPE_GRAY, 8, 0, 1000, 300), IFF_LAYOUT_SCALED);
  ASSERT_GE(h, 0);
  // 1000 is a multiple of 4, so a stored line has no fill and adds exactly 1000 bytes to the
  // stream.
  const Bytes line(1000, 0x42);
  // 1078 bytes of headers and palette, then lines of 1000: the buffer of
  // 262140 bytes overflows with line 261 (counted from 0).
  for (int i = 0; i < 261; ++i)
    ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK) << i;
  // 1078 + 261 * 1000 = 262078 bytes still fit, with 62 to spare, so nothing has been written yet.
  // The next line would reach 263078 and forces the block out.
  EXPECT_EQ(sink.file.writes, 0u);
  EXPECT_EQ(IFFPutLine(h, 1, line.data()), IFF_ERR_WRITE);
  EXPECT_EQ(sink.file.writes, 1u);
  // The log holds the size that was asked for, a whole block, even though the sink kept half of
  // it.
  EXPECT_EQ(sink.file.writeLog[0], testio::kStreamBytes);
  EXPECT_EQ(IFFPutLine(h, 1, line.data()), IFF_ERR_WRITE);
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
  // Half of the 262140 bytes. The headers lie at the front of that half, so the file size field
  // can still be read below.
  EXPECT_EQ(sink.file.data.size(), 131070u);
  EXPECT_EQ(Get32(sink.file.data, 2), 54u);
}

}  // namespace
