// The extended reading mode: later Windows headers, short OS/2 2.x headers,
// bit-field pixels, RLE24, bare OS/2 icons and pointers and clipped RLE4
// literals, each from a hand-made file through in-memory callbacks, and the
// classic answers for the same files without the mode bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/extended_read.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bytes;
using testbmp::Put16;
using testbmp::Put32;
using testbmp::Set32;
using testread::MemImage;

// Builds BMP files byte by byte, opens them from memory and compares descriptors, control answers
// and decoded lines with values worked out here. Image describes one bitmap; InfoHeader, Headers
// and Make turn it into bytes, and MakeColourElement puts a mask bitmap in front of it. Most tests
// open a file with the mode bit and check that the first extended handle comes back, and many open
// the same bytes, or an equivalent file, without the bit for comparison. Handles are closed before
// a test ends, because later tests expect the same first handle numbers.
constexpr uint32_t kExtended = IFF_OPEN_EXTENDED;

// One bitmap with any info-header size. Fields of the 40-byte layout are
// written where the header has room for all their bytes; masks go into the
// header from byte 40 when it is 52 bytes or longer, else right after it.
struct Image {
  // Headers copies the first two characters, so a signature needs at least two.
  std::string sig = "BM";
  // Both the number of header bytes written and the value of the header's own size field.
  uint32_t infoSize = 40;
  int32_t width = 1;
  // A negative height is stored in two's complement and marks a top-down image.
  int32_t height = 1;
  uint16_t bits = 8;
  uint32_t compression = 0;
  std::vector<uint32_t> masks;  // red, green, blue[, alpha]
  // Three bytes in file order: blue, green, red. Headers adds the fourth byte where the format has
  // one.
  std::vector<std::array<uint8_t, 3>> palette;
  // Taken as stored: lines already padded to 4 bytes, or run-length codes. Nothing is added when
  // the file is put together.
  Bytes pixels;
};

// Writes the value low byte first, or nothing at all when the field would run past the header. In
// a 16-byte header the compression at 16 to 19 is dropped whole, never cut in part.
void SetField(Bytes& ih, uint32_t at, uint32_t bytes, uint32_t v) {
  if (at + bytes > ih.size()) return;
  for (uint32_t i = 0; i < bytes; ++i)
    ih[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes InfoHeader(const Image& m) {
  Bytes ih(m.infoSize, 0);
  SetField(ih, 0, 4, m.infoSize);
  // The 12-byte core header has 16-bit dimensions and ends after the depth, so it has its own
  // branch and returns early.
  if (m.infoSize == 12) {
    SetField(ih, 4, 2, static_cast<uint32_t>(m.width));
    SetField(ih, 6, 2, static_cast<uint32_t>(m.height));
    SetField(ih, 8, 2, 1);
    SetField(ih, 10, 2, m.bits);
    return ih;
  }
  SetField(ih, 4, 4, static_cast<uint32_t>(m.width));
  SetField(ih, 8, 4, static_cast<uint32_t>(m.height));
  SetField(ih, 12, 2, 1);
  SetField(ih, 14, 2, m.bits);
  SetField(ih, 16, 4, m.compression);
  SetField(ih, 20, 4, static_cast<uint32_t>(m.pixels.size()));
  // A 52-byte header has room for three masks, at 40, 44 and 48. A fourth would start at 52 and is
  // dropped by SetField, so it takes a 56-byte header to hold alpha.
  if (m.infoSize >= 52)
    for (size_t c = 0; c < m.masks.size(); ++c)
      SetField(ih, 40 + 4 * static_cast<uint32_t>(c), 4, m.masks[c]);
  return ih;
}

// Headers and palette of one bitmap whose file header says dataOffset.
Bytes Headers(const Image& m, uint32_t dataOffset) {
  Bytes out = {static_cast<uint8_t>(m.sig[0]), static_cast<uint8_t>(m.sig[1])};
  // The file size is left at 0 here; Make fills it in once the pixels are in place.
  Put32(out, 0);
  // Bytes 6 to 9, reserved in a plain bitmap. In an icon or pointer they hold the hot spot, which
  // BareElement sets later.
  Put32(out, 0);
  Put32(out, dataOffset);
  const Bytes ih = InfoHeader(m);
  out.insert(out.end(), ih.begin(), ih.end());
  // Shorter headers have no room for masks, so they follow the header and come before the palette.
  if (m.infoSize < 52)
    for (uint32_t v : m.masks) Put32(out, v);
  for (const auto& e : m.palette) {
    out.insert(out.end(), e.begin(), e.end());
    // Core header palettes have three bytes an entry, the others four with a zero at the end.
    if (m.infoSize != 12) out.push_back(0);
  }
  return out;
}

// Builds the headers twice: the first pass with offset 0 only measures them, the second writes the
// real offset. This works because the offset takes four bytes whatever its value.
Bytes Make(const Image& m) {
  const auto offset = static_cast<uint32_t>(Headers(m, 0).size());
  Bytes out = Headers(m, offset);
  out.insert(out.end(), m.pixels.begin(), m.pixels.end());
  Set32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

// A bare colour icon or pointer: the element header and 1-bit mask bitmap
// (two palette entries, no pixels of its own here), then the colour
// bitmap's headers, palette and pixels.
Bytes MakeColourElement(const std::string& sig, Image color) {
  Image mask;
  mask.sig = sig;
  mask.infoSize = color.infoSize;
  mask.width = color.width;
  // An icon's mask bitmap stacks two masks of the picture's size, hence twice the height.
  mask.height = 2 * color.height;
  mask.bits = 1;
  mask.palette = {{{0, 0, 0}}, {{255, 255, 255}}};
  const size_t maskBytes = Headers(mask, 0).size();
  // Only the outer element has the icon or pointer signature; the colour bitmap inside has the
  // ordinary one. The image was passed by value, so the caller's copy is untouched.
  color.sig = "BM";
  const size_t colorBytes = Headers(color, 0).size();
  // Offsets count from the start of the file, so the mask's headers are included. With core
  // headers and 256 colours that is 14 + 12 + 6 = 32 bytes and 14 + 12 + 768 = 794, together 826.
  const auto dataOffset = static_cast<uint32_t>(maskBytes + colorBytes);
  Bytes out = Headers(mask, dataOffset);  // the mask's data offset: unused
  const Bytes c = Headers(color, dataOffset);
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), color.pixels.begin(), color.pixels.end());
  return out;
}

// Stored lines of 16- or 32-bit pixels, each line filled to 4 bytes.
Bytes PixelLines(const std::vector<std::vector<uint32_t>>& rows,
                 uint32_t bytesPerPixel) {
  Bytes out;
  for (const auto& r : rows) {
    // Counts the bytes of this line only; 41 pixels of 16 bits take 82 bytes and get two zeros.
    size_t n = 0;
    for (uint32_t px : r) {
      for (uint32_t i = 0; i < bytesPerPixel; ++i)
        out.push_back(static_cast<uint8_t>(px >> (8 * i)));
      n += bytesPerPixel;
    }
    for (; n % 4 != 0; ++n) out.push_back(0);
  }
  return out;
}

using extread::Channel;

// Masks are listed red first but pixels are delivered blue first, hence the reversed indices. At
// least three masks are required.
Bytes ExpectedBgra(const std::vector<uint32_t>& row,
                   const std::vector<uint32_t>& masks) {
  // A missing fourth mask is treated like one given as 0.
  const uint32_t alpha = masks.size() > 3 ? masks[3] : 0;
  Bytes out;
  for (uint32_t px : row) {
    out.push_back(Channel(px, masks[2]));
    out.push_back(Channel(px, masks[1]));
    out.push_back(Channel(px, masks[0]));
    out.push_back(Channel(px, alpha));
  }
  return out;
}

std::vector<Bytes> ReadAll(int32_t h, int32_t lines, uint16_t lineSize) {
  std::vector<Bytes> out;
  for (int32_t y = 0; y < lines; ++y) {
    // The filler shows which bytes the reader left alone; the RLE24 test relies on it to recognise
    // skipped pixels.
    Bytes line(lineSize, 0xEE);
    EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << "line " << y;
    out.push_back(line);
  }
  return out;
}

// ---- Bit-field images: masks, descriptor, lines. ----

struct MaskCase {
  const char* name;
  uint32_t infoSize;
  uint16_t bits;
  uint32_t compression;
  // Three or four entries. How many there are also decides how many masks follow a short header.
  std::vector<uint32_t> masks;
  std::vector<std::vector<uint32_t>> rows;  // pixel values, stored order
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class BitFieldImage : public testread::SlotsFreeP<MaskCase> {};

TEST_P(BitFieldImage, DeliversBlueGreenRedAlphaWithBitsRepeated) {
  const MaskCase& c = GetParam();
  Image m;
  m.infoSize = c.infoSize;
  // The width comes from the first row, so the rows of a case must have equal lengths.
  m.width = static_cast<int32_t>(c.rows[0].size());
  m.height = static_cast<int32_t>(c.rows.size());
  m.bits = c.bits;
  m.compression = c.compression;
  m.masks = c.masks;
  m.pixels = PixelLines(c.rows, c.bits / 8u);
  MemImage img(Make(m));
  IFFInfo info{};
  // A value that is no expected answer, so the check below proves that opening wrote the type.
  info.type = 77;
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  EXPECT_EQ(info.width, m.width);
  EXPECT_EQ(info.type, uint32_t{IFF_TYPE_RGB});
  // Describes the delivered pixel, not the stored one: 16-bit files also report 32, since each
  // pixel comes out as four bytes.
  EXPECT_EQ(info.bitsPerSample, 32u);
  EXPECT_EQ(info.compression, 0u);
  int16_t format = 0;
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, 0, 0, &format), IFF_OK);
  EXPECT_EQ(format, BMPFMT_WIN3);
  // Starts at 1 so that a missing alpha has to be written as 0, not merely left alone.
  uint32_t masks[4] = {1, 1, 1, 1};
  ASSERT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, masks), IFF_OK);
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(masks[k], k < c.masks.size() ? c.masks[k] : 0u) << k;
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, masks), IFF_ERR_BADREQUEST);

  // Layouts and polarity change nothing: four bytes a pixel in each.
  for (int16_t layout : {0, 1, 2, 3, 0x1000, 0x1003}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    ASSERT_EQ(testread::LineSize(h), 4 * m.width);
    ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
    const auto lines = ReadAll(h, m.height, static_cast<uint16_t>(4 * m.width));
    for (size_t y = 0; y < c.rows.size(); ++y)
      EXPECT_EQ(lines[y], ExpectedBgra(c.rows[y], c.masks)) << "line " << y;
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Long enough lines that the vectorised loops run, with every value of a
// 16-bit pixel's top and bottom bytes somewhere.
std::vector<std::vector<uint32_t>> Rows16() {
  // 41 pixels is an odd count, which leaves a remainder after whole vectors and makes line padding
  // necessary. The rows rise, fall, and alternate between no bits and all bits.
  std::vector<std::vector<uint32_t>> rows(3);
  for (uint32_t x = 0; x < 41; ++x) {
    rows[0].push_back(x * 1601u & 0xFFFF);
    rows[1].push_back(0xFFFF - x * 37u);
    rows[2].push_back((x & 1) != 0 ? 0xFFFF : 0);
  }
  return rows;
}

std::vector<std::vector<uint32_t>> Rows32() {
  std::vector<std::vector<uint32_t>> rows(2);
  for (uint32_t x = 0; x < 23; ++x) {
    // The product wraps modulo 2^32, which spreads changing bits over all four bytes.
    rows[0].push_back(x * 0x9E3779B9u);
    // Lowers each byte by x without a borrow: at x = 22 the pixel is 0xE9E9E9E9.
    rows[1].push_back(0xFFFFFFFFu - x * 0x01010101u);
  }
  return rows;
}

// The cases cover masks after the header and inside it, channel orders, and widths from 1 to 14
// bits. Compression 6 puts four masks behind a 40-byte header. In odd_widths the masks are 3, 14
// and 14 bits wide and bit 31 belongs to none, so channels both narrower and wider than a byte are
// converted.
INSTANTIATE_TEST_SUITE_P(
    Masks, BitFieldImage,
    ::testing::Values(
        MaskCase{
            "rgb565_after_40", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, Rows16()},
        MaskCase{
            "rgb565_v4", 108, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, Rows16()},
        MaskCase{"argb4444_v5",
                 124,
                 16,
                 3,
                 {0x0F00, 0x00F0, 0x000F, 0xF000},
                 Rows16()},
        MaskCase{"argb1555_56",
                 56,
                 16,
                 3,
                 {0x7C00, 0x03E0, 0x001F, 0x8000},
                 Rows16()},
        MaskCase{"xrgb1555_alphabitfields",
                 40,
                 16,
                 6,
                 {0x7C00, 0x03E0, 0x001F, 0x8000},
                 Rows16()},
        MaskCase{"rgb_only_52", 52, 16, 3, {0x001F, 0x07E0, 0xF800}, Rows16()},
        MaskCase{"rgba8888",
                 124,
                 32,
                 3,
                 {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                 Rows32()},
        MaskCase{"abgr8888",
                 108,
                 32,
                 3,
                 {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
                 Rows32()},
        MaskCase{"bgrx8888",
                 56,
                 32,
                 3,
                 {0x0000FF00, 0x00FF0000, 0xFF000000, 0},
                 Rows32()},
        MaskCase{"rgb101010_a2",
                 124,
                 32,
                 3,
                 {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                 Rows32()},
        MaskCase{
            "odd_widths", 40, 32, 3, {0x7, 0x1FFF8, 0x7FFE0000}, Rows32()}),
    testcases::ByName());

// Default masks are the uncompressed image itself; the quirk 24-bit masks
// too.
struct DefaultCase {
  const char* name;
  uint32_t infoSize;
  uint16_t bits;
  std::vector<uint32_t> masks;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultMasks : public testread::SlotsFreeP<DefaultCase> {};

// The same pixel bytes are stored twice, once with masks and compression 3 and once uncompressed
// behind a 40-byte header. The classic reader's answers for the second file are the reference for
// the extended reader.
TEST_P(DefaultMasks, ReadExactlyAsTheUncompressedImage) {
  const DefaultCase& c = GetParam();
  Image m;
  m.infoSize = c.infoSize;
  m.width = 7;
  m.height = 2;
  m.bits = c.bits;
  m.compression = 3;
  m.masks = c.masks;
  // The stored line length for 7 pixels: 14 bytes become 16 at 16 bits, 21 become 24 at 24 bits,
  // and 28 stay 28 at 32 bits.
  const uint32_t stride = (7u * c.bits / 8 + 3) & ~3u;
  // Fills the padding as well with changing values, so padding delivered as pixels would not pass
  // unnoticed as zeros.
  for (uint32_t i = 0; i < 2 * stride; ++i)
    m.pixels.push_back(static_cast<uint8_t>(i * 29 + 3));
  Image plain = m;
  plain.infoSize = 40;
  plain.compression = 0;
  plain.masks.clear();

  MemImage a(Make(m)), b(Make(plain));
  IFFInfo ia{}, ib{};
  // Both start from the same marker; equal types alone would prove little if neither open wrote
  // one.
  ia.type = ib.type = 9;
  // The two handles are open together and each is the first of its own range, since the modes do
  // not share slots.
  const int32_t ha = a.Open(&ia, kExtended);
  const int32_t hb = b.Open(&ib);
  ASSERT_EQ(ha, testslots::kFirstExtendedHandle);
  ASSERT_EQ(hb, 0);
  EXPECT_EQ(ia.type, ib.type);
  EXPECT_EQ(ia.bitsPerSample, ib.bitsPerSample);
  EXPECT_EQ(ia.compression, 0u);
  for (int16_t layout : {3, 0, 0x1001}) {
    ASSERT_EQ(IFFControl(ha, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFControl(hb, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    const uint16_t size = testread::LineSize(hb);
    ASSERT_EQ(testread::LineSize(ha), size);
    ASSERT_EQ(IFFSeek(ha, 0), IFF_OK);
    ASSERT_EQ(IFFSeek(hb, 0), IFF_OK);
    EXPECT_EQ(ReadAll(ha, 2, size), ReadAll(hb, 2, size)) << layout;
  }
  uint32_t masks[4];
  ASSERT_EQ(IFFControl(ha, IFFC_BITMASKS, 0, 0, masks), IFF_OK);
  // The masks are reported even though the image is delivered as an uncompressed one; a fourth
  // that the file does not give is reported as 0.
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(masks[k], k < c.masks.size() ? c.masks[k] : 0u) << k;
  EXPECT_EQ(IFFClose(ha), IFF_OK);
  EXPECT_EQ(IFFClose(hb), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, DefaultMasks,
    ::testing::Values(
        DefaultCase{"rgb555", 40, 16, {0x7C00, 0x03E0, 0x001F}},
        DefaultCase{"rgb555_v5", 124, 16, {0x7C00, 0x03E0, 0x001F, 0}},
        DefaultCase{"xrgb8888", 108, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
        DefaultCase{"argb8888", 124, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
        DefaultCase{"rgb888_quirk", 40, 24, {0xFF0000, 0xFF00, 0xFF}}),
    testcases::ByName());

// ---- What opening answers, with and without the mode bit. ----

struct OpenCase {
  const char* name;
  Bytes file;
  int32_t extended;  // IFFOpen's answer with the bit: 0, or a negated code
  int32_t classic;   // and without it
  // 1 after a success and 0 after a refusal, so a failed open must not mark the descriptor.
  uint32_t filled;   // descriptor's filled after an extended open
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// A 3 by 2 image whose pixel bytes are all alike, as these files are tested for the answer at
// opening only. At 16 bits a line of 6 bytes is padded to 8, which makes 16 bytes of pixels.
Image Masked(uint32_t infoSize, uint16_t bits, std::vector<uint32_t> masks,
             uint32_t compression = 3) {
  Image m;
  m.infoSize = infoSize;
  m.width = 3;
  m.height = 2;
  m.bits = bits;
  m.compression = compression;
  m.masks = std::move(masks);
  m.pixels.assign(2 * ((3u * bits / 8 + 3) & ~3u), 0x5A);
  return m;
}

Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// The same palette and pixels behind a header of any size, so that files built from it differ only
// in their headers.
Image Grey8Image(uint32_t infoSize) {
  const testbmp::Bitmap g = testread::Grey8(5, 3);
  Image m;
  m.infoSize = infoSize;
  m.width = 5;
  m.height = 3;
  m.bits = 8;
  m.palette = g.palette;
  m.pixels = g.pixels;
  return m;
}

class OpenAnswers : public testread::SlotsFreeP<OpenCase> {};

TEST_P(OpenAnswers, WithAndWithoutTheModeBit) {
  const OpenCase& c = GetParam();
  {
    // The inner scope ends the extended reading before the classic one starts on a fresh image
    // with a fresh descriptor.
    MemImage img(c.file);
    IFFInfo info{};
    const int32_t h = img.Open(&info, kExtended);
    // A success is the first extended handle.
    EXPECT_EQ(h,
              c.extended == 0 ? testslots::kFirstExtendedHandle : c.extended);
    EXPECT_EQ(info.filled, c.filled);
    if (h >= 0) EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  MemImage img(c.file);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  EXPECT_EQ(h, c.classic);
  if (h >= 0) EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Serves two rows: whole as bitfields_565, and cut short as masks_cut_short.
const Bytes k565 = Make(Masked(40, 16, {0xF800, 0x07E0, 0x001F}));

// Masks that would be refused, behind a width that is refused first.
Bytes NegativeWidthMasked() {
  // Masks of 0 alone would answer UNSUPPORTED. The expected NOTBMP therefore shows that the width
  // is checked before the masks.
  Image m = Masked(40, 16, {0, 0, 0});
  m.width = -1;
  return Make(m);
}

// In masks_cut_short the file ends at 14 + 40 + 6 = 60, two bytes into the green mask, so reading
// fails before the masks can be judged. The mask rows break one rule each: 0xF400 lacks bit 11,
// green 0x0FE0 meets red in bit 11, and 0x1F800 reaches bit 16 of a 16-bit pixel. Where the
// classic answer is NOTBMP for a header longer than 64 bytes or of an unknown size, the header is
// refused before its compression matters.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenAnswers,
    ::testing::Values(
        OpenCase{"v4_header", Make(Grey8Image(108)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"v5_header", Make(Grey8Image(124)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"header_52", Make(Grey8Image(52)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"header_56", Make(Grey8Image(56)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"os2_header_16", Make(Grey8Image(16)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"os2_header_36", Make(Grey8Image(36)), 0, -IFF_ERR_NOTBMP, 1},
        OpenCase{"header_15", Make(Grey8Image(15)), -IFF_ERR_NOTBMP,
                 -IFF_ERR_NOTBMP, 0},
        OpenCase{"header_100", Make(Grey8Image(100)), -IFF_ERR_NOTBMP,
                 -IFF_ERR_NOTBMP, 0},
        OpenCase{"bitfields_565", k565, 0, -IFF_ERR_UNSUPPORTED, 1},
        OpenCase{"masks_cut_short", Cut(k565, 14 + 40 + 6), -IFF_ERR_READ,
                 -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"mask_zero_green", Make(Masked(40, 16, {0xF800, 0, 0x1F})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"mask_with_a_gap",
                 Make(Masked(40, 16, {0xF000 | 0x0400, 0x03E0, 0x1F})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"masks_overlap", Make(Masked(40, 16, {0xF800, 0x0FE0, 0x1F})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"alpha_overlaps",
                 Make(Masked(56, 16, {0xF800, 0x7E0, 0x1F, 1})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_NOTBMP, 0},
        OpenCase{"mask_outside_pixel",
                 Make(Masked(40, 16, {0x1F800, 0x07E0, 0x001F})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"bitfields_at_8_bits", Make(Masked(40, 8, {0xE0, 0x1C, 0x3})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"bitfields_24_other_masks",
                 Make(Masked(40, 24, {0xFF, 0xFF00, 0xFF0000})),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"jpeg_data", Make(Masked(124, 24, {}, 4)),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_NOTBMP, 0},
        OpenCase{"png_data", Make(Masked(40, 24, {}, 5)), -IFF_ERR_UNSUPPORTED,
                 -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"os2_huffman", Make(Masked(64, 1, {}, 3)),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"os2_rle24_at_8_bits", Make(Masked(64, 8, {}, 4)),
                 -IFF_ERR_UNSUPPORTED, -IFF_ERR_UNSUPPORTED, 0},
        OpenCase{"masks_checked_after_width", NegativeWidthMasked(),
                 -IFF_ERR_NOTBMP, -IFF_ERR_NOTBMP, 0}),
    testcases::ByName());

// The bit gives a create handle an extended slot and changes nothing of
// an 8-bit file.
TEST(ExtendedMode, BitLeavesEightBitCreationAsItWasAndItHasNoMasks) {
  testio::MemSink plain, marked;
  IFFInfo a{0, 3, 2, IFF_TYPE_GRAY, 8, 0, 0};
  // Copied before the first open, so both opens start from the same descriptor.
  IFFInfo b = a;
  const int32_t ha = testio::OpenMem(plain.mem, IFF_MODE_CREATE, &a);
  const int32_t hb =
      testio::OpenMem(marked.mem, IFF_MODE_CREATE | kExtended, &b);
  ASSERT_EQ(ha, 0);
  ASSERT_EQ(hb, testslots::kFirstExtendedHandle);
  uint32_t masks[4];
  // An 8-bit file has no masks even on an extended handle. The request is refused before the first
  // line, and the lines and the close that follow must still succeed.
  EXPECT_EQ(IFFControl(hb, IFFC_BITMASKS, 0, 0, masks), IFF_ERR_BADREQUEST);
  const uint8_t line[4] = {1, 2, 3, 0};
  for (int32_t h : {ha, hb}) {
    ASSERT_EQ(IFFPutLine(h, 1, line), IFF_OK);
    ASSERT_EQ(IFFPutLine(h, 1, line), IFF_OK);
    EXPECT_EQ(IFFClose(h), IFF_OK) << "the request was not recorded";
  }
  EXPECT_EQ(plain.file.data, marked.file.data);
}

TEST(ExtendedMode, BitMasksRequestInTheClassicMode) {
  testbmp::Bitmap bm;
  bm.bits = 16;
  bm.width = 2;
  bm.pixels.assign(4, 0);
  MemImage img(testbmp::Build(bm));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // Starts at 9 so that all four values, the zero alpha included, have to be written.
  uint32_t masks[4] = {9, 9, 9, 9};
  // With the size-query bit added, the request still answers the four masks, here the defaults of
  // a 16-bit image.
  ASSERT_EQ(IFFControl(h, IFFC_BITMASKS | IFFC_QUERYSIZE, 0, 0, masks), IFF_OK);
  EXPECT_EQ(masks[0], 0x7C00u);
  EXPECT_EQ(masks[1], 0x03E0u);
  EXPECT_EQ(masks[2], 0x001Fu);
  EXPECT_EQ(masks[3], 0u);
  EXPECT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, nullptr), IFF_ERR_BADARG);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  MemImage grey(testbmp::Build(testread::Grey8(4, 1)));
  const int32_t g = grey.Open(&info);
  ASSERT_EQ(g, 0);
  // Null data on an 8-bit image answers BADREQUEST, not BADARG, so the depth is checked before the
  // pointer.
  EXPECT_EQ(IFFControl(g, IFFC_BITMASKS, 0, 0, nullptr), IFF_ERR_BADREQUEST);
  EXPECT_EQ(IFFClose(g), IFF_OK);
}

// ---- Later headers deliver what the 40-byte one does. ----

class LaterHeader : public testread::SlotsFreeP<uint32_t> {};

// The same image is read behind the header under test in the extended mode and behind a 40-byte
// header in the classic mode; palette and lines have to match.
TEST_P(LaterHeader, ReadsLikeTheFortyByteHeader) {
  const uint32_t size = GetParam();
  MemImage a(Make(Grey8Image(size))), b(Make(Grey8Image(40)));
  IFFInfo ia{}, ib{};
  const int32_t ha = a.Open(&ia, kExtended);
  const int32_t hb = b.Open(&ib);
  ASSERT_EQ(ha, testslots::kFirstExtendedHandle);
  ASSERT_EQ(hb, 0);
  EXPECT_EQ(ia.type, ib.type);
  EXPECT_EQ(ia.bitsPerSample, ib.bitsPerSample);
  int16_t fa = 0, fb = 0;
  ASSERT_EQ(IFFControl(ha, IFFC_BMPFORMAT, 0, 0, &fa), IFF_OK);
  ASSERT_EQ(IFFControl(hb, IFFC_BMPFORMAT, 0, 0, &fb), IFF_OK);
  // Sizes up to 64 count as OS/2 2.x except 40, 52 and 56, which are Windows sizes. So 20, 24, 44
  // and 60 report the OS/2 variant, and 52, 56, 108 and 124 the Windows one.
  EXPECT_EQ(fa, size <= 64 && size != 40 && size != 52 && size != 56
                    ? BMPFMT_OS2V2
                    : BMPFMT_WIN3);
  std::vector<uint8_t> pa(768), pb(768);
  ASSERT_EQ(IFFControl(ha, IFFC_PALETTE, 0, 0, pa.data()), IFF_OK);
  ASSERT_EQ(IFFControl(hb, IFFC_PALETTE, 0, 0, pb.data()), IFF_OK);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(ReadAll(ha, 3, 5), ReadAll(hb, 3, 5));
  EXPECT_EQ(IFFClose(ha), IFF_OK);
  EXPECT_EQ(IFFClose(hb), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LaterHeader,
                         ::testing::Values(52u, 56u, 108u, 124u, 20u, 24u, 44u,
                                           60u));

TEST(ExtendedMode, SixteenByteHeaderHasNoCompressionAndMayBeTopDown) {
  Image m = Grey8Image(16);
  // The height field at 8 to 11 fits into 16 bytes, so its sign survives: the descriptor reports 3
  // lines and the orientation tells that they are stored from the top.
  m.height = -3;
  m.compression = 1;  // not in a 16-byte header: never written, never read
  MemImage img(Make(m));
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.compression, 0u);
  EXPECT_EQ(testread::Get16(h, IFFC_ORIENTATION).value, 1);
  // Overwritten with 0: the resolution fields start at byte 24, beyond this header, so no
  // resolution is known.
  int32_t dpi[2] = {-1, -1};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
  EXPECT_EQ(dpi[0], 0);
  EXPECT_EQ(dpi[1], 0);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---- A field counts only when the header holds all of its bytes. ----

// A "BM" file whose OS/2 2.x info header is the first `size` bytes of one
// that says RLE8, 2835 x 3780 pixels per metre and 2 colours used, followed
// by 256 palette entries that are not grey and one line that reads the
// same uncompressed and as RLE8 (00 00 00 00: four zero pixels, or an end
// of line and an end of bitmap).
Bytes CutHeader(uint32_t size) {
  Bytes ih(64, 0);
  // The size field holds the cut size, while the other fields are written as in a full header and
  // cut off below.
  SetField(ih, 0, 4, size);
  SetField(ih, 4, 4, 4);   // width
  SetField(ih, 8, 4, 1);   // height
  SetField(ih, 12, 2, 1);  // planes
  SetField(ih, 14, 2, 8);  // bits per pixel
  SetField(ih, 16, 4, BI_RLE8);
  SetField(ih, 24, 4, 2835);
  SetField(ih, 28, 4, 3780);
  SetField(ih, 32, 4, 2);
  ih.resize(size);
  // The palette follows the shortened header directly, so the data offset moves with the size.
  const uint32_t dataOffset = 14 + size + 256 * 4;
  Bytes out = {'B', 'M'};
  Put32(out, dataOffset + 4);
  Put32(out, 0);
  Put32(out, dataOffset);
  out.insert(out.end(), ih.begin(), ih.end());
  // Entries are stored blue, green, red, so entry 100 is the bytes 100, 155, 7 and is delivered as
  // 7, 155, 100. It cannot be mistaken for grey 100, 100, 100.
  for (uint32_t i = 0; i < 256; ++i) {
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(static_cast<uint8_t>(255 - i));
    out.push_back(7);
    out.push_back(0);
  }
  Put32(out, 0);
  return out;
}

class CutField : public testread::SlotsFreeP<uint32_t> {};

// Goes through the header sizes one byte at a time. Each field is expected to switch from its
// default to the file's value exactly when its last byte is inside the header.
TEST_P(CutField, CountsOnlyWhenWhole) {
  const uint32_t size = GetParam();
  MemImage img(CutHeader(size));
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  // The descriptor has its own numbering: RLE8 is 1 in the file and 2 here.
  EXPECT_EQ(info.compression, size >= 20 ? 2u : 0u) << "compression, 16..19";
  int32_t dpi[2] = {-1, -1};
  ASSERT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
  // 2835 pixels per metre times 0.0254 is 72.009, reported as 72; in the same way 3780 gives 96.
  EXPECT_EQ(dpi[0], size >= 28 ? 72 : 0) << "horizontal, 24..27";
  EXPECT_EQ(dpi[1], size >= 32 ? 96 : 0) << "vertical, 28..31";
  // Two colours used: entry 100 is the grey ramp's; none given: the file's.
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  std::vector<uint8_t> pal(768);
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, pal.data()), IFF_OK);
  // Entry 100 starts at byte 3 * 100 of the palette.
  const std::vector<uint8_t> entry(pal.begin() + 300, pal.begin() + 303);
  const std::vector<uint8_t> grey(3, 100), file = {7, 155, 100};
  // At 36 bytes the count of 2 becomes visible, so entry 100 lies outside the file's colours and
  // comes from the grey ramp. Below that no count is given and all 256 entries hold.
  EXPECT_EQ(entry, size >= 36 ? grey : file) << "colours used, 32..35";
  uint8_t line[4] = {9, 9, 9, 9};
  // Only the return code is compared, since the line is valid whether or not the compression field
  // was whole.
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The upper bound is not included, so the sizes run from 16 to 64.
INSTANTIATE_TEST_SUITE_P(Sizes, CutField, ::testing::Range(16u, 65u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return "bytes" + std::to_string(i.param);
                         });

// ---- OS/2 RLE24. ----

// An OS/2 2.x bitmap of 24-bit pixels in run-length codes.
Image Rle24Image(int32_t width, int32_t height, Bytes codes) {
  Image m;
  m.infoSize = 64;
  m.width = width;
  m.height = height;
  m.bits = 24;
  // In an OS/2 2.x header 4 means RLE24; the same number in a Windows header means JPEG data, as
  // the jpeg_data row has it.
  m.compression = 4;
  m.pixels = std::move(codes);
  return m;
}

TEST(ExtendedMode, Rle24DecodesRunsLiteralsAndDeltas) {
  const Image m =
      Rle24Image(5, 4,
                 {// line 0: a run of 2, a literal of 3 (9 bytes and a pad),
                  // then end of line
                  2, 1, 2, 3,                                   //
                  0, 3, 10, 11, 12, 20, 21, 22, 30, 31, 32, 0,  //
                  0, 0,
                  // line 1: right by 1 and down by 2: line 2 gets no pixel,
                  // line 3 starts at column 1
                  0, 2, 1, 2,
                  // line 3 from column 1: a run of 9 is clipped at the width
                  9, 7, 8, 9,  //
                  0, 1});
  MemImage img(Make(m));
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  EXPECT_EQ(info.type, uint32_t{IFF_TYPE_RGB});
  // Reported as 8 bits a sample like an uncompressed 24-bit image, hence the 15 bytes for 5
  // pixels.
  EXPECT_EQ(info.bitsPerSample, 8u);
  EXPECT_EQ(info.compression, 2u);
  ASSERT_EQ(testread::LineSize(h), 15);
  const auto lines = ReadAll(h, 4, 15);
  // A pixel that no code reached: the filler of ReadAll is still in place.
  const Bytes e = {0xEE, 0xEE, 0xEE};
  // Takes the colours in stored order and returns them as delivered, red first.
  auto px = [](uint8_t b, uint8_t g, uint8_t r) { return Bytes{r, g, b}; };
  auto cat = [](std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(lines[0], cat({px(1, 2, 3), px(1, 2, 3), px(10, 11, 12),
                           px(20, 21, 22), px(30, 31, 32)}));
  EXPECT_EQ(lines[1], cat({e, e, e, e, e}));
  EXPECT_EQ(lines[2], cat({e, e, e, e, e}));
  // Column 0 was skipped by the delta, and of the run of 9 only the four pixels in columns 1 to 4
  // fit.
  EXPECT_EQ(lines[3],
            cat({e, px(7, 8, 9), px(7, 8, 9), px(7, 8, 9), px(7, 8, 9)}));

  // Seeking back and forth gives the same lines.
  Bytes line(15, 0xEE);
  ASSERT_EQ(IFFSeek(h, 3), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(line, lines[3]);
  ASSERT_EQ(IFFSeek(h, 0), IFF_OK);
  // The filler is put back, so that the line is compared with what this read delivers and not with
  // leftovers.
  line.assign(15, 0xEE);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(line, lines[0]);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  MemImage classic(Make(m));
  EXPECT_EQ(classic.Open(&info), -IFF_ERR_UNSUPPORTED);
}

TEST(ExtendedMode, Rle24CutShortIsBadData) {
  // A literal of 3 pixels ends after 5 bytes.
  MemImage img(Make(Rle24Image(3, 1, {0, 3, 1, 2, 3, 4, 5})));
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  Bytes line(9);
  // Opening succeeds because the codes are only decoded when a line is asked for; the literal
  // needs 9 bytes and the data ends after 5.
  EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_BADDATA);
  IFFClose(h);
}

// ---- RLE4 literals past the end of the line. ----

TEST(ExtendedMode, Rle4LiteralPastTheWidthIsClipped) {
  Image m;
  m.width = 3;
  m.height = 2;
  m.bits = 4;
  m.compression = 2;
  m.palette = testread::ColourPalette(16);
  // A literal of 4 pixels on a line of 3, then a run on the next line.
  m.pixels = {0, 4, 0x12, 0x34, 0, 0, 3, 0x56, 0, 1};
  const Bytes file = Make(m);
  MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  const auto lines = ReadAll(h, 2, 3);
  // The fourth pixel, 4, falls past the width and is dropped, yet both literal bytes are consumed,
  // so the next line starts at the right code.
  EXPECT_EQ(lines[0], (Bytes{1, 2, 3}));
  // The run of 3 alternates between the two halves of 0x56.
  EXPECT_EQ(lines[1], (Bytes{5, 6, 5}));
  EXPECT_EQ(IFFClose(h), IFF_OK);

  MemImage classic(file);
  const int32_t c = classic.Open(&info);
  ASSERT_EQ(c, 0);
  ASSERT_EQ(IFFControl(c, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  Bytes line(3);
  // The classic mode opens the same file but treats the overlong literal as bad data when the line
  // is read.
  EXPECT_EQ(IFFGetLine(c, 1, line.data()), IFF_ERR_BADDATA);
  IFFClose(c);
}

// ---- Icons and pointers without an array around them. ----

struct ElementCase {
  const char* name;
  std::string sig;
  uint32_t infoSize;
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

class BareElement : public testread::SlotsFreeP<ElementCase> {};

// Each signature is read in full, then selected again with valid and invalid image numbers, and
// finally refused without the mode bit.
TEST_P(BareElement, ReadsAsInsideAnArray) {
  const ElementCase& c = GetParam();
  Image color = Grey8Image(c.infoSize);
  // A palette that is not grey, so that the type must come out as PALETTE; it also lets the entry
  // check below tell red from blue.
  color.palette = testread::ColourPalette(256, 3);
  // The colour kinds store a mask bitmap before the colour one; the other two are a single bitmap
  // with a different signature.
  const bool colour = c.sig == "CI" || c.sig == "CP";
  Bytes file;
  if (colour) {
    file = MakeColourElement(c.sig, color);
  } else {
    color.sig = c.sig;
    file = Make(color);
  }
  // The hot spot (3, 4).
  file[6] = 3;
  file[8] = 4;
  MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info, kExtended);
  ASSERT_EQ(h, testslots::kFirstExtendedHandle);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.type, uint32_t{IFF_TYPE_PALETTE});
  EXPECT_EQ(testread::Get16(h, IFFC_IMAGECOUNT).value, 1);
  EXPECT_EQ(testread::Get16(h, IFFC_BMPFORMAT).value,
            c.infoSize == 12 ? BMPFMT_OS2V1 : BMPFMT_OS2V2);
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  const auto first = ReadAll(h, 3, 5);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(first[static_cast<size_t>(y)][static_cast<size_t>(x)],
                testread::Grey8Pixel(x, y));
  std::vector<uint8_t> pal(768);
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, pal.data()), IFF_OK);
  // The palette is delivered red first and stored blue first, so byte 0 is compared with the third
  // stored byte.
  EXPECT_EQ(pal[0], color.palette[0][2]);  // red of entry 0
  // Selecting image 0 reads it again from the start.
  ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_OK);
  // Set again after the selection, so the comparison does not depend on the layout surviving it.
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  EXPECT_EQ(ReadAll(h, 3, 5), first);
  // A bare element is a chain of one: bytes 6 to 9 hold its hot spot, not
  // a next-offset, and an untested number of any value selects image 0.
  for (int32_t number : {1, 2, 7, -1}) {
    SCOPED_TRACE(number);
    // The 1 in place of 0 asks for a selection without a range check, which is why numbers such as
    // 7 and -1 still answer OK.
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 1, number, nullptr), IFF_OK);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    EXPECT_EQ(ReadAll(h, 3, 5), first);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);

  MemImage classic(file);
  EXPECT_EQ(classic.Open(&info), -IFF_ERR_NOTBMP);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, BareElement,
    ::testing::Values(ElementCase{"colour_icon_core", "CI", 12},
                      ElementCase{"colour_pointer_os2v2", "CP", 64},
                      ElementCase{"colour_icon_short", "CI", 24},
                      ElementCase{"icon_core", "IC", 12},
                      ElementCase{"pointer_os2v2", "PT", 64}),
    testcases::ByName());

// A Windows header size behind an icon signature is refused, although the same header after BM
// opens. Elements need an OS/2 header, such as the 12, 24 and 64 bytes used above.
TEST(ExtendedMode, BareElementWithAWindowsHeaderIsNotABitmap) {
  Image m = Grey8Image(40);
  m.sig = "IC";
  MemImage img(Make(m));
  IFFInfo info{};
  EXPECT_EQ(img.Open(&info, kExtended), -IFF_ERR_NOTBMP);
}

}  // namespace
