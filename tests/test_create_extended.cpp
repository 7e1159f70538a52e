// Creating 16- and 32-bit files in the extended mode: which descriptors are
// accepted, the masks request and its refusals, the header each set of
// masks gets, the stored lines, and reading the files back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "bmpline.h"
#include "support/case_names.h"
#include "support/masked_kinds.h"
#include "support/mem_io.h"
#include "support/slots_free.h"
#include "support/writer_util.h"

namespace {

using testbmp::Bytes;
using testmasks::MaskedKind;
using testwrite::Desc;
using testwrite::Hex;
using testwrite::Le;
using testwrite::WriterTest;
using testwrite::WriterTestP;

// Creates BMP files through in-memory sinks and compares return codes, line sizes and the bytes
// left in the sink. The table-driven suites share one pattern: build a descriptor, open it through
// Create, send control requests, put the lines, close, then examine sink.file.data. Requests that
// shape the headers go out before the first line, because that line puts the headers in the file.
// Expected headers and pixels are assembled here field by field, so the writer is not checked
// against itself, and the round trip then reads the same sink back.
constexpr uint32_t kCreateExt = IFF_MODE_CREATE | IFF_OPEN_EXTENDED;

// Returns what the open answers: a handle of 0 or more, or a negated error code. The sink has to
// outlive the handle, and the tests read its bytes only after closing.
int32_t Create(testio::MemSink& sink, IFFInfo* info, uint32_t mode) {
  return testio::OpenMem(sink.mem, mode, info);
}

// ---------------------------------------------------------------------------
// Which descriptors are accepted

struct DescriptorCase {
  const char* name;
  // Passed to Desc unchanged. An RGB depth of 8 counts one sample, so it means a 24-bit file,
  // while 16 and 32 count the whole pixel; that is why 24 itself is among the refused values.
  uint32_t type, bits, compression;
  bool extended;
  int32_t expect;  // 0 for a handle (4 with the bit) or the negated error
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ExtendedDescriptor : public WriterTestP<DescriptorCase> {};

// One open for each row, with the handle and the descriptor checked together. The exact handle
// number can be expected because a handle that was opened is closed again at the end.
TEST_P(ExtendedDescriptor, AnswersAsTheTableSays) {
  const DescriptorCase& c = GetParam();
  testio::MemSink sink;
  IFFInfo info = Desc(c.type, c.bits, c.compression, 4, 2);
  const int32_t h =
      Create(sink, &info, c.extended ? kCreateExt : IFF_MODE_CREATE);
  // An extended open takes the first handle of its own range.
  const int32_t first = c.extended ? testslots::kFirstExtendedHandle : 0;
  // An expected 0 stands for success and is replaced by the first handle of the mode's range; a
  // negative value has to match the negated error exactly.
  EXPECT_EQ(h, c.expect == 0 ? first : c.expect);
  // A successful open marks the descriptor as filled, and a refused one has to leave the mark at
  // 0.
  EXPECT_EQ(info.filled, c.expect >= 0 ? 1u : 0u);
  // The guard keeps a negative error code from being passed on as a handle. Closing frees the
  // slot, so the next row can expect the same first handle.
  if (h >= 0) EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Row rgb_0x10010 has 16 in its low half (0x10010 & 0xFFFF is 0x10), so a depth check that cut the
// value to 16 bits would wrongly accept it. Compressions 1 to 3 are known but unsupported here,
// while 9 is a bad argument. The two classic rows show that the mode bit alone opens these depths.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtendedDescriptor,
    ::testing::Values(DescriptorCase{"rgb16", IFF_TYPE_RGB, 16, 0, true, 0},
                      DescriptorCase{"rgb32", IFF_TYPE_RGB, 32, 0, true, 0},
                      DescriptorCase{"rgb8_is_24_bits", IFF_TYPE_RGB, 8, 0,
                                     true, 0},
                      DescriptorCase{"rgb16_rle1", IFF_TYPE_RGB, 16, 1, true,
                                     -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb32_rle2", IFF_TYPE_RGB, 32, 2, true,
                                     -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb16_compression3", IFF_TYPE_RGB, 16, 3,
                                     true, -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb32_compression9", IFF_TYPE_RGB, 32, 9,
                                     true, -IFF_ERR_BADARG},
                      DescriptorCase{"rgb24_bits", IFF_TYPE_RGB, 24, 0, true,
                                     -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"palette16", IFF_TYPE_PALETTE, 16, 0, true,
                                     -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"grey32", IFF_TYPE_GRAY, 32, 0, true,
                                     -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb_0x10010", IFF_TYPE_RGB, 0x10010, 0,
                                     true, -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb16_classic", IFF_TYPE_RGB, 16, 0,
                                     false, -IFF_ERR_UNSUPPORTED},
                      DescriptorCase{"rgb32_classic", IFF_TYPE_RGB, 32, 0,
                                     false, -IFF_ERR_UNSUPPORTED}),
    testcases::ByName());

TEST_F(WriterTest, WidestLinesAreRefusedAsTooWide) {
  // The extended mode's lines: at most 2^31 - 1 bytes a stored line,
  // padded to 4, so 2^30 - 2 pixels of 16 bits and 2^29 - 1 of 32. Nothing
  // sized by the line is allocated before the first line.
  const struct {
    uint32_t bits;
    // At 16 bits, 2^30 - 2 pixels take 2^31 - 4 bytes, already a multiple of 4; one pixel more
    // takes 2^31 - 2, which pads to 2^31 and no longer fits. At 32 bits, 2^29 - 1 pixels also take
    // 2^31 - 4 bytes and the next pixel reaches 2^31.
    int32_t widest;
  } cases[] = {{16, (1 << 30) - 2}, {32, (1 << 29) - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // Two sinks, because the first handle is still open while the second open is tried.
    testio::MemSink a, b;
    IFFInfo ok = Desc(IFF_TYPE_RGB, c.bits, 0, c.widest, 1);
    IFFInfo wide = Desc(IFF_TYPE_RGB, c.bits, 0, c.widest + 1, 1);
    const int32_t h = Create(a, &ok, kCreateExt);
    EXPECT_EQ(h, testslots::kFirstExtendedHandle);
    EXPECT_EQ(Create(b, &wide, kCreateExt), -IFF_ERR_TOOWIDE);
    // The file is closed without a single line, so none of the huge buffers such a line would need
    // is ever asked for.
    if (h >= 0) EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// 1-, 4-, 8- and 24-bit files come out the same with the bit as without.
TEST_F(WriterTest, ClassicDepthsWriteTheSameBytesWithTheBit) {
  // Each row is written twice, once in each mode, with the same variant, resolution and pixels, so
  // a difference between the two files can only come from the mode bit.
  const struct {
    uint32_t type, bits, compression, variant;
  } cases[] = {{IFF_TYPE_BILEVEL, 1, 0, BMPFMT_WIN3},
               {IFF_TYPE_GRAY, 4, 1, BMPFMT_WIN3},
               {IFF_TYPE_PALETTE, 8, 2, BMPFMT_OS2V2},
               {IFF_TYPE_GRAY, 8, 0, BMPFMT_OS2ARRAY},
               {IFF_TYPE_RGB, 8, 0, BMPFMT_WIN3},
               {IFF_TYPE_RGB, 8, 0, BMPFMT_OS2V1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits) + " variant " +
                 std::to_string(c.variant));
    // Index 0 holds the file of the classic mode, index 1 that of the extended mode.
    Bytes files[2];
    for (int ext = 0; ext < 2; ++ext) {
      testio::MemSink sink;
      IFFInfo info = Desc(c.type, c.bits, c.compression, 13, 3);
      const int32_t h = Create(sink, &info, ext ? kCreateExt : IFF_MODE_CREATE);
      ASSERT_GE(h, 0);
      EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(c.variant),
                           0, nullptr),
                IFF_OK);
      int32_t dpi[2] = {300, 72};
      // The core header has no resolution: both answers are the same.
      EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi),
                c.variant == BMPFMT_OS2V1 ? IFF_ERR_UNSUPPORTED : IFF_OK);
      // The size is asked from the library rather than computed, so one loop serves each depth in
      // the table.
      int16_t size = 0;
      ASSERT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
      Bytes lines(static_cast<size_t>(size) * 3);
      // The pattern runs 0, 7, 14, 22 and so on, cut to a byte. Neighbouring bytes differ, so a
      // shifted or swapped byte shows in the comparison.
      for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = static_cast<uint8_t>(i * 37 / 5);
      EXPECT_EQ(IFFPutLine(h, 3, lines.data()), IFF_OK);
      EXPECT_EQ(IFFClose(h), IFF_OK);
      // Copied after the close, so that anything written while closing is part of the comparison.
      files[ext] = sink.file.data;
    }
    EXPECT_EQ(files[0], files[1]);
  }
}

// ---------------------------------------------------------------------------
// The file variant of a 16- or 32-bit file is the Windows one

TEST_F(WriterTest, MaskedFilesTakeOnlyTheWindowsVariant) {
  for (uint32_t bits : {16u, 32u}) {
    SCOPED_TRACE(bits);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_RGB, bits, 0, 2, 1);
    const int32_t h = Create(sink, &info, kCreateExt);
    ASSERT_GE(h, 0);
    // The value 17 joins the three OS/2 variants to show that a further number gets the same
    // answer as a variant that does not suit these depths.
    for (int16_t v : {BMPFMT_OS2V1, BMPFMT_OS2V2, BMPFMT_OS2ARRAY, 17})
      EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, v, 0, nullptr),
                IFF_ERR_BADREQUEST)
          << v;
    // Accepted after four refusals, so a refused variant leaves the handle usable and the Windows
    // one in force.
    EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, BMPFMT_WIN3, 0, nullptr), IFF_OK);
    // Eight bytes are enough for two pixels at either depth: 4 are used at 16 bits and all 8 at
    // 32.
    const Bytes line(8, 0x11);
    EXPECT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
    EXPECT_EQ(IFFClose(h), IFF_OK);
    // 54 is the 14-byte file header plus the 40-byte info header. The assertion comes first
    // because the next check reads inside that range.
    ASSERT_GE(sink.file.data.size(), 54u);
    EXPECT_EQ(testbmp::Get32(sink.file.data, 14), 40u) << "a 40-byte header";
  }
}

// ---------------------------------------------------------------------------
// IFFC_BITMASKS on a handle that creates a file

struct MaskRefusal {
  const char* name;
  uint32_t type, bits;
  bool extended;
  // Puts one line before the request, so that the headers are already in the file when the masks
  // arrive.
  bool afterFirstLine;
  // Sends a null pointer in place of the masks, which the row then leaves empty.
  bool nullData;
  // In the order red, green, blue, alpha; an alpha of 0 means there is none.
  uint32_t masks[4];
  // A plain error code, not negated: control requests answer errors as positive values, whereas
  // opening negates them to keep them apart from handles.
  int32_t expect;
};

void PrintTo(const MaskRefusal& c, std::ostream* os) { *os << c.name; }

class MasksRequest : public WriterTestP<MaskRefusal> {};

// Each refusal leaves the file exactly as the depth's defaults make it.
TEST_P(MasksRequest, AnswersInOrderAndChangesNothing) {
  const MaskRefusal& c = GetParam();
  // Two files are written in step. Only the first gets the refused request, so the second is the
  // reference for a file that was never asked.
  testio::MemSink sink, plain;
  IFFInfo info = Desc(c.type, c.bits, 0, 3, 2);
  // Copied before either open, since a successful open writes to its descriptor.
  IFFInfo same = info;
  const uint32_t mode = c.extended ? kCreateExt : IFF_MODE_CREATE;
  const int32_t h = Create(sink, &info, mode);
  const int32_t p = Create(plain, &same, mode);
  ASSERT_GE(h, 0);
  ASSERT_GE(p, 0);
  int16_t size = 0;
  ASSERT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
  // Room for both lines of the image; the same buffer feeds the two files.
  Bytes lines(static_cast<size_t>(size) * 2, 0xA5);
  if (c.afterFirstLine) {
    ASSERT_EQ(IFFPutLine(h, 1, lines.data()), IFF_OK);
    ASSERT_EQ(IFFPutLine(p, 1, lines.data()), IFF_OK);
  }
  // A local copy, because the row is const while control requests take their data through a
  // non-const pointer, the one that queries write their answers to.
  uint32_t m[4] = {c.masks[0], c.masks[1], c.masks[2], c.masks[3]};
  EXPECT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, c.nullData ? nullptr : m),
            c.expect);
  // The lines still owed to reach the height of 2: one after an early line, otherwise both.
  const uint32_t rest = c.afterFirstLine ? 1 : 2;
  // The refusal must not stick to the handle: the remaining lines and the close still have to
  // succeed.
  EXPECT_EQ(IFFPutLine(h, rest, lines.data()), IFF_OK) << "not recorded";
  EXPECT_EQ(IFFPutLine(p, rest, lines.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(IFFClose(p), IFF_OK);
  EXPECT_EQ(Hex(sink.file.data), Hex(plain.file.data));
}

constexpr uint32_t kRgb = IFF_TYPE_RGB;

// Rows that are wrong in several ways fix the order of the checks: classic_handle also has no
// masks at its depth and null data, yet answers BADREQUEST and not BADARG. The mask rows mostly
// break one rule each: red 0xF801 has a gap but shares no bit with blue 0x001E, green 0x0FE0 meets
// red 0xF800 in bit 11, and alpha 0x18000 is contiguous and overlaps nothing but reaches bit 16.
INSTANTIATE_TEST_SUITE_P(
    Refusals, MasksRequest,
    ::testing::Values(
        // 1: a handle opened without the bit, whatever else is wrong.
        MaskRefusal{"classic_handle",
                    kRgb,
                    8,
                    false,
                    false,
                    true,
                    {},
                    IFF_ERR_BADREQUEST},
        MaskRefusal{"classic_handle_after_lines",
                    IFF_TYPE_GRAY,
                    8,
                    false,
                    true,
                    true,
                    {},
                    IFF_ERR_BADREQUEST},
        // 2: a depth without masks.
        MaskRefusal{
            "depth_24", kRgb, 8, true, false, true, {}, IFF_ERR_BADREQUEST},
        MaskRefusal{"depth_8",
                    IFF_TYPE_PALETTE,
                    8,
                    true,
                    false,
                    false,
                    {0xE0, 0x1C, 0x03, 0},
                    IFF_ERR_BADREQUEST},
        MaskRefusal{"depth_1_after_lines",
                    IFF_TYPE_BILEVEL,
                    1,
                    true,
                    true,
                    true,
                    {},
                    IFF_ERR_BADREQUEST},
        // 3: the headers are in the file.
        MaskRefusal{"after_first_line_16",
                    kRgb,
                    16,
                    true,
                    true,
                    true,
                    {},
                    IFF_ERR_BADREQUEST},
        MaskRefusal{"after_first_line_32",
                    kRgb,
                    32,
                    true,
                    true,
                    false,
                    {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
                    IFF_ERR_BADREQUEST},
        // 4: no data.
        MaskRefusal{
            "null_data_16", kRgb, 16, true, false, true, {}, IFF_ERR_BADARG},
        MaskRefusal{
            "null_data_32", kRgb, 32, true, false, true, {}, IFF_ERR_BADARG},
        // 5: masks a reader would refuse.
        MaskRefusal{"no_red",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0, 0x07E0, 0x001F, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"no_green",
                    kRgb,
                    32,
                    true,
                    false,
                    false,
                    {0xFF0000, 0, 0xFF, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"no_blue",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0xF800, 0x07E0, 0, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"red_not_contiguous",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0xF801, 0x07E0, 0x001E, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"alpha_not_contiguous",
                    kRgb,
                    32,
                    true,
                    false,
                    false,
                    {0xFF0000, 0xFF00, 0xFF, 0x81000000},
                    IFF_ERR_BADARG},
        MaskRefusal{"green_overlaps_red",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0xF800, 0x0FE0, 0x001F, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"alpha_overlaps_blue",
                    kRgb,
                    32,
                    true,
                    false,
                    false,
                    {0xFF0000, 0xFF00, 0xFF, 0x1FF},
                    IFF_ERR_BADARG},
        MaskRefusal{"red_outside_16_bits",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0x1F0000, 0x07E0, 0x001F, 0},
                    IFF_ERR_BADARG},
        MaskRefusal{"alpha_outside_16_bits",
                    kRgb,
                    16,
                    true,
                    false,
                    false,
                    {0x7C00, 0x03E0, 0x001F, 0x18000},
                    IFF_ERR_BADARG}),
    testcases::ByName());

// The first sink gets two sets of masks and the second only the later one. Equal files prove that
// the last request replaces the earlier one completely.
TEST_F(WriterTest, MasksCanBeSetAgainBeforeTheFirstLine) {
  testio::MemSink sink, once;
  for (testio::MemSink* s : {&sink, &once}) {
    IFFInfo info = Desc(IFF_TYPE_RGB, 16, 0, 1, 1);
    const int32_t h = Create(*s, &info, kCreateExt);
    ASSERT_GE(h, 0);
    // These masks include alpha and would call for the 124-byte header; the second set has none,
    // so a leftover alpha would change the file's size and data offset.
    uint32_t first[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
    uint32_t second[4] = {0xF800, 0x07E0, 0x001F, 0};
    if (s == &sink) EXPECT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, first), 0);
    EXPECT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, second), IFF_OK);
    const uint8_t px[2] = {0x34, 0x12};
    EXPECT_EQ(IFFPutLine(h, 1, px), IFF_OK);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  EXPECT_EQ(Hex(sink.file.data), Hex(once.file.data));
  // Offset 10 holds the data offset: 14 + 40 bytes of headers and three 4-byte masks make 66.
  EXPECT_EQ(testbmp::Get32(sink.file.data, 10), 66u);
}

TEST_F(WriterTest, PaletteRequestsAreRefusedAndResolutionWorks) {
  for (uint32_t bits : {16u, 32u}) {
    SCOPED_TRACE(bits);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_RGB, bits, 0, 1, 1);
    const int32_t h = Create(sink, &info, kCreateExt);
    ASSERT_GE(h, 0);
    uint8_t table[768] = {};
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table), IFF_ERR_BADREQUEST);
    // A value no size query would give, so the check below can tell that the refused query wrote
    // nothing.
    int16_t size = -1;
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &size),
              IFF_ERR_BADREQUEST);
    EXPECT_EQ(size, -1);
    int32_t dpi[2] = {300, 96};
    EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(IFFPutLine(h, 1, px), IFF_OK);
    // Asked again once the headers are out: the answer stays the same and the close still
    // succeeds.
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table), IFF_ERR_BADREQUEST);
    EXPECT_EQ(IFFClose(h), IFF_OK);
    // The header stores pixels per metre: 300 / 0.0254 is 11811.02, stored as 11811.
    EXPECT_EQ(testbmp::Get32(sink.file.data, 38), 11811u);
    // 96 / 0.0254 is 3779.53, so the stored value is rounded to nearest and not cut off.
    EXPECT_EQ(testbmp::Get32(sink.file.data, 42), 3780u);
  }
}

// ---------------------------------------------------------------------------
// Every kind: the header, the stored lines and reading them back

// The expected headers, field by field, for each kind's masks.
enum class Header { kPlain, kMasksAfter, kV5 };

struct KindCase {
  const char* kind;  // a row of testmasks::Kinds()
  Header header;
  // 54 is 14 + 40; 66 adds three masks of 4 bytes; 138 is 14 + 124.
  uint32_t dataOffset;
  uint32_t compression;
};

// The masks decide the form: a depth's default masks need no mention and get the plain header,
// other masks without alpha follow the 40-byte header, and masks with alpha go inside the 124-byte
// one.
const KindCase kKindCases[] = {
    {"rgb555", Header::kPlain, 54, 0},
    {"rgb565", Header::kMasksAfter, 66, 3},
    {"argb1555", Header::kV5, 138, 3},
    {"argb4444", Header::kV5, 138, 3},
    {"xrgb8888", Header::kPlain, 54, 0},
    {"argb8888", Header::kV5, 138, 3},
    {"xbgr8888", Header::kMasksAfter, 66, 3},
    {"abgr8888", Header::kV5, 138, 3},
};

// Returns a reference into the table of kinds, so that table has to outlive the call. An unknown
// name records a failure and falls back to the first row, which lets the caller run on without a
// null check.
const MaskedKind& KindNamed(const char* name) {
  for (const MaskedKind& k : testmasks::Kinds())
    if (std::string(k.name) == name) return k;
  ADD_FAILURE() << "no kind " << name;
  return testmasks::Kinds()[0];
}

using KindParam = std::tuple<KindCase, int32_t>;

// Its parameter pairs a row of kKindCases with a width; the tests that need a height derive it
// with HeightFor.
class MaskedKinds : public WriterTestP<KindParam> {};

// Written from the format: file header, info header, masks, and for the
// 124-byte header the sRGB colour space and the intent for pictures.
Bytes ExpectedHeaders(const KindCase& c, const MaskedKind& k, int32_t w,
                      int32_t h) {
  // Rounds the line up to 4 bytes: 13 pixels of 16 bits take 26 bytes, and (26 + 3) & ~3 gives 28.
  const uint32_t stride = (k.bits / 8 * static_cast<uint32_t>(w) + 3) & ~3u;
  const uint32_t image = stride * static_cast<uint32_t>(h);
  Le e;
  e.Sig("BM").U32(c.dataOffset + image).U16(0).U16(0).U32(c.dataOffset);
  // These eleven fields fill 40 bytes in each form; only the size field and the compression depend
  // on it. The four closing zeros are the two resolutions and the two colour counts.
  e.U32(c.header == Header::kV5 ? 124 : 40)
      .U32(static_cast<uint32_t>(w))
      .U32(static_cast<uint32_t>(h))
      .U16(1)
      .U16(k.bits)
      .U32(c.compression)
      .U32(image)
      .U32(0)
      .U32(0)
      .U32(0)
      .U32(0);
  if (c.header == Header::kMasksAfter)
    e.U32(k.masks[0]).U32(k.masks[1]).U32(k.masks[2]);
  // The extension adds 16 + 4 + 48 + 4 + 12 = 84 bytes, which takes the header from 40 to 124. All
  // four masks are inside it, so none follow.
  if (c.header == Header::kV5) {
    e.U32(k.masks[0]).U32(k.masks[1]).U32(k.masks[2]).U32(k.masks[3]);
    e.U32(0x73524742);  // "sRGB"
    e.Zeros(36 + 12);   // end points, gammas
    e.U32(4);           // LCS_GM_IMAGES
    e.U32(0).U32(0).U32(0);
  }
  return e;
}

// Widths 1 and 13 need padding at 16 bits, so they get several lines and show that each one is
// padded; 16 pixels fill 32 bytes exactly and one line is enough.
int32_t HeightFor(int32_t width) {
  return width == 1 ? 3 : width == 13 ? 2 : 1;
}

TEST_P(MaskedKinds, HeaderAndLinesAreAsTheMasksSay) {
  const KindCase& c = std::get<0>(GetParam());
  const int32_t w = std::get<1>(GetParam());
  const int32_t h = HeightFor(w);
  const MaskedKind& k = KindNamed(c.kind);
  testio::MemSink sink;
  ASSERT_EQ(testmasks::WriteKind(sink, k, w, h), IFF_OK);

  const Bytes head = ExpectedHeaders(c, k, w, h);
  // Checks the model against the table first, since a wrong length here would make the comparison
  // below meaningless.
  ASSERT_EQ(head.size(), c.dataOffset);
  const Bytes& file = sink.file.data;
  ASSERT_GE(file.size(), head.size());
  EXPECT_EQ(Hex(Bytes(file.begin(), file.begin() + c.dataOffset)), Hex(head));

  // The stored pixels: as given, the bits no mask covers cleared, each line
  // padded with zeros to 4 bytes.
  const uint32_t keep = k.masks[0] | k.masks[1] | k.masks[2] | k.masks[3];
  const uint32_t bytes = k.bits / 8;
  Bytes pixels;
  // Each line starts at a multiple of 4, so padding by the total size pads the line as well.
  for (int32_t y = 0; y < h; ++y) {
    const Bytes line = testmasks::Line(k, w, y);
    // The index modulo the pixel size picks the matching byte of the keep mask, low byte first.
    // For rgb555 the mask is 0x7FFF, so a high byte of 0xFF is stored as 0x7F.
    for (size_t i = 0; i < line.size(); ++i)
      pixels.push_back(
          static_cast<uint8_t>(line[i] & (keep >> (8 * (i % bytes)))));
    while (pixels.size() % 4 != 0) pixels.push_back(0);
  }
  EXPECT_EQ(Hex(testwrite::PixelData(file)), Hex(pixels));
}

TEST_P(MaskedKinds, LineSizeIsTheStoredPixelsInEveryLayout) {
  const MaskedKind& k = KindNamed(std::get<0>(GetParam()).kind);
  const int32_t w = std::get<1>(GetParam());
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_RGB, k.bits, 0, w, 1);
  const int32_t h = Create(sink, &info, kCreateExt);
  ASSERT_GE(h, 0);
  uint32_t m[4] = {k.masks[0], k.masks[1], k.masks[2], k.masks[3]};
  ASSERT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, m), IFF_OK);
  for (int16_t layout :
       {IFF_LAYOUT_SCALED, IFF_LAYOUT_PACKED, IFF_LAYOUT_INDEX,
        IFF_LAYOUT_HIGHBITS, IFF_LAYOUT_SCALED + IFF_LAYOUT_INVERT}) {
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
    int16_t size = 0;
    ASSERT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
    // Padding is not counted: 13 pixels of 16 bits answer 26, although 28 bytes are stored.
    EXPECT_EQ(size, static_cast<int16_t>(k.bits / 8 * static_cast<uint32_t>(w)))
        << "layout " << layout;
  }
  // The layout changes nothing of what is stored.
  const Bytes line = testmasks::Line(k, w, 0);
  // Written with the last layout of the loop, the inverted one, still set, so the equal files
  // below show that it has no effect on these depths.
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  testio::MemSink scaled;
  ASSERT_EQ(testmasks::WriteKind(scaled, k, w, 1), IFF_OK);
  EXPECT_EQ(Hex(sink.file.data), Hex(scaled.file.data));
}

// Read back in the extended mode: the defaults (and 32-bit alpha in the
// top byte) give back the stored bytes; other masks give blue, green, red,
// alpha with each channel's bits repeated.
TEST_P(MaskedKinds, ReadsBackInTheExtendedMode) {
  const MaskedKind& k = KindNamed(std::get<0>(GetParam()).kind);
  const int32_t w = std::get<1>(GetParam());
  const int32_t h = HeightFor(w);
  testio::MemSink sink;
  ASSERT_EQ(testmasks::WriteKind(sink, k, w, h), IFF_OK);
  // Writing left the position at the end; the same memory is now read from its start.
  sink.file.pos = 0;
  IFFInfo info{};
  const int32_t r =
      testio::OpenMem(sink.mem, IFF_MODE_READ | IFF_OPEN_EXTENDED, &info);
  ASSERT_GE(r, 0);
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, h);
  uint32_t masks[4] = {};
  ASSERT_EQ(IFFControl(r, IFFC_BITMASKS, 0, 0, masks), IFF_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(masks[i], k.masks[i]) << i;

  // For these kinds the reader hands out the stored pixel bytes; the others are converted to four
  // bytes a pixel, whatever their depth.
  const bool raw = k.defaults || std::string(k.name) == "argb8888";
  const uint32_t keep = k.masks[0] | k.masks[1] | k.masks[2] | k.masks[3];
  int16_t size = 0;
  ASSERT_EQ(IFFControl(r, IFFC_LINESIZE, 0, 0, &size), IFF_OK);
  const uint32_t per = raw ? k.bits / 8 : 4;
  ASSERT_EQ(size, static_cast<int16_t>(per * static_cast<uint32_t>(w)));
  for (int32_t y = 0; y < h; ++y) {
    Bytes got(static_cast<size_t>(size));
    ASSERT_EQ(IFFGetLine(r, 1, got.data()), IFF_OK);
    const Bytes given = testmasks::Line(k, w, y);
    Bytes want;
    for (int32_t x = 0; x < w; ++x) {
      // The writer cleared the bits that no mask covers, so the expected pixel has to lose them
      // too.
      const uint32_t px = testmasks::PixelAt(given, k.bits, x) & keep;
      if (raw) {
        for (uint32_t b = 0; b < per; ++b)
          want.push_back(static_cast<uint8_t>(px >> (8 * b)));
      } else {
        const testmasks::Rgba s = testmasks::Shown(k, px);
        want.insert(want.end(), {s.b, s.g, s.r, s.a});
      }
    }
    EXPECT_EQ(Hex(got), Hex(want)) << "line " << y;
  }
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

// Gives names such as rgb565_w13. The width is needed to keep them unique, as each kind appears
// with three widths.
std::string KindCaseName(const ::testing::TestParamInfo<KindParam>& i) {
  return std::string(std::get<0>(i.param).kind) + "_w" +
         std::to_string(std::get<1>(i.param));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MaskedKinds,
                         ::testing::Combine(::testing::ValuesIn(kKindCases),
                                            ::testing::Values(1, 13, 16)),
                         KindCaseName);

// The repetition model the read-back checks stand on, by hand.
TEST(MaskedModel, RepeatsBitsFromTheTop) {
  // A single bit fills all eight places, so one-bit alpha becomes either 0 or 255.
  EXPECT_EQ(testmasks::Repeat(1, 1), 0xFF);
  EXPECT_EQ(testmasks::Repeat(0x1F, 5), 0xFF);
  EXPECT_EQ(testmasks::Repeat(0x10, 5), 0x84);  // 10000 100
  EXPECT_EQ(testmasks::Repeat(0x20, 6), 0x82);  // 100000 10
  EXPECT_EQ(testmasks::Repeat(0x9, 4), 0x99);
  EXPECT_EQ(testmasks::Repeat(0xAB, 8), 0xAB);
}

}  // namespace
