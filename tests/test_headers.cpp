// Header reading: which files are recognised, how bitmap arrays are walked,
// colour icon and pointer elements, the palette with its grey completion,
// resolution conversion, the stored-line limit, and the header fields that
// are refused before anything else is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bitmap;
using testbmp::Build;
using testbmp::BuildArray;
using testbmp::Bytes;
using testbmp::Element;
using testread::Get16;
using testread::Grey8;
using testread::MemImage;
using Palette = std::vector<std::array<uint8_t, 3>>;

Element El(const Bitmap& bm) {
  Element e;
  e.color = bm;
  return e;
}

// The element offsets of an array, following its chain from the start.
std::vector<uint32_t> ElementStarts(const Bytes& b) {
  // The walk stops only at a next-offset of 0, so it must run on a chain that still ends:
  // HostileChain calls it before patching in its loop. Offset 0 opens the list as the first
  // element and can't appear as a link target, because a stored 0 means the end.
  std::vector<uint32_t> starts{0};
  for (uint32_t next = testbmp::Get32(b, 6); next != 0;
       next = testbmp::Get32(b, next + 6))
    starts.push_back(next);
  return starts;
}

// The palette as the caller receives it in the index layout: one red,
// green, blue entry per colour.
Palette PaletteOf(int32_t h, uint32_t entries) {
  // The handle stays in the index layout after this call. ColourIcon relies on that: its line
  // buffers hold one byte per pixel although the images have 4 bits per pixel.
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  // Room for 256 entries of 3 bytes, the largest table, whatever the depth of the image; only the
  // first `entries` are compared.
  std::vector<uint8_t> t(768, 0);
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, t.data()), IFF_OK);
  Palette p;
  for (uint32_t i = 0; i < entries; ++i)
    p.push_back({t[3 * i + 2], t[3 * i + 1], t[3 * i]});
  return p;  // back in stored order: blue, green, red
}

// Tests on this fixture expect handle 0 from a successful opening, so each one has to close what
// it opens.
class Headers : public testread::SlotsFree {};

// ---------------------------------------------------------------------------
// Recognition

struct KindCase {
  const char* name;
  // A function rather than finished bytes, so a case's file is built when its test runs and not
  // while the cases are being registered. The lambdas in the list capture nothing, which lets them
  // convert to this plain pointer.
  Bytes (*bytes)();
  int32_t result;  // handle 0, or the negated error
  int16_t bmpFormat;
  int16_t imageCount;
  bool hasResolution;
};

// GoogleTest picks this up by argument-dependent lookup and prints the case by name in failure
// messages; without it, the raw bytes of the struct would be dumped.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class Recognition : public testread::SlotsFreeP<KindCase> {};

TEST_P(Recognition, SignatureAndHeaderSizeDecideTheVariant) {
  const KindCase& c = GetParam();
  MemImage img(c.bytes());
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, c.result);
  if (h < 0) {
    // A refused opening returns no handle the caller could close, so the library itself must have
    // closed the file by now.
    EXPECT_FALSE(img.file.isOpen);
    return;
  }
  EXPECT_EQ(Get16(h, IFFC_BMPFORMAT).value, c.bmpFormat);
  EXPECT_EQ(Get16(h, IFFC_IMAGECOUNT).value, c.imageCount);
  int32_t dpi[2] = {-1, -1};
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi),
            c.hasResolution ? IFF_OK : IFF_ERR_UNSUPPORTED);
  // Every variant opens on its first image: here 4 x 2 at 8 bits.
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.bitsPerSample, 8u);
  std::vector<uint8_t> line(4);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  // The last pixel of the first delivered line, which comes out right only if the reader found
  // both the start of the pixel data and the full width.
  EXPECT_EQ(line[3], testread::Grey8Pixel(3, 0));
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Sizes such as 0, 16 and 41 belong to no header the reader knows. They go to the builder as they
// are, so the image described stays 4 x 2 at 8 bits and the size is what the case varies.
Bytes WithInfoSize(uint32_t size) {
  Bitmap bm = Grey8(4, 2);
  bm.infoSize = size;
  return Build(bm);
}

// Replaces just the first two bytes of a file that is otherwise valid, so a refusal can come only
// from the signature. `sig` needs at least two characters.
Bytes Signed(const char* sig) {
  Bytes b = Build(Grey8(4, 2));
  b[0] = static_cast<uint8_t>(sig[0]);
  b[1] = static_cast<uint8_t>(sig[1]);
  return b;
}

// Element i is 4 + i pixels wide, so three elements have widths 4, 5 and 6. The first stays 4 x 2
// because Recognition and the long-chain test check that size to prove that opening lands on
// element 0.
Bytes ArrayOf(size_t n, uint32_t infoSize) {
  std::vector<Element> els;
  for (size_t i = 0; i < n; ++i) {
    Bitmap bm = Grey8(4 + static_cast<int32_t>(i), 2, infoSize);
    if (i == 0) bm = Grey8(4, 2, infoSize);
    els.push_back(El(bm));
  }
  return BuildArray(els);
}

// The two array cases with 12-byte headers show that the signature outranks the header size: the
// format reported is the array one, yet resolution is unsupported because that header has no
// fields for it. CI is refused here because it is accepted only inside an array, as ColourIcon
// shows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Recognition,
    ::testing::Values(KindCase{"bm_core_12", [] { return WithInfoSize(12); }, 0,
                               BMPFMT_OS2V1, 1, false},
                      KindCase{"bm_info_40", [] { return WithInfoSize(40); }, 0,
                               BMPFMT_WIN3, 1, true},
                      KindCase{"bm_os2_64", [] { return WithInfoSize(64); }, 0,
                               BMPFMT_OS2V2, 1, true},
                      KindCase{"ba_one_64", [] { return ArrayOf(1, 64); }, 0,
                               BMPFMT_OS2ARRAY, 1, true},
                      KindCase{"ba_three_64", [] { return ArrayOf(3, 64); }, 0,
                               BMPFMT_OS2ARRAY, 3, true},
                      KindCase{"ba_one_12", [] { return ArrayOf(1, 12); }, 0,
                               BMPFMT_OS2ARRAY, 1, false},
                      KindCase{"ba_two_12", [] { return ArrayOf(2, 12); }, 0,
                               BMPFMT_OS2ARRAY, 2, false},
                      KindCase{"bm_v4_108", [] { return WithInfoSize(108); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"bm_v5_124", [] { return WithInfoSize(124); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"bm_size_0", [] { return WithInfoSize(0); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"bm_size_16", [] { return WithInfoSize(16); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"bm_size_41", [] { return WithInfoSize(41); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"sig_MB", [] { return Signed("MB"); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"sig_CI_at_start", [] { return Signed("CI"); },
                               -IFF_ERR_NOTBMP, 0, 0, false},
                      KindCase{"sig_bm_lower", [] { return Signed("bm"); },
                               -IFF_ERR_NOTBMP, 0, 0, false}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Array chains that never end

struct ChainCase {
  const char* name;
  size_t elements;
  // (element whose next-offset is replaced, element it then points to; or
  // a raw offset when the target is negative: -1 past the end)
  size_t from;
  // An index into the list from ElementStarts, or a negative value for the offset near the end of
  // the file that the test works out itself.
  int target;
  int32_t result;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class HostileChain : public testread::SlotsFreeP<ChainCase> {};

TEST_P(HostileChain, IsRefusedAndTheOpeningEnds) {
  const ChainCase& c = GetParam();
  Bytes b = ArrayOf(c.elements, 64);
  const std::vector<uint32_t> starts = ElementStarts(b);
  // The negative target gives size - 7. A link there would have its next-offset at +6, which is
  // the last byte of the file, so one of the four bytes can be read and the case expects a read
  // error instead of a format error.
  const uint32_t to = c.target >= 0 ? starts[static_cast<size_t>(c.target)]
                                    : static_cast<uint32_t>(b.size() - 7);
  // The next-offset sits 6 bytes into an element's array header, the same place ElementStarts
  // reads it from.
  testbmp::Set32(b, starts[c.from] + 6, to);
  MemImage img(b);
  IFFInfo info{};
  // Getting past this line is part of the test: a walk that simply followed a loop would not
  // return.
  EXPECT_EQ(img.Open(&info), c.result);
  EXPECT_FALSE(img.file.isOpen);
  EXPECT_EQ(info.filled, 0u);
}

// In long_cycle the walk visits 0 to 5 and then 2 to 5 again and again; in last_points_back it
// alternates between 1 and 2. A loop through element 0 can't be written, because its offset is the
// end mark.
INSTANTIATE_TEST_SUITE_P(
    Chains, HostileChain,
    ::testing::Values(
        ChainCase{"second_points_at_itself", 3, 1, 1, -IFF_ERR_NOTBMP},
        ChainCase{"last_points_back", 3, 2, 1, -IFF_ERR_NOTBMP},
        ChainCase{"long_cycle", 6, 5, 2, -IFF_ERR_NOTBMP},
        ChainCase{"two_elements_last_points_at_itself", 2, 1, 1,
                  -IFF_ERR_NOTBMP},
        ChainCase{"next_offset_cut_by_end", 3, 2, -1, -IFF_ERR_READ}),
    testcases::ByName());

// A valid first element, then a run of bare 10-byte links, each naming the
// next, for a chain of `total` elements.
Bytes LongChain(uint32_t total) {
  // `total` must be at least 2. With 1 there would be no links, yet the first element would still
  // be pointed at `base`, which is then the end of the file.
  Bytes b = ArrayOf(1, 64);
  // Rounds the size up to a multiple of 16, so a first element of 100 bytes would put the links at
  // 112. The gap is filled with zeros by the resize.
  const auto base = static_cast<uint32_t>((b.size() + 15) & ~size_t{15});
  b.resize(base + 10 * size_t{total - 1}, 0);
  testbmp::Set32(b, 6, base);
  for (uint32_t i = 0; i + 1 < total; ++i) {
    const uint32_t at = base + 10 * i;
    b[at] = 'B';
    b[at + 1] = 'A';
    // The last link gets 0 and ends the chain. With a total of 3, link 0 points 10 bytes on (2 <
    // 3) and link 1 stores 0 (3 < 3 is false). No bitmap follows these links, so the file opens
    // only if the walk reads no more of them than the link itself.
    testbmp::Set32(b, at + 6, i + 2 < total ? at + 10 : 0);
  }
  return b;
}

// 65535 is the largest count that 16 bits can hold; one more would wrap to 0. The test pins both
// sides of that limit.
TEST_F(Headers, ArrayOf65535ElementsOpensAndOneMoreIsRefused) {
  {
    // The inner block ends the first image's life before the second is built; each holds over
    // 655,000 bytes of links.
    MemImage img(LongChain(65535));
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    // The count is delivered as a signed 16-bit value, so 65535 arrives as -1 and has to be cast
    // back before comparing.
    EXPECT_EQ(static_cast<uint16_t>(Get16(h, IFFC_IMAGECOUNT).value), 65535);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  MemImage img(LongChain(65536));
  IFFInfo info{};
  EXPECT_EQ(img.Open(&info), -IFF_ERR_NOTBMP);
  EXPECT_FALSE(img.file.isOpen);
}

// A seek callback that answers 1 for the move to the start of the file.
struct OffByOne {
  IFFFileIO io;  // first: the open callback receives this table's address
  testio::MemIO* inner;
};
// The seek callback gets only a file number, so the opening callback leaves the real callbacks
// here for it. One variable serves one open file at a time.
testio::MemIO* g_inner = nullptr;

// `name` is the address given to IFFOpen, and the cast back is valid because that was an OffByOne.
// The inner open in turn expects the address of its own MemIO, so `t->inner` is passed on in place
// of `name`.
int32_t IFF_CALL OffByOneOpen(const void* name, int32_t oflag, int32_t pmode) {
  const auto* t = static_cast<const OffByOne*>(name);
  g_inner = t->inner;
  return t->inner->io.open(t->inner, oflag, pmode);
}

int32_t IFF_CALL OffByOneSeek(int32_t fd, int32_t offset, int32_t origin) {
  const int32_t r = g_inner->io.seek(fd, offset, origin);
  // The move itself has been made correctly; only its answer changes, and only for offset 0
  // counted from the start. Failures and all other moves pass through as they are, so the plain
  // file stays readable.
  return offset == 0 && origin == 0 && r == 0 ? 1 : r;
}

TEST_F(Headers, ArrayWalkNeedsTheSeekToTheStartToAnswerZero) {
  // Only the walk of an array looks at that answer.
  for (const bool array : {false, true}) {
    SCOPED_TRACE(array ? "array" : "plain");
    MemImage img(array ? ArrayOf(2, 64) : Build(Grey8(4, 2)));
    // Close, read and write are borrowed directly from the in-memory file. They can be, because
    // the number they receive is the one its own open callback handed out.
    OffByOne table{{OffByOneOpen, img.mem.io.close, img.mem.io.read,
                    img.mem.io.write, OffByOneSeek},
                   &img.mem};
    IFFInfo info{};
    const int32_t h = IFFOpen(&table, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
    if (array) {
      EXPECT_EQ(h, -IFF_ERR_SEEK);
    } else {
      ASSERT_EQ(h, 0);
      EXPECT_EQ(IFFClose(h), IFF_OK);
    }
    // Holds on both paths: the array was closed by the refused opening, the plain file by
    // IFFClose.
    EXPECT_FALSE(img.file.isOpen);
  }
}

// ---------------------------------------------------------------------------
// Colour icons and pointers deliver their colour bitmap

struct IconCase {
  const char* signature;
  uint32_t infoSize;
};

void PrintTo(const IconCase& c, std::ostream* os) {
  *os << c.signature << " with " << c.infoSize << "-byte headers";
}

// Colour pixel (x, y) has the value (x + y + seed) & 15, which the test recomputes for each pixel.
// The seed also picks the palette, so elements with different seeds differ in both colours and
// pixels.
Element IconElement(const char* sig, uint32_t infoSize, int32_t width,
                    uint8_t seed) {
  Element e;
  e.signature = sig;
  e.mask.infoSize = infoSize;
  e.mask.bits = 1;
  e.mask.width = 2 * width;  // never what the colour bitmap has
  e.mask.height = 2 * 6;
  e.mask.palette = testbmp::GreyPalette(1);
  // A 12-byte header has no colours-used field, so the count stays 0 there; the larger header
  // states the two entries that are stored.
  e.mask.colorsUsed = infoSize == 12 ? 0 : 2;
  // Twelve lines of 4 bytes. The mask is 16 or 20 pixels wide at 1 bit, so 2 or 3 bytes filled to
  // 4. Element widths over 16 would need longer lines here.
  e.mask.pixels = Bytes(static_cast<size_t>(12 * 4), 0xFF);
  e.color.infoSize = infoSize;
  e.color.bits = 4;
  e.color.width = width;
  e.color.height = 6;
  e.color.palette = testread::ColourPalette(16, seed);
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < 6; ++y) {
    Bytes r;
    // Two pixels share a byte, the left one in the high half. With seed 5 and y = 1, pixels 0 and
    // 1 are 6 and 7, which gives 0x67.
    for (int32_t x = 0; x < width; x += 2)
      r.push_back(static_cast<uint8_t>((((x + y + seed) & 15) << 4) |
                                       ((x + 1 + y + seed) & 15)));
    rows.push_back(r);
  }
  e.color.pixels = testbmp::Lines(rows, 4, static_cast<uint32_t>(width));
  return e;
}

class ColourIcon : public testread::SlotsFreeP<IconCase> {};

TEST_P(ColourIcon, DeliversTheColourBitmapAndNeverTheMask) {
  const IconCase& c = GetParam();
  // The second element differs in width, palette and pixels, so anything kept from the first after
  // switching images shows up as a mismatch.
  const std::vector<Element> els{IconElement(c.signature, c.infoSize, 8, 0),
                                 IconElement(c.signature, c.infoSize, 10, 5)};
  MemImage img(BuildArray(els));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(Get16(h, IFFC_IMAGECOUNT).value, 2);
  for (int32_t image = 0; image < 2; ++image) {
    SCOPED_TRACE("image " + std::to_string(image));
    if (image == 1) {
      // Selecting an image refills the same `info` that was given to IFFOpen, and the checks below
      // read it again. It therefore has to outlive the handle.
      ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_OK);
    }
    const Bitmap& colour = els[static_cast<size_t>(image)].color;
    const auto seed = static_cast<uint8_t>(image == 0 ? 0 : 5);
    EXPECT_EQ(info.width, colour.width);
    EXPECT_EQ(info.height, 6);
    EXPECT_EQ(info.bitsPerSample, 4u);
    EXPECT_EQ(info.type, static_cast<uint32_t>(IFF_TYPE_PALETTE));
    // This call comes before the lines are read because it also switches to the index layout, and
    // it is repeated for the second image.
    EXPECT_EQ(PaletteOf(h, 16), colour.palette);
    std::vector<uint8_t> line(static_cast<size_t>(colour.width));
    for (int32_t y = 0; y < 6; ++y) {
      ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
      for (int32_t x = 0; x < colour.width; ++x)
        ASSERT_EQ(line[static_cast<size_t>(x)], (x + y + seed) & 15)
            << "x " << x << " y " << y;
    }
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Icons, ColourIcon,
                         ::testing::Values(IconCase{"CI", 64},
                                           IconCase{"CP", 64},
                                           IconCase{"CI", 12},
                                           IconCase{"CP", 12}),
                         [](const ::testing::TestParamInfo<IconCase>& i) {
                           // Written out by hand because IconCase has no name field; this gives
                           // names like CI_64, and GoogleTest accepts only letters, digits and
                           // underscores.
                           return std::string(i.param.signature) + "_" +
                                  std::to_string(i.param.infoSize);
                         });

// ---------------------------------------------------------------------------
// Palette reading and its grey completion

struct PaletteCase {
  const char* name;
  uint32_t infoSize;
  uint16_t bits;
  // 0 means the full table for the depth. Larger values than the depth needs are allowed, and are
  // read up to 256 entries.
  uint32_t colorsUsed;
  uint32_t stored;  // entries in the file
  // Without the line, a short table is also the end of the file, so the missing entry can't be
  // made up from pixel bytes.
  bool withPixels;  // a 1 x 1 image's line after the table, else nothing
  int32_t result;
  uint32_t patchImportant;  // value for the important-colours field
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class PaletteReading : public testread::SlotsFreeP<PaletteCase> {};

TEST_P(PaletteReading, TakesTheStoredEntriesAndCompletesTheRestInGrey) {
  const PaletteCase& c = GetParam();
  Bitmap bm;
  bm.infoSize = c.infoSize;
  bm.bits = c.bits;
  bm.width = 1;
  bm.height = 1;
  bm.colorsUsed = c.colorsUsed;
  bm.palette = testread::ColourPalette(c.stored, 3);
  if (c.withPixels) bm.pixels = Bytes(4, 0);
  Bytes b = Build(bm);
  // Byte 50 of the file: the 14-byte file header plus offset 36 in a 40-byte info header. The case
  // with 2 important colours still expects all 4 stored entries to be taken.
  if (c.patchImportant != 0) testbmp::Set32(b, 14 + 36, c.patchImportant);
  MemImage img(b);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, c.result);
  if (h < 0) return;
  const uint32_t n = 1u << c.bits;
  // The smallest of what is stored, what the depth can address and what the header declares. For
  // 300 declared at 4 bits with 256 stored, that is min(256, 16, 300) = 16. A 12-byte header
  // declares nothing, so the depth alone stands in for it.
  const uint32_t taken = std::min(
      {c.stored, n, c.colorsUsed == 0 || c.infoSize == 12 ? n : c.colorsUsed});
  Palette expect(bm.palette.begin(), bm.palette.begin() + taken);
  for (uint32_t i = taken; i < n; ++i) {
    // An even ramp from black to white by position in the whole table, not counted from the first
    // missing entry. At 4 bits with 3 entries stored, entry 3 becomes 3 * 255 / 15 = 51. The depth
    // is at least 1 bit, so n - 1 is not zero.
    const auto g = static_cast<uint8_t>(i * 255 / (n - 1));
    expect.push_back({g, g, g});
  }
  EXPECT_EQ(PaletteOf(h, n), expect);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The case with 300 declared but 16 stored fails although 16 colours are all that 4 bits can
// address: the reader asks for 256 entries and the file ends first.
INSTANTIATE_TEST_SUITE_P(
    Tables, PaletteReading,
    ::testing::Values(
        PaletteCase{"win3_8bit_all", 40, 8, 0, 256, true, 0, 0},
        PaletteCase{"win3_8bit_16_used", 40, 8, 16, 16, true, 0, 0},
        PaletteCase{"win3_8bit_2_used", 40, 8, 2, 2, true, 0, 0},
        PaletteCase{"win3_8bit_1000_used_reads_256", 40, 8, 1000, 256, true, 0,
                    0},
        PaletteCase{"win3_4bit_all", 40, 4, 0, 16, true, 0, 0},
        PaletteCase{"win3_4bit_3_used", 40, 4, 3, 3, true, 0, 0},
        PaletteCase{"win3_4bit_300_used_reads_256", 40, 4, 300, 256, true, 0,
                    0},
        PaletteCase{"win3_4bit_300_used_but_16_stored", 40, 4, 300, 16, true,
                    -IFF_ERR_READ, 0},
        PaletteCase{"win3_1bit_1_used", 40, 1, 1, 1, true, 0, 0},
        PaletteCase{"win3_8bit_important_ignored", 40, 8, 4, 4, true, 0, 2},
        PaletteCase{"win3_8bit_table_cut", 40, 8, 0, 255, false, -IFF_ERR_READ,
                    0},
        PaletteCase{"os2v2_4bit_all", 64, 4, 0, 16, true, 0, 0},
        PaletteCase{"os2v2_8bit_5_used", 64, 8, 5, 5, true, 0, 0},
        PaletteCase{"os2v1_8bit_all", 12, 8, 0, 256, true, 0, 0},
        PaletteCase{"os2v1_8bit_table_cut", 12, 8, 0, 255, false, -IFF_ERR_READ,
                    0},
        PaletteCase{"os2v1_1bit", 12, 1, 0, 2, true, 0, 0}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Pixels per metre to dots per inch

struct DpiCase {
  int32_t ppm;
  int32_t dpi;
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.ppm << " ppm"; }

class Resolution : public testread::SlotsFreeP<DpiCase> {};

// One metre per 39.37 inches makes the factor 0.0254. The expected values follow from adding one
// half and cutting towards zero: 19 gives 0.98 and so 0, 20 gives 1.008 and so 1. Below zero the
// same steps turn -59 into 0, -60 into -1 and -2835 into -71.
TEST_P(Resolution, RoundsToTheNearestDpiForEveryStoredValue) {
  const DpiCase& c = GetParam();
  for (uint32_t infoSize : {40u, 64u}) {
    SCOPED_TRACE(infoSize);
    Bitmap bm = Grey8(4, 2, infoSize);
    bm.xppm = c.ppm;
    // The vertical value is fixed at 96 dpi, so swapped axes would be noticed in the cases where
    // the horizontal one differs.
    bm.yppm = 3780;
    MemImage img(Build(bm));
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    int32_t dpi[2] = {-1, -1};
    ASSERT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
    EXPECT_EQ(dpi[0], c.dpi);
    EXPECT_EQ(dpi[1], 96);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// 8454699 times 254 is 2147493546, just beyond a signed 32-bit integer, so from this case on the
// conversion needs wider arithmetic. The two extremes of the field check the same at both ends.
INSTANTIATE_TEST_SUITE_P(
    Values, Resolution,
    ::testing::Values(DpiCase{0, 0}, DpiCase{19, 0}, DpiCase{20, 1},
                      DpiCase{2835, 72}, DpiCase{3780, 96}, DpiCase{11811, 300},
                      DpiCase{39370, 1000}, DpiCase{8454699, 214749},
                      DpiCase{10000000, 254000}, DpiCase{INT32_MAX, 54546085},
                      DpiCase{-1, 0}, DpiCase{-59, 0}, DpiCase{-60, -1},
                      DpiCase{-2835, -71}, DpiCase{INT32_MIN, -54546084}),
    [](const ::testing::TestParamInfo<DpiCase>& i) {
      // A test name can't contain a minus sign, so it is spelled out. The value is widened before
      // it is negated, because INT32_MIN has no positive counterpart in 32 bits.
      return (i.param.ppm < 0 ? "minus" : "") +
             std::to_string(i.param.ppm < 0 ? -int64_t{i.param.ppm}
                                            : int64_t{i.param.ppm});
    });

// ---------------------------------------------------------------------------
// The stored line: its fill to 4 bytes and its limit of 32767 bytes

struct StrideCase {
  uint16_t bits;
  int32_t width;
  int32_t result;
};

void PrintTo(const StrideCase& c, std::ostream* os) {
  *os << c.bits << " bits x " << c.width;
}

// Stepping by 7 repeats only after 256 bytes, so a line shifted by a few bytes doesn't match, and
// the term for y keeps the two lines apart.
uint8_t Pattern(size_t i, int32_t y) {
  return static_cast<uint8_t>(i * 7 + 31 * static_cast<uint32_t>(y) + 1);
}

class StoredLine : public testread::SlotsFreeP<StrideCase> {};

TEST_P(StoredLine, LinesAreFilledToFourBytesUpTo32767) {
  const StrideCase& c = GetParam();
  // Bytes a line needs before it is filled: 7 pixels at 4 bits are 28 bits, so (28 + 7) / 8 = 4. A
  // width of 0 gives 0, and then only the guard byte is left in the buffer below.
  const size_t packed =
      static_cast<size_t>((int64_t{c.bits} * c.width + 7) / 8);
  Bitmap bm;
  bm.bits = c.bits;
  bm.width = c.width;
  bm.height = 2;
  if (c.bits <= 8) bm.palette = testbmp::GreyPalette(c.bits);
  std::vector<Bytes> rows(2, Bytes(packed));
  for (int32_t y = 0; y < 2; ++y)
    for (size_t i = 0; i < packed; ++i)
      rows[static_cast<size_t>(y)][i] = Pattern(i, y);
  // The refused widths get no pixel data, since they must fail on the header alone.
  if (c.result == 0)
    bm.pixels = testbmp::Lines(rows, c.bits, static_cast<uint32_t>(c.width));
  MemImage img(Build(bm));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, c.result);
  if (h < 0) {
    // The descriptor is filled before the line length is tested.
    EXPECT_EQ(info.filled, 1u);
    EXPECT_EQ(info.width, c.width);
    return;
  }
  ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_PACKED, 0, nullptr), IFF_OK);
  // One spare byte past the two lines catches a write beyond what was asked for.
  std::vector<uint8_t> lines(2 * packed + 1, 0xEE);
  ASSERT_EQ(IFFGetLine(h, 2, lines.data()), IFF_OK);
  // The second line shows where the first one's fill ended.
  for (int32_t y = 0; y < 2; ++y) {
    // Both lines come from one call and lie directly one after the other, without the fill that
    // separates them in the file.
    const uint8_t* line = lines.data() + packed * static_cast<size_t>(y);
    for (size_t i = 0; i < packed; ++i) {
      // 24-bit pixels arrive as red, green, blue.
      const size_t stored = c.bits == 24 ? i - i % 3 + (2 - i % 3) : i;
      ASSERT_EQ(line[i], Pattern(stored, y)) << "line " << y << " byte " << i;
    }
  }
  EXPECT_EQ(lines[2 * packed], 0xEE);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The limit applies to the filled length. 10922 pixels at 24 bits take 32766 bytes, which is under
// 32767, but they fill to 32768 and are refused; 10921 pixels fill to 32764 and pass.
INSTANTIATE_TEST_SUITE_P(
    Widths, StoredLine,
    ::testing::Values(
        StrideCase{1, 3, 0}, StrideCase{24, 1, 0}, StrideCase{8, 0, 0},
        StrideCase{4, 7, 0}, StrideCase{8, 5, 0}, StrideCase{24, 10921, 0},
        StrideCase{24, 10922, -IFF_ERR_TOOWIDE}, StrideCase{8, 32764, 0},
        StrideCase{8, 32765, -IFF_ERR_TOOWIDE}, StrideCase{16, 16382, 0},
        StrideCase{16, 16383, -IFF_ERR_TOOWIDE}, StrideCase{32, 8191, 0},
        StrideCase{32, 8192, -IFF_ERR_TOOWIDE}, StrideCase{1, 65535, 0}),
    [](const ::testing::TestParamInfo<StrideCase>& i) {
      return "b" + std::to_string(i.param.bits) + "_w" +
             std::to_string(i.param.width);
    });

// ---------------------------------------------------------------------------
// Header fields refused before the palette is read

struct FieldCase {
  const char* name;
  uint32_t infoSize;
  uint16_t bits;
  int32_t width;
  int32_t height;
  uint32_t compression;
  bool cutAfterHeader;  // the file ends where the palette would start
  int32_t result;
  // The absolute value of the stored height; the sign is reported separately as `topDown`.
  int32_t deliveredHeight;
  int16_t topDown;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class HeaderFields : public testread::SlotsFreeP<FieldCase> {};

// Several cases break more than one rule at once, and the code returned tells which test ran
// first: the sign of the width, then its size, then the height, then the compression.
TEST_P(HeaderFields, AreTestedInOrderBeforeAnythingIsFilled) {
  const FieldCase& c = GetParam();
  Bitmap bm;
  bm.infoSize = c.infoSize;
  bm.bits = c.bits;
  bm.width = c.width;
  bm.height = c.height;
  bm.compression = c.compression;
  if (c.bits <= 8) bm.palette = testbmp::GreyPalette(c.bits);
  Bytes b = Build(bm);
  // Keeps the file header and info header only. Reading the palette would now fail with a read
  // error, so any other code proves the fields were tested before it.
  if (c.cutAfterHeader) b.resize(14 + c.infoSize);
  MemImage img(b);
  IFFInfo info{0, 0, 0, 0, 0, 0, 1};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, c.result);
  if (h < 0) {
    // Differs from StoredLine, where a line that is too long is refused only after the descriptor
    // has been filled, although a width of 65536 here returns the same code.
    EXPECT_EQ(info.filled, 0u);
    EXPECT_FALSE(img.file.isOpen);
    return;
  }
  // No pixels were put into these files, so the accepted cases, up to 65535 x 65535, also show
  // that opening doesn't touch the line data.
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.deliveredHeight);
  EXPECT_EQ(Get16(h, IFFC_ORIENTATION).value, c.topDown);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Width 70000 cut to 16 bits would be 4464 and look acceptable, hence its own case. The most
// negative height can't be negated in 32 bits. The 12-byte header stores its sizes in 16 bits, and
// 65535 there must not turn into -1. A height of 0 is accepted as an image without lines.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderFields,
    ::testing::Values(
        FieldCase{"negative_width", 40, 1, -1, 1, 0, false, -IFF_ERR_NOTBMP, 0,
                  0},
        FieldCase{"negative_width_first", 40, 1, -5, 70000, 3, false,
                  -IFF_ERR_NOTBMP, 0, 0},
        FieldCase{"width_65536", 40, 1, 65536, 1, 0, false, -IFF_ERR_TOOWIDE, 0,
                  0},
        FieldCase{"width_70000_not_cut", 40, 1, 70000, 1, 0, false,
                  -IFF_ERR_TOOWIDE, 0, 0},
        FieldCase{"width_before_height", 40, 1, 65536, 70000, 3, false,
                  -IFF_ERR_TOOWIDE, 0, 0},
        FieldCase{"height_65536", 40, 1, 1, 65536, 0, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"height_minus_65536", 40, 1, 1, -65536, 0, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"height_most_negative", 40, 1, 1, INT32_MIN, 0, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"bitfields", 40, 16, 1, 1, 3, false, -IFF_ERR_UNSUPPORTED, 0,
                  0},
        FieldCase{"jpeg", 40, 24, 1, 1, 4, false, -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"png", 40, 24, 1, 1, 5, false, -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"compression_all_ones", 40, 8, 1, 1, 0xFFFFFFFFu, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle8_at_4_bits", 40, 4, 1, 1, BI_RLE8, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle8_at_24_bits", 40, 24, 1, 1, BI_RLE8, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle4_at_8_bits", 40, 8, 1, 1, BI_RLE4, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle4_at_1_bit", 40, 1, 1, 1, BI_RLE4, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"os2v2_rle4_at_8_bits", 64, 8, 1, 1, BI_RLE4, false,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"os2v2_negative_width", 64, 8, -1, 1, 0, false,
                  -IFF_ERR_NOTBMP, 0, 0},
        FieldCase{"negative_width_table_cut", 40, 8, -1, 1, 0, true,
                  -IFF_ERR_NOTBMP, 0, 0},
        FieldCase{"tall_table_cut", 40, 8, 1, 70000, 0, true,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle4_at_8_bits_table_cut", 40, 8, 1, 1, BI_RLE4, true,
                  -IFF_ERR_UNSUPPORTED, 0, 0},
        FieldCase{"rle8_at_8_bits", 40, 8, 1, 1, BI_RLE8, false, 0, 1, 0},
        FieldCase{"rle4_at_4_bits", 40, 4, 1, 1, BI_RLE4, false, 0, 1, 0},
        FieldCase{"width_65535", 40, 1, 65535, 1, 0, false, 0, 1, 0},
        FieldCase{"height_65535", 40, 1, 1, 65535, 0, false, 0, 65535, 0},
        FieldCase{"height_0", 40, 1, 1, 0, 0, false, 0, 0, 0},
        FieldCase{"top_down_65535", 40, 1, 1, -65535, 0, false, 0, 65535, 1},
        FieldCase{"top_down_100", 40, 1, 1, -100, 0, false, 0, 100, 1},
        FieldCase{"os2v2_top_down", 64, 8, 3, -3, 0, false, 0, 3, 1},
        FieldCase{"core_65535_square", 12, 1, 65535, 65535, 0, false, 0, 65535,
                  0}),
    testcases::ByName());

TEST_F(Headers, TopDownLinesArriveInStoredOrder) {
  MemImage img(Build(Grey8(4, -3)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // A width of 4 at 8 bits needs no fill, so three lines take exactly 12 bytes and line y starts
  // at 4 * y.
  std::vector<uint8_t> lines(3 * 4);
  ASSERT_EQ(IFFGetLine(h, 3, lines.data()), IFF_OK);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(lines[static_cast<size_t>(4 * y + x)],
                testread::Grey8Pixel(x, y));
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

}  // namespace
