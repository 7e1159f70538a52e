// Creating files: which descriptors are accepted, what a new file's headers
// and palette hold in every variant, how closing completes it, the palette
// and resolution of a new file, and the control requests on a handle that
// creates a file.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/writer_util.h"

namespace {

using testbmp::Bytes;
using testbmp::Get16;
using testbmp::Get32;
using testwrite::Desc;
using testwrite::Hex;
using testwrite::Le;
using testwrite::WriterTest;
using testwrite::WriterTestP;

// Grey ramp of 2^bits entries as the file stores it, 3 or 4 bytes an entry.
Bytes GreyRamp(uint32_t bits, uint32_t entryBytes) {
  // Needs bits of at least 1, because the step below divides by n - 1; the callers here ask for 1,
  // 4 and 8.
  const uint32_t n = 1u << bits;
  Bytes out;
  for (uint32_t i = 0; i < n; ++i) {
    // Spreads the entries evenly from black to white: the step is 255 for 2 entries, 17 for 16 and
    // 1 for 256, so the last entry comes out as 255 at each of these depths.
    const auto g = static_cast<uint8_t>(i * (255 / (n - 1)));
    out.insert(out.end(), {g, g, g});
    // The fourth byte of a long entry is stored as zero; the three-byte form is the one the tests
    // expect behind the 12-byte core header.
    if (entryBytes == 4) out.push_back(0);
  }
  return out;
}

// Cuts n bytes starting at from and clamps to the end of b, so a file that came out too short
// gives a shorter slice and a failed comparison instead of a read past the buffer.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  // A start beyond the end gives an empty result; a start exactly at the end passes this test and
  // gives an empty range below.
  if (from > b.size()) return {};
  const size_t end = from + n < b.size() ? from + n : b.size();
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(end));
}

// Asks a creating handle for the bytes the caller must supply for one line under the layout now in
// force. A refused request is recorded as a test failure and the helper then returns whatever v
// holds.
int16_t LineSizeOf(int32_t h) {
  // Starts at -1 because 0 is a real answer, namely for an image of width 0, and an untouched
  // value must not look like one.
  int16_t v = -1;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &v), IFF_OK);
  return v;
}

// ---------------------------------------------------------------------------
// Which descriptors are accepted

using CreateDescriptor = WriterTest;

// Tries all 105 pairs of 7 types and 15 depths against a list of the 7 accepted ones. A pair
// missing from the list has to be refused before the open callback runs, so a newly supported
// depth must be added to the list as well.
TEST_F(CreateDescriptor, TypeAndDepthTableIsExact) {
  struct Allowed {
    uint32_t type, bits;
    // The bit count per pixel in the file, which differs from the descriptor only for colour
    // images: 8 bits a sample are stored as 24 a pixel.
    uint16_t stored;
  };
  const Allowed allowed[] = {{IFF_TYPE_BILEVEL, 1, 1}, {IFF_TYPE_GRAY, 4, 4},
                             {IFF_TYPE_GRAY, 8, 8},    {IFF_TYPE_PALETTE, 1, 1},
                             {IFF_TYPE_PALETTE, 4, 4}, {IFF_TYPE_PALETTE, 8, 8},
                             {IFF_TYPE_RGB, 8, 24}};
  const uint32_t types[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFFu};
  // Values such as 0x10008 and 0x80000008 hold an accepted depth in their low half. They must be
  // refused, so the library has to compare the whole 32-bit field and not a truncated one.
  const uint32_t depths[] = {
      0,  1,       2,       3,       4,       8,           16,         24,
      32, 0x10001, 0x10004, 0x10008, 0x10018, 0x80000008u, 0xFFFFFFFFu};
  for (uint32_t type : types) {
    for (uint32_t bits : depths) {
      SCOPED_TRACE("type " + std::to_string(type) + " bits " +
                   std::to_string(bits));
      // Stays null when the pair is not in the list, which is what selects the refusal branch
      // below.
      const Allowed* hit = nullptr;
      for (const Allowed& a : allowed)
        if (a.type == type && a.bits == bits) hit = &a;
      testio::MemSink sink;
      IFFInfo info = Desc(type, bits, 0, 3, 2);
      // A value that is neither 0 nor 1 shows that the open call itself wrote the field, on
      // success as well as on refusal.
      info.filled = 77;
      const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
      if (hit == nullptr) {
        EXPECT_EQ(h, -IFF_ERR_UNSUPPORTED);
        EXPECT_EQ(info.filled, 0u);
        EXPECT_EQ(sink.file.opens, 0u) << "no file may be created";
        continue;
      }
      ASSERT_GE(h, 0);
      EXPECT_EQ(info.filled, 1u);
      EXPECT_EQ(sink.file.opens, 1u);
      ASSERT_EQ(IFFClose(h), IFF_OK);
      const Bytes& f = sink.file.data;
      // The 14-byte file header and the 40-byte information header take 54 bytes; the reads at
      // offsets 28 and 46 need them to be there.
      ASSERT_GE(f.size(), 54u);
      EXPECT_EQ(Get16(f, 28), hit->stored) << "stored bit count";
      // The expected count is 2, 16 or 256 for stored depths 1, 4 and 8. A 24-bit file has no
      // table and stores 0.
      EXPECT_EQ(Get32(f, 46), type == IFF_TYPE_RGB ? 0u : 1u << hit->stored)
          << "colours used";
    }
  }
}

// Values 1 and 2 both ask for run-length coding, and the depth picks RLE8 or RLE4. One-bit and
// colour images accept the request but are stored uncompressed. Values 3 to 8 answer unsupported,
// while 9 and above, read as unsigned, are bad arguments.
TEST_F(CreateDescriptor, CompressionTableIsExact) {
  struct Row {
    uint32_t type, bits, compression;
    int32_t result;   // of IFFOpen: >= 0 means accepted
    uint32_t stored;  // compression field of the file
  };
  const Row rows[] = {
      {IFF_TYPE_GRAY, 8, 0, 0, BI_RGB},
      {IFF_TYPE_GRAY, 8, 1, 0, BI_RLE8},
      {IFF_TYPE_GRAY, 8, 2, 0, BI_RLE8},
      {IFF_TYPE_PALETTE, 8, 2, 0, BI_RLE8},
      {IFF_TYPE_GRAY, 4, 1, 0, BI_RLE4},
      {IFF_TYPE_PALETTE, 4, 2, 0, BI_RLE4},
      {IFF_TYPE_BILEVEL, 1, 1, 0, BI_RGB},
      {IFF_TYPE_PALETTE, 1, 2, 0, BI_RGB},
      {IFF_TYPE_RGB, 8, 1, 0, BI_RGB},
      {IFF_TYPE_RGB, 8, 2, 0, BI_RGB},
      {IFF_TYPE_GRAY, 8, 3, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_GRAY, 8, 4, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_PALETTE, 4, 5, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_BILEVEL, 1, 6, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_RGB, 8, 7, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_GRAY, 8, 8, -IFF_ERR_UNSUPPORTED, 0},
      {IFF_TYPE_GRAY, 8, 9, -IFF_ERR_BADARG, 0},
      {IFF_TYPE_RGB, 8, 100, -IFF_ERR_BADARG, 0},
      {IFF_TYPE_PALETTE, 4, 0x7FFFFFFFu, -IFF_ERR_BADARG, 0},
      {IFF_TYPE_GRAY, 8, 0x80000000u, -IFF_ERR_BADARG, 0},
      {IFF_TYPE_GRAY, 8, 0xFFFFFFFFu, -IFF_ERR_BADARG, 0},  // -1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " bits " +
                 std::to_string(r.bits) + " compression " +
                 std::to_string(r.compression));
    testio::MemSink sink;
    IFFInfo info = Desc(r.type, r.bits, r.compression, 4, 1);
    // Neither outcome leaves 9 behind, so a field that was not written is noticed.
    info.filled = 9;
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    if (r.result < 0) {
      EXPECT_EQ(h, r.result);
      EXPECT_EQ(info.filled, 0u);
      EXPECT_EQ(sink.file.opens, 0u);
      continue;
    }
    ASSERT_GE(h, 0);
    EXPECT_EQ(info.filled, 1u);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    ASSERT_GE(sink.file.data.size(), 54u);
    // The compression field lies 16 bytes into the information header, at 14 + 16 = 30 in the
    // file.
    EXPECT_EQ(Get32(sink.file.data, 30), r.stored);
  }
}

// The first six rows each break two rules that have different answers, so the result tells which
// check ran first. The last row breaks only the line length limit and shows that asking for
// compression does not lift it: 10922 pixels need 32766 bytes, padded to 32768.
TEST_F(CreateDescriptor, ChecksComeInOrderDimensionsDepthCompressionStride) {
  struct Row {
    const char* what;
    IFFInfo info;
    int32_t result;
  };
  const Row rows[] = {
      {"width beyond 16 bits before type", Desc(4, 8, 0, 70000, 1),
       -IFF_ERR_BADARG},
      {"negative height before compression", Desc(IFF_TYPE_GRAY, 8, 3, 4, -1),
       -IFF_ERR_BADARG},
      {"type before compression", Desc(4, 8, 9, 4, 1), -IFF_ERR_UNSUPPORTED},
      {"depth before compression", Desc(IFF_TYPE_GRAY, 2, 9, 4, 1),
       -IFF_ERR_UNSUPPORTED},
      {"compression before stride (bad value)",
       Desc(IFF_TYPE_GRAY, 8, 9, 32765, 1), -IFF_ERR_BADARG},
      {"compression before stride (unsupported)",
       Desc(IFF_TYPE_GRAY, 8, 3, 32765, 1), -IFF_ERR_UNSUPPORTED},
      {"stride limit with compression", Desc(IFF_TYPE_RGB, 8, 1, 10922, 1),
       -IFF_ERR_TOOWIDE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testio::MemSink sink;
    // Opening writes to the descriptor, so the constant row is copied first.
    IFFInfo info = r.info;
    EXPECT_EQ(testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info), r.result);
    EXPECT_EQ(info.filled, 0u);
    EXPECT_EQ(sink.file.opens, 0u);
  }
}

// Puts each bad value into one dimension and leaves the other at 1, so that only the dimension
// under test can cause the refusal. The two extreme values catch a range check that wraps around.
TEST_F(CreateDescriptor, DimensionsOutsideSixteenBitsAreRefusedWithoutAFile) {
  const int32_t bad[] = {-1, 65536, 70000, INT32_MIN, INT32_MAX};
  for (int32_t v : bad) {
    for (bool asWidth : {true, false}) {
      SCOPED_TRACE(std::string(asWidth ? "width " : "height ") +
                   std::to_string(v));
      testio::MemSink sink;
      IFFInfo info = asWidth ? Desc(IFF_TYPE_BILEVEL, 1, 0, v, 1)
                             : Desc(IFF_TYPE_BILEVEL, 1, 0, 1, v);
      EXPECT_EQ(testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info),
                -IFF_ERR_BADARG);
      EXPECT_EQ(info.filled, 0u);
      EXPECT_EQ(sink.file.opens, 0u) << "the open callback must not be called";
    }
  }
}

// Both ends of the range are included: 0 and 65535 are accepted and stored unchanged. No line is
// written, so even the 65535 x 65535 image costs no more than its headers and palette.
TEST_F(CreateDescriptor, DimensionBoundsAreStoredExactly) {
  struct Row {
    int32_t width, height;
  };
  for (const Row r :
       {Row{0, 0}, Row{65535, 1}, Row{1, 65535}, Row{65535, 65535}}) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_BILEVEL, 1, 0, r.width, r.height);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    ASSERT_GE(sink.file.data.size(), 54u);
    EXPECT_EQ(static_cast<int32_t>(Get32(sink.file.data, 18)), r.width);
    EXPECT_EQ(static_cast<int32_t>(Get32(sink.file.data, 22)), r.height);
  }
}

// Stored lines are padded to a multiple of four bytes, and the padded length is what counts. For
// colour, 10921 pixels need 32763 bytes, stored as 32764, which fits; 10922 need 32766, stored as
// 32768, which does not. Grey turns at 32764 and 32765 pixels, four-bit palette at 65528 and
// 65529.
TEST_F(CreateDescriptor, StoredLineLongerThan32767BytesIsTooWide) {
  struct Row {
    uint32_t type, bits;
    int32_t widest;  // the widest image whose stored line fits
  };
  const Row rows[] = {{IFF_TYPE_RGB, 8, 10921},
                      {IFF_TYPE_GRAY, 8, 32764},
                      {IFF_TYPE_PALETTE, 4, 65528}};
  for (const Row& r : rows) {
    // The limit applies to the uncompressed line length, so asking for compression must not change
    // which widths pass.
    for (uint32_t comp : {0u, 1u}) {
      SCOPED_TRACE("bits " + std::to_string(r.bits) + " compression " +
                   std::to_string(comp));
      testio::MemSink over;
      IFFInfo info = Desc(r.type, r.bits, comp, r.widest + 1, 1);
      EXPECT_EQ(testio::OpenMem(over.mem, IFF_MODE_CREATE, &info),
                -IFF_ERR_TOOWIDE);
      EXPECT_EQ(info.filled, 0u);
      EXPECT_EQ(over.file.opens, 0u);

      testio::MemSink fits;
      // The descriptor is built afresh because the refused open has already written to it.
      info = Desc(r.type, r.bits, comp, r.widest, 1);
      const int32_t h = testio::OpenMem(fits.mem, IFF_MODE_CREATE, &info);
      ASSERT_GE(h, 0);
      EXPECT_EQ(info.filled, 1u);
      EXPECT_EQ(IFFClose(h), IFF_OK);
    }
  }
  // One bit per pixel never reaches the limit.
  testio::MemSink sink;
  // The widest permitted image needs 65535 bits, which is 8192 bytes, so the 16-bit width limit is
  // met long before the line limit.
  IFFInfo info = Desc(IFF_TYPE_BILEVEL, 1, 0, 65535, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// A request in this mode goes through the same descriptor checks as a create and is refused
// afterwards. A good descriptor is therefore still marked as filled, although no handle is
// returned and the open callback is not called.
TEST_F(CreateDescriptor, AccessModeTwoValidatesThenRefuses) {
  struct Row {
    const char* what;
    uint32_t mode;
    IFFInfo info;
    int32_t result;
    // Tells two refusals apart that share a result: with a valid descriptor the mode is refused
    // and this is 1, with grey of two bits the descriptor is refused and this is 0.
    uint32_t filled;
  };
  const Row rows[] = {
      {"valid descriptor", 2, Desc(IFF_TYPE_GRAY, 8, 0, 4, 4),
       -IFF_ERR_UNSUPPORTED, 1},
      {"valid descriptor, high bits set", 0x8002,
       Desc(IFF_TYPE_GRAY, 8, 0, 4, 4), -IFF_ERR_UNSUPPORTED, 1},
      {"grey of two bits", 2, Desc(IFF_TYPE_GRAY, 2, 0, 4, 4),
       -IFF_ERR_UNSUPPORTED, 0},
      {"compression 9", 2, Desc(IFF_TYPE_GRAY, 8, 9, 4, 4), -IFF_ERR_BADARG, 0},
      {"width beyond 16 bits", 2, Desc(IFF_TYPE_GRAY, 8, 0, 65536, 4),
       -IFF_ERR_BADARG, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testio::MemSink sink;
    IFFInfo info = r.info;
    EXPECT_EQ(testio::OpenMem(sink.mem, r.mode, &info), r.result);
    EXPECT_EQ(info.filled, r.filled);
    EXPECT_EQ(sink.file.opens, 0u) << "nothing is opened";
  }
}

// The bits above the low ones must not turn a create into something else. Each handle is closed
// before the next open, which is why the ordinary creates get handle 0 again each time.
TEST_F(CreateDescriptor, ModeWordsThatCreate) {
  // Every high bit but the 64-bit table's, which these callbacks are not.
  for (uint32_t mode : {0x1u, 0x8001u, 0x10001u, 0xFFFB8001u}) {
    SCOPED_TRACE(mode);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
    const int32_t h = testio::OpenMem(sink.mem, mode, &info);
    // An extended create (0xFFFB8001 carries the bit) takes slot 4.
    ASSERT_EQ(h, (mode & IFF_OPEN_EXTENDED) != 0 ? 4 : 0);
    EXPECT_EQ(sink.file.opens, 1u);
    // The open flags and the permission value handed to the callback are the same for each mode
    // word; the caller's high bits do not leak into them.
    EXPECT_EQ(sink.file.lastOflag, 0x8302);
    EXPECT_EQ(sink.file.lastPmode, 0x1B6);
    // Headers are held back because the variant, the palette and the resolution can still change
    // until the first line or the close.
    EXPECT_EQ(sink.file.writes, 0u)
        << "nothing is written before the first line";
    EXPECT_TRUE(sink.file.data.empty());
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// The callback is reached once, so the descriptor had already passed its checks when the failure
// came. The negative answer gives the caller no handle, hence there is no close here.
TEST_F(CreateDescriptor, FailingOpenCallbackFreesTheSlot) {
  testio::MemSink sink;
  sink.file.openFault = testio::FailAt(1);
  IFFInfo info = Desc(IFF_TYPE_PALETTE, 8, 0, 4, 1);
  EXPECT_EQ(testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info), -IFF_ERR_OPEN);
  EXPECT_EQ(sink.file.opens, 1u);
}

// Checked after the close, so it covers the whole life of the handle: neither opening nor closing
// changes the caller's own field or the dimensions passed in.
TEST_F(CreateDescriptor, UserDataIsNeverTouched) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
  info.userData = 0xDEADBEEF;
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(info.userData, 0xDEADBEEFu);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 1);
}

// The line size is known as soon as the file is created, and follows the
// layout.
TEST_F(CreateDescriptor, LineSizeIsKnownAtOpenAndFollowsTheLayout) {
  // Only the exact packed value packs pixels: 101 four-bit pixels take 51 bytes and 17 one-bit
  // pixels take 3. The other layouts listed take one byte a sample, and so do the unknown value 7
  // and the sum of packed and invert. Colour lines take three bytes a pixel either way.
  struct Row {
    uint32_t type, bits;
    int32_t width;
    int32_t layout;  // -99: left at the default
    int16_t lineSize;
  };
  const Row rows[] = {
      {IFF_TYPE_GRAY, 8, 100, -99, 100},
      {IFF_TYPE_GRAY, 4, 101, -99, 101},
      {IFF_TYPE_BILEVEL, 1, 17, -99, 17},
      {IFF_TYPE_RGB, 8, 10, -99, 30},
      {IFF_TYPE_GRAY, 8, 100, IFF_LAYOUT_PACKED, 100},
      {IFF_TYPE_GRAY, 4, 101, IFF_LAYOUT_PACKED, 51},
      {IFF_TYPE_BILEVEL, 1, 17, IFF_LAYOUT_PACKED, 3},
      {IFF_TYPE_RGB, 8, 10, IFF_LAYOUT_PACKED, 30},
      {IFF_TYPE_PALETTE, 4, 101, IFF_LAYOUT_INDEX, 101},
      {IFF_TYPE_PALETTE, 4, 101, 7, 101},
      {IFF_TYPE_BILEVEL, 1, 17, IFF_LAYOUT_PACKED + IFF_LAYOUT_INVERT, 17},
      {IFF_TYPE_RGB, 8, 10, IFF_LAYOUT_HIGHBITS, 30},
      {IFF_TYPE_GRAY, 8, 0, -99, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("bits " + std::to_string(r.bits) + " width " +
                 std::to_string(r.width) + " layout " +
                 std::to_string(r.layout));
    testio::MemSink sink;
    IFFInfo info = Desc(r.type, r.bits, 0, r.width, 1);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    // The sentinel skips the request altogether, so those rows test the layout a new handle starts
    // with and not one that was set to the same value.
    if (r.layout != -99) {
      EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(r.layout), 0,
                           nullptr),
                IFF_OK);
    }
    EXPECT_EQ(LineSizeOf(h), r.lineSize);
    // The same question with the size-query bit added must give the line size too, not the size of
    // the answer.
    int16_t viaHighBit = -1;
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE | IFFC_QUERYSIZE, 0, 0, &viaHighBit),
              IFF_OK);
    EXPECT_EQ(viaHighBit, r.lineSize);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// The headers of a new file, byte for byte, with the size fields that
// closing fills in

struct HeaderCase {
  // Becomes part of the test name through testcases::ByName, so it has to be unique within the
  // table.
  const char* name;
  uint32_t variant;
  IFFInfo info;
  // Zero is a valid resolution, which is why an absent one is marked by a negative number.
  int32_t xDpi, yDpi;    // -1: not set
  uint32_t lines;        // lines of zero bytes written
  Bytes headers;         // every byte in front of the palette, after close
  uint32_t paletteBits;  // 0: no palette
  // Bytes per palette entry: 3 behind the core header, 4 behind the longer headers and 0 when
  // there is no palette.
  uint32_t entryBytes;
  Bytes pixelData;  // every byte after the palette
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failing
// case would be shown as a dump of raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The 14-byte file header: signature, file size, two reserved words and the
// offset of the pixel data.
Le FileHeader(uint32_t fileSize, uint32_t dataOffset) {
  // Returns the builder by value so that a case can go on appending the fields of its information
  // header to the same chain.
  Le h;
  h.Sig("BM").U32(fileSize).U16(0).U16(0).U32(dataOffset);
  return h;
}

// The offsets add up from the parts. Win3Gray8x100x50 has 14 + 40 + 256 * 4 = 1078 bytes before
// the pixels, and 50 lines of 100 make 6078. The core header gives 14 + 12 + 256 * 3 = 794. In the
// OS/2 2.x and array cases the size field holds 14 + 64 = 78 whatever the file's length. Padding
// counts: a 10-pixel one-bit line takes 4 bytes. In run-length data the last line ends with 00 01
// in place of 00 00.
const HeaderCase kHeaderCases[] = {
    {"Win3Gray8x100x50", BMPFMT_WIN3, Desc(IFF_TYPE_GRAY, 8, 0, 100, 50), -1,
     -1, 50,
     FileHeader(6078, 1078)
         .U32(40)
         .U32(100)
         .U32(50)
         .U16(1)
         .U16(8)
         .U32(0)
         .U32(5000)
         .U32(0)
         .U32(0)
         .U32(256)
         .U32(0),
     8, 4, Zeros(5000)},
    {"Win3Bilevel", BMPFMT_WIN3, Desc(IFF_TYPE_BILEVEL, 1, 0, 10, 2), -1, -1, 2,
     FileHeader(70, 62)
         .U32(40)
         .U32(10)
         .U32(2)
         .U16(1)
         .U16(1)
         .U32(0)
         .U32(8)
         .U32(0)
         .U32(0)
         .U32(2)
         .U32(0),
     1, 4, Zeros(8)},
    {"Win3RgbWithResolution", BMPFMT_WIN3, Desc(IFF_TYPE_RGB, 8, 0, 3, 2), 72,
     96, 2,
     FileHeader(78, 54)
         .U32(40)
         .U32(3)
         .U32(2)
         .U16(1)
         .U16(24)
         .U32(0)
         .U32(24)
         .U32(2835)
         .U32(3780)
         .U32(0)
         .U32(0),
     0, 0, Zeros(24)},
    {"Win3Rle8",
     BMPFMT_WIN3,
     Desc(IFF_TYPE_GRAY, 8, 1, 4, 2),
     -1,
     -1,
     2,
     FileHeader(1086, 1078)
         .U32(40)
         .U32(4)
         .U32(2)
         .U16(1)
         .U16(8)
         .U32(1)
         .U32(8)
         .U32(0)
         .U32(0)
         .U32(256)
         .U32(0),
     8,
     4,
     {0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01}},
    {"Win3Rle4",
     BMPFMT_WIN3,
     Desc(IFF_TYPE_PALETTE, 4, 2, 6, 1),
     -1,
     -1,
     1,
     FileHeader(122, 118)
         .U32(40)
         .U32(6)
         .U32(1)
         .U16(1)
         .U16(4)
         .U32(2)
         .U32(4)
         .U32(0)
         .U32(0)
         .U32(16)
         .U32(0),
     4,
     4,
     {0x06, 0x00, 0x00, 0x01}},
    {"Os2v1Gray8x100x50", BMPFMT_OS2V1, Desc(IFF_TYPE_GRAY, 8, 0, 100, 50), -1,
     -1, 50, FileHeader(5794, 794).U32(12).U16(100).U16(50).U16(1).U16(8), 8, 3,
     Zeros(5000)},
    {"Os2v1Palette4", BMPFMT_OS2V1, Desc(IFF_TYPE_PALETTE, 4, 0, 3, 1), -1, -1,
     1, FileHeader(78, 74).U32(12).U16(3).U16(1).U16(1).U16(4), 4, 3, Zeros(4)},
    {"Os2v1Rgb", BMPFMT_OS2V1, Desc(IFF_TYPE_RGB, 8, 0, 2, 2), -1, -1, 2,
     FileHeader(42, 26).U32(12).U16(2).U16(2).U16(1).U16(24), 0, 0, Zeros(16)},
    {"Os2v2Gray4At300Dpi", BMPFMT_OS2V2, Desc(IFF_TYPE_GRAY, 4, 0, 10, 2), 300,
     300, 2,
     FileHeader(78, 142)
         .U32(64)
         .U32(10)
         .U32(2)
         .U16(1)
         .U16(4)
         .U32(0)
         .U32(16)
         .U32(11811)
         .U32(11811)
         .U32(16)
         .U32(0)
         .Zeros(24),
     4, 4, Zeros(16)},
    {"Os2v2Rle8",
     BMPFMT_OS2V2,
     Desc(IFF_TYPE_PALETTE, 8, 2, 5, 3),
     -1,
     -1,
     3,
     FileHeader(78, 1102)
         .U32(64)
         .U32(5)
         .U32(3)
         .U16(1)
         .U16(8)
         .U32(1)
         .U32(12)
         .U32(0)
         .U32(0)
         .U32(256)
         .U32(0)
         .Zeros(24),
     8,
     4,
     {0x05, 0, 0, 0, 0x05, 0, 0, 0, 0x05, 0, 0, 1}},
    {"ArrayGray8", BMPFMT_OS2ARRAY, Desc(IFF_TYPE_GRAY, 8, 0, 4, 2), -1, -1, 2,
     Le().Sig("BA")
         .U32(92)
         .U32(0)
         .U16(0)
         .U16(0)
         .Sig("BM")
         .U32(78)
         .U16(0)
         .U16(0)
         .U32(1116)
         .U32(64)
         .U32(4)
         .U32(2)
         .U16(1)
         .U16(8)
         .U32(0)
         .U32(8)
         .U32(0)
         .U32(0)
         .U32(256)
         .U32(0)
         .Zeros(24),
     8, 4, Zeros(8)},
    {"ArrayRgbAt96Dpi", BMPFMT_OS2ARRAY, Desc(IFF_TYPE_RGB, 8, 0, 1, 1), 96, 96,
     1,
     Le().Sig("BA")
         .U32(92)
         .U32(0)
         .U16(0)
         .U16(0)
         .Sig("BM")
         .U32(78)
         .U16(0)
         .U16(0)
         .U32(92)
         .U32(64)
         .U32(1)
         .U32(1)
         .U16(1)
         .U16(24)
         .U32(0)
         .U32(4)
         .U32(3780)
         .U32(3780)
         .U32(0)
         .U32(0)
         .Zeros(24),
     0, 0, Zeros(4)},
    {"ArrayRle4",
     BMPFMT_OS2ARRAY,
     Desc(IFF_TYPE_GRAY, 4, 1, 2, 1),
     -1,
     -1,
     1,
     Le().Sig("BA")
         .U32(92)
         .U32(0)
         .U16(0)
         .U16(0)
         .Sig("BM")
         .U32(78)
         .U16(0)
         .U16(0)
         .U32(156)
         .U32(64)
         .U32(2)
         .U32(1)
         .U16(1)
         .U16(4)
         .U32(2)
         .U32(4)
         .U32(0)
         .U32(0)
         .U32(16)
         .U32(0)
         .Zeros(24),
     4,
     4,
     {0x02, 0x00, 0x00, 0x01}},
};

using NewFileHeaders = WriterTestP<HeaderCase>;

// Follows the order the library needs: open, choose the variant, set the resolution, write the
// lines, close. The file is then compared in three pieces, headers, palette and pixels, so a
// failure shows which part is wrong.
TEST_P(NewFileHeaders, HoldEveryFieldAndSizeAfterClose) {
  const HeaderCase& c = GetParam();
  testio::MemSink sink;
  IFFInfo info = c.info;
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  // The Windows variant is not requested, so its cases also prove that it is the default. The
  // choice comes before the resolution because whether a resolution is accepted depends on the
  // header chosen.
  if (c.variant != BMPFMT_WIN3) {
    ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(c.variant), 0,
                         nullptr),
              IFF_OK);
  }
  // Value 3 asks for both directions, and the two slots are horizontal first, then vertical.
  if (c.xDpi >= 0) {
    int32_t dpi[2] = {c.xDpi, c.yDpi};
    ASSERT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi), IFF_OK);
  }
  // Sized from the library's own answer, so the buffer fits whatever the depth; zero samples make
  // the expected pixel data easy to state.
  const Bytes lines(static_cast<size_t>(LineSizeOf(h)) * c.lines, 0);
  ASSERT_EQ(IFFPutLine(h, c.lines, lines.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);

  const Bytes& f = sink.file.data;
  const Bytes palette =
      c.paletteBits ? GreyRamp(c.paletteBits, c.entryBytes) : Bytes{};
  // The length is settled first, because the slices below are clamped and would otherwise hide
  // extra bytes at the end of the file.
  ASSERT_EQ(f.size(), c.headers.size() + palette.size() + c.pixelData.size());
  EXPECT_EQ(Hex(Slice(f, 0, c.headers.size())), Hex(c.headers));
  EXPECT_EQ(Slice(f, c.headers.size(), palette.size()), palette)
      << "default grey palette";
  EXPECT_EQ(
      Hex(Slice(f, c.headers.size() + palette.size(), c.pixelData.size())),
      Hex(c.pixelData));
}

INSTANTIATE_TEST_SUITE_P(Variants, NewFileHeaders,
                         ::testing::ValuesIn(kHeaderCases),
                         testcases::ByName());

// Width 8 needs 8 caller bytes, as the default layout takes one byte a pixel even when the file
// stores one bit.
TEST_F(WriterTest, OneBitDefaultPaletteIsBlackThenWhite) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_PALETTE, 1, 0, 8, 1);
  const Bytes line(8, 0);
  ASSERT_TRUE(testwrite::WriteImage(sink, info, {}, line, 1));
  // The table starts right after the 54 header bytes and holds two four-byte entries, which puts
  // the pixels at 54 + 8 = 62.
  EXPECT_EQ(Hex(Slice(sink.file.data, 54, 8)), "00 00 00 00 FF FF FF 00");
  EXPECT_EQ(Get32(sink.file.data, 10), 62u);
}

// The file is created with the palette type but no palette is ever supplied. Reading it back gives
// the grey type, so the reader judges by the stored table and the type asked for at creation does
// not survive.
TEST_F(WriterTest, DefaultPaletteReadsBackAsGrey) {
  for (uint32_t bits : {4u, 8u}) {
    for (uint32_t variant : {BMPFMT_WIN3, BMPFMT_OS2V1}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " variant " +
                   std::to_string(variant));
      testio::MemSink sink;
      IFFInfo info = Desc(IFF_TYPE_PALETTE, bits, 0, 2, 1);
      ASSERT_TRUE(testwrite::WriteImage(
          sink, info, {variant, IFF_LAYOUT_SCALED}, Bytes(2, 0), 1));
      // Opens the very bytes the sink has just collected, so the writer and the reader are tested
      // against each other.
      testio::MemIO rio(&sink.file);
      IFFInfo back{};
      const int32_t h = testio::OpenMem(rio, IFF_MODE_READ, &back);
      ASSERT_GE(h, 0);
      EXPECT_EQ(back.type, static_cast<uint32_t>(IFF_TYPE_GRAY));
      EXPECT_EQ(IFFClose(h), IFF_OK);
    }
  }
}

// Covers no lines, too few and too many for a height of 50. The height field keeps the value given
// at creation, while both size fields count what was really written: 52 lines give 1078 + 5200 =
// 6278 bytes. Lines beyond the height are accepted.
TEST_F(WriterTest, StoredHeightIsTheCreatedOneWhateverTheLinesWritten) {
  for (uint32_t lines : {0u, 10u, 52u}) {
    SCOPED_TRACE(lines);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 100, 50);
    ASSERT_TRUE(
        testwrite::WriteImage(sink, info, {}, Bytes(100u * lines, 1), lines));
    const Bytes& f = sink.file.data;
    ASSERT_EQ(f.size(), 1078u + 100u * lines);
    EXPECT_EQ(Get32(f, 22), 50u);
    EXPECT_EQ(Get32(f, 2), f.size());
    EXPECT_EQ(Get32(f, 34), 100u * lines);
  }
}

// ---------------------------------------------------------------------------
// Resolution

TEST(DpiToPpm, KnownValues) {
  // An inch is 0.0254 m and the result is rounded to the nearest whole number: 72 gives 2834.6,
  // stored as 2835, and 96 gives 3779.5, stored as 3780.
  EXPECT_EQ(bmpline::DpiToPpm(0), 0);
  EXPECT_EQ(bmpline::DpiToPpm(72), 2835);
  EXPECT_EQ(bmpline::DpiToPpm(96), 3780);
  EXPECT_EQ(bmpline::DpiToPpm(300), 11811);
}

TEST(DpiToPpm, EveryDpiComesBackUnchanged) {
  // One dot per inch is about 39.37 dots per metre, so neighbouring values stay well apart after
  // rounding and the way back is unique.
  for (int32_t dpi = 0; dpi <= 65535; ++dpi) {
    const int32_t ppm = bmpline::DpiToPpm(dpi);
    // Stops at the first mismatch, since a wrong rounding rule could otherwise report thousands of
    // failures.
    ASSERT_EQ(bmpline::PpmToDpi(ppm), dpi)
        << "dpi " << dpi << " stored as " << ppm;
  }
}

TEST_F(WriterTest, ResolutionSurvivesWriteAndRead) {
  for (int32_t dpi :
       {0, 1, 2, 72, 96, 127, 300, 1000, 32767, 32768, 65534, 65535}) {
    SCOPED_TRACE(dpi);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_BILEVEL, 1, 0, 1, 1);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    // The two directions add up to 65535, an odd number, so they differ in each round and an
    // exchange of the two would be noticed.
    int32_t set[2] = {dpi, 65535 - dpi};
    ASSERT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, set), IFF_OK);
    const uint8_t px = 0;
    ASSERT_EQ(IFFPutLine(h, 1, &px), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);

    testio::MemIO rio(&sink.file);
    IFFInfo back{};
    const int32_t r = testio::OpenMem(rio, IFF_MODE_READ, &back);
    ASSERT_GE(r, 0);
    // Minus one lies outside the tested range, so a slot the request did not fill cannot pass as a
    // result.
    int32_t got[2] = {-1, -1};
    EXPECT_EQ(IFFControl(r, IFFC_RESOLUTION, 3, 0, got), IFF_OK);
    EXPECT_EQ(got[0], dpi);
    EXPECT_EQ(got[1], 65535 - dpi);
    EXPECT_EQ(IFFClose(r), IFF_OK);
  }
}

// Bit 1 of the value selects the horizontal and bit 2 the vertical resolution, and each selected
// one takes the next slot in turn. With the vertical bit alone the first slot is therefore used,
// and {300, 96} stores 300 as 11811. Only the low 16 bits of a slot count: 72 with bit 16 set
// still stores 2835.
TEST_F(WriterTest, ResolutionSetFormWalksSlotsAndKeepsLowHalves) {
  struct Row {
    const char* what;
    int16_t value;
    std::array<uint32_t, 2> slots;
    uint32_t xPpm, yPpm;
  };
  const Row rows[] = {
      {"both, high halves ignored",
       3,
       {72u | (1u << 16), 96u | 0xFFFF0000u},
       2835,
       3780},
      {"300 x 300", 3, {300, 300}, 11811, 11811},
      {"horizontal only", 1, {300, 96}, 11811, 0},
      {"vertical only takes the first slot", 2, {300, 96}, 0, 11811},
      {"neither bit", 0, {300, 96}, 0, 0},
      {"bits above the low two ignored",
       static_cast<int16_t>(0x7FFC | 3),
       {72, 72},
       2835,
       2835},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 1, 1);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    // The request gets a copy, so that comparing it with the row afterwards shows whether the
    // library wrote to it.
    std::array<uint32_t, 2> slots = r.slots;
    EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, r.value, 0, slots.data()), IFF_OK);
    EXPECT_EQ(slots, r.slots) << "the caller's slots are only read";
    ASSERT_EQ(IFFClose(h), IFF_OK);
    // No line was written, so these headers were produced by the close. The two fields lie 24 and
    // 28 bytes into the information header, at 38 and 42 in the file.
    EXPECT_EQ(Get32(sink.file.data, 38), r.xPpm);
    EXPECT_EQ(Get32(sink.file.data, 42), r.yPpm);
  }
}

TEST_F(WriterTest, ResolutionWithoutDataIsABadArgumentNotRecorded) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 1, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 3, 0, nullptr), IFF_ERR_BADARG);
  // With neither direction selected no slot is read, so the null pointer does not matter and the
  // request succeeds.
  EXPECT_EQ(IFFControl(h, IFFC_RESOLUTION, 0, 0, nullptr), IFF_OK);
  // A recorded error would be answered here; a successful close shows that the bad argument left
  // no trace on the handle.
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Requests on a new 4 x 1 grey file, in order, before its one line is
// written; what reaches the file is the resolution in force when the
// headers were written.
struct ResolutionStep {
  // What RunStep sends: a resolution request, a choice of variant, or a call that forces the
  // headers out without a line.
  enum Kind { kResolution, kBmpFormat, kHeaders } kind;
  int16_t value;  // the request's value (a bitmap variant for kBmpFormat)
  int32_t dpi;    // both slots of a resolution request
  int32_t result;
  // Set on steps without which the later ones would mean nothing, for example a variant choice
  // that has to succeed before its effect can be tested.
  bool mustHold;  // the rest of the case depends on it: ASSERT, not EXPECT
};

struct ResolutionCase {
  const char* name;
  // Run strictly in this order on one handle; the order is what the cases are about.
  std::vector<ResolutionStep> steps;
  uint8_t fill;  // of the one line written
  uint32_t ppm;  // both resolution fields of the file
};

void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

// Performs one step and returns the library's answer unchanged, leaving it to the caller to judge
// the result as fatal or not.
int32_t RunStep(int32_t h, const ResolutionStep& s) {
  // Both slots get the same number, so a single expected value is enough for the two resolution
  // fields.
  int32_t dpi[2] = {s.dpi, s.dpi};
  switch (s.kind) {
    case ResolutionStep::kResolution:
      return IFFControl(h, IFFC_RESOLUTION, s.value, 0, dpi);
    case ResolutionStep::kBmpFormat:
      return IFFControl(h, IFFC_BMPFORMAT, s.value, 0, nullptr);
    case ResolutionStep::kHeaders:
      // Writing zero lines makes the library produce the headers without any pixel data, and with
      // no lines to read the null pointer is accepted.
      return IFFPutLine(h, 0, nullptr);
  }
  // Reached only with a kind outside the enumeration; no case expects this value, so such a step
  // fails.
  return INT32_MIN;
}

class ResolutionBeforeTheLines : public WriterTestP<ResolutionCase> {};

// Runs the steps, writes the single line and closes, then reads the resolution from the file. The
// steps are checked one by one, so a refusal that should have been a success is not mistaken for a
// wrong value in the file.
TEST_P(ResolutionBeforeTheLines, ReachesTheFileAsTheHeadersHadIt) {
  const ResolutionCase& c = GetParam();
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const ResolutionStep& s = c.steps[i];
    // The choice between the two macros has to be made here, because an assertion ends the
    // function it stands in and would not end the test from inside RunStep.
    if (s.mustHold) {
      ASSERT_EQ(RunStep(h, s), s.result);
    } else {
      EXPECT_EQ(RunStep(h, s), s.result);
    }
  }
  const Bytes line(4, c.fill);
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(Get32(sink.file.data, 38), c.ppm);
  EXPECT_EQ(Get32(sink.file.data, 42), c.ppm);
}

using Step = ResolutionStep;

// In the first case 72 dpi, stored as 2835, stays in the file although 300 was accepted later. In
// the second the core header refuses even a request that selects no direction, and changing to the
// Windows header makes 300 acceptable, stored as 11811.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionBeforeTheLines,
    ::testing::Values(
        // A resolution set after the headers does not reach the file.
        ResolutionCase{"SetAfterTheHeaders",
                       {{Step::kResolution, 3, 72, IFF_OK, true},
                        {Step::kHeaders, 0, 0, IFF_OK, true},
                        {Step::kResolution, 3, 300, IFF_OK, false}},
                       9,
                       2835u},
        // The core header has no resolution; the Windows one has.
        ResolutionCase{"FollowsTheChosenHeader",
                       {{Step::kBmpFormat, BMPFMT_OS2V1, 0, IFF_OK, true},
                        {Step::kResolution, 3, 300, IFF_ERR_UNSUPPORTED, false},
                        {Step::kResolution, 0, 300, IFF_ERR_UNSUPPORTED, false},
                        {Step::kBmpFormat, BMPFMT_WIN3, 0, IFF_OK, true},
                        {Step::kResolution, 3, 300, IFF_OK, false}},
                       0,
                       11811u}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Closing

// A file closed before its first line still gets complete headers and its
// palette, and no pixel line.
TEST_F(WriterTest, CloseWithHeadersPendingWritesHeadersAndPalette) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 100, 50);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  // With no pixel data the file size equals the data offset, 14 + 40 + 1024 = 1078, and the image
  // size field is 0.
  const Bytes expected = FileHeader(1078, 1078)
                             .U32(40)
                             .U32(100)
                             .U32(50)
                             .U16(1)
                             .U16(8)
                             .U32(0)
                             .U32(0)
                             .U32(0)
                             .U32(0)
                             .U32(256)
                             .U32(0)
                             .Raw(GreyRamp(8, 4));
  // Compares the whole file, so stray bytes after the palette would fail as well.
  EXPECT_EQ(sink.file.data, expected);
}

// Sixteen palette entries give the offsets 14 + 40 + 64 = 118, 14 + 12 + 48 = 74, 14 + 64 + 64 =
// 142 and, with the extra 14-byte array header, 156. A run-length file gets the two-byte end code
// although it has no lines, so the Windows one is 120 bytes long.
TEST_F(WriterTest, CloseWithHeadersPendingCompletesEveryVariant) {
  struct Row {
    uint32_t variant;
    uint32_t compression;
    uint32_t dataOffset;
    int32_t fileSizeAt;  // -1: none
    // Only the Windows and core variants hold the real length here; the OS/2 2.x and array files
    // keep 78, the length of the file header and the 64-byte information header together.
    uint32_t fileSizeValue;
    // The field lies 20 bytes into the information header, at 34, or at 48 behind an array header.
    // The core header has no such field.
    uint32_t imageSizeAt;  // 0: none
  };
  const Row rows[] = {
      {BMPFMT_WIN3, 0, 118, 2, 118, 34},
      {BMPFMT_WIN3, 2, 118, 2, 120, 34},
      {BMPFMT_OS2V1, 0, 74, 2, 74, 0},
      {BMPFMT_OS2V2, 0, 142, 2, 78, 34},
      {BMPFMT_OS2V2, 1, 142, 2, 78, 34},
      {BMPFMT_OS2ARRAY, 0, 156, 16, 78, 48},
      {BMPFMT_OS2ARRAY, 2, 156, 16, 78, 48},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("variant " + std::to_string(r.variant) + " compression " +
                 std::to_string(r.compression));
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_PALETTE, 4, r.compression, 7, 3);
    ASSERT_TRUE(testwrite::WriteImage(sink, info,
                                      {r.variant, IFF_LAYOUT_SCALED}, {}, 0));
    const Bytes& f = sink.file.data;
    const bool rle = r.compression != 0;
    // The end code is the only thing that may follow the palette.
    ASSERT_EQ(f.size(), r.dataOffset + (rle ? 2u : 0u));
    EXPECT_EQ(testwrite::DataOffsetOf(f), r.dataOffset);
    EXPECT_EQ(Get32(f, static_cast<size_t>(r.fileSizeAt)), r.fileSizeValue);
    if (r.imageSizeAt != 0) {
      EXPECT_EQ(Get32(f, r.imageSizeAt), rle ? 2u : 0u);
    }
    if (rle) {
      EXPECT_EQ(Hex(Slice(f, r.dataOffset, 2)), "00 01");
    }
    const uint32_t entryBytes = r.variant == BMPFMT_OS2V1 ? 3 : 4;
    const Bytes ramp = GreyRamp(4, entryBytes);
    // Located backwards from the pixel data, so the check needs no header length for the variant.
    EXPECT_EQ(Slice(f, r.dataOffset - ramp.size(), ramp.size()), ramp);
  }
}

TEST_F(WriterTest, CloseWithHeadersPendingAnswersWriteWhenTheyCannotBeWritten) {
  testio::MemSink sink;
  // Each write from the first one on fails, so neither the held headers nor a size field can get
  // through.
  sink.file.writeFault = testio::FailFrom(1);
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 4);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
  EXPECT_TRUE(sink.file.data.empty());
  // The close callback still runs, once, after a failed write; otherwise the caller's file would
  // stay open.
  EXPECT_EQ(sink.file.closes, 1u);
}

// Size fields are written straight through the callbacks after the stream
// is emptied; a short one makes close answer IFF_ERR_WRITE, and the image
// size is still written when the file size could not be.
TEST_F(WriterTest, SizeFieldWriteFailuresAtClose) {
  // The first write is the stream being emptied at close, so faults are placed on the second or
  // third. A Windows file corrects the file size with the second write and the image size with the
  // third. The core variant corrects only the file size, and the OS/2 2.x and array variants only
  // the image size, which makes the second write the one to fail there.
  struct Row {
    const char* what;
    uint32_t variant;
    testio::Fault fault;
    // Expected 32-bit values at two offsets after close.
    size_t at1;
    // A field whose write failed outright keeps what the headers held: 54 or 26 for the file size,
    // 0 for the image size. In the rows with a short write the damaged field is not examined; the
    // other size field and the data offset are.
    uint32_t v1;
    size_t at2;
    uint32_t v2;
  };
  // WIN3 8-bit 4x1 with one line: 1078 + 4 bytes; OS2V1: 794 + 4;
  // OS2V2: 1102 + 4; array: 1116 + 4.
  const Row rows[] = {
      {"file size fails", BMPFMT_WIN3, testio::FailAt(2), 2, 54, 34, 4},
      {"file size short", BMPFMT_WIN3, testio::ShortAt(2), 34, 4, 10, 1078},
      {"image size fails", BMPFMT_WIN3, testio::FailAt(3), 2, 1082, 34, 0},
      {"image size short", BMPFMT_WIN3, testio::ShortAt(3), 2, 1082, 10, 1078},
      {"core header file size fails", BMPFMT_OS2V1, testio::FailAt(2), 2, 26,
       10, 794},
      {"OS/2 2.x image size fails", BMPFMT_OS2V2, testio::FailAt(2), 2, 78, 34,
       0},
      {"array image size fails", BMPFMT_OS2ARRAY, testio::FailAt(2), 16, 78, 48,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testio::MemSink sink;
    sink.file.writeFault = r.fault;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    if (r.variant != BMPFMT_WIN3) {
      ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(r.variant),
                           0, nullptr),
                IFF_OK);
    }
    const Bytes line = {1, 2, 3, 4};
    ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
    // Either correction failing is enough for this answer, even when the other one went through.
    EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
    const Bytes& f = sink.file.data;
    ASSERT_GE(f.size(), 54u);
    EXPECT_EQ(Get32(f, r.at1), r.v1);
    EXPECT_EQ(Get32(f, r.at2), r.v2);
    // Four pixels fill a stored line exactly, so the last four bytes of the file are the caller's
    // line without padding.
    EXPECT_EQ(Hex(Slice(f, f.size() - 4, 4)), "01 02 03 04")
        << "the line reached the file";
  }
}

// When the stream cannot be emptied at close, the size fields are still
// written (through the callbacks) and close answers IFF_ERR_WRITE.
// A file whose last bytes did not reach it must never look complete: the
// size fields stay as the headers wrote them and close reports the failure.
TEST_F(WriterTest, ShortFlushAtCloseLeavesTheSizeFieldsUnwritten) {
  testio::MemSink sink;
  // The first write is the whole buffered file of 1078 + 4 = 1082 bytes, and only half of it is
  // taken.
  sink.file.writeFault = testio::ShortAt(1);
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  const Bytes line = {1, 2, 3, 4};
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
  const Bytes& f = sink.file.data;
  // The 541 bytes that arrived include the complete header, so both size fields can be read below.
  ASSERT_EQ(f.size(), 1082u / 2);
  // A second write would be a size field being corrected, which must not happen once the flush has
  // come up short.
  EXPECT_EQ(sink.file.writes, 1u) << "only the flush";
  EXPECT_EQ(Get32(f, 2), 54u) << "size field as the header wrote it";
  EXPECT_EQ(Get32(f, 34), 0u) << "image size as the header wrote it";
}

// A recorded error stays with the handle: the next line and the close both answer it, and the
// close discards what was buffered and adds neither headers nor an end code.
TEST_F(WriterTest, ErrorRecordedBeforeCloseMeansNothingIsWritten) {
  // Zero leaves the headers still pending when the error comes; two puts headers and coded lines
  // into the buffer first.
  for (uint32_t linesFirst : {0u, 2u}) {
    SCOPED_TRACE(linesFirst);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 1, 4, 4);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    const Bytes lines(8, 5);
    if (linesFirst != 0) {
      ASSERT_EQ(IFFPutLine(h, linesFirst, lines.data()), IFF_OK);
    }
    // Seeking is not a request for a file being created; it is recorded.
    EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_BADREQUEST);
    EXPECT_EQ(IFFPutLine(h, 1, lines.data()), IFF_ERR_BADREQUEST);
    EXPECT_EQ(IFFClose(h), IFF_ERR_BADREQUEST);
    EXPECT_EQ(sink.file.writes, 0u);
    EXPECT_TRUE(sink.file.data.empty());
    // The file was opened, so it still has to be closed exactly once, error or not.
    EXPECT_EQ(sink.file.closes, 1u);
  }
}

// The size fields are already correct when the close callback runs, so its failure changes only
// the answer: the file holds all 1078 + 4 bytes.
TEST_F(WriterTest, FailingCloseCallbackAnswersCloseAfterCompleting) {
  testio::MemSink sink;
  sink.file.closeFault = testio::FailAt(1);
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  const Bytes line(4, 3);
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_ERR_CLOSE);
  ASSERT_EQ(sink.file.data.size(), 1082u);
  EXPECT_EQ(Get32(sink.file.data, 2), 1082u);
  EXPECT_EQ(Get32(sink.file.data, 34), 4u);
}

// ---------------------------------------------------------------------------
// The palette of a new file

// Caller's table of 256 red, green, blue entries, every entry different.
Bytes CallerTable() {
  // Red alone makes the entries distinct, as it equals the index. Green runs the other way and
  // blue follows its own pattern, so a wrong entry or an exchanged channel shows up in the
  // comparison.
  Bytes t;
  for (uint32_t e = 0; e < 256; ++e)
    t.insert(t.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(255 - e),
                       static_cast<uint8_t>((e * 7 + 3) & 255)});
  return t;
}

// The stored table when stored entry k is the caller's entry k * step.
Bytes StoredFrom(const Bytes& table, uint32_t bits, uint32_t step,
                 uint32_t entryBytes) {
  // The product of step and 2^bits must not exceed 256, or the reads below would leave the table.
  Bytes out;
  for (uint32_t k = 0; k < (1u << bits); ++k) {
    // The table has three bytes an entry: with 4 bits and a step of 16, stored entry 15 comes from
    // entry 240, at byte 720.
    const uint8_t* e = &table[3 * k * step];
    // The caller supplies red, green, blue; the file holds blue, green, red.
    out.insert(out.end(), {e[2], e[1], e[0]});
    if (entryBytes == 4) out.push_back(0);
  }
  return out;
}

// The layout decides which entries are taken. With packed or index pixels a sample is itself the
// table index, so the first 2^bits entries are used. With the other layouts samples span 0 to 255,
// so every 16th entry is taken for 4 bits and every 128th for 1 bit. Index combined with invert
// counts as one of the others.
TEST_F(WriterTest, PaletteSetBeforeTheFirstLineIsTheFilesTable) {
  struct Row {
    uint32_t bits;
    int32_t layout;
    uint32_t step;  // caller's entries taken: 0, step, 2 * step, ...
  };
  const Row rows[] = {
      {8, IFF_LAYOUT_PACKED, 1},
      {8, IFF_LAYOUT_INDEX, 1},
      {8, IFF_LAYOUT_HIGHBITS, 1},
      {8, IFF_LAYOUT_SCALED, 1},
      {4, IFF_LAYOUT_PACKED, 1},
      {4, IFF_LAYOUT_INDEX, 1},
      {4, IFF_LAYOUT_HIGHBITS, 16},
      {4, IFF_LAYOUT_SCALED, 16},
      {4, 7, 16},
      {4, IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT, 16},
      {1, IFF_LAYOUT_PACKED, 1},
      {1, IFF_LAYOUT_INDEX, 1},
      {1, IFF_LAYOUT_HIGHBITS, 128},
      {1, IFF_LAYOUT_SCALED, 128},
  };
  const Bytes table = CallerTable();
  for (const Row& r : rows) {
    for (uint32_t variant : {BMPFMT_WIN3, BMPFMT_OS2V1}) {
      SCOPED_TRACE("bits " + std::to_string(r.bits) + " layout " +
                   std::to_string(r.layout) + " variant " +
                   std::to_string(variant));
      testio::MemSink sink;
      IFFInfo info = Desc(IFF_TYPE_PALETTE, r.bits, 0, 2, 1);
      const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
      ASSERT_GE(h, 0);
      // Variant, layout and palette are all set before the first line, because that line makes the
      // library write the headers and the table.
      ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(variant), 0,
                           nullptr),
                IFF_OK);
      ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(r.layout), 0,
                           nullptr),
                IFF_OK);
      Bytes copy = table;
      ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, copy.data()), IFF_OK);
      EXPECT_EQ(copy, table) << "the caller's table is only read";
      // Four bytes are enough for two pixels in any of these layouts.
      const Bytes line(4, 0);
      ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
      ASSERT_EQ(IFFClose(h), IFF_OK);
      const uint32_t entryBytes = variant == BMPFMT_OS2V1 ? 3 : 4;
      // The file header of 14 bytes plus 12 for the core or 40 for the Windows information header;
      // the table begins there.
      const uint32_t headerSize = variant == BMPFMT_OS2V1 ? 26 : 54;
      const Bytes expected = StoredFrom(table, r.bits, r.step, entryBytes);
      EXPECT_EQ(Hex(Slice(sink.file.data, headerSize, expected.size())),
                Hex(expected));
      EXPECT_EQ(testwrite::DataOffsetOf(sink.file.data),
                headerSize + expected.size());
    }
  }
}

struct InPlaceCase {
  const char* name;
  uint32_t variant;
  IFFInfo info;
  // The image height equals the sum of the two in each case, so the finished files are complete.
  uint32_t before, after;  // lines written before and after the change
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

// Covers the four variants, with run-length coding in three of them, where the new table has to
// land in front of lines of varying length. The two large cases pass 300000 sample bytes to the
// library before the change.
const InPlaceCase kInPlaceCases[] = {
    {"Win3Palette8", BMPFMT_WIN3, Desc(IFF_TYPE_PALETTE, 8, 0, 13, 6), 3, 3},
    {"Os2v1Palette4", BMPFMT_OS2V1, Desc(IFF_TYPE_PALETTE, 4, 0, 9, 5), 2, 3},
    {"Os2v2Bilevel", BMPFMT_OS2V2, Desc(IFF_TYPE_BILEVEL, 1, 0, 21, 4), 1, 3},
    {"ArrayGray8", BMPFMT_OS2ARRAY, Desc(IFF_TYPE_GRAY, 8, 0, 5, 4), 2, 2},
    {"Win3Rle8", BMPFMT_WIN3, Desc(IFF_TYPE_PALETTE, 8, 1, 40, 6), 4, 2},
    {"Os2v2Rle4", BMPFMT_OS2V2, Desc(IFF_TYPE_PALETTE, 4, 1, 31, 6), 3, 3},
    {"ArrayRle4", BMPFMT_OS2ARRAY, Desc(IFF_TYPE_PALETTE, 4, 2, 8, 3), 1, 2},
    // Enough bytes before the change that part of the file was already
    // written out of the stream's buffer.
    {"Win3Palette8AfterAFlush", BMPFMT_WIN3,
     Desc(IFF_TYPE_PALETTE, 8, 0, 1000, 320), 300, 20},
    {"Win3Rle8AfterAFlush", BMPFMT_WIN3,
     Desc(IFF_TYPE_PALETTE, 8, 1, 1000, 320), 300, 20},
};

using PaletteInPlace = WriterTestP<InPlaceCase>;

// Lines with little repetition, so run-length lines are long too.
Bytes Noise(size_t n, uint32_t seed) {
  // Repeats exactly for the same seed, which lets separately written files be compared byte for
  // byte.
  Bytes b(n);
  // The shifts below would keep a zero state at zero for ever; adding 1 prevents that start for
  // seed 0.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// Writes the image, changing the palette after `before` lines (or, with
// before == -1, before the first line).
Bytes WriteWithPaletteChange(const InPlaceCase& c, int32_t before,
                             const Bytes* table) {
  // Only the sign of the before argument matters: negative sets the palette ahead of the lines,
  // otherwise it is set between the two groups, and the groups always have c.before and c.after
  // lines. Without a table no palette is set at all.
  testio::MemSink sink;
  IFFInfo info = c.info;
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  EXPECT_GE(h, 0);
  // A function that returns a value cannot use the fatal assertions, so it reports the failure and
  // leaves with an empty file, which the test checks for.
  if (h < 0) return {};
  EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(c.variant), 0,
                       nullptr),
            IFF_OK);
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
  const auto lineSize = static_cast<size_t>(LineSizeOf(h));
  // Seeded by the width, so all the files written for one case hold the same pixels.
  const Bytes pixels = Noise(lineSize * (c.before + c.after), c.info.width);
  // The request takes a pointer to writable data, hence a copy of the caller's constant table.
  Bytes tableCopy = table != nullptr ? *table : Bytes(768, 0);
  if (table != nullptr && before < 0) {
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, tableCopy.data()), IFF_OK);
  }
  EXPECT_EQ(IFFPutLine(h, c.before, pixels.data()), IFF_OK);
  if (table != nullptr && before >= 0) {
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, tableCopy.data()), IFF_OK);
  }
  EXPECT_EQ(IFFPutLine(h, c.after, pixels.data() + lineSize * c.before),
            IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return sink.file.data;
}

// Writes three files with equal pixels: one with the default table, one with the new table from
// the start and one changed halfway. The third must equal the second throughout and the first from
// the pixel data on.
TEST_P(PaletteInPlace, ChangeAfterSomeLinesRewritesOnlyTheTable) {
  const InPlaceCase& c = GetParam();
  const Bytes table = CallerTable();
  const Bytes unchanged = WriteWithPaletteChange(c, 0, nullptr);
  const Bytes setFirst = WriteWithPaletteChange(c, -1, &table);
  const Bytes setLater =
      WriteWithPaletteChange(c, static_cast<int32_t>(c.before), &table);
  ASSERT_FALSE(unchanged.empty());
  EXPECT_EQ(setLater.size(), unchanged.size()) << "the file keeps its length";
  // Identical to the file that had the new table from the start: the table
  // changed in place, every line before and after it is intact and in order.
  ASSERT_EQ(setLater.size(), setFirst.size());
  EXPECT_TRUE(setLater == setFirst);
  const uint32_t dataOffset = testwrite::DataOffsetOf(setLater);
  EXPECT_TRUE(std::equal(unchanged.begin() + dataOffset, unchanged.end(),
                         setLater.begin() + dataOffset))
      << "pixel data unchanged";
  // Guards against a change that silently does nothing, for which the checks on length and pixels
  // would pass just as well.
  EXPECT_FALSE(std::equal(unchanged.begin(), unchanged.begin() + dataOffset,
                          setLater.begin()))
      << "the table changed";
}

INSTANTIATE_TEST_SUITE_P(Variants, PaletteInPlace,
                         ::testing::ValuesIn(kInPlaceCases),
                         testcases::ByName());

// The in-place rewrite empties the stream, asks where the file stands,
// writes the table at its offset and comes back.
TEST_F(WriterTest, PaletteRewriteGoesToTheTableAndBack) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_PALETTE, 8, 0, 4, 2);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  const Bytes line = {1, 2, 3, 4};
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  // The headers and the first line are still in the stream's buffer, so the writes logged below
  // all come from the palette request.
  ASSERT_EQ(sink.file.writes, 0u);
  Bytes table = CallerTable();
  ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
  // First the buffered 1078 header and palette bytes with the 4-byte line, then the table alone,
  // 256 entries of 4 bytes.
  EXPECT_EQ(sink.file.writeLog, (std::vector<uint32_t>{1082, 1024}));
  // A seek by 0 from the current position asks where the file stands; then it goes to the table at
  // 54 and back to 1082. Without the last seek the next line would overwrite the pixels that
  // follow the table.
  EXPECT_EQ(sink.file.seekLog, (std::vector<std::pair<int32_t, int32_t>>{
                                   {0, 1}, {54, 0}, {1082, 0}}));
  const Bytes next = {5, 6, 7, 8};
  ASSERT_EQ(IFFPutLine(h, 1, next.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes& f = sink.file.data;
  ASSERT_EQ(f.size(), 1086u);
  // At 8 bits the default layout takes each entry of the caller's table, so the step is 1.
  EXPECT_EQ(Slice(f, 54, 1024), StoredFrom(table, 8, 1, 4));
  EXPECT_EQ(Hex(Slice(f, 1078, 8)), "01 02 03 04 05 06 07 08");
}

// A write that fails while the table is rewritten is answered by the next
// line and by close, not by the palette request.
TEST_F(WriterTest, PaletteRewriteFailureIsAnsweredLater) {
  testio::MemSink sink;
  // The first line stays in the buffer, so the first real write is the flush that the palette
  // request causes.
  sink.file.writeFault = testio::FailAt(1);
  IFFInfo info = Desc(IFF_TYPE_PALETTE, 8, 0, 4, 2);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  const Bytes line = {1, 2, 3, 4};
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  Bytes table = CallerTable();
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
  // The failure was recorded on the handle, so this line is refused even though later writes would
  // succeed.
  EXPECT_EQ(IFFPutLine(h, 1, line.data()), IFF_ERR_WRITE);
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
}

// A colour file has no table to set, so the request is refused. The size query is answered all the
// same, with the general 256 * 3 = 768.
TEST_F(WriterTest, PaletteRequestsOnAnRgbFile) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_RGB, 8, 0, 2, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  Bytes table = CallerTable();
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()),
            IFF_ERR_BADREQUEST);
  int16_t size = 0;
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &size), IFF_OK);
  EXPECT_EQ(size, 768);
  EXPECT_EQ(IFFClose(h), IFF_OK) << "nothing was recorded";
}

// Reports how many bytes the caller's table must have. Only four-bit files with packed or index
// pixels need the short table of 16 * 3 = 48; the other rows need 768, including one-bit index,
// although just two of its entries end up in the file.
TEST_F(WriterTest, PaletteSizeQueryOnCreatedFiles) {
  struct Row {
    uint32_t bits;
    int32_t layout;
    int16_t size;
  };
  const Row rows[] = {
      {4, IFF_LAYOUT_PACKED, 48},  {4, IFF_LAYOUT_INDEX, 48},
      {4, IFF_LAYOUT_SCALED, 768}, {4, IFF_LAYOUT_HIGHBITS, 768},
      {1, IFF_LAYOUT_INDEX, 768},  {8, IFF_LAYOUT_PACKED, 768}};
  for (const Row& r : rows) {
    SCOPED_TRACE("bits " + std::to_string(r.bits) + " layout " +
                 std::to_string(r.layout));
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_PALETTE, r.bits, 0, 2, 1);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    ASSERT_EQ(
        IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(r.layout), 0, nullptr),
        IFF_OK);
    int16_t size = 0;
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &size),
              IFF_OK);
    EXPECT_EQ(size, r.size);
    // Setting a palette without data is refused but not recorded, as the successful close shows.
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, nullptr), IFF_ERR_BADARG);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// Control requests on a handle that creates a file

// The variant a written file turned out in, from its first bytes.
uint32_t VariantOf(const Bytes& f) {
  // The header length at offset 14 occupies bytes 14 to 17, so anything shorter cannot be
  // classified.
  if (f.size() < 18) return 0;
  // Tested first, because in an array file offset 14 holds the signature of the inner file header
  // and not a header length.
  if (f[0] == 'B' && f[1] == 'A') return BMPFMT_OS2ARRAY;
  // The information header begins with its own length, and that alone separates the other three
  // variants.
  switch (Get32(f, 14)) {
    case 12:
      return BMPFMT_OS2V1;
    case 40:
      return BMPFMT_WIN3;
    case 64:
      return BMPFMT_OS2V2;
    default:
      return 0;
  }
}

TEST_F(WriterTest, BmpFormatSetTable) {
  struct Row {
    int16_t value;
    int32_t result;
  };
  // Only the four variant numbers are accepted, compared as a whole: 0xFF10 has the low byte of an
  // accepted value, 16, and is still refused.
  const Row rows[] = {{16, IFF_OK},
                      {32, IFF_OK},
                      {64, IFF_OK},
                      {65, IFF_OK},
                      {17, IFF_ERR_BADREQUEST},
                      {0, IFF_ERR_BADREQUEST},
                      {-1, IFF_ERR_BADREQUEST},
                      {15, IFF_ERR_BADREQUEST},
                      {33, IFF_ERR_BADREQUEST},
                      {63, IFF_ERR_BADREQUEST},
                      {66, IFF_ERR_BADREQUEST},
                      {static_cast<int16_t>(0x4401), IFF_ERR_BADREQUEST},
                      {INT16_MIN, IFF_ERR_BADREQUEST},
                      {static_cast<int16_t>(0xFF10), IFF_ERR_BADREQUEST}};
  for (const Row& r : rows) {
    // The two codes differ only in bit 0x8000 and must behave alike, both setting the variant.
    for (uint32_t code : {0x4401u, 0xC401u}) {
      SCOPED_TRACE("value " + std::to_string(r.value) + " code " +
                   std::to_string(code));
      testio::MemSink sink;
      IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 2, 1);
      const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
      ASSERT_GE(h, 0);
      // Start from a variant other than the default, so that "nothing
      // changes" is visible.
      ASSERT_EQ(IFFControl(h, code, BMPFMT_OS2V2, 0, nullptr), IFF_OK);
      EXPECT_EQ(IFFControl(h, code, r.value, 0, nullptr), r.result);
      const Bytes line(4, 0);
      ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
      ASSERT_EQ(IFFClose(h), IFF_OK);
      // A refused value has to leave the earlier choice standing, so the file then comes out as
      // OS/2 2.x.
      EXPECT_EQ(VariantOf(sink.file.data), r.result == IFF_OK
                                               ? static_cast<uint32_t>(r.value)
                                               : BMPFMT_OS2V2);
    }
  }
}

// The core header has no compression field, so choosing it switches run-length coding off.
// Choosing another variant afterwards does not bring it back, although the descriptor asked for
// it.
TEST_F(WriterTest, CoreHeaderDropsCompressionForGood) {
  struct Row {
    const char* what;
    std::vector<int16_t> choices;
    uint32_t variant;
  };
  const Row rows[] = {
      {"OS/2 1.x then Windows", {BMPFMT_OS2V1, BMPFMT_WIN3}, BMPFMT_WIN3},
      {"OS/2 1.x then OS/2 2.x", {BMPFMT_OS2V1, BMPFMT_OS2V2}, BMPFMT_OS2V2},
      {"OS/2 1.x", {BMPFMT_OS2V1}, BMPFMT_OS2V1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 1, 4, 2);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    for (int16_t v : r.choices)
      ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, v, 0, nullptr), IFF_OK);
    const Bytes lines(8, 7);
    ASSERT_EQ(IFFPutLine(h, 2, lines.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    const Bytes& f = sink.file.data;
    EXPECT_EQ(VariantOf(f), r.variant);
    // For the core variant offset 30 is not a header field but lies within the palette, so there
    // is nothing to check.
    if (r.variant != BMPFMT_OS2V1) {
      EXPECT_EQ(Get32(f, 30), 0u) << "stored uncompressed";
    }
    // Lines of four bytes need no padding, so the pixel data has to equal the caller's eight bytes
    // exactly.
    EXPECT_EQ(testwrite::PixelData(f), lines)
        << "two plain lines, no end-of-bitmap code";
  }
}

// Once the headers are made the variant is fixed, and even asking for the one already in use is
// refused. The refusals do not touch the handle's state, so the file can still be finished
// normally.
TEST_F(WriterTest, BmpFormatAfterTheHeadersIsRefused) {
  // Zero fixes the headers without writing a line; two fixes them along with all the pixels.
  for (uint32_t firstCount : {0u, 2u}) {
    SCOPED_TRACE(firstCount);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 2);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    const Bytes lines(8, 7);
    ASSERT_EQ(IFFPutLine(h, firstCount, lines.data()), IFF_OK);
    for (int16_t v :
         {BMPFMT_OS2V1, BMPFMT_OS2V2, BMPFMT_OS2ARRAY, BMPFMT_WIN3, 17})
      EXPECT_EQ(IFFControl(h, IFFC_BMPFORMAT, v, 0, nullptr),
                IFF_ERR_BADREQUEST)
          << v;
    // Brings the total to two lines in both rounds, so the expected length is 1078 + 8 = 1086
    // either way.
    ASSERT_EQ(IFFPutLine(h, 2 - firstCount, lines.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK) << "the refusals were not recorded";
    const Bytes& f = sink.file.data;
    ASSERT_EQ(f.size(), 1086u);
    EXPECT_EQ(VariantOf(f), BMPFMT_WIN3);
    EXPECT_EQ(Get32(f, 2), 1086u);
    EXPECT_EQ(Get32(f, 34), 8u);
  }
}

// Choosing among several images belongs to reading. It is refused here even for the array variant,
// before and after the headers exist, and without being recorded, since the line and the close
// still succeed.
TEST_F(WriterTest, SelectImageIsRefusedOnEveryVariant) {
  for (int16_t variant :
       {BMPFMT_WIN3, BMPFMT_OS2V1, BMPFMT_OS2V2, BMPFMT_OS2ARRAY}) {
    for (bool afterHeaders : {false, true}) {
      SCOPED_TRACE("variant " + std::to_string(variant) +
                   (afterHeaders ? " after headers" : " before headers"));
      testio::MemSink sink;
      IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
      const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
      ASSERT_GE(h, 0);
      ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, variant, 0, nullptr), IFF_OK);
      if (afterHeaders) {
        ASSERT_EQ(IFFPutLine(h, 0, nullptr), IFF_OK);
      }
      EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr),
                IFF_ERR_BADREQUEST);
      EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 1, 0, nullptr),
                IFF_ERR_BADREQUEST);
      EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 1, 3, nullptr),
                IFF_ERR_BADREQUEST);
      const Bytes line(4, 1);
      ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
      ASSERT_EQ(IFFClose(h), IFF_OK);
      EXPECT_EQ(VariantOf(sink.file.data), static_cast<uint32_t>(variant));
      EXPECT_EQ(Hex(Slice(sink.file.data, sink.file.data.size() - 4, 4)),
                "01 01 01 01");
    }
  }
}

TEST_F(WriterTest, QueriesThatAnswerZeroOnACreatedFile) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 1);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  for (int16_t value : {0, 1}) {
    // Starts from a value other than zero, so the zero found afterwards must have been written by
    // the request.
    int16_t count = 0x5555;
    EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, value, 0, &count), IFF_OK);
    EXPECT_EQ(count, 0) << "value " << value;
  }
  // Both forms of this code, with and without bit 0x8000, answer the query in the same way.
  for (uint32_t code : {0x4402u, 0xC402u}) {
    int16_t orientation = 0x5555;
    EXPECT_EQ(IFFControl(h, code, 0, 0, &orientation), IFF_OK);
    EXPECT_EQ(orientation, 0);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The calls that read lines and the control codes a creating handle does not know are refused
// without lasting effect. The file is then completed with its second line to prove it.
TEST_F(WriterTest, ReadingRequestsAreRefusedAndOnlySeekIsRecorded) {
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 2);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_GE(h, 0);
  const Bytes line = {1, 2, 3, 4};
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  Bytes out(8, 0xEE);
  EXPECT_EQ(IFFGetLine(h, 1, out.data()), IFF_ERR_BADREQUEST);
  EXPECT_EQ(IFFGetLine(h, 0, out.data()), IFF_ERR_BADREQUEST);
  // The wrong kind of handle is reported ahead of the null pointer, so the answer is the same as
  // for a valid buffer.
  EXPECT_EQ(IFFGetLine(h, 1, nullptr), IFF_ERR_BADREQUEST);
  // The fill pattern is intact, so the refused calls wrote nothing into the caller's buffer.
  EXPECT_EQ(out, Bytes(8, 0xEE));
  for (uint32_t code : {0u, 4u, 5u, 6u, 8u, 9u, 12u, 0x4400u, 0x4405u, 0x7FFFu})
    EXPECT_EQ(IFFControl(h, code, 0, 0, out.data()), IFF_ERR_UNSUPPORTED)
        << code;
  // None of these was recorded: the file is completed.
  ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  ASSERT_EQ(sink.file.data.size(), 1086u);
  EXPECT_EQ(Get32(sink.file.data, 2), 1086u);
}

// The line number makes no difference: the start, a line inside the image and a negative number
// are refused alike. Unlike the refusals in the previous test, this one is recorded and spoils the
// file.
TEST_F(WriterTest, SeekOnACreatedFileIsRecordedAndTheFileIsNotCompleted) {
  for (int32_t line : {0, 1, -1}) {
    SCOPED_TRACE(line);
    testio::MemSink sink;
    IFFInfo info = Desc(IFF_TYPE_GRAY, 8, 0, 4, 2);
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    const Bytes px(4, 6);
    ASSERT_EQ(IFFPutLine(h, 1, px.data()), IFF_OK);
    EXPECT_EQ(IFFSeek(h, line), IFF_ERR_BADREQUEST);
    // Even a call that writes no lines answers the recorded error, so a caller cannot clear it by
    // carrying on.
    EXPECT_EQ(IFFPutLine(h, 0, nullptr), IFF_ERR_BADREQUEST);
    EXPECT_EQ(IFFClose(h), IFF_ERR_BADREQUEST);
    EXPECT_TRUE(sink.file.data.empty())
        << "the held bytes never reach the file";
  }
}

}  // namespace
