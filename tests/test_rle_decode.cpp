// Run-length lines (RLE8 and RLE4): every kind of code, clipping at the
// width, untouched pixels, end of bitmap, truncated data, deltas that move
// right and down, positions that never overflow, and skipping that consumes
// exactly what decoding consumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bytes;
using testread::kSentinel;
using testread::Reader;

constexpr int32_t kInv = IFF_LAYOUT_INVERT;
constexpr int kKeep = -1;  // the caller's byte stays
constexpr int kAny =
    -2;  // anything (what a failed line holds past its written part)

testbmp::Bitmap RleImage(bool rle8, int32_t width, int32_t height,
                         Bytes codes) {
  return testread::Image(rle8 ? 8 : 4, width, height, std::move(codes),
                         rle8 ? BI_RLE8 : BI_RLE4);
}

Bytes RleFile(bool rle8, int32_t width, int32_t height, Bytes codes) {
  return testbmp::Build(RleImage(rle8, width, height, std::move(codes)));
}

// Reads one line into a fresh sentinel-filled buffer.
Bytes ReadLine(const Reader& r, size_t lineSize, int32_t* rc) {
  Bytes buf = testread::Lines(lineSize);
  *rc = IFFGetLine(r.h, 1, buf.data());
  return buf;
}

// The line holds `px` (kKeep: the sentinel; kAny: anything) and, after it,
// the sentinel up to lineSize when `restKept`; the guard is never written.
::testing::AssertionResult LineIs(const Bytes& buf, size_t lineSize,
                                  const std::vector<int>& px, bool restKept) {
  for (size_t i = 0; i < lineSize; ++i) {
    int want = i < px.size() ? px[i] : (restKept ? kKeep : kAny);
    if (want == kAny) continue;
    if (want == kKeep) want = kSentinel;
    if (buf[i] != want)
      return ::testing::AssertionFailure()
             << "byte " << i << " is 0x" << std::hex << int{buf[i]}
             << ", expected 0x" << want;
  }
  return testread::GuardIntact(buf, lineSize);
}

// ---- Each code and edge, line by line. ----

struct LineWant {
  int32_t rc;
  std::vector<int> px;  // the start of the line; the rest keeps the sentinel
};

struct RleCase {
  const char* name;
  bool rle8;
  int32_t width;
  int32_t layout;
  Bytes codes;
  std::vector<LineWant> lines;
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RleTable : public testread::SlotsFreeP<RleCase> {};

TEST_P(RleTable, DecodesEachLine) {
  const RleCase& c = GetParam();
  auto r = testread::Open(
      RleFile(c.rle8, c.width, static_cast<int32_t>(c.lines.size()), c.codes));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(r->SetLayout(static_cast<int16_t>(c.layout)), IFF_OK);
  const size_t lineSize = r->LineSize();
  const size_t packed4 = (4 * static_cast<size_t>(c.width) + 7) / 8;
  EXPECT_EQ(lineSize, !c.rle8 && c.layout == IFF_LAYOUT_PACKED
                          ? packed4
                          : static_cast<size_t>(c.width));
  for (size_t i = 0; i < c.lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    int32_t rc = 0;
    const Bytes buf = ReadLine(*r, lineSize, &rc);
    EXPECT_EQ(rc, c.lines[i].rc);
    EXPECT_TRUE(LineIs(buf, lineSize, c.lines[i].px, rc == IFF_OK));
  }
  // A failing line is not recorded as the handle's error (cut literals
  // excepted, which the READ cases below check).
  EXPECT_EQ(r->Close(), IFF_OK);
}

const int OK = IFF_OK;
const int BAD = IFF_ERR_BADDATA;
const int K = kKeep;

const RleCase kRleCases[] = {
    // RLE8.
    {"Rle8RunAndOddLiteralWithPadding",
     true,
     8,
     1,
     {0x03, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x09,
      0x00, 0x01},
     {{OK, {5, 5, 5, 1, 2, 3}}, {OK, {9}}}},
    {"Rle8EvenLiteralHasNoPadding",
     true,
     6,
     1,
     {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01},
     {{OK, {1, 2, 3, 4}}, {OK, {5}}}},
    {"Rle8RunClippedAtWidth",
     true,
     4,
     1,
     {0x06, 0x07, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
     {{OK, {7, 7, 7, 7}}, {OK, {3}}}},
    {"Rle8RunPastWidthWritesNothing",
     true,
     4,
     1,
     {0x06, 0x07, 0x02, 0x09, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
     {{OK, {7, 7, 7, 7}}, {OK, {3}}}},
    {"Rle8LiteralClippedSkipsRestAndPadding",
     true,
     4,
     1,
     {0x00, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x01,
      0x00, 0x01},
     {{OK, {0x0A, 0x0B, 0x0C, 0x0D}}, {OK, {1}}}},
    {"Rle8LiteralStartingPastWidth",
     true,
     4,
     1,
     {0x04, 0x01, 0x00, 0x03, 0x07, 0x08, 0x09, 0x00, 0x00, 0x00, 0x02, 0x02,
      0x00, 0x01},
     {{OK, {1, 1, 1, 1}}, {OK, {2, 2}}}},
    {"Rle8DeltaRightKeepsSkippedPixels",
     true,
     6,
     1,
     {0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x02, 0x03, 0x00, 0x00},
     {{OK, {1, 1, K, K, 3, 3}}}},
    {"Rle8DeltaRightPastWidth",
     true,
     4,
     1,
     {0x00, 0x02, 0x09, 0x00, 0x02, 0x05, 0x00, 0x00, 0x01, 0x06, 0x00, 0x01},
     {{OK, {}}, {OK, {6}}}},
    {"Rle8EmptyLines",
     true,
     3,
     1,
     {0x00, 0x00, 0x00, 0x01},
     {{OK, {}}, {OK, {}}}},
    {"Rle8EndOfBitmapEndsLineThenDataEnds",
     true,
     4,
     1,
     {0x02, 0x05, 0x00, 0x01},
     {{OK, {5, 5}}, {BAD, {}}}},
    {"Rle8LineAfterEndOfBitmapReadsOn",
     true,
     4,
     1,
     {0x02, 0x05, 0x00, 0x01, 0x03, 0x07, 0x00, 0x00},
     {{OK, {5, 5}}, {OK, {7, 7, 7}}}},
    // Inversion and packing do not apply to RLE8: one byte per pixel.
    {"Rle8Packed",
     true,
     3,
     0,
     {0x03, 0x80, 0x00, 0x01},
     {{OK, {0x80, 0x80, 0x80}}}},
    {"Rle8PackedInv",
     true,
     3,
     kInv,
     {0x03, 0x80, 0x00, 0x01},
     {{OK, {0x80, 0x80, 0x80}}}},
    {"Rle8ScaledInv",
     true,
     3,
     kInv + 3,
     {0x03, 0x80, 0x00, 0x01},
     {{OK, {0x80, 0x80, 0x80}}}},
    {"Rle8Value7",
     true,
     3,
     7,
     {0x03, 0x80, 0x00, 0x01},
     {{OK, {0x80, 0x80, 0x80}}}},
    // Data that ends inside a code: the line fails; what was written stays.
    {"Rle8NoData", true, 4, 1, {}, {{BAD, {}}}},
    {"Rle8CutAfterRunCount", true, 4, 1, {0x02, 0x05, 0x03}, {{BAD, {5, 5}}}},
    {"Rle8CutAfterEscape", true, 4, 1, {0x02, 0x05, 0x00}, {{BAD, {5, 5}}}},
    {"Rle8CutBeforeDeltaX",
     true,
     4,
     1,
     {0x02, 0x05, 0x00, 0x02},
     {{BAD, {5, 5}}}},
    {"Rle8CutBeforeDeltaY",
     true,
     4,
     1,
     {0x02, 0x05, 0x00, 0x02, 0x01},
     {{BAD, {5, 5}}}},
    {"Rle8NoEndOfLine", true, 4, 1, {0x02, 0x05}, {{BAD, {5, 5}}}},
    // RLE4: the output form follows the layout value, compared whole.
    {"Rle4RunIndex",
     false,
     5,
     1,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {1, 2, 1, 2, 1}}}},
    {"Rle4RunHighBits",
     false,
     5,
     2,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunScaled",
     false,
     5,
     3,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunPackedKeepsLastLowNibble",
     false,
     5,
     0,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x12, 0x12, 0x15}}}},
    {"Rle4RunPackedInv",
     false,
     5,
     kInv,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunIndexInv",
     false,
     5,
     kInv + 1,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunValue7",
     false,
     5,
     7,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunMinus1",
     false,
     5,
     -1,
     {0x05, 0x12, 0x00, 0x00},
     {{OK, {0x10, 0x20, 0x10, 0x20, 0x10}}}},
    {"Rle4RunsClipped",
     false,
     10,
     1,
     {0x06, 0x11, 0x06, 0x23, 0x00, 0x00},
     {{OK, {1, 1, 1, 1, 1, 1, 2, 3, 2, 3}}}},
    {"Rle4OddLiteralTwoBytesNoPadding",
     false,
     4,
     1,
     {0x00, 0x03, 0xAB, 0xC0, 0x00, 0x00, 0x02, 0xDD, 0x00, 0x01},
     {{OK, {0x0A, 0x0B, 0x0C, K}}, {OK, {0x0D, 0x0D}}}},
    {"Rle4LiteralThreeBytesPadded",
     false,
     5,
     1,
     {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00, 0x01, 0x70, 0x00, 0x01},
     {{OK, {1, 2, 3, 4, 5}}, {OK, {7}}}},
    {"Rle4LiteralEndingAtWidth",
     false,
     4,
     1,
     {0x01, 0x10, 0x00, 0x03, 0x23, 0x40, 0x00, 0x00},
     {{OK, {1, 2, 3, 4}}}},
    // A run starts with its high nibble wherever it starts.
    {"Rle4RunAtOddPositionIndex",
     false,
     6,
     1,
     {0x00, 0x02, 0x01, 0x00, 0x03, 0x12, 0x00, 0x00},
     {{OK, {K, 1, 2, 1}}}},
    {"Rle4RunAtOddPositionPacked",
     false,
     6,
     0,
     {0x00, 0x02, 0x01, 0x00, 0x03, 0x12, 0x00, 0x00},
     {{OK, {0xA1, 0x21}}}},
    {"Rle4LiteralAtOddPositionPacked",
     false,
     4,
     0,
     {0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x00},
     {{OK, {0xAA, 0xBC}}}},
    // RLE4 literals neither wrap nor clip. After the failure the stream
    // stands after the count byte: the next line decodes the literal's data
    // as codes (12 34: 18 pixels of 3 and 4; 50 00: 80 pixels past the width).
    {"Rle4LiteralPastWidth",
     false,
     4,
     1,
     {0x01, 0xF0, 0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00, 0x02, 0x66,
      0x00, 0x01},
     {{BAD, {0x0F}}, {OK, {3, 4, 3, 4}}, {OK, {6, 6}}}},
    {"Rle4LiteralPastWidthAfterDelta",
     false,
     4,
     1,
     {0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x12, 0x30, 0x00, 0x00},
     {{BAD, {K, K}}}},
    {"Rle4CutInLiteral", false, 8, 1, {0x00, 0x05, 0x12}, {{BAD, {1, 2}}}},
    {"Rle4CutAfterRunCount", false, 8, 1, {0x02, 0x34, 0x07}, {{BAD, {3, 4}}}},
    // Deltas that move down: the line ends at the delta, the lines passed
    // over get no pixel, and the line after them starts at p + dx.
    {"Rle8DeltaTwoLinesDown",
     true,
     6,
     1,
     {0x02, 0x01, 0x00, 0x02, 0x01, 0x02, 0x02, 0x09, 0x00, 0x00, 0x06, 0x04,
      0x00, 0x00, 0x00, 0x01},
     {{OK, {1, 1}},
      {OK, {}},
      {OK, {K, K, K, 9, 9}},
      {OK, {4, 4, 4, 4, 4, 4}},
      {OK, {}}}},
    {"Rle8DeltaOneLineDown",
     true,
     8,
     1,
     {0x03, 0x02, 0x00, 0x02, 0x02, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01},
     {{OK, {2, 2, 2}}, {OK, {K, K, K, K, K, 5}}, {OK, {}}}},
    {"Rle8DeltaDownThenEndOfLine",
     true,
     3,
     1,
     {0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01},
     {{OK, {1}}, {OK, {}}, {OK, {2}}}},
    {"Rle8DeltaDownPastWidth",
     true,
     4,
     1,
     {0x00, 0x02, 0xFF, 0x01, 0x02, 0x07, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01},
     {{OK, {}}, {OK, {}}, {OK, {3}}}},
    {"Rle8DeltasDownChained",
     true,
     8,
     1,
     {0x01, 0x01, 0x00, 0x02, 0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x01, 0x02,
      0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
     {{OK, {1}},
      {OK, {K, K, K, 2}},
      {OK, {}},
      {OK, {K, K, K, K, K, 3}},
      {OK, {}}}},
    {"Rle8DeltaDownThenEndOfBitmap",
     true,
     4,
     1,
     {0x01, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01},
     {{OK, {1}}, {OK, {}}, {OK, {}}, {BAD, {}}}},
    {"Rle4DeltaDownIndex",
     false,
     6,
     1,
     {0x02, 0x12, 0x00, 0x02, 0x01, 0x01, 0x03, 0x34, 0x00, 0x00},
     {{OK, {1, 2}}, {OK, {K, K, K, 3, 4, 3}}}},
    {"Rle4DeltaDownPacked",
     false,
     6,
     0,
     {0x02, 0x12, 0x00, 0x02, 0x01, 0x01, 0x03, 0x34, 0x00, 0x00},
     {{OK, {0x12}}, {OK, {K, 0xA3, 0x43}}}},
    // The start position counts for the literal's fit as well.
    {"Rle4LiteralPastWidthAfterDeltaDown",
     false,
     4,
     1,
     {0x00, 0x02, 0x02, 0x01, 0x00, 0x03, 0x12, 0x30, 0x00, 0x00},
     {{OK, {}}, {BAD, {K, K}}}},
};

INSTANTIATE_TEST_SUITE_P(Rle, RleTable, ::testing::ValuesIn(kRleCases),
                         testcases::ByName());

// ---- Literals that the file cuts short. ----

class RleTruncation : public testread::SlotsFree {};

TEST_F(RleTruncation, CutRle8LiteralKeepsItsBytesAndRecordsReadError) {
  auto r = testread::Open(RleFile(true, 8, 1, {0x00, 0x05, 0x01, 0x02}));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
  int32_t rc = 0;
  const Bytes buf = ReadLine(*r, 8, &rc);
  EXPECT_EQ(rc, IFF_ERR_BADDATA);
  EXPECT_TRUE(LineIs(buf, 8, {1, 2}, false));
  // The short read is the handle's error now: a seek to the current line of
  // compressed data answers it, and so does closing.
  EXPECT_EQ(IFFSeek(r->h, 0), IFF_ERR_READ);
  EXPECT_EQ(r->Close(), IFF_ERR_READ);
}

TEST_F(RleTruncation, SkippedCutLiteralFailsTheLine) {
  auto r = testread::Open(RleFile(true, 8, 1, {0x00, 0x05, 0x01, 0x02}));
  ASSERT_GE(r->h, 0);
  EXPECT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_ERR_BADDATA);
  EXPECT_EQ(r->Close(), IFF_OK);
}

// ---- An RLE4 literal too long for the line, delivered or skipped. ----

class Rle4LongLiteral : public testread::SlotsFree {};

TEST_F(Rle4LongLiteral, FailsWhenDeliveredAndIsConsumedWholeWhenSkipped) {
  // Line 0: five literal pixels in a line of four, 3 bytes and a pad byte.
  const Bytes codes = {0x00, 0x05, 0x12, 0x34, 0x50, 0x00,
                       0x00, 0x00, 0x02, 0xAB, 0x00, 0x01};
  const Bytes file = RleFile(false, 4, 2, codes);
  {
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
    int32_t rc = 0;
    const Bytes buf = ReadLine(*r, 4, &rc);
    EXPECT_EQ(rc, IFF_ERR_BADDATA);
    EXPECT_TRUE(LineIs(buf, 4, {}, true))
        << "nothing of the literal is written";
    EXPECT_EQ(r->Close(), IFF_OK);
  }
  {
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
    EXPECT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_OK);
    int32_t rc = 0;
    const Bytes buf = ReadLine(*r, 4, &rc);
    EXPECT_EQ(rc, IFF_OK);
    EXPECT_TRUE(LineIs(buf, 4, {0x0A, 0x0B}, true));
    EXPECT_EQ(r->Close(), IFF_OK);
  }
  {
    // A seek over the line skips it the same way.
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
    EXPECT_EQ(IFFSeek(r->h, 1), IFF_OK);
    int32_t rc = 0;
    const Bytes buf = ReadLine(*r, 4, &rc);
    EXPECT_EQ(rc, IFF_OK);
    EXPECT_TRUE(LineIs(buf, 4, {0x0A, 0x0B}, true));
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

// ---- A delta far down. ----

class RleDeltaDown : public testread::SlotsFree {};

TEST_F(RleDeltaDown, Dy255PassesOver254LinesUntouched) {
  // Line 0: one pixel, then 2 right and 255 down; line 255 starts at 3.
  const Bytes codes = {0x01, 0x01, 0x00, 0x02, 0x02, 0xFF,
                       0x01, 0x09, 0x00, 0x00, 0x00, 0x01};
  const int32_t height = 257;
  auto r = testread::Open(RleFile(true, 4, height, codes));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
  Bytes all = testread::Lines(4, height);
  ASSERT_EQ(IFFGetLine(r->h, height, all.data()), IFF_OK);
  Bytes want(all.size(), kSentinel);
  want[0] = 1;
  want[255 * 4 + 3] = 9;
  EXPECT_TRUE(testread::SameBytes(want, all));
  // Seeking into the passed-over lines and reading on gives the same lines.
  ASSERT_EQ(IFFSeek(r->h, 100), IFF_OK);
  Bytes rest = testread::Lines(4, height - 100);
  ASSERT_EQ(IFFGetLine(r->h, height - 100, rest.data()), IFF_OK);
  Bytes wantRest(want.begin() + 100 * 4, want.end());
  EXPECT_TRUE(testread::SameBytes(wantRest, rest));
  EXPECT_EQ(r->Close(), IFF_OK);
}

// ---- Skipping and seeking change the decoder's state as delivering does. ----

struct Stream {
  const char* name;
  bool rle8;
  int32_t width;
  int32_t height;  // lines that decode
  Bytes codes;
};

// Streams with every kind of code, downward deltas among them; every line
// decodes with and without a destination.
const Stream kStreams[] = {
    {"Rle8",
     true,
     7,
     11,
     {0x03, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00,  // 0
      0x00, 0x02, 0x02, 0x03,  // 1 ends at once; 2 and 3 passed over
      0x02, 0x08, 0x00, 0x00,  // 4, from position 2
      0x00, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x02,
      0x01, 0x01,              // 5
      0x09, 0x06, 0x00, 0x00,  // 6, from position 6, clipped
      0x00, 0x01,              // 7, end of bitmap
      0x01, 0x07, 0x00, 0x02, 0x03, 0x00, 0x00, 0x04, 0x11, 0x22,
      0x33, 0x44, 0x00, 0x02, 0x00, 0x02,  // 8; 9 passed over
      0x00, 0x01}},                        // 10, from position 8
    {"Rle4",
     false,
     9,
     10,
     {0x05, 0x12, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x00,  // 0
      0x00, 0x02, 0x03, 0x02,  // 1 ends at once; 2 passed over
      0x04, 0x56, 0x00, 0x00,  // 3, from position 3
      0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x02, 0x9A,
      0x00, 0x02, 0x00, 0x01,              // 4
      0x02, 0xDE, 0x00, 0x00,              // 5, from position 7
      0x00, 0x04, 0xDE, 0xF0, 0x00, 0x00,  // 6
      0x00, 0x01,                          // 7, end of bitmap
      0x01, 0x10, 0x00, 0x02, 0x05, 0x00, 0x00, 0x03,
      0x77, 0x70, 0x00, 0x00,  // 8
      0x00, 0x01}},            // 9
};

// Full reads: every line delivered in turn from a fresh handle.
std::vector<Bytes> ReadAll(const Stream& s, int32_t layout, size_t* lineSize) {
  std::vector<Bytes> lines;
  auto r = testread::Open(RleFile(s.rle8, s.width, s.height, s.codes));
  if (r->h < 0) return lines;
  EXPECT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
  *lineSize = r->LineSize();
  for (int32_t i = 0; i < s.height; ++i) {
    int32_t rc = 0;
    lines.push_back(ReadLine(*r, *lineSize, &rc));
    EXPECT_EQ(rc, IFF_OK) << "line " << i;
  }
  EXPECT_EQ(r->Close(), IFF_OK);
  return lines;
}

void PrintTo(const Stream& c, std::ostream* os) { *os << c.name; }

class RleSkipping : public testread::SlotsFreeP<Stream> {};

TEST_P(RleSkipping, SkippedOrSeekedLinesLeaveTheSameStateAsDeliveredOnes) {
  const Stream& s = GetParam();
  for (int32_t layout : {IFF_LAYOUT_INDEX, IFF_LAYOUT_PACKED}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    size_t lineSize = 0;
    const std::vector<Bytes> full = ReadAll(s, layout, &lineSize);
    ASSERT_EQ(full.size(), static_cast<size_t>(s.height));
    // Three ways to reach line k: skip k lines in one call, seek forward
    // from line 0, and seek back after reading every line (a restart).
    for (int way = 0; way < 3; ++way) {
      for (int32_t k = 0; k < s.height; ++k) {
        SCOPED_TRACE("way " + std::to_string(way) + ", line " +
                     std::to_string(k));
        auto r = testread::Open(RleFile(s.rle8, s.width, s.height, s.codes));
        ASSERT_GE(r->h, 0);
        ASSERT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
        if (way == 0) {
          ASSERT_EQ(IFFGetLine(r->h, static_cast<uint32_t>(k), nullptr),
                    IFF_OK);
        } else if (way == 1) {
          ASSERT_EQ(IFFSeek(r->h, k), IFF_OK);
        } else {
          ASSERT_EQ(IFFGetLine(r->h, static_cast<uint32_t>(s.height), nullptr),
                    IFF_OK);
          ASSERT_EQ(IFFSeek(r->h, k), IFF_OK);
        }
        for (int32_t i = k; i < s.height; ++i) {
          int32_t rc = 0;
          const Bytes buf = ReadLine(*r, lineSize, &rc);
          ASSERT_EQ(rc, IFF_OK) << "line " << i;
          ASSERT_TRUE(testread::SameBytes(full[static_cast<size_t>(i)], buf))
              << "line " << i;
        }
        ASSERT_EQ(r->Close(), IFF_OK);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rle, RleSkipping, ::testing::ValuesIn(kStreams),
                         testcases::ByName());

// ---- A restart forgets a pending downward delta. ----

class RleRestart : public testread::SlotsFree {
 protected:
  // Line 0: pixels 0 and 1, then 1 right and 3 down: lines 1 and 2 get no
  // pixel and line 3 starts at 3.
  const Bytes codes_ = {0x02, 0x04, 0x00, 0x02, 0x01, 0x03,
                        0x01, 0x06, 0x00, 0x00, 0x00, 0x01};
  const std::vector<std::vector<int>> want_ = {{4, 4}, {}, {}, {K, K, K, 6}};

  void ExpectLines(const Reader& r, int32_t from) {
    for (int32_t i = from; i < 4; ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      int32_t rc = 0;
      const Bytes buf = ReadLine(r, 5, &rc);
      EXPECT_EQ(rc, IFF_OK);
      EXPECT_TRUE(LineIs(buf, 5, want_[static_cast<size_t>(i)], true));
    }
  }
};

TEST_F(RleRestart, SeekBackAfterTheDeltaDecodesLineZeroAgain) {
  for (int32_t readFirst : {1, 2, 3}) {
    SCOPED_TRACE("lines read before the seek: " + std::to_string(readFirst));
    auto r = testread::Open(RleFile(true, 5, 4, codes_));
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
    Bytes sink = testread::Lines(5, static_cast<size_t>(readFirst));
    ASSERT_EQ(IFFGetLine(r->h, static_cast<uint32_t>(readFirst), sink.data()),
              IFF_OK);
    ASSERT_EQ(IFFSeek(r->h, 0), IFF_OK);
    ExpectLines(*r, 0);
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

TEST_F(RleRestart, SelectingTheImageAgainDecodesLineZeroAgain) {
  testbmp::Element el;
  el.color = RleImage(true, 5, 4, codes_);
  el.color.infoSize = 64;
  auto r = testread::Open(testbmp::BuildArray({el}));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(r->SetLayout(IFF_LAYOUT_INDEX), IFF_OK);
  ASSERT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_OK);
  ASSERT_EQ(IFFControl(r->h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
  ExpectLines(*r, 0);
  EXPECT_EQ(r->Close(), IFF_OK);
}

// ---- Positions never overflow, however many codes a line holds. ----

// A read-only file made of a head, a unit repeated many times and a tail,
// produced as it is read (tens of megabytes without holding them).
struct PatternFile {
  Bytes head, unit, tail;
  uint64_t repeats = 0;
  uint64_t pos = 0;
  Bytes block;  // the unit repeated, to copy from

  void Prepare() {
    block.clear();
    while (block.size() < 65536)
      block.insert(block.end(), unit.begin(), unit.end());
  }

  uint64_t Size() const {
    return head.size() + unit.size() * repeats + tail.size();
  }
  uint8_t At(uint64_t i) const {
    if (i < head.size()) return head[i];
    i -= head.size();
    const uint64_t body = unit.size() * repeats;
    if (i < body) return unit[i % unit.size()];
    return tail[i - body];
  }
};

struct PatternIO {
  IFFFileIO io;
  PatternFile* file;
};

PatternFile* g_pattern = nullptr;

int32_t IFF_CALL PatternOpen(const void* name, int32_t, int32_t) {
  g_pattern = static_cast<const PatternIO*>(name)->file;
  g_pattern->pos = 0;
  return 0;
}
int32_t IFF_CALL PatternClose(int32_t) { return 0; }
int32_t IFF_CALL PatternRead(int32_t, void* buf, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buf);
  PatternFile& f = *g_pattern;
  const uint64_t size = f.Size();
  const uint64_t bodyEnd = f.head.size() + f.unit.size() * f.repeats;
  uint32_t n = 0;
  while (n < count && f.pos < size) {
    if (f.pos >= f.head.size() && f.pos < bodyEnd) {
      // Through the repeated part a block at a time.
      const size_t off =
          static_cast<size_t>((f.pos - f.head.size()) % f.unit.size());
      const uint64_t room = std::min<uint64_t>(count - n, bodyEnd - f.pos);
      const size_t len =
          static_cast<size_t>(std::min<uint64_t>(room, f.block.size() - off));
      std::memcpy(out + n, f.block.data() + off, len);
      n += static_cast<uint32_t>(len);
      f.pos += len;
    } else {
      out[n++] = f.At(f.pos++);
    }
  }
  return static_cast<int32_t>(n);
}
int32_t IFF_CALL PatternWrite(int32_t, const void*, uint32_t) { return -1; }
int32_t IFF_CALL PatternSeek(int32_t, int32_t offset, int32_t origin) {
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(g_pattern->pos)
                                     : static_cast<int64_t>(g_pattern->Size());
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  g_pattern->pos = static_cast<uint64_t>(target);
  return static_cast<int32_t>(target);
}

struct OverflowCase {
  const char* name;
  bool rle8;
  Bytes unit;  // repeated `repeats` times at the start of line 0
  uint64_t repeats;
  Bytes tail;  // the rest of line 0 and a line 1
  LineWant line0;
  LineWant line1;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class RlePositions : public testread::SlotsFreeP<OverflowCase> {};

TEST_P(RlePositions, ManyCodesInOneLineNeverWrapToTheStart) {
  const OverflowCase& c = GetParam();
  PatternFile file;
  file.head = testbmp::Build(RleImage(c.rle8, 8, 2, {}));
  file.unit = c.unit;
  file.repeats = c.repeats;
  file.tail = c.tail;
  file.Prepare();
  PatternIO pio{
      {PatternOpen, PatternClose, PatternRead, PatternWrite, PatternSeek},
      &file};
  IFFInfo info{};
  const int32_t h = IFFOpen(&pio, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  for (const LineWant* want : {&c.line0, &c.line1}) {
    Bytes buf = testread::Lines(8);
    EXPECT_EQ(IFFGetLine(h, 1, buf.data()), want->rc);
    EXPECT_TRUE(LineIs(buf, 8, want->px, want->rc == IFF_OK));
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// 255 * 257 + 1 = 2^16 and 255 * 16843009 + 1 = 2^32: a position held in 16
// or 32 bits would come back to 0 just before the final run.
const Bytes kDelta255 = {0x00, 0x02, 0xFF, 0x00};
const Bytes kRun255 = {0xFF, 0x00};
const Bytes kThenLine1 = {0x01, 0x03, 0x00, 0x01};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const OverflowCase kOverflowCases[] = {
    {"Rle8Deltas2To16",
     true,
     kDelta255,
     257,
     Cat({{0x00, 0x02, 0x01, 0x00, 0x02, 0x07, 0x00, 0x00}, kThenLine1}),
     {OK, {}},
     {OK, {3}}},
    {"Rle8Deltas2To32",
     true,
     kDelta255,
     16843009,
     Cat({{0x00, 0x02, 0x01, 0x00, 0x02, 0x07, 0x00, 0x00}, kThenLine1}),
     {OK, {}},
     {OK, {3}}},
    {"Rle8Runs2To32",
     true,
     kRun255,
     16843009,
     Cat({{0x01, 0x00, 0x02, 0x07, 0x00, 0x00}, kThenLine1}),
     {OK, {0, 0, 0, 0, 0, 0, 0, 0}},
     {OK, {3}}},
    // Line 1 starts at 2^32 after the downward delta: still past the width.
    {"Rle8DeltaDown2To32",
     true,
     kDelta255,
     16843009,
     {0x00, 0x02, 0x01, 0x01, 0x02, 0x07, 0x00, 0x01},
     {OK, {}},
     {OK, {}}},
    // An RLE4 literal at 2^32 does not fit in the line; the next line
    // decodes on from its data (77 70: 119 pixels of 7 and 0 in turn).
    {"Rle4Literal2To32",
     false,
     kDelta255,
     16843009,
     {0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0x77, 0x70, 0x00, 0x00},
     {BAD, {}},
     {OK, {7, 0, 7, 0, 7, 0, 7, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Rle, RlePositions, ::testing::ValuesIn(kOverflowCases),
                         testcases::ByName());

// ---- Random code streams against a plain decoder of the format. ----

// Generates a valid stream and, alongside, the pixel value each position of
// each line gets (-1: none). A downward delta (dx, dy) ends the line; the
// next dy - 1 lines get nothing; the one after starts at p + dx.
struct RandomStream {
  Bytes codes;
  std::vector<std::vector<int>> px;
};

RandomStream MakeStream(std::mt19937& rng, bool rle8, int32_t width,
                        int32_t minLines) {
  RandomStream s;
  const auto w = static_cast<uint32_t>(width);
  size_t y = 0;
  uint32_t p = 0;
  auto line = [&](size_t i) -> std::vector<int>& {
    while (s.px.size() <= i) s.px.emplace_back(w, -1);
    return s.px[i];
  };
  auto put = [&](uint32_t pos, int v) {
    if (pos < w) line(y)[pos] = v;
  };
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  line(0);
  while (y + 1 < static_cast<size_t>(minLines)) {
    switch (pick(6)) {
      case 0:
      case 1: {  // encoded run
        const uint32_t c = 1 + pick(std::min<uint32_t>(w + 4, 255));
        const uint32_t v = pick(256);
        s.codes.push_back(static_cast<uint8_t>(c));
        s.codes.push_back(static_cast<uint8_t>(v));
        for (uint32_t k = 0; k < c; ++k)
          put(p + k, rle8 ? static_cast<int>(v)
                          : static_cast<int>(k % 2 == 0 ? v >> 4 : v & 15));
        p += c;
        break;
      }
      case 2: {  // absolute run
        uint32_t e = 3 + pick(std::min<uint32_t>(w + 2, 253));
        if (!rle8) {
          if (p + 3 > w) break;
          e = std::min(e, w - p);
        }
        s.codes.push_back(0);
        s.codes.push_back(static_cast<uint8_t>(e));
        const uint32_t bytes = rle8 ? e : (e + 1) / 2;
        for (uint32_t j = 0; j < bytes; ++j) {
          const uint32_t b = pick(256);
          s.codes.push_back(static_cast<uint8_t>(b));
          if (rle8) {
            put(p + j, static_cast<int>(b));
          } else {
            put(p + 2 * j, static_cast<int>(b >> 4));
            if (2 * j + 1 < e) put(p + 2 * j + 1, static_cast<int>(b & 15));
          }
        }
        if (bytes % 2 != 0) s.codes.push_back(0);
        p += e;
        break;
      }
      case 3: {  // delta
        const uint32_t dx = pick(6);
        const uint32_t dy = pick(3) == 0 ? 1 + pick(3) : 0;
        s.codes.insert(s.codes.end(), {0, 2, static_cast<uint8_t>(dx),
                                       static_cast<uint8_t>(dy)});
        p += dx;
        if (dy != 0) {
          y += dy;
          line(y);
        }
        break;
      }
      default:  // end of line
        s.codes.insert(s.codes.end(), {0, 0});
        ++y;
        p = 0;
        line(y);
        break;
    }
  }
  s.codes.insert(s.codes.end(), {0, 1});
  return s;
}

// The caller's line after decoding, from a sentinel-filled line.
Bytes Render(const std::vector<int>& px, bool rle8, int32_t layout,
             size_t lineSize) {
  Bytes out(lineSize, kSentinel);
  for (size_t k = 0; k < px.size(); ++k) {
    if (px[k] < 0) continue;
    const auto v = static_cast<uint8_t>(px[k]);
    if (rle8 || layout == IFF_LAYOUT_INDEX) {
      out[k] = v;
    } else if (layout == IFF_LAYOUT_PACKED) {
      uint8_t& b = out[k / 2];
      b = k % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | (v << 4))
                     : static_cast<uint8_t>((b & 0xF0) | v);
    } else {
      out[k] = static_cast<uint8_t>(v << 4);
    }
  }
  return out;
}

class RleRandom : public testread::SlotsFreeP<bool> {};

TEST_P(RleRandom, StreamsDecodeAsThePlainDecoderSays) {
  const bool rle8 = GetParam();
  std::mt19937 rng(rle8 ? 81 : 41);
  const int32_t layouts[] = {IFF_LAYOUT_INDEX, IFF_LAYOUT_PACKED,
                             IFF_LAYOUT_SCALED};
  for (int round = 0; round < 60; ++round) {
    // Every fourth image is wide enough for codes of up to 255 pixels and
    // streams longer than the room the decoders' fast loops ask for.
    const int32_t width = round % 4 == 1
                              ? 256 + static_cast<int32_t>(rng() % 400)
                              : 1 + static_cast<int32_t>(rng() % 40);
    const RandomStream s =
        MakeStream(rng, rle8, width, 2 + static_cast<int32_t>(rng() % 8));
    const auto height = static_cast<int32_t>(s.px.size());
    const int32_t layout = layouts[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", width " +
                 std::to_string(width) + ", layout " + std::to_string(layout));
    auto r = testread::Open(RleFile(rle8, width, height, s.codes));
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
    const size_t lineSize = r->LineSize();
    // All lines in one call.
    Bytes all = testread::Lines(lineSize, static_cast<size_t>(height));
    ASSERT_EQ(IFFGetLine(r->h, static_cast<uint32_t>(height), all.data()),
              IFF_OK);
    Bytes want;
    for (const auto& px : s.px) {
      const Bytes line = Render(px, rle8, layout, lineSize);
      want.insert(want.end(), line.begin(), line.end());
    }
    want.resize(all.size(), kSentinel);
    ASSERT_TRUE(testread::SameBytes(want, all));
    // Random seeks, back and forth, each followed by one line.
    for (int j = 0; j < 6; ++j) {
      const int32_t target =
          static_cast<int32_t>(rng() % static_cast<uint32_t>(height));
      ASSERT_EQ(IFFSeek(r->h, target), IFF_OK);
      int32_t rc = 0;
      const Bytes buf = ReadLine(*r, lineSize, &rc);
      ASSERT_EQ(rc, IFF_OK);
      Bytes one =
          Render(s.px[static_cast<size_t>(target)], rle8, layout, lineSize);
      one.resize(buf.size(), kSentinel);
      ASSERT_TRUE(testread::SameBytes(one, buf))
          << "after a seek to " << target;
    }
    ASSERT_EQ(r->Close(), IFF_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Rle, RleRandom, ::testing::Bool(), [](const auto& tp) {
  return tp.param ? "Rle8" : "Rle4";
});

}  // namespace
