// Uncompressed lines in the caller's sample layout: every depth, every
// layout value, the line size that goes with it, and the shared sample
// table across layout changes and across handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/line_model.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bytes;
using testread::kSentinel;
using testread::Reader;

// Checks that lines read through the C interface come out as the chosen layout demands. Small
// images are built in memory, opened through Reader, given a layout and read into sentinel-filled
// buffers, so bytes left unwritten and bytes written too far both show up. Expected bytes come
// from two sources: hand-written tables, and linemodel, which those tables also check before the
// later tests depend on it. A layout is set after the open and before the read it applies to. The
// tests on layout changes and on handle pairs keep their handles open throughout, because the
// conversion table they exercise outlives a single read.
constexpr int32_t kInv = IFF_LAYOUT_INVERT;

// ---- A plain model of the format, for expected lines. ----

using linemodel::ExpectedLineSize;
using linemodel::PackedBytes;
using linemodel::StoredSample;
using linemodel::StoredStride;

// The caller's line after reading `stored` in `layout`, starting from a line
// of ExpectedLineSize bytes full of the sentinel.
Bytes ExpectedLine(const Bytes& stored, int32_t width, uint32_t bits,
                   int32_t layout) {
  // The sentinel start matters where a layout fills only part of its line. Ten 1-bit pixels,
  // packed and inverted, have a line size of 10 but only two complemented bytes, so the last eight
  // stay sentinel in the result.
  return linemodel::ExpectedLine(
      stored, width, bits, layout,
      Bytes(ExpectedLineSize(bits, width, layout), kSentinel));
}

// A file of stored lines; each row is padded with `fill` up to the stride.
Bytes StoredImage(uint16_t bits, int32_t width, const std::vector<Bytes>& rows,
                  uint8_t fill = 0x5A) {
  // The stride is the full stored length of a row. With a stride of four, the row B0 C0 is stored
  // as B0 C0 5A 5A, and the nonzero fill shows up if padding is ever taken for pixels.
  const size_t stride = StoredStride(bits, width);
  Bytes px;
  for (const Bytes& r : rows) {
    Bytes line(stride, fill);
    // A row shorter than the stride keeps the fill at its end, and an empty row becomes fill
    // alone. A longer row is cut, which lets one test reuse the same bytes at several depths.
    for (size_t i = 0; i < r.size() && i < stride; ++i) line[i] = r[i];
    // Rows go into the file in the order given, and the tests expect to read them back in that
    // order.
    px.insert(px.end(), line.begin(), line.end());
  }
  // The number of rows becomes the image height, so a test that reads n lines must pass n rows,
  // even if they are identical.
  return testbmp::Build(
      testread::Image(bits, width, static_cast<int32_t>(rows.size()), px));
}

std::string LayoutName(int32_t layout) {
  // Values outside these eight fall through to a numeric name. The labels need constants, which is
  // why kInv is constexpr.
  switch (layout) {
    case 0:
      return "Packed";
    case 1:
      return "Index";
    case 2:
      return "HighBits";
    case 3:
      return "Scaled";
    case kInv + 0:
      return "PackedInv";
    case kInv + 1:
      return "IndexInv";
    case kInv + 2:
      return "HighBitsInv";
    case kInv + 3:
      return "ScaledInv";
    default:
      break;
  }
  // Test names may not hold a minus sign, so -1 becomes Minus1. The other unnamed values are
  // printed in decimal, so 0x2000 becomes Value8192.
  if (layout < 0) return "Minus" + std::to_string(-layout);
  return "Value" + std::to_string(layout);
}

// ---- The conversions of single lines, from known bytes. ----

constexpr int32_t kDefaultLayout = INT32_MIN;  // leave the layout as opened

// One stored row and the exact bytes it must produce. The layout is kept in 32 bits so that
// kDefaultLayout can lie outside the 16-bit range that real layout values are passed in.
struct UnpackCase {
  const char* name;
  uint16_t bits;
  int32_t width;
  Bytes stored;
  int32_t layout;
  // In bytes, as the library reports it. It can exceed the length of expected, since some
  // combinations report room that they do not fill.
  size_t lineSize;
  Bytes expected;  // the start of the line; the rest keeps the sentinel
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnpackCase. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class UnpackTable : public testread::SlotsFreeP<UnpackCase> {};

TEST_P(UnpackTable, DeliversTheLineAndNothingElse) {
  const UnpackCase& c = GetParam();
  auto r = testread::Open(StoredImage(c.bits, c.width, {c.stored}));
  // Zero is a valid handle; only negative values mean that the open failed.
  ASSERT_GE(r->h, 0);
  // The guard is needed because the low 16 bits of INT32_MIN are zero: the cast below would turn
  // "leave it alone" into a request for the packed layout.
  if (c.layout != kDefaultLayout) {
    ASSERT_EQ(r->SetLayout(static_cast<int16_t>(c.layout)), IFF_OK);
  }
  EXPECT_EQ(r->LineSize(), c.lineSize);
  Bytes buf = testread::Lines(c.lineSize);
  ASSERT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_OK);
  // The expected buffer is as long as the real one, area past the line included, so one comparison
  // covers the converted bytes, the unfilled part of the line and anything beyond it. For
  // Bits3Index the call must return IFF_OK and still leave the whole buffer as sentinel.
  Bytes want(buf.size(), kSentinel);
  std::copy(c.expected.begin(), c.expected.end(), want.begin());
  EXPECT_TRUE(testread::SameBytes(want, buf));
  // The plain model agrees with the hand-written expectation.
  if (c.layout != kDefaultLayout) {
    // The model returns exactly one line, so it is stretched with sentinel to the buffer length
    // before the comparison. The default-layout case is left out because the model needs an
    // explicit layout.
    Bytes model = ExpectedLine(c.stored, c.width, c.bits, c.layout);
    model.resize(buf.size(), kSentinel);
    EXPECT_TRUE(testread::SameBytes(want, model)) << "test model disagrees";
  }
  // Close also reports a read error recorded earlier on the handle, so IFF_OK here confirms that
  // reading the line did not run past the data.
  EXPECT_EQ(r->Close(), IFF_OK);
}

// The unit layouts differ in where a sample's bits go. The 2-bit sample 1 is 1 as an index, 0x40
// as high bits and 85 when scaled, which stretches 0 to 3 over 0 to 255. Inversion acts on the
// sample first: 1 becomes 2, which scales to 170. At 12 bits, AB CD EF holds the samples ABC and
// DEF; ABC is the word 0ABC as an index, ABC0 as high bits and ABCA when scaled, the top digit
// being repeated at the bottom. Packed inversion also flips spare bits, so D0 becomes 2F.
const UnpackCase kUnpackCases[] = {
    // 1 bit: the first pixel in the most significant bit.
    {"Bits1Index", 1, 10, {0xB0, 0xC0}, 1, 10, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
    {"Bits1HighBits",
     1,
     10,
     {0xB0, 0xC0},
     2,
     10,
     {0x80, 0, 0x80, 0x80, 0, 0, 0, 0, 0x80, 0x80}},
    {"Bits1Scaled",
     1,
     10,
     {0xB0, 0xC0},
     3,
     10,
     {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}},
    {"Bits1ScaledByDefault",
     1,
     10,
     {0xB0, 0xC0},
     kDefaultLayout,
     10,
     {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}},
    {"Bits1IndexInv",
     1,
     10,
     {0xB0, 0xC0},
     kInv + 1,
     10,
     {0, 1, 0, 0, 1, 1, 1, 1, 0, 0}},
    {"Bits1HighBitsInv",
     1,
     10,
     {0xB0, 0xC0},
     kInv + 2,
     10,
     {0, 0x80, 0, 0, 0x80, 0x80, 0x80, 0x80, 0, 0}},
    {"Bits1ScaledInv",
     1,
     10,
     {0xB0, 0xC0},
     kInv + 3,
     10,
     {0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
    {"Bits1Packed", 1, 10, {0xB0, 0xC0}, 0, 2, {0xB0, 0xC0}},
    // Packed bytes complemented; the line size still counts a byte a pixel.
    {"Bits1PackedInv", 1, 10, {0xB0, 0xC0}, kInv, 10, {0x4F, 0x3F}},
    // 2 bits.
    {"Bits2Index", 2, 5, {0x1B, 0x80}, 1, 5, {0, 1, 2, 3, 2}},
    {"Bits2HighBits", 2, 5, {0x1B, 0x80}, 2, 5, {0x00, 0x40, 0x80, 0xC0, 0x80}},
    {"Bits2Scaled", 2, 5, {0x1B, 0x80}, 3, 5, {0, 85, 170, 255, 170}},
    {"Bits2ScaledInv", 2, 5, {0x1B, 0x80}, kInv + 3, 5, {255, 170, 85, 0, 85}},
    {"Bits2Packed", 2, 5, {0x1B, 0x80}, 0, 2, {0x1B, 0x80}},
    // 4 bits.
    {"Bits4Index", 4, 3, {0xFE, 0xD0}, 1, 3, {15, 14, 13}},
    {"Bits4HighBits", 4, 3, {0xFE, 0xD0}, 2, 3, {0xF0, 0xE0, 0xD0}},
    {"Bits4Scaled", 4, 3, {0xFE, 0xD0}, 3, 3, {255, 238, 221}},
    {"Bits4IndexInv", 4, 3, {0xFE, 0xD0}, kInv + 1, 3, {0, 1, 2}},
    {"Bits4HighBitsInv", 4, 3, {0xFE, 0xD0}, kInv + 2, 3, {0x00, 0x10, 0x20}},
    {"Bits4ScaledInv", 4, 3, {0xFE, 0xD0}, kInv + 3, 3, {0, 17, 34}},
    {"Bits4Packed", 4, 3, {0xFE, 0xD0}, 0, 2, {0xFE, 0xD0}},
    {"Bits4PackedInv", 4, 3, {0xFE, 0xD0}, kInv, 3, {0x01, 0x2F}},
    // Layout values without a meaning of their own: high bits; inverted when
    // the value is at least 0x1000, with 0x1000 taken off once.
    {"Bits4Value7", 4, 3, {0xFE, 0xD0}, 7, 3, {0xF0, 0xE0, 0xD0}},
    {"Bits4Minus1", 4, 3, {0xFE, 0xD0}, -1, 3, {0xF0, 0xE0, 0xD0}},
    {"Bits4Minus4096", 4, 3, {0xFE, 0xD0}, -4096, 3, {0xF0, 0xE0, 0xD0}},
    {"Bits4Value0x2000", 4, 3, {0xFE, 0xD0}, 0x2000, 3, {0x00, 0x10, 0x20}},
    {"Bits4Value0x1004", 4, 3, {0xFE, 0xD0}, 0x1004, 3, {0x00, 0x10, 0x20}},
    {"Bits4Value0x7FFF", 4, 3, {0xFE, 0xD0}, 0x7FFF, 3, {0x00, 0x10, 0x20}},
    {"Bits1Value0x2000",
     1,
     10,
     {0xB0, 0xC0},
     0x2000,
     10,
     {0, 0x80, 0, 0, 0x80, 0x80, 0x80, 0x80, 0, 0}},
    // 6 bits: four pixels in three bytes, across byte boundaries.
    {"Bits6Index", 6, 5, {0xFC, 0x1A, 0x95, 0xFC}, 1, 5, {63, 1, 42, 21, 63}},
    {"Bits6HighBits",
     6,
     5,
     {0xFC, 0x1A, 0x95, 0xFC},
     2,
     5,
     {0xFC, 0x04, 0xA8, 0x54, 0xFC}},
    {"Bits6Scaled",
     6,
     5,
     {0xFC, 0x1A, 0x95, 0xFC},
     3,
     5,
     {255, 4, 170, 85, 255}},
    {"Bits6IndexInv",
     6,
     5,
     {0xFC, 0x1A, 0x95, 0xFC},
     kInv + 1,
     5,
     {0, 62, 21, 42, 0}},
    {"Bits6Width7",
     6,
     7,
     {0xFC, 0x1A, 0x95, 0xFC, 0x1A, 0x80},
     1,
     7,
     {63, 1, 42, 21, 63, 1, 42}},
    {"Bits6Packed",
     6,
     5,
     {0xFC, 0x1A, 0x95, 0xFC},
     0,
     4,
     {0xFC, 0x1A, 0x95, 0xFC}},
    // 8 bits: a copy in every layout but the inverted ones.
    {"Bits8Index", 8, 3, {0x00, 0x7F, 0xFF}, 1, 3, {0x00, 0x7F, 0xFF}},
    {"Bits8HighBits", 8, 3, {0x00, 0x7F, 0xFF}, 2, 3, {0x00, 0x7F, 0xFF}},
    {"Bits8Scaled", 8, 3, {0x00, 0x7F, 0xFF}, 3, 3, {0x00, 0x7F, 0xFF}},
    {"Bits8Value7", 8, 3, {0x00, 0x7F, 0xFF}, 7, 3, {0x00, 0x7F, 0xFF}},
    {"Bits8IndexInv",
     8,
     3,
     {0x00, 0x7F, 0xFF},
     kInv + 1,
     3,
     {0xFF, 0x80, 0x00}},
    {"Bits8ScaledInv",
     8,
     3,
     {0x00, 0x7F, 0xFF},
     kInv + 3,
     3,
     {0xFF, 0x80, 0x00}},
    {"Bits8Value0x2000",
     8,
     3,
     {0x00, 0x7F, 0xFF},
     0x2000,
     3,
     {0xFF, 0x80, 0x00}},
    {"Bits8Packed", 8, 3, {0x00, 0x7F, 0xFF}, 0, 3, {0x00, 0x7F, 0xFF}},
    {"Bits8PackedInv", 8, 3, {0x00, 0x7F, 0xFF}, kInv, 3, {0xFF, 0x80, 0x00}},
    // 12 bits: 16-bit little-endian words; inversion has no effect on them.
    {"Bits12Index", 12, 2, {0xAB, 0xCD, 0xEF}, 1, 4, {0xBC, 0x0A, 0xEF, 0x0D}},
    {"Bits12HighBits",
     12,
     2,
     {0xAB, 0xCD, 0xEF},
     2,
     4,
     {0xC0, 0xAB, 0xF0, 0xDE}},
    {"Bits12Scaled", 12, 2, {0xAB, 0xCD, 0xEF}, 3, 4, {0xCA, 0xAB, 0xFD, 0xDE}},
    {"Bits12IndexInv",
     12,
     2,
     {0xAB, 0xCD, 0xEF},
     kInv + 1,
     4,
     {0xBC, 0x0A, 0xEF, 0x0D}},
    {"Bits12ScaledInv",
     12,
     2,
     {0xAB, 0xCD, 0xEF},
     kInv + 3,
     4,
     {0xCA, 0xAB, 0xFD, 0xDE}},
    {"Bits12Value7", 12, 2, {0xAB, 0xCD, 0xEF}, 7, 4, {0xC0, 0xAB, 0xF0, 0xDE}},
    {"Bits12Value0x2000",
     12,
     2,
     {0xAB, 0xCD, 0xEF},
     0x2000,
     4,
     {0xC0, 0xAB, 0xF0, 0xDE}},
    {"Bits12Width3Index",
     12,
     3,
     {0xAB, 0xCD, 0xEF, 0x12, 0x30},
     1,
     6,
     {0xBC, 0x0A, 0xEF, 0x0D, 0x23, 0x01}},
    {"Bits12Width3Scaled",
     12,
     3,
     {0xAB, 0xCD, 0xEF, 0x12, 0x30},
     3,
     6,
     {0xCA, 0xAB, 0xFD, 0xDE, 0x31, 0x12}},
    {"Bits12Packed", 12, 2, {0xAB, 0xCD, 0xEF}, 0, 3, {0xAB, 0xCD, 0xEF}},
    {"Bits12PackedInv", 12, 2, {0xAB, 0xCD, 0xEF}, kInv, 4, {0x54, 0x32, 0x10}},
    // 16 and 32 bits: as stored in every layout; packed and inverted
    // complements the packed bytes like every other depth.
    {"Bits16Index", 16, 2, {1, 2, 3, 4}, 1, 4, {1, 2, 3, 4}},
    {"Bits16Scaled", 16, 2, {1, 2, 3, 4}, 3, 4, {1, 2, 3, 4}},
    {"Bits16ScaledInv", 16, 2, {1, 2, 3, 4}, kInv + 3, 4, {1, 2, 3, 4}},
    {"Bits16Minus1", 16, 2, {1, 2, 3, 4}, -1, 4, {1, 2, 3, 4}},
    {"Bits16Packed", 16, 2, {1, 2, 3, 4}, 0, 4, {1, 2, 3, 4}},
    {"Bits16PackedInv", 16, 2, {1, 2, 3, 4}, kInv, 4, {0xFE, 0xFD, 0xFC, 0xFB}},
    {"Bits32Index", 32, 1, {1, 2, 3, 4}, 1, 4, {1, 2, 3, 4}},
    {"Bits32HighBitsInv", 32, 1, {1, 2, 3, 4}, kInv + 2, 4, {1, 2, 3, 4}},
    {"Bits32Value0x2000", 32, 1, {1, 2, 3, 4}, 0x2000, 4, {1, 2, 3, 4}},
    {"Bits32Packed", 32, 1, {1, 2, 3, 4}, 0, 4, {1, 2, 3, 4}},
    {"Bits32PackedInv", 32, 1, {1, 2, 3, 4}, kInv, 4, {0xFE, 0xFD, 0xFC, 0xFB}},
    // 24 bits: blue, green, red become red, green, blue in every layout.
    {"Bits24Scaled", 24, 1, {0x10, 0x20, 0x30}, 3, 3, {0x30, 0x20, 0x10}},
    {"Bits24Index", 24, 1, {0x10, 0x20, 0x30}, 1, 3, {0x30, 0x20, 0x10}},
    {"Bits24HighBits", 24, 1, {0x10, 0x20, 0x30}, 2, 3, {0x30, 0x20, 0x10}},
    {"Bits24Packed", 24, 1, {0x10, 0x20, 0x30}, 0, 3, {0x30, 0x20, 0x10}},
    {"Bits24PackedInv", 24, 1, {0x10, 0x20, 0x30}, kInv, 3, {0x30, 0x20, 0x10}},
    {"Bits24IndexInv",
     24,
     1,
     {0x10, 0x20, 0x30},
     kInv + 1,
     3,
     {0x30, 0x20, 0x10}},
    {"Bits24ScaledInv",
     24,
     1,
     {0x10, 0x20, 0x30},
     kInv + 3,
     3,
     {0x30, 0x20, 0x10}},
    {"Bits24Value7", 24, 1, {0x10, 0x20, 0x30}, 7, 3, {0x30, 0x20, 0x10}},
    {"Bits24Width2",
     24,
     2,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
     3,
     6,
     {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}},
    // Depths that deliver nothing in the unit layouts; packed copies.
    {"Bits0Index", 0, 5, {}, 1, 5, {}},
    {"Bits0Scaled", 0, 5, {}, 3, 5, {}},
    {"Bits0PackedInv", 0, 5, {}, kInv, 5, {}},
    {"Bits0Packed", 0, 5, {}, 0, 0, {}},
    {"Bits3Index", 3, 5, {0x12, 0x34}, 1, 5, {}},
    {"Bits3HighBits", 3, 5, {0x12, 0x34}, 2, 5, {}},
    {"Bits3Scaled", 3, 5, {0x12, 0x34}, 3, 5, {}},
    {"Bits3ScaledInv", 3, 5, {0x12, 0x34}, kInv + 3, 5, {}},
    {"Bits3Value7", 3, 5, {0x12, 0x34}, 7, 5, {}},
    {"Bits3Packed", 3, 5, {0x12, 0x34}, 0, 2, {0x12, 0x34}},
    {"Bits3PackedInv", 3, 5, {0x12, 0x34}, kInv, 5, {0xED, 0xCB}},
    {"Bits5Index", 5, 3, {0x12, 0x34}, 1, 3, {}},
    {"Bits5Scaled", 5, 3, {0x12, 0x34}, 3, 3, {}},
    {"Bits5IndexInv", 5, 3, {0x12, 0x34}, kInv + 1, 3, {}},
    {"Bits5Packed", 5, 3, {0x12, 0x34}, 0, 2, {0x12, 0x34}},
    {"Bits5PackedInv", 5, 3, {0x12, 0x34}, kInv, 3, {0xED, 0xCB}},
    // A depth above 32: nothing per unit; packed and inverted needs (and
    // gets) the longer packed length.
    {"Bits48Index", 48, 1, {1, 2, 3, 4, 5, 6}, 1, 1, {}},
    {"Bits48Packed", 48, 1, {1, 2, 3, 4, 5, 6}, 0, 6, {1, 2, 3, 4, 5, 6}},
    {"Bits48PackedInv",
     48,
     1,
     {1, 2, 3, 4, 5, 6},
     kInv,
     6,
     {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9}},
    // Width 0 delivers nothing.
    {"Bits8Width0", 8, 0, {}, 3, 0, {}},
    {"Bits1Width0Inv", 1, 0, {}, kInv, 0, {}},
};

// GoogleTest requires unique parameter names within a suite, made of letters, digits and
// underscores, so a new row needs a name that fits.
INSTANTIATE_TEST_SUITE_P(Unpack, UnpackTable, ::testing::ValuesIn(kUnpackCases),
                         testcases::ByName());

// ---- Line sizes. ----

struct LineSizeCase {
  uint16_t bits;
  int32_t width;
  int32_t layout;
  // Unsigned and 32 bits wide because the table goes past the int16_t range: 21840 pixels of two
  // bytes each make 43680.
  uint32_t lineSize;
};

void PrintTo(const LineSizeCase& c, std::ostream* os) {
  *os << "bits " << c.bits << ", width " << c.width << ", layout " << c.layout;
}

class LineSizeTable : public testread::SlotsFreeP<LineSizeCase> {};

TEST_P(LineSizeTable, CoversWhatOneLineWrites) {
  const LineSizeCase& c = GetParam();
  // One stored line is enough: the line size depends on the header alone.
  auto r = testread::Open(StoredImage(c.bits, c.width, {Bytes{}}));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(r->SetLayout(static_cast<int16_t>(c.layout)), IFF_OK);
  // Checked before the buffer is allocated from the same number. The next check holds the model to
  // that constant too, so that RandomImages can rely on the model for sizes.
  EXPECT_EQ(r->LineSize(), c.lineSize);
  EXPECT_EQ(ExpectedLineSize(c.bits, c.width, c.layout), c.lineSize)
      << "test model disagrees";
  // The line fits: nothing is written past it.
  Bytes buf = testread::Lines(c.lineSize);
  // The stored row was given as empty, so the pixels are plain fill. Their values do not matter
  // here, only how far the write reaches.
  ASSERT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_OK);
  EXPECT_TRUE(testread::GuardIntact(buf, c.lineSize));
  EXPECT_EQ(r->Close(), IFF_OK);
}

// A packed line takes the bits rounded up to bytes: 101 pixels of 4 bits are 404 bits, so 51
// bytes. The unit layouts count one byte a pixel, except two at 12 and 16 bits, three at 24 and
// four at 32. Packed and inverted takes the longer of the two lengths: three 12-bit pixels need 5
// bytes packed and 6 as units, giving 6, while three 48-bit pixels need 18 and 3, giving 18.
const LineSizeCase kLineSizeCases[] = {
    {8, 100, 0, 100},
    {4, 101, 0, 51},
    {1, 17, 0, 3},
    {24, 10, 0, 30},
    {4, 101, 3, 101},
    {1, 17, 3, 17},
    {24, 10, 3, 30},
    {8, 5, 0, 5},
    {8, 5, 2, 5},
    {8, 5, kInv, 5},
    {1, 10, kInv, 10},
    {1, 10, kInv + 1, 10},
    {1, 100, kInv, 100},
    {4, 3, kInv, 3},
    {2, 5, 0, 2},
    {6, 7, 0, 6},
    {6, 7, 1, 7},
    {12, 3, 0, 5},
    {12, 3, 1, 6},
    {12, 3, 3, 6},
    {12, 3, kInv, 6},
    {12, 3, 0x2000, 6},
    {16, 3, 0, 6},
    {16, 3, 2, 6},
    {16, 3, kInv, 6},
    {16, 3, -1, 6},
    {32, 3, 0, 12},
    {32, 3, 3, 12},
    {32, 3, kInv + 1, 12},
    {24, 7, kInv, 21},
    {24, 7, -1, 21},
    {24, 7, 7, 21},
    {48, 3, 0, 18},
    {48, 3, 1, 3},
    {48, 3, kInv, 18},
    {48, 3, 0x2000, 3},
    {48, 3, -1, 3},
    {48, 3, 7, 3},
    {64, 2, kInv, 16},
    {0, 9, 0, 0},
    {0, 9, 3, 9},
    {3, 9, 0, 4},
    {3, 9, kInv, 9},
    {5, 9, kInv, 9},
    {8, 0, 3, 0},
    {24, 0, 0, 0},
    // Near the stride limit: units of 2 and 4 bytes go past 32767.
    {12, 21840, 1, 43680},
    {32, 8191, 2, 32764},
    {16, 16382, kInv, 32764},
};

INSTANTIATE_TEST_SUITE_P(LineSize, LineSizeTable,
                         ::testing::ValuesIn(kLineSizeCases),
                         [](const auto& tp) {
                           // The name is built from the three inputs, so two rows with the same
                           // depth, width and layout would clash even if their expected sizes
                           // differed.
                           return "Bits" + std::to_string(tp.param.bits) +
                                  "Width" + std::to_string(tp.param.width) +
                                  LayoutName(tp.param.layout);
                         });

// ---- The sample table follows every change of depth, layout and polarity.
// ----

class SampleTable : public testread::SlotsFree {};

TEST_F(SampleTable, FollowsLayoutChangesBetweenLinesOfOneImage) {
  // No two neighbours ask for the same conversion, so a table left over from the previous line
  // would give wrong bytes. Index comes back twice after other layouts, which shows that returning
  // to an earlier setting rebuilds the table as well.
  const int32_t sequence[] = {1, 3, kInv + 1, 2, kInv + 3, 1, 0x2000, 3, -1, 1};
  for (uint16_t bits : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    // An odd width makes the last stored byte only partly used at these four depths: nine pixels
    // take 9, 18, 36 or 54 bits.
    const int32_t width = 9;
    // Eight bytes cover the largest need, 54 bits at depth 6. The lower depths use just the start
    // of the row.
    const Bytes row = {0xFE, 0xD0, 0x1B, 0x80, 0x95, 0x3C, 0x00, 0x00};
    // One identical row per layout in the sequence, so any difference between the lines read comes
    // from the layout alone.
    std::vector<Bytes> rows(std::size(sequence), row);
    // Opened once for the whole sequence. Opening again for each layout would start from fresh
    // handle state and miss a change made between two lines.
    auto r = testread::Open(StoredImage(bits, width, rows));
    ASSERT_GE(r->h, 0);
    for (int32_t layout : sequence) {
      SCOPED_TRACE("layout " + LayoutName(layout));
      ASSERT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
      const Bytes want = ExpectedLine(row, width, bits, layout);
      Bytes buf = testread::Lines(want.size());
      ASSERT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_OK);
      // Cuts off the guard area, which the expected line does not have; SameBytes would otherwise
      // compare different lengths.
      buf.resize(want.size());
      EXPECT_TRUE(testread::SameBytes(want, buf));
    }
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

struct Side {
  uint16_t bits;
  int32_t layout;
};

// Both images are open together and differ in depth, layout or both.
struct HandlePair {
  const char* name;
  Side a, b;
};

void PrintTo(const HandlePair& c, std::ostream* os) { *os << c.name; }

class TwoHandles : public testread::SlotsFreeP<HandlePair> {};

// Each handle's lines are converted with the table of its own depth and
// layout, though both share one table.
TEST_P(TwoHandles, ReadAlternatelyEachLineIsConvertedForItsOwnImage) {
  const HandlePair& p = GetParam();
  const int32_t width = 13;
  const int lines = 4;
  // A fixed seed, and a generator whose output the C++ standard defines, so a failure repeats with
  // the same bytes.
  std::mt19937 rng(7);
  std::vector<Bytes> rowsA, rowsB;
  for (int i = 0; i < lines; ++i) {
    // The rows fill the whole stride, so the padding is random too and must not reach the output.
    Bytes a(StoredStride(p.a.bits, width)), b(StoredStride(p.b.bits, width));
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    rowsA.push_back(a);
    rowsB.push_back(b);
  }
  auto ra = testread::Open(StoredImage(p.a.bits, width, rowsA));
  auto rb = testread::Open(StoredImage(p.b.bits, width, rowsB));
  ASSERT_GE(ra->h, 0);
  ASSERT_GE(rb->h, 0);
  // Both layouts are set before the first read. From here on no control call comes between the
  // reads, so each read has to bring the shared table into line with its own handle.
  ASSERT_EQ(ra->SetLayout(static_cast<int16_t>(p.a.layout)), IFF_OK);
  ASSERT_EQ(rb->SetLayout(static_cast<int16_t>(p.b.layout)), IFF_OK);
  for (int i = 0; i < lines; ++i) {
    // The reads go A, B, A, B, so each one after the first follows a read on the other handle,
    // which may have left the table set up for a different depth or layout.
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE("line " + std::to_string(i) +
                   (side == 0 ? " of A" : " of B"));
      const Reader& r = side == 0 ? *ra : *rb;
      const Side& s = side == 0 ? p.a : p.b;
      const Bytes want =
          ExpectedLine((side == 0 ? rowsA : rowsB)[static_cast<size_t>(i)],
                       width, s.bits, s.layout);
      Bytes buf = testread::Lines(want.size());
      ASSERT_EQ(IFFGetLine(r.h, 1, buf.data()), IFF_OK);
      // This has to come before the resize below, which removes the guard bytes.
      EXPECT_TRUE(testread::GuardIntact(buf, want.size()));
      buf.resize(want.size());
      EXPECT_TRUE(testread::SameBytes(want, buf));
    }
  }
  EXPECT_EQ(ra->Close(), IFF_OK);
  EXPECT_EQ(rb->Close(), IFF_OK);
}

// Some pairs differ in depth alone, some in layout alone and some only in polarity, so a check
// that compares just one of these before reusing the table would fail. For the 4-bit sample 14,
// index gives 14, scaled 238 and inverted index 1. Value 7 and 0x2000 both act as high bits and
// differ only in polarity. The 8-, 12- and 24-bit partners test that lines of those depths do not
// disturb the 4-bit or 1-bit conversion.
const HandlePair kHandlePairs[] = {
    {"Bits1And4Index", {1, 1}, {4, 1}},
    {"Bits1And4Scaled", {1, 3}, {4, 3}},
    {"Bits2And4Scaled", {2, 3}, {4, 3}},
    {"Bits4And6HighBits", {4, 2}, {6, 2}},
    {"Bits1And2HighBits", {1, 2}, {2, 2}},
    {"Bits4IndexAndScaled", {4, 1}, {4, 3}},
    {"Bits4IndexAndIndexInv", {4, 1}, {4, kInv + 1}},
    {"Bits4Value7And0x2000", {4, 7}, {4, 0x2000}},
    {"Bits8InvAnd4Index", {8, kInv + 1}, {4, 1}},
    {"Bits12And4Scaled", {12, 3}, {4, 3}},
    {"Bits24And1Scaled", {24, 3}, {1, 3}},
    {"Bits4PackedInvAnd4Index", {4, kInv}, {4, 1}},
};

INSTANTIATE_TEST_SUITE_P(Unpack, TwoHandles, ::testing::ValuesIn(kHandlePairs),
                         testcases::ByName());

// ---- Random images against the model. ----

class RandomImages : public testread::SlotsFreeP<uint16_t> {};

TEST_P(RandomImages, EveryLayoutAndWidthMatchesTheModel) {
  const uint16_t bits = GetParam();
  // The eight named layouts, then 7 and -1, which act as high bits, and 0x2000, which acts as
  // inverted high bits.
  const int32_t layouts[] = {0,        1,        2, 3,  kInv,  kInv + 1,
                             kInv + 2, kInv + 3, 7, -1, 0x2000};
  // Seeded by depth, so each depth has its own repeatable data whichever tests are run. Widths,
  // heights and pixels draw from this one generator in turn, so an added draw changes everything
  // after it.
  std::mt19937 rng(1000u + bits);
  // Every width remainder modulo 8 several times over, width 1, and wider.
  std::vector<int32_t> widths;
  // Widths 1 to 24 cover each remainder modulo 8 three times, and so the points within a byte
  // where a line can end.
  for (int32_t w = 1; w <= 24; ++w) widths.push_back(w);
  for (int i = 0; i < 8; ++i)
    widths.push_back(25 + static_cast<int32_t>(rng() % 400));
  // A wide line with an odd pixel count, beyond the random widths, which stop at 424.
  widths.push_back(1021);
  for (int32_t width : widths) {
    // One to three lines, so the steps between lines are tested as well as single lines.
    const int height = 1 + static_cast<int>(rng() % 3);
    // Random bytes throughout, the fill up to the stride included.
    std::vector<Bytes> rows(static_cast<size_t>(height),
                            Bytes(StoredStride(bits, width)));
    for (auto& row : rows)
      for (auto& v : row) v = static_cast<uint8_t>(rng());
    // The same rows serve all the layouts, so a failure in just one of them points at the
    // conversion and not at the data.
    for (int32_t layout : layouts) {
      SCOPED_TRACE("width " + std::to_string(width) + ", layout " +
                   LayoutName(layout));
      // Reading moves on through the image, so each layout needs a new open to start at the first
      // line again.
      auto r = testread::Open(StoredImage(bits, width, rows));
      ASSERT_GE(r->h, 0);
      ASSERT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
      const size_t lineSize = ExpectedLineSize(bits, width, layout);
      // An assertion that stops the test, because the buffer below is sized from the model's
      // figure; a larger real line size would make the read overrun it.
      ASSERT_EQ(r->LineSize(), lineSize);
      // All lines in one call: each lands lineSize bytes after the last.
      Bytes buf = testread::Lines(lineSize, rows.size());
      ASSERT_EQ(IFFGetLine(r->h, static_cast<uint32_t>(height), buf.data()),
                IFF_OK);
      Bytes want;
      for (const Bytes& row : rows) {
        // Depths 0, 3 and 5 deliver nothing in the unit layouts. The model then returns a line of
        // sentinel, which still takes up its full line size, so later lines keep their offsets.
        const Bytes line = ExpectedLine(row, width, bits, layout);
        want.insert(want.end(), line.begin(), line.end());
      }
      // Adds sentinel for the guard area after the last line, so writes past the final line are
      // caught by the same comparison.
      want.resize(buf.size(), kSentinel);
      // Stops at the first mismatch. There are 33 widths and 11 layouts for each depth, and one
      // broken conversion would otherwise be reported hundreds of times.
      ASSERT_TRUE(testread::SameBytes(want, buf));
      ASSERT_EQ(r->Close(), IFF_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Unpack, RandomImages,
                         ::testing::Values<uint16_t>(1, 2, 4, 6, 8, 12, 16, 24,
                                                     32, 0, 3, 5),
                         [](const auto& tp) {
                           // The depth alone makes the name unique, so a depth may be listed only
                           // once above.
                           return "Bits" + std::to_string(tp.param);
                         });

}  // namespace
