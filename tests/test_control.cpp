// Control requests on read handles: the code dispatch, line size, layout,
// resolution, palette exchange, image count and selection in bitmap arrays,
// file variant and orientation, and the handle that a failed selection
// leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/alloc_gate.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"
#include "support/record_view.h"

namespace {

using testbmp::Bitmap;
using testbmp::Build;
using testbmp::BuildArray;
using testbmp::Bytes;
using testbmp::Element;
using testread::Get16;
using testread::Grey8;
using testread::Grey8Pixel;
using testread::LineSize;
using testread::MemImage;

// Buffers are filled with this value before a call, so a byte that no longer holds it was written
// by the library.
constexpr uint8_t kFill = 0xEE;

// ---------------------------------------------------------------------------
// Fixture files

// 8-bit Windows file, 5 x 3, grey, stored 3780 x 11811 pixels per metre
// (96 x 300 dpi).
Bytes Win8() {
  Bitmap bm = Grey8(5, 3);
  // The two axes differ on purpose, so an exchange of horizontal and vertical shows in the
  // resolution tests. 3780 * 0.0254 is 96.01, and 11811 * 0.0254 is just under 300, so the
  // expected dpi are rounded values.
  bm.xppm = 3780;
  bm.yppm = 11811;
  return Build(bm);
}

// The info header size selects the variant: 12 bytes is the OS/2 core header, which has no
// resolution fields, and 64 bytes is the OS/2 2.x header. Grey8 uses 40, the Windows header, by
// default.
Bytes Os2v1() { return Build(Grey8(5, 3, 12)); }
Bytes Os2v2() { return Build(Grey8(5, 3, 64)); }

// A negative height marks the lines as stored from the top. Grey8 takes its absolute value for the
// number of rows, so three rows are still built.
Bytes TopDown(uint32_t infoSize) { return Build(Grey8(5, -3, infoSize)); }

uint8_t Pattern(size_t i, int32_t y) {
  return static_cast<uint8_t>(i * 7 + 31 * static_cast<uint32_t>(y) + 1);
}

// The three images of the array fixture.
Bitmap ImageA() {
  // 2835 pixels per metre is 72 dpi on both axes, the value kImage[0] expects.
  Bitmap bm = Grey8(5, 3, 64);
  bm.xppm = 2835;
  bm.yppm = 2835;
  return bm;
}

Bitmap ImageB() {  // 4-bit run-length coded, 6 x 2
  Bitmap bm;
  bm.infoSize = 64;
  bm.bits = 4;
  bm.width = 6;
  bm.height = 2;
  bm.compression = BI_RLE4;
  // ExpectImage builds the same palette again from 16 and 9, so a change of either number has to
  // be made in both places.
  bm.palette = testread::ColourPalette(16, 9);
  bm.xppm = 3780;
  bm.yppm = 3780;
  // Six pixels 1 2 1 2 1 2, end of line; six pixels 3 4 3 4 3 4, end of
  // bitmap.
  bm.pixels = {6, 0x12, 0, 0, 6, 0x34, 0, 1};
  return bm;
}

Bitmap ImageC() {  // 24-bit, 4000 x 2, top-down: wider than the line buffer
  Bitmap bm;
  bm.infoSize = 64;
  bm.bits = 24;
  bm.width = 4000;
  bm.height = -2;
  bm.xppm = 11811;
  bm.yppm = 3780;
  // 4000 pixels of 3 bytes make 12000 bytes, already a multiple of 4, so the stored lines need no
  // padding. The tests also rely on 12000 as the size of the line buffer this image asks for.
  std::vector<Bytes> rows(2, Bytes(12000));
  for (int32_t y = 0; y < 2; ++y)
    for (size_t i = 0; i < 12000; ++i)
      rows[static_cast<size_t>(y)][i] = Pattern(i, y);
  bm.pixels = testbmp::Lines(rows, 24, 4000);
  return bm;
}

Element El(const Bitmap& bm) {
  Element e;
  e.color = bm;
  return e;
}

// The DeadHandle cases put a malformed image in third place. The first two stay good, so opening,
// which makes image 0 current, still succeeds and only the selection fails.
Bytes ThreeImages(const Bitmap& third = ImageC()) {
  return BuildArray({El(ImageA()), El(ImageB()), El(third)});
}

struct Expected {
  int32_t width, height;
  // These are the values the library reports in IFFInfo, not the ones stored in the file. The
  // 24-bit image counts as 8 bits per sample with type RGB.
  uint32_t bits, type, compression;
  int32_t lineSize;  // in the default scaled layout
  int16_t topDown;
  int32_t dpiX, dpiY;
};

// Indexed by image number, so the rows follow the order in ThreeImages and must change together
// with ImageA, ImageB and ImageC. In the scaled layout a 4-bit pixel takes a whole byte, which
// gives 6 bytes for 6 pixels, while 4000 RGB pixels take 12000.
const Expected kImage[3] = {
    {5, 3, 8, IFF_TYPE_GRAY, 0, 5, 0, 72, 72},
    {6, 2, 4, IFF_TYPE_PALETTE, 2, 6, 0, 96, 96},
    {4000, 2, 8, IFF_TYPE_RGB, 0, 12000, 1, 300, 96},
};

// Checks that image `k` of the array fixture is current, from its first
// line, in the default layout, and reads it through.
void ExpectImage(int32_t h, const IFFInfo& info, int k) {
  SCOPED_TRACE("image " + std::to_string(k));
  const Expected& e = kImage[k];
  // info has to be the very descriptor that was passed to Open: the library keeps its address and
  // rewrites it when another image is selected.
  EXPECT_EQ(info.width, e.width);
  EXPECT_EQ(info.height, e.height);
  EXPECT_EQ(info.bitsPerSample, e.bits);
  EXPECT_EQ(info.type, e.type);
  EXPECT_EQ(info.compression, e.compression);
  EXPECT_EQ(info.filled, 1u);
  EXPECT_EQ(LineSize(h), e.lineSize);
  EXPECT_EQ(Get16(h, IFFC_ORIENTATION).value, e.topDown);
  // The variant describes the whole file, so it stays OS2ARRAY whichever image is current, just as
  // the count stays 3.
  EXPECT_EQ(Get16(h, IFFC_BMPFORMAT).value, BMPFMT_OS2ARRAY);
  EXPECT_EQ(Get16(h, IFFC_IMAGECOUNT).value, 3);
  int32_t dpi[2] = {};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
  EXPECT_EQ(dpi[0], e.dpiX);
  EXPECT_EQ(dpi[1], e.dpiY);

  // One byte more than the image needs; it is checked after the loops to catch a write past the
  // last line.
  std::vector<uint8_t> lines(static_cast<size_t>(e.lineSize * e.height) + 1,
                             kFill);
  // Reads all lines in one call, so the handle stands at the end of the image afterwards. A failed
  // ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_EQ(IFFGetLine(h, static_cast<uint32_t>(e.height), lines.data()),
            IFF_OK);
  for (int32_t y = 0; y < e.height; ++y) {
    const uint8_t* line = lines.data() + e.lineSize * y;
    for (int32_t i = 0; i < e.lineSize; ++i) {
      uint8_t want = 0;
      if (k == 0) want = Grey8Pixel(i, y);
      // Run-length 4-bit values arrive in the high nibble.
      if (k == 1) want = static_cast<uint8_t>(16 * (y * 2 + 1 + (i & 1)));
      // Stored blue, green, red comes out as red, green, blue, so the index is mirrored within
      // each group of three: output byte 0 is stored byte 2, byte 1 stays in place, and byte 3 is
      // stored byte 5.
      if (k == 2)
        want = Pattern(static_cast<size_t>(i - i % 3 + (2 - i % 3)), y);
      ASSERT_EQ(line[i], want) << "line " << y << " byte " << i;
    }
  }
  EXPECT_EQ(lines.back(), kFill);

  // 256 entries of 3 bytes, the size of the table in the scaled layout. Image 2 has no palette and
  // refuses the request.
  std::vector<uint8_t> table(768, kFill);
  if (k == 2) {
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()),
              IFF_ERR_BADREQUEST);
  } else {
    ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
    // Entry 255 of the 256-entry table: the last colour.
    const auto& pal =
        k == 0 ? testbmp::GreyPalette(8) : testread::ColourPalette(16, 9);
    // In the spread table entry 255 of the 4-bit image comes from colour 255 / 16 = 15, and in the
    // grey image from colour 255, so back() is right for both. The stored order is blue, green,
    // red, hence last[2] is compared with the first byte.
    const auto& last = pal.back();
    EXPECT_EQ(table[3 * 255], last[2]);
    EXPECT_EQ(table[3 * 255 + 1], last[1]);
    EXPECT_EQ(table[3 * 255 + 2], last[0]);
  }
}

// ---------------------------------------------------------------------------
// Dispatch

class Control : public testread::SlotsFree {};

// The list holds near misses of real codes as well as plain nonsense. 0x10001 differs from 1 only
// in bit 16, so the dispatch has to look at the bits above 15 and not just at the low half.
TEST_F(Control, CodesOutsideTheTableAreUnsupportedAndTouchNothing) {
  MemImage img(Win8());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  for (uint32_t code :
       {0u,       4u,       5u,          6u,         8u,      9u,
        12u,      13u,      0x100u,      0x4400u,    0x4405u, 0x7FFFu,
        0x8000u,  0x8004u,  0x8009u,     0x800Cu,    0xC400u, 0x10001u,
        0x10002u, 0x14401u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    std::array<uint8_t, 8> data;
    data.fill(kFill);
    EXPECT_EQ(IFFControl(h, code, 3, 0, data.data()), IFF_ERR_UNSUPPORTED);
    for (uint8_t b : data) EXPECT_EQ(b, kFill);
  }
  // The handle has to work as before. Close answers an error that was recorded on the handle, as
  // the DeadHandle tests show, so IFF_OK here means none was kept.
  EXPECT_EQ(LineSize(h), 5);
  uint8_t line[5];
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK) << "unsupported codes are not recorded";
}

// The handle is checked before the code: even 0 and 0xFFFFFFFF, which an open handle answers with
// IFF_ERR_UNSUPPORTED, give IFF_ERR_BADARG here. Handle 0 is opened and closed first, so the list
// includes a slot that was in use a moment ago, besides negative numbers and handles from the
// extended range.
TEST_F(Control, HandlesThatNameNoImageAreBadArgWhateverTheCode) {
  MemImage img(Win8());
  IFFInfo info{};
  ASSERT_EQ(img.Open(&info), 0);
  ASSERT_EQ(IFFClose(0), IFF_OK);
  for (int32_t h : {-1, 0, 1, 3, 4, 1000, INT32_MIN}) {
    for (uint32_t code :
         {1u, 0u, 12u, 0x4401u, 0x4402u, 0x8002u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("handle " + std::to_string(h) + " code " +
                   std::to_string(code));
      int16_t v = 7;
      EXPECT_EQ(IFFControl(h, code, 0, 0, &v), IFF_ERR_BADARG);
      // The data pointer is valid, so an answer written in spite of the error would replace the 7.
      EXPECT_EQ(v, 7);
    }
  }
}

// IFFC_QUERYSIZE is this bit. The palette request is left out because there the bit has a meaning:
// it asks for the size of the table instead of its contents.
TEST_F(Control, BitFifteenOfTheCodeIsIgnored) {
  MemImage img(ThreeImages());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  for (uint32_t code : {uint32_t{IFFC_LINESIZE}, uint32_t{IFFC_IMAGECOUNT},
                        uint32_t{IFFC_BMPFORMAT}, uint32_t{IFFC_ORIENTATION}}) {
    SCOPED_TRACE(code);
    const testread::Answer16 plain = Get16(h, code);
    const testread::Answer16 flagged = Get16(h, code | IFFC_QUERYSIZE);
    EXPECT_EQ(plain.err, IFF_OK);
    EXPECT_EQ(flagged.err, plain.err);
    EXPECT_EQ(flagged.value, plain.value);
  }
  int32_t dpi[2] = {};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION | IFFC_QUERYSIZE, 3, 0, dpi), IFF_OK);
  EXPECT_EQ(dpi[0], 72);
  // On the 4-bit image, packed lines are half as long as scaled ones.
  ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE | IFFC_QUERYSIZE, 0, 1, nullptr),
            IFF_OK);
  // The width changes from 5 to 6 in the caller's own descriptor, which proves that the flagged
  // code really selected image 1 and was not just accepted.
  EXPECT_EQ(info.width, 6);
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT | IFFC_QUERYSIZE, IFF_LAYOUT_PACKED, 0,
                       nullptr),
            IFF_OK);
  EXPECT_EQ(LineSize(h), 3);
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_SCALED, 0, nullptr), IFF_OK);
  EXPECT_EQ(LineSize(h), 6);
  ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE | IFFC_QUERYSIZE, 0, 2, nullptr),
            IFF_OK);
  ExpectImage(h, info, 2);
  EXPECT_EQ(Get16(h, 0xC402).value, 1);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST_F(Control, SixteenBitAnswersWriteTwoBytes) {
  MemImage img(ThreeImages());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  for (uint32_t code : {uint32_t{IFFC_LINESIZE}, uint32_t{IFFC_IMAGECOUNT},
                        uint32_t{IFFC_BMPFORMAT}, uint32_t{IFFC_ORIENTATION},
                        uint32_t{IFFC_PALETTE | IFFC_QUERYSIZE}}) {
    SCOPED_TRACE(code);
    // Two bytes for the answer and two behind it. An answer stored as 32 bits would overwrite
    // data[2] and data[3].
    std::array<uint8_t, 4> data;
    data.fill(kFill);
    EXPECT_EQ(IFFControl(h, code, 0, 0, data.data()), IFF_OK);
    EXPECT_EQ(data[2], kFill);
    EXPECT_EQ(data[3], kFill);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST_F(Control, LayoutTakesAnyValue) {
  MemImage img(Build(Grey8(5, 3)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // In an 8-bit image a pixel takes one byte in each of these layouts, so the line size stays 5
  // throughout. The index argument, 12345 here, plays no part in the request.
  for (int16_t v : {int16_t{7}, int16_t{-1}, int16_t{0x7FFF}, int16_t{-32768},
                    int16_t{0x1000}, int16_t{0x2003}, int16_t{0}}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, v, 12345, nullptr), IFF_OK);
    EXPECT_EQ(LineSize(h), 5);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---------------------------------------------------------------------------
// Null data pointers

struct NullCase {
  const char* name;
  // A function pointer rather than the bytes, so the file is built when the test runs and not
  // while the parameters are being registered.
  Bytes (*file)();
  uint32_t mode;
  uint32_t code;
  int16_t value;
  int32_t result;
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the struct. The other PrintTo functions below serve the same purpose.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class NullData : public testread::SlotsFreeP<NullCase> {};

TEST_P(NullData, IsRefusedWhereTheRequestWouldUseItAndNotRecorded) {
  const NullCase& c = GetParam();
  MemImage img(c.file());
  IFFInfo info{};
  const int32_t h = img.Open(&info, c.mode);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(IFFControl(h, c.code, c.value, 0, nullptr), c.result);
  // After the request, refused or not, the handle must still read a line. The buffer is sized only
  // now because a layout or selection request may have changed the line size.
  std::vector<uint8_t> line(static_cast<size_t>(LineSize(h)));
  EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Null is refused only where the request would store or fetch something. A resolution request with
// value 0 touches no slot, and layout and selection take no data, so they accept null. The core
// header case shows the order of the checks: IFF_ERR_UNSUPPORTED comes before the complaint about
// the pointer. Selection on a Windows file is refused for the file's sake, not for the pointer's.
INSTANTIATE_TEST_SUITE_P(
    Requests, NullData,
    ::testing::Values(
        NullCase{"line_size", Win8, 0, IFFC_LINESIZE, 0, IFF_ERR_BADARG},
        NullCase{"palette_get", Win8, 0, IFFC_PALETTE, 0, IFF_ERR_BADARG},
        NullCase{"palette_set", Win8, 3, IFFC_PALETTE, 0, IFF_ERR_BADARG},
        NullCase{"palette_size", Win8, 0, IFFC_PALETTE | IFFC_QUERYSIZE, 0,
                 IFF_ERR_BADARG},
        NullCase{"resolution_x", Win8, 0, IFFC_RESOLUTION, 1, IFF_ERR_BADARG},
        NullCase{"resolution_y", Win8, 0, IFFC_RESOLUTION, 2, IFF_ERR_BADARG},
        NullCase{"resolution_both_set", Win8, 3, IFFC_RESOLUTION, 3,
                 IFF_ERR_BADARG},
        NullCase{"resolution_neither", Win8, 0, IFFC_RESOLUTION, 0, IFF_OK},
        NullCase{"resolution_core_header", Os2v1, 0, IFFC_RESOLUTION, 3,
                 IFF_ERR_UNSUPPORTED},
        NullCase{"image_count", Win8, 0, IFFC_IMAGECOUNT, 0, IFF_ERR_BADARG},
        NullCase{"image_count_other_value", Win8, 0, IFFC_IMAGECOUNT, 1,
                 IFF_ERR_BADARG},
        NullCase{"bmp_format", Win8, 0, IFFC_BMPFORMAT, 0, IFF_ERR_BADARG},
        NullCase{"bmp_format_mode3", Win8, 3, IFFC_BMPFORMAT, 0,
                 IFF_ERR_BADARG},
        NullCase{"orientation", Win8, 0, IFFC_ORIENTATION, 0, IFF_ERR_BADARG},
        NullCase{"layout", Win8, 0, IFFC_LAYOUT, IFF_LAYOUT_SCALED, IFF_OK},
        NullCase{"select_image", [] { return ThreeImages(); }, 0,
                 IFFC_SELECTIMAGE, 0, IFF_OK},
        NullCase{"select_image_windows", Win8, 0, IFFC_SELECTIMAGE, 0,
                 IFF_ERR_BADREQUEST}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Resolution

struct DpiGetCase {
  // Bit 0 asks for the horizontal and bit 1 for the vertical resolution; the other bits are
  // ignored. Answers are packed from the first slot on, so the vertical value alone lands in slot
  // 0.
  int16_t value;
  int32_t slot0, slot1;  // kUnset: left as it was
};
constexpr int32_t kUnset = -777;

void PrintTo(const DpiGetCase& c, std::ostream* os) {
  *os << "value " << c.value;
}

class ResolutionGet : public testread::SlotsFreeP<DpiGetCase> {};

TEST_P(ResolutionGet, WalksTheSlotsHorizontalFirst) {
  const DpiGetCase& c = GetParam();
  // Runs the same checks on a Windows header and on an OS/2 2.x header with equal densities. The
  // unary plus turns the lambda into a function pointer, so that both list elements have one type.
  for (auto file : {Win8, +[] {
                      Bitmap bm = Grey8(5, 3, 64);
                      bm.xppm = 3780;
                      bm.yppm = 11811;
                      return Build(bm);
                    }}) {
    MemImage img(file());
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    // The third slot stays unset in each case, which shows that at most two values are written.
    int32_t slots[3] = {kUnset, kUnset, kUnset};
    EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, c.value, 0, slots), IFF_OK);
    EXPECT_EQ(slots[0], c.slot0);
    EXPECT_EQ(slots[1], c.slot1);
    EXPECT_EQ(slots[2], kUnset);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// 5 is binary 101 and asks for the horizontal value only, 6 is 110 and asks for the vertical only.
// 0x100 has neither low bit and writes nothing, while -1 has both and acts like 3.
INSTANTIATE_TEST_SUITE_P(
    Values, ResolutionGet,
    ::testing::Values(DpiGetCase{3, 96, 300}, DpiGetCase{1, 96, kUnset},
                      DpiGetCase{2, 300, kUnset}, DpiGetCase{0, kUnset, kUnset},
                      DpiGetCase{0x100, kUnset, kUnset},
                      DpiGetCase{-1, 96, 300}, DpiGetCase{5, 96, kUnset},
                      DpiGetCase{6, 300, kUnset}),
    [](const ::testing::TestParamInfo<DpiGetCase>& i) {
      // Test names may hold only letters, digits and underscores, so a minus sign has to go: -1
      // becomes v65535.
      return "v" + std::to_string(static_cast<uint16_t>(i.param.value));
    });

TEST_F(Control, ResolutionOfStandardFilesAndCoreHeaders) {
  Bitmap bm = Grey8(5, 3);
  bm.xppm = 2835;
  bm.yppm = 2835;
  MemImage std72(Build(bm));
  IFFInfo info{};
  int32_t h = std72.Open(&info);
  ASSERT_EQ(h, 0);
  int32_t slots[2] = {kUnset, kUnset};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, slots), IFF_OK);
  EXPECT_EQ(slots[0], 72);
  EXPECT_EQ(slots[1], 72);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  // The core header holds no resolution, whatever form is asked.
  std::vector<Element> coreArray{El(Grey8(5, 3, 12))};
  // The refusal depends on the header of the current image, so it must be the same for a plain
  // file and for an array whose element has a core header.
  for (const Bytes& file : {Os2v1(), BuildArray(coreArray)}) {
    for (uint32_t mode : {0u, 3u}) {
      MemImage img(file);
      h = img.Open(&info, mode);
      ASSERT_EQ(h, 0);
      // Value 0 succeeds on other files without touching a slot. Its refusal here shows that the
      // header is checked before the value is looked at.
      for (int16_t value : {int16_t{0}, int16_t{1}, int16_t{3}}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " value " +
                     std::to_string(value));
        slots[0] = slots[1] = kUnset;
        EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, value, 0, slots),
                  IFF_ERR_UNSUPPORTED);
        EXPECT_EQ(slots[0], kUnset);
        EXPECT_EQ(slots[1], kUnset);
      }
      EXPECT_EQ(IFFClose(h), IFF_OK);
    }
  }
}

struct DpiSetCase {
  int16_t value;
  // The slots are unsigned 32-bit values so that a case can set the upper half and show that it is
  // dropped. xDpi and yDpi are what the handle must hold afterwards, including an axis the request
  // left alone.
  uint32_t slot0, slot1;
  int32_t xDpi, yDpi;
};

void PrintTo(const DpiSetCase& c, std::ostream* os) {
  *os << "value " << c.value;
}

class ResolutionSet : public testread::SlotsFreeP<DpiSetCase> {};

TEST_P(ResolutionSet, TakesTheLowHalfOfEachSlotIntoTheRecordOnly) {
  // Access mode 3 takes the resolution in; only the record changes, since
  // there is no form that reads it back on such a handle.
  const DpiSetCase& c = GetParam();
  MemImage img(Win8());
  const Bytes before = img.file.data;
  IFFInfo info{};
  const int32_t h = img.Open(&info, IFF_MODE_READ_PALETTE);
  ASSERT_EQ(h, 0);
  // The counters are taken after the opening, so equal values later prove that the request itself
  // neither read nor moved in the file.
  const uint32_t reads = img.file.reads;
  const uint32_t seeks = img.file.seeks;
  uint32_t slots[3] = {c.slot0, c.slot1, 0xABCDEF01u};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, c.value, 0, slots), IFF_OK);
  EXPECT_EQ(slots[0], c.slot0);
  EXPECT_EQ(slots[1], c.slot1);
  const recordview::Resolution held = recordview::HeldResolution(h);
  EXPECT_EQ(held.x, c.xDpi);
  EXPECT_EQ(held.y, c.yDpi);
  EXPECT_EQ(img.file.reads, reads);
  EXPECT_EQ(img.file.seeks, seeks);
  EXPECT_EQ(img.file.writes, 0u);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(img.file.data, before);
}

// The file starts at 96 x 300. 72 | (1 << 16) keeps only 72, and 0xFFFFFFFF becomes 65535. Value 2
// takes its vertical 150 from slot 0 and leaves 96 alone; value 0 changes neither axis. 0x00010000
// has an empty low half and gives 0, and 0x7FFF8000 gives 0x8000 as a positive number, without
// sign extension.
INSTANTIATE_TEST_SUITE_P(
    Values, ResolutionSet,
    ::testing::Values(DpiSetCase{3, 72u | (1u << 16), 96, 72, 96},
                      DpiSetCase{1, 0xFFFFFFFFu, 5, 65535, 300},
                      DpiSetCase{2, 150, 5, 96, 150},
                      DpiSetCase{0, 1, 2, 96, 300},
                      DpiSetCase{-1, 0x00010000u, 0x7FFF8000u, 0, 0x8000}),
    [](const ::testing::TestParamInfo<DpiSetCase>& i) {
      return "v" + std::to_string(static_cast<uint16_t>(i.param.value));
    });

// ---------------------------------------------------------------------------
// Image count, variant and orientation

TEST_F(Control, ImageCountVariantAndOrientation) {
  struct Row {
    const char* name;
    // The pointer takes no arguments, so TopDown and ThreeImages are wrapped in lambdas below. A
    // default argument, as ThreeImages has, does not change the type of a function.
    Bytes (*file)();
    uint32_t mode;
    int16_t count, format, topDown;
  };
  // The orientation is that of the current image. For the array this is image 0 after the opening,
  // which is stored bottom-up, although image 2 is top-down.
  const Row rows[] = {
      {"win3", Win8, 0, 1, BMPFMT_WIN3, 0},
      {"win3_mode3", Win8, 3, 1, BMPFMT_WIN3, 0},
      {"win3_top_down", [] { return TopDown(40); }, 0, 1, BMPFMT_WIN3, 1},
      {"win3_top_down_mode3", [] { return TopDown(40); }, 3, 1, BMPFMT_WIN3, 1},
      {"os2v1", Os2v1, 0, 1, BMPFMT_OS2V1, 0},
      {"os2v2", Os2v2, 0, 1, BMPFMT_OS2V2, 0},
      {"os2v2_top_down", [] { return TopDown(64); }, 0, 1, BMPFMT_OS2V2, 1},
      {"array", [] { return ThreeImages(); }, 0, 3, BMPFMT_OS2ARRAY, 0},
      {"array_mode3", [] { return ThreeImages(); }, 3, 3, BMPFMT_OS2ARRAY, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemImage img(r.file());
    IFFInfo info{};
    const int32_t h = img.Open(&info, r.mode);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(Get16(h, IFFC_IMAGECOUNT, 0).value, r.count);
    // Any of these values gives the answer 0 without an error. The whole 16-bit value counts here,
    // since 0x100 has a low byte of 0 and still does not get the count; image selection looks at
    // the low byte only.
    for (int16_t other : {int16_t{1}, int16_t{0x100}, int16_t{-1}}) {
      const testread::Answer16 a = Get16(h, IFFC_IMAGECOUNT, other);
      EXPECT_EQ(a.err, IFF_OK);
      EXPECT_EQ(a.value, 0) << "value " << other;
    }
    // A read handle answers its variant whatever the value says.
    EXPECT_EQ(Get16(h, IFFC_BMPFORMAT, 0).value, r.format);
    const testread::Answer16 f17 = Get16(h, IFFC_BMPFORMAT, 17);
    EXPECT_EQ(f17.err, IFF_OK);
    EXPECT_EQ(f17.value, r.format);
    EXPECT_EQ(Get16(h, IFFC_ORIENTATION).value, r.topDown);
    // Neither the value nor the index has any influence on the orientation answer.
    EXPECT_EQ(Get16(h, IFFC_ORIENTATION, 5, 9).value, r.topDown);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// Image selection

struct SelectCase {
  const char* name;
  // Only the low byte counts. With 0 an index outside the array is an error, with 1 it falls back
  // to image 0, and any other low byte is a bad request.
  int16_t value;
  int32_t index;
  int32_t result;
  int image;  // selected image; -1: the first image stays current at line 1
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectImage : public testread::SlotsFreeP<SelectCase> {};

TEST_P(SelectImage, MakesTheNamedImageCurrentFromItsFirstLine) {
  const SelectCase& c = GetParam();
  MemImage img(ThreeImages());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  uint8_t line[5];
  ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);

  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, c.value, c.index, nullptr),
            c.result);
  if (c.image >= 0) {
    ExpectImage(h, info, c.image);
  } else {
    // Refused on its arguments: nothing changed.
    EXPECT_EQ(info.width, 5);
    ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);
    EXPECT_EQ(line[4], Grey8Pixel(4, 1));
  }
  EXPECT_EQ(IFFClose(h), IFF_OK) << "argument errors are not recorded";
}

// 0x100 and 0x700 have a low byte of 0 and so behave like 0, and 0x101 behaves like 1, where index
// 5 leads to image 0. -1 has the low byte 0xFF and is refused even though index 0 exists.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SelectImage,
    ::testing::Values(SelectCase{"tested_0", 0, 0, IFF_OK, 0},
                      SelectCase{"tested_1", 0, 1, IFF_OK, 1},
                      SelectCase{"tested_2", 0, 2, IFF_OK, 2},
                      SelectCase{"tested_3", 0, 3, IFF_ERR_BADARG, -1},
                      SelectCase{"tested_minus_1", 0, -1, IFF_ERR_BADARG, -1},
                      SelectCase{"tested_high_byte_set", 0x100, 2, IFF_OK, 2},
                      SelectCase{"tested_high_byte_set_3", 0x700, 3,
                                 IFF_ERR_BADARG, -1},
                      SelectCase{"untested_1", 1, 1, IFF_OK, 1},
                      SelectCase{"untested_2", 1, 2, IFF_OK, 2},
                      SelectCase{"untested_3", 1, 3, IFF_OK, 0},
                      SelectCase{"untested_minus_1", 1, -1, IFF_OK, 0},
                      SelectCase{"untested_1000", 1, 1000, IFF_OK, 0},
                      SelectCase{"untested_high_byte_set", 0x101, 5, IFF_OK, 0},
                      SelectCase{"low_byte_2", 2, 0, IFF_ERR_BADREQUEST, -1},
                      SelectCase{"low_byte_ff", -1, 0, IFF_ERR_BADREQUEST, -1}),
    testcases::ByName());

TEST_F(Control, SelectionsInAnyOrderReplaceEverythingTheImageOwns) {
  MemImage img(ThreeImages());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // Counting image 0, which is current after the opening, this order makes all six changes from
  // one image to another, plus 2 after 2. Buffers and palette thus have to be replaced between
  // each pair of images, in both directions.
  for (int k : {2, 0, 1, 2, 2, 1, 0}) {
    SCOPED_TRACE("selecting " + std::to_string(k));
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, k, nullptr), IFF_OK);
    ExpectImage(h, info, k);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST_F(Control, SelectionOnPlainFiles) {
  // Plain OS/2 files hold one image that selection reads again; Windows
  // files have no images to select.
  for (Bytes (*file)() : {Os2v1, Os2v2}) {
    MemImage img(file());
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    uint8_t line[5];
    ASSERT_EQ(IFFGetLine(h, 2, nullptr), IFF_OK);
    // Clearing the descriptor shows that the selection fills it again; otherwise the values from
    // the opening would pass the checks.
    info = IFFInfo{};
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.filled, 1u);
    ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);
    EXPECT_EQ(line[4], Grey8Pixel(4, 0)) << "reading starts over";
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_ERR_BADARG);
    // With value 1 the index 1, which this single image does not have, falls back to image 0, and
    // reading starts again from its first line.
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 1, 1, nullptr), IFF_OK);
    ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);
    EXPECT_EQ(line[4], Grey8Pixel(4, 0));
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  MemImage win(Win8());
  IFFInfo info{};
  const int32_t h = win.Open(&info);
  ASSERT_EQ(h, 0);
  // Index 0 would name the only image there is, so the refusal comes from the kind of file and not
  // from the index.
  for (int16_t value : {int16_t{0}, int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, value, 0, nullptr),
              IFF_ERR_BADREQUEST);
  }
  uint8_t line[5];
  // The refusals leave the handle alive: it still reads a line and closes without an error.
  ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---------------------------------------------------------------------------
// A selection that fails after its argument checks leaves a dead handle

struct DeadCase {
  const char* name;
  // Builds the third image of the array. Cases that fail through a fault use the good ImageC, and
  // the others spoil one of its fields.
  Bitmap (*third)();
  int32_t index;
  int16_t value;
  // Arms a fault just before the selection: 'r' the next read fails, 's'
  // the next seek fails, 'e' a read error is recorded first, 'm' the heap
  // refuses a block of allocSize bytes.
  char fault;
  uint32_t allocSize;
  // The one error that the selection, each later request and finally the close must answer.
  int32_t error;
};

void PrintTo(const DeadCase& c, std::ostream* os) { *os << c.name; }

class DeadHandle : public testread::SlotsFreeP<DeadCase> {};

TEST_P(DeadHandle, AnswersTheErrorToEveryRequestAndTouchesNothing) {
  const DeadCase& c = GetParam();
  // The array opens on image 0, so a spoiled third image goes unnoticed until it is selected.
  MemImage img(ThreeImages(c.third()));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // Large enough for a whole palette, because the same buffer is passed to the palette request
  // below.
  std::vector<uint8_t> line(768, kFill);
  // The failing read leaves its error recorded on the handle. The fault is then lifted, so the
  // error the selection answers can only come from that record. The test needs this first line to
  // cause a read of the file.
  if (c.fault == 'e') {
    img.file.readFault = testio::FailAt(img.file.reads + 1);
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_READ);
    img.file.readFault = {};
  }
  // The faults count calls, so the current count plus one names the very next read or seek. They
  // have to be armed last, with nothing in between that touches the file.
  if (c.fault == 'r') img.file.readFault = testio::FailAt(img.file.reads + 1);
  if (c.fault == 's') img.file.seekFault = testio::FailAt(img.file.seeks + 1);
  testheap::AllocGate gate(c.fault == 'm'
                               ? testheap::AllocGate::RefuseSize(c.allocSize)
                               : testheap::AllocGate::Refusal{});

  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, c.value, c.index, nullptr),
            c.error);
  // The gate and the faults go before anything else is called. What follows can then fail only
  // because of the error the handle holds.
  gate.Remove();
  img.file.readFault = {};
  img.file.seekFault = {};

  // Taken after the selection, so that the requests below can be shown to cause no file access at
  // all.
  const uint32_t reads = img.file.reads, seeks = img.file.seeks,
                 closes = img.file.closes;
  std::fill(line.begin(), line.end(), kFill);
  // Reading, skipping with a null buffer and asking for zero lines all give the held error: it is
  // looked at before the arguments.
  EXPECT_EQ(IFFGetLine(h, 1, line.data()), c.error);
  EXPECT_EQ(IFFGetLine(h, 1, nullptr), c.error);
  EXPECT_EQ(IFFGetLine(h, 0, line.data()), c.error);
  EXPECT_EQ(IFFSeek(h, 0), c.error);
  EXPECT_EQ(IFFSeek(h, 2), c.error);
  // The last two codes, 0 and 12, are ones that a live handle calls unsupported. Here they too
  // give the held error, so it comes before the dispatch.
  for (uint32_t code :
       {uint32_t{IFFC_LINESIZE}, uint32_t{IFFC_PALETTE},
        uint32_t{IFFC_PALETTE | IFFC_QUERYSIZE}, uint32_t{IFFC_LAYOUT},
        uint32_t{IFFC_RESOLUTION}, uint32_t{IFFC_IMAGECOUNT},
        uint32_t{IFFC_SELECTIMAGE}, uint32_t{IFFC_BMPFORMAT},
        uint32_t{IFFC_ORIENTATION}, 0u, 12u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(IFFControl(h, code, 3, 0, line.data()), c.error);
  }
  // Image 0 is intact and was current before, but selecting it does not bring the handle back.
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr), c.error);
  for (uint8_t b : line) EXPECT_EQ(b, kFill);
  EXPECT_EQ(img.file.reads, reads);
  EXPECT_EQ(img.file.seeks, seeks);
  EXPECT_EQ(img.file.closes, closes);
  EXPECT_EQ(img.file.writes, 0u);

  // Close reports the error and still does its work: the file is closed exactly once and the slot
  // becomes free, which the fixture checks again at the end.
  EXPECT_EQ(IFFClose(h), c.error);
  EXPECT_EQ(img.file.closes, closes + 1);
  EXPECT_FALSE(img.file.isOpen);
}

// The spoiled images fail on their header fields, the rest on an armed fault. Index 1 has to
// follow the array to its next element, while index 0 starts with its own headers, so the same
// read fault meets a different step. The refused sizes are 12000, the 4000 * 3 bytes of an image 2
// line, and 768, the 256 * 3 bytes of a palette.
INSTANTIATE_TEST_SUITE_P(
    Causes, DeadHandle,
    ::testing::Values(
        DeadCase{"refused_compression",
                 [] {
                   Bitmap bm = ImageC();
                   bm.compression = 3;
                   return bm;
                 },
                 2, 0, 0, 0, IFF_ERR_UNSUPPORTED},
        DeadCase{"rle8_at_24_bits",
                 [] {
                   Bitmap bm = ImageC();
                   bm.compression = BI_RLE8;
                   return bm;
                 },
                 2, 1, 0, 0, IFF_ERR_UNSUPPORTED},
        DeadCase{"negative_width",
                 [] {
                   Bitmap bm = ImageC();
                   bm.width = -4000;
                   return bm;
                 },
                 2, 0, 0, 0, IFF_ERR_NOTBMP},
        DeadCase{"too_tall",
                 [] {
                   Bitmap bm = ImageC();
                   // One more than 16 bits can count.
                   bm.height = 65536;
                   return bm;
                 },
                 2, 0, 0, 0, IFF_ERR_UNSUPPORTED},
        DeadCase{"stored_line_too_long",
                 [] {
                   Bitmap bm = ImageC();
                   bm.width = 10922;
                   return bm;
                 },
                 2, 0, 0, 0, IFF_ERR_TOOWIDE},
        DeadCase{"next_offset_read_fails", ImageC, 1, 0, 'r', 0, IFF_ERR_READ},
        DeadCase{"headers_read_fails", ImageC, 0, 0, 'r', 0, IFF_ERR_READ},
        DeadCase{"seek_to_start_fails", ImageC, 2, 0, 's', 0, IFF_ERR_SEEK},
        DeadCase{"error_recorded_earlier", ImageC, 1, 0, 'e', 0, IFF_ERR_READ},
        DeadCase{"no_memory_for_wider_line_buffer", ImageC, 2, 0, 'm', 12000,
                 IFF_ERR_NOMEM},
        DeadCase{"no_memory_for_palette", ImageC, 1, 0, 'm', 768,
                 IFF_ERR_NOMEM}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Palette exchange

// A file of the given depth whose palette holds distinct colours.
Bytes Coloured(uint16_t bits, uint8_t seed = 11) {
  Bitmap bm;
  bm.bits = bits;
  bm.width = 1;
  bm.height = 1;
  // 2, 16 or 256 entries for 1, 4 or 8 bits. The seed shifts only the blue values, which is enough
  // to make two files with different seeds differ in each entry.
  bm.palette = testread::ColourPalette(1u << bits, seed);
  // A single pixel of up to 8 bits takes one byte, and stored lines are padded to 4.
  bm.pixels = Bytes(4, 0);
  return Build(bm);
}

struct GetCase {
  uint16_t bits;
  int16_t layout;
  uint32_t entries;  // in the caller's table
};

void PrintTo(const GetCase& c, std::ostream* os) {
  *os << c.bits << " bits, layout " << c.layout;
}

std::string GetCaseName(const ::testing::TestParamInfo<GetCase>& i) {
  // The layout is named by its unsigned value, as a minus sign is not allowed in a test name.
  return "b" + std::to_string(i.param.bits) + "_layout" +
         std::to_string(static_cast<uint16_t>(i.param.layout));
}

class PaletteGet : public testread::SlotsFreeP<GetCase> {};

TEST_P(PaletteGet, HandsOutRedGreenBlueOnePerColourOrSpreadOver256) {
  const GetCase& c = GetParam();
  MemImage img(Coloured(c.bits));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
  std::vector<uint8_t> table(768 + 8, kFill);
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
  const auto pal = testread::ColourPalette(1u << c.bits, 11);
  // How many table entries in a row show the same colour: 256 / 16 = 16 for 4 bits, 256 / 2 = 128
  // for 1 bit, and 1 when the table has one entry per colour. With 16, entries 240 to 255 all show
  // colour 15.
  const uint32_t repeat = c.entries / static_cast<uint32_t>(pal.size());
  for (uint32_t e = 0; e < c.entries; ++e) {
    const auto& stored = pal[e / repeat];
    ASSERT_EQ(table[3 * e], stored[2]) << "entry " << e;
    ASSERT_EQ(table[3 * e + 1], stored[1]) << "entry " << e;
    ASSERT_EQ(table[3 * e + 2], stored[0]) << "entry " << e;
  }
  // Covers the rest of the buffer behind the entries used, so a full 256-entry table written where
  // 16 or 2 entries are due is caught as well.
  for (size_t i = 3 * c.entries; i < table.size(); ++i)
    ASSERT_EQ(table[i], kFill) << "written past the table at " << i;
  const testread::Answer16 size = Get16(h, IFFC_PALETTE | IFFC_QUERYSIZE);
  EXPECT_EQ(size.err, IFF_OK);
  // The size is 48, or 16 * 3, only for 4 bits with one entry per colour. For 1 bit the answer is
  // 768 even in the layouts that fill just 2 entries, 6 bytes.
  EXPECT_EQ(size.value, c.bits == 4 && c.entries == 16 ? 48 : 768);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Just the exact packed and index values give one entry per colour. All other numbers, 0x1001 and
// -1 included, give the spread table. With 8 bits both forms are the same 256 entries.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaletteGet,
    ::testing::Values(
        GetCase{4, IFF_LAYOUT_PACKED, 16}, GetCase{4, IFF_LAYOUT_INDEX, 16},
        GetCase{4, IFF_LAYOUT_HIGHBITS, 256},
        GetCase{4, IFF_LAYOUT_SCALED, 256}, GetCase{4, 7, 256},
        GetCase{4, 0x1000, 256}, GetCase{4, 0x1001, 256},
        GetCase{4, 0x1003, 256}, GetCase{4, -1, 256},
        GetCase{1, IFF_LAYOUT_PACKED, 2}, GetCase{1, IFF_LAYOUT_INDEX, 2},
        GetCase{1, IFF_LAYOUT_HIGHBITS, 256},
        GetCase{1, IFF_LAYOUT_SCALED, 256}, GetCase{1, 0x1000, 256},
        GetCase{8, IFF_LAYOUT_INDEX, 256}, GetCase{8, IFF_LAYOUT_SCALED, 256},
        GetCase{8, 0x1002, 256}),
    GetCaseName);

TEST_F(Control, StoredBlueGreenRedReachesTheCallerReversed) {
  Bitmap bm;
  bm.bits = 1;
  bm.width = 1;
  bm.height = 1;
  bm.palette = {{{0x10, 0x20, 0x30}}, {{0x40, 0x50, 0x60}}};
  bm.pixels = Bytes(4, 0);
  MemImage img(Build(bm));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_HIGHBITS, 0, nullptr),
            IFF_OK);
  std::vector<uint8_t> t(768);
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, t.data()), IFF_OK);
  const std::vector<uint8_t> first{0x30, 0x20, 0x10}, second{0x60, 0x50, 0x40};
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 3), first);
  // Two colours share 256 entries, 128 each, so the change falls between entry 127 and entry 128.
  // Both sides of it are checked, along with the two ends.
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 3 * 127, t.begin() + 3 * 128),
            first);
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 3 * 128, t.begin() + 3 * 129),
            second);
  EXPECT_EQ(std::vector<uint8_t>(t.end() - 3, t.end()), second);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST_F(Control, ImagesWithoutAPaletteRefuseItButAnswerItsSize) {
  struct Row {
    uint16_t bits;
    uint32_t mode;
  };
  for (const Row r :
       {Row{24, 0}, Row{24, 3}, Row{16, 0}, Row{32, 0}, Row{16, 3}}) {
    SCOPED_TRACE("bits " + std::to_string(r.bits) + " mode " +
                 std::to_string(r.mode));
    Bitmap bm;
    bm.bits = r.bits;
    bm.width = 1;
    bm.height = 1;
    // One pixel of 16, 24 or 32 bits needs at most 4 bytes, and the padded line is 4 bytes long in
    // each case.
    bm.pixels = Bytes(4, 0);
    MemImage img(Build(bm));
    // The caller's type stays for 16 and 32 bits: say it has a palette.
    IFFInfo info{0, 0, 0, IFF_TYPE_PALETTE, 0, 0, 0};
    const int32_t h = img.Open(&info, r.mode);
    ASSERT_EQ(h, 0);
    std::vector<uint8_t> table(768, kFill);
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()),
              IFF_ERR_BADREQUEST);
    for (uint8_t b : table) ASSERT_EQ(b, kFill);
    for (int16_t layout :
         {int16_t{IFF_LAYOUT_INDEX}, int16_t{IFF_LAYOUT_SCALED}}) {
      ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
      // The size query does not look for a palette. It answers the full 768 in both layouts,
      // although the table itself was refused.
      EXPECT_EQ(Get16(h, IFFC_PALETTE | IFFC_QUERYSIZE).value, 768);
    }
    EXPECT_EQ(IFFClose(h), IFF_OK) << "the refusal is not recorded";
  }
}

TEST_F(Control, PaletteSizeQueryOnEveryReadHandle) {
  struct Row {
    uint16_t bits;
    int16_t layout;
    uint32_t mode;
    int16_t size;
  };
  // 48 appears only for 4 bits in the packed and index layouts, and access mode 3 makes no
  // difference. 1 bit answers 768 throughout, so a caller who allocates by this answer has room to
  // spare.
  const Row rows[] = {{4, IFF_LAYOUT_INDEX, 0, 48},
                      {4, IFF_LAYOUT_PACKED, 0, 48},
                      {4, IFF_LAYOUT_SCALED, 0, 768},
                      {4, IFF_LAYOUT_HIGHBITS, 0, 768},
                      {4, 0x1000, 0, 768},
                      {4, 0x1001, 0, 768},
                      {4, IFF_LAYOUT_PACKED, 3, 48},
                      {4, IFF_LAYOUT_SCALED, 3, 768},
                      {1, IFF_LAYOUT_PACKED, 0, 768},
                      {1, IFF_LAYOUT_INDEX, 0, 768},
                      {8, IFF_LAYOUT_INDEX, 0, 768},
                      {8, IFF_LAYOUT_PACKED, 3, 768}};
  for (const Row& r : rows) {
    SCOPED_TRACE("bits " + std::to_string(r.bits) + " layout " +
                 std::to_string(r.layout) + " mode " + std::to_string(r.mode));
    MemImage img(Coloured(r.bits));
    IFFInfo info{};
    const int32_t h = img.Open(&info, r.mode);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, r.layout, 0, nullptr), IFF_OK);
    const testread::Answer16 a = Get16(h, IFFC_PALETTE | IFFC_QUERYSIZE);
    EXPECT_EQ(a.err, IFF_OK);
    EXPECT_EQ(a.value, r.size);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

struct SetCase {
  uint16_t bits;
  int16_t layout;
  uint32_t entries;  // the caller's table, exactly this many
  // step times the number of colours equals entries: 16 * 16 or 128 * 2 for a spread table, and 1
  // when there is one entry per colour.
  uint32_t step;     // entry k of the palette comes from entry k * step
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.bits << " bits, layout " << c.layout;
}

class PaletteSet : public testread::SlotsFreeP<SetCase> {};

TEST_P(PaletteSet, OnAccessMode3ChangesOnlyTheCopyInMemory) {
  const SetCase& c = GetParam();
  MemImage img(Coloured(c.bits));
  const Bytes fileBefore = img.file.data;
  IFFInfo info{};
  const int32_t h = img.Open(&info, IFF_MODE_READ_PALETTE);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
  // Taken before the change, to compare the entries the request must leave alone.
  const std::vector<uint8_t> before = recordview::HeldPalette(h);
  ASSERT_EQ(before.size(), 768u);

  // Exactly as long as the form asks: a read past it is a fault.
  std::vector<uint8_t> table(3 * c.entries);
  for (uint32_t e = 0; e < c.entries; ++e) {
    // Red alone tells all entries apart, and the three channels follow different formulas, so a
    // wrong step or channel order shows. With 4 bits and step 16, colour 15 comes from entry 240:
    // red 240, green 15, and blue 721 modulo 256, which is 209.
    table[3 * e] = static_cast<uint8_t>(e);
    table[3 * e + 1] = static_cast<uint8_t>(255 - e);
    table[3 * e + 2] = static_cast<uint8_t>(3 * e + 1);
  }
  const std::vector<uint8_t> given = table;
  const uint32_t reads = img.file.reads, seeks = img.file.seeks;
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
  EXPECT_EQ(table, given);

  const uint32_t n = 1u << c.bits;
  const std::vector<uint8_t> after = recordview::HeldPalette(h);
  ASSERT_EQ(after.size(), 768u);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* e = after.data() + 3 * k;
    const uint8_t* t = given.data() + 3 * k * c.step;
    ASSERT_EQ(e[0], t[2]) << "entry " << k;  // stored blue, green, red
    ASSERT_EQ(e[1], t[1]) << "entry " << k;
    ASSERT_EQ(e[2], t[0]) << "entry " << k;
  }
  // The memory copy has room for 256 entries, but only the 2^bits colours of the image may change.
  // With 4 bits, bytes 48 to 767 keep their old values.
  for (uint32_t i = 3 * n; i < 768; ++i) ASSERT_EQ(after[i], before[i]) << i;
  EXPECT_EQ(img.file.reads, reads);
  EXPECT_EQ(img.file.seeks, seeks);
  EXPECT_EQ(img.file.writes, 0u);

  // The handle still has to read after its palette was replaced, and closing must not write the
  // new colours back to the file.
  std::vector<uint8_t> line(static_cast<size_t>(LineSize(h)) + 1);
  EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(img.file.data, fileBefore);
}

// The tables hold exactly 3 * entries bytes, so the compact cases also show that the library
// fetches no more than 16 or 2 entries. Unnamed layouts such as 7 take a spread table, just as
// they hand one out.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaletteSet,
    ::testing::Values(
        SetCase{4, IFF_LAYOUT_PACKED, 16, 1},
        SetCase{4, IFF_LAYOUT_INDEX, 16, 1},
        SetCase{4, IFF_LAYOUT_HIGHBITS, 256, 16},
        SetCase{4, IFF_LAYOUT_SCALED, 256, 16}, SetCase{4, 7, 256, 16},
        SetCase{4, 0x1000, 256, 16}, SetCase{4, 0x1001, 256, 16},
        SetCase{1, IFF_LAYOUT_PACKED, 2, 1}, SetCase{1, IFF_LAYOUT_INDEX, 2, 1},
        SetCase{1, IFF_LAYOUT_SCALED, 256, 128}, SetCase{1, 0x1001, 256, 128},
        SetCase{8, IFF_LAYOUT_PACKED, 256, 1},
        SetCase{8, IFF_LAYOUT_SCALED, 256, 1}),
    [](const ::testing::TestParamInfo<SetCase>& i) {
      return "b" + std::to_string(i.param.bits) + "_layout" +
             std::to_string(static_cast<uint16_t>(i.param.layout));
    });

TEST_F(Control, APaletteReadInAnyLayoutGoesBackUnchanged) {
  for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}}) {
    for (int16_t layout : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{3},
                           int16_t{0x1000}, int16_t{0x1001}, int16_t{0x1003}}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " layout " +
                   std::to_string(layout));
      // Seeds 40 and 90 give the two files different blue values, so equal palettes at the end
      // prove that the transfer took place.
      MemImage source(Coloured(bits, 40));
      MemImage target(Coloured(bits, 90));
      IFFInfo si{}, ti{};
      const int32_t hs = source.Open(&si, 0);
      const int32_t ht = target.Open(&ti, 3);
      ASSERT_EQ(hs, 0);
      // The source is still open in slot 0, so the second file gets the next handle.
      ASSERT_EQ(ht, 1);
      ASSERT_EQ(IFFControl(hs, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
      // Both handles need the same layout, because it decides how many entries are written on one
      // side and which are picked on the other.
      ASSERT_EQ(IFFControl(ht, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
      const testread::Answer16 size = Get16(hs, IFFC_PALETTE | IFFC_QUERYSIZE);
      // Sized by the library's own answer, 48 or 768 bytes. For 1 bit in a compact layout just the
      // first 6 of the 768 are used by both calls.
      std::vector<uint8_t> table(static_cast<size_t>(size.value));
      ASSERT_EQ(IFFControl(hs, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
      ASSERT_EQ(IFFControl(ht, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
      // 3 bytes per colour: 6, 48 or 768. The comparison stops there because entries past the
      // image's colours are not part of the exchange.
      const size_t n = 3u << bits;
      EXPECT_EQ(recordview::HeldPalette(hs, n), recordview::HeldPalette(ht, n));
      EXPECT_EQ(IFFClose(hs), IFF_OK);
      EXPECT_EQ(IFFClose(ht), IFF_OK);
    }
  }
}

}  // namespace
