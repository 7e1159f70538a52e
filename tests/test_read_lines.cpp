// Taking lines from a read handle and moving its line cursor: skipping with
// a null buffer, seeks by file position (uncompressed) and by restart and
// decoding (run-length), the seek calls they make, and the errors of both.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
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
using SeekCalls = std::vector<std::pair<int32_t, int32_t>>;

size_t Stride(uint32_t bits, int32_t width) {
  return ((static_cast<size_t>(bits) * static_cast<size_t>(width) + 7) / 8 +
          3) /
         4 * 4;
}

// Stored bytes of line y that differ from line to line; the fill up to the
// stride is not zero either.
Bytes StoredRow(uint32_t bits, int32_t width, int32_t y) {
  Bytes row(Stride(bits, width));
  for (size_t x = 0; x < row.size(); ++x)
    row[x] = static_cast<uint8_t>(x * 31 + static_cast<size_t>(y) * 17 +
                                  (x * static_cast<size_t>(y)) / 3 + 1);
  return row;
}

// An uncompressed image of `height` such lines.
Bytes Plain(uint16_t bits, int32_t width, int32_t height) {
  Bytes px;
  for (int32_t y = 0; y < height; ++y) {
    const Bytes row = StoredRow(bits, width, y);
    px.insert(px.end(), row.begin(), row.end());
  }
  return testbmp::Build(testread::Image(bits, width, height, px));
}

// An 8-bit line delivered in any layout but the inverted ones: the stored
// bytes without the fill.
Bytes Delivered8(int32_t width, int32_t y) {
  Bytes row = StoredRow(8, width, y);
  row.resize(static_cast<size_t>(width));
  return row;
}

// A run-length image whose line y holds the values y * 5 + x * 3 (masked to
// the depth) as one literal run, with a run of y + 1 pixels of 7 in front of it
// for variety; width at least 4.
Bytes Rle(bool rle8, int32_t width, int32_t height, bool endOfBitmap = true) {
  Bytes codes;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t lead = 1 + y % 3;
    codes.push_back(static_cast<uint8_t>(lead));
    codes.push_back(0x77);
    const int32_t n = width - lead;
    if (n >= 3) {
      codes.push_back(0);
      codes.push_back(static_cast<uint8_t>(n));
      Bytes lit;
      for (int32_t x = 0; x < n; ++x) {
        const auto v =
            static_cast<uint8_t>((y * 5 + x * 3 + lead) & (rle8 ? 0xFF : 0x0F));
        if (rle8) {
          lit.push_back(v);
        } else if (x % 2 == 0) {
          lit.push_back(static_cast<uint8_t>(v << 4));
        } else {
          lit.back() = static_cast<uint8_t>(lit.back() | v);
        }
      }
      if (lit.size() % 2 != 0) lit.push_back(0);
      codes.insert(codes.end(), lit.begin(), lit.end());
    }
    codes.push_back(0);
    codes.push_back(y + 1 == height && endOfBitmap ? 1 : 0);
  }
  return testbmp::Build(testread::Image(rle8 ? 8 : 4, width, height, codes,
                                        rle8 ? BI_RLE8 : BI_RLE4));
}

Bytes ReadOne(const Reader& r, size_t lineSize, int32_t* rc) {
  Bytes buf = testread::Lines(lineSize);
  *rc = IFFGetLine(r.h, 1, buf.data());
  EXPECT_TRUE(testread::GuardIntact(buf, lineSize));
  buf.resize(lineSize);
  return buf;
}

// Every line of a fresh handle on `file`, delivered one by one.
std::vector<Bytes> ReadAll(const Bytes& file, int32_t height) {
  auto r = testread::Open(file);
  std::vector<Bytes> lines;
  if (r->h < 0) return lines;
  const size_t lineSize = r->LineSize();
  for (int32_t y = 0; y < height; ++y) {
    int32_t rc = 0;
    lines.push_back(ReadOne(*r, lineSize, &rc));
    EXPECT_EQ(rc, IFF_OK) << "line " << y;
  }
  EXPECT_EQ(r->Close(), IFF_OK);
  return lines;
}

// ---- A null buffer skips lines. ----

struct FileKind {
  const char* name;
  Bytes file;
  int32_t height;
};

void PrintTo(const FileKind& k, std::ostream* os) { *os << k.name; }

class Skipping : public testread::SlotsFreeP<FileKind> {};

TEST_P(Skipping, NullBufferSkipsAndTheNextLineIsDelivered) {
  const FileKind& k = GetParam();
  const std::vector<Bytes> full = ReadAll(k.file, k.height);
  ASSERT_EQ(full.size(), static_cast<size_t>(k.height));
  // Three lines skipped in one call or one at a time; then line 3.
  for (bool oneCall : {true, false}) {
    SCOPED_TRACE(oneCall ? "one call" : "three calls");
    auto r = testread::Open(k.file);
    ASSERT_GE(r->h, 0);
    if (oneCall) {
      ASSERT_EQ(IFFGetLine(r->h, 3, nullptr), IFF_OK);
    } else {
      for (int i = 0; i < 3; ++i)
        ASSERT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_OK);
    }
    int32_t rc = 0;
    const Bytes line = ReadOne(*r, r->LineSize(), &rc);
    EXPECT_EQ(rc, IFF_OK);
    EXPECT_TRUE(testread::SameBytes(full[3], line));
    // Lines delivered in one call follow each other at lineSize.
    Bytes two = testread::Lines(r->LineSize(), 2);
    ASSERT_EQ(IFFGetLine(r->h, 2, two.data()), IFF_OK);
    Bytes want = full[4];
    want.insert(want.end(), full[5].begin(), full[5].end());
    want.resize(two.size(), kSentinel);
    EXPECT_TRUE(testread::SameBytes(want, two));
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Read, Skipping,
    ::testing::Values(FileKind{"Bits8", Plain(8, 5, 7), 7},
                      FileKind{"Bits1", Plain(1, 19, 7), 7},
                      FileKind{"Bits4", Plain(4, 9, 7), 7},
                      FileKind{"Bits24", Plain(24, 3, 7), 7},
                      FileKind{"Rle8", Rle(true, 9, 7), 7},
                      FileKind{"Rle4", Rle(false, 9, 7), 7}),
    testcases::ByName());

class ReadLines : public testread::SlotsFree {};

TEST_F(ReadLines, PlainLinesAreTheStoredBytesWithoutTheFill) {
  // Width 5 at 8 bits: 8 bytes stored per line, 5 delivered in every layout.
  for (int32_t layout : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    auto r = testread::Open(Plain(8, 5, 3));
    ASSERT_GE(r->h, 0);
    ASSERT_EQ(r->SetLayout(static_cast<int16_t>(layout)), IFF_OK);
    ASSERT_EQ(r->LineSize(), 5u);
    Bytes buf = testread::Lines(5, 3);
    ASSERT_EQ(IFFGetLine(r->h, 3, buf.data()), IFF_OK);
    Bytes want;
    for (int32_t y = 0; y < 3; ++y) {
      const Bytes row = Delivered8(5, y);
      want.insert(want.end(), row.begin(), row.end());
    }
    want.resize(buf.size(), kSentinel);
    EXPECT_TRUE(testread::SameBytes(want, buf));
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

TEST_F(ReadLines, TopDownFileIsDeliveredInStoredOrder) {
  testbmp::Bitmap bm = testread::Image(8, 5, -3, {});
  for (int32_t y = 0; y < 3; ++y) {
    const Bytes row = StoredRow(8, 5, y);
    bm.pixels.insert(bm.pixels.end(), row.begin(), row.end());
  }
  auto r = testread::Open(testbmp::Build(bm));
  ASSERT_GE(r->h, 0);
  EXPECT_EQ(r->info.height, 3);
  for (int32_t y = 0; y < 3; ++y) {
    int32_t rc = 0;
    EXPECT_TRUE(testread::SameBytes(Delivered8(5, y), ReadOne(*r, 5, &rc)));
    EXPECT_EQ(rc, IFF_OK);
  }
  EXPECT_EQ(r->Close(), IFF_OK);
}

TEST_F(ReadLines, LinesAcrossStreamRefillsAndShortReads) {
  // 600 lines of 1000 stored bytes: lines straddle the ends of the 262140-
  // byte read-ahead; a short read makes one load half as long.
  struct Case {
    uint16_t bits;
    int32_t width;
    int16_t layout;
  };
  for (const Case& c : {Case{8, 1000, 3}, Case{24, 333, 3}, Case{1, 8000, 1}}) {
    for (bool shortRead : {false, true}) {
      SCOPED_TRACE("bits " + std::to_string(c.bits) +
                   (shortRead ? ", short read" : ""));
      const Bytes file = Plain(c.bits, c.width, 600);
      auto r = testread::Open(file);
      ASSERT_GE(r->h, 0);
      ASSERT_EQ(r->SetLayout(c.layout), IFF_OK);
      if (shortRead) r->file.readFault = testio::ShortAt(r->file.reads + 1);
      const size_t lineSize = r->LineSize();
      for (int32_t y = 0; y < 600; ++y) {
        const Bytes row = StoredRow(c.bits, c.width, y);
        Bytes want(lineSize);
        for (size_t x = 0; x < static_cast<size_t>(c.width); ++x) {
          if (c.bits == 8) want[x] = row[x];
          if (c.bits == 1) want[x] = (row[x / 8] >> (7 - x % 8)) & 1;
          if (c.bits == 24)
            for (size_t k = 0; k < 3; ++k) want[3 * x + k] = row[3 * x + 2 - k];
        }
        int32_t rc = 0;
        const Bytes got = ReadOne(*r, lineSize, &rc);
        ASSERT_EQ(rc, IFF_OK) << "line " << y;
        ASSERT_TRUE(testread::SameBytes(want, got)) << "line " << y;
      }
      EXPECT_EQ(r->Close(), IFF_OK);
    }
  }
}

// ---- Seeking in uncompressed data: by file position. ----

class PlainSeek : public testread::SlotsFree {};

TEST_F(PlainSeek, ForwardMovesOnBackLoadsTheBlockEndingAtTheLine) {
  // 8 bits, width 5: 8 bytes a line; the pixels start at 14 + 40 + 1024.
  // The whole file fits one block, so a seek back loads it from the start
  // of the file (the block that ends at the line would start before it),
  // and every later line is in the buffer.
  auto r = testread::Open(Plain(8, 5, 20));
  ASSERT_GE(r->h, 0);
  struct Step {
    int32_t line;
    SeekCalls calls;  // seek callbacks the step makes
  };
  const Step steps[] = {
      {10, {{10 * 8, 1}}},  // nothing read ahead yet: 80 bytes on
      {4, {{0, 0}}},        // back, before the buffer: the block up to line 4
      {15, {}},             // forward inside the read-ahead
      {16, {}},             // the current line
      {2, {}},              // back, inside the buffer
      {3, {}},              // the current line again
  };
  size_t seen = r->file.seekLog.size();
  for (const Step& s : steps) {
    SCOPED_TRACE("seek to line " + std::to_string(s.line));
    EXPECT_EQ(IFFSeek(r->h, s.line), IFF_OK);
    const SeekCalls calls(
        r->file.seekLog.begin() + static_cast<std::ptrdiff_t>(seen),
        r->file.seekLog.end());
    EXPECT_EQ(calls, s.calls);
    int32_t rc = 0;
    EXPECT_TRUE(
        testread::SameBytes(Delivered8(5, s.line), ReadOne(*r, 5, &rc)));
    EXPECT_EQ(rc, IFF_OK);
    seen = r->file.seekLog.size();
  }
  EXPECT_EQ(r->Close(), IFF_OK);
}

TEST_F(PlainSeek, LastLineFirstReadsEveryBlockOnce) {
  // 1000 bytes a line, 600 lines: 600000 bytes of pixels, under three
  // blocks. Reading from the last line to the first loads the block that
  // ends at a line whenever that line lies just before the buffer, so the
  // reads and the bytes they ask for stay those of reading forward.
  auto r = testread::Open(Plain(8, 1000, 600));
  ASSERT_GE(r->h, 0);
  const uint32_t readsAtOpen = r->file.reads;
  for (int32_t y = 599; y >= 0; --y) {
    ASSERT_EQ(IFFSeek(r->h, y), IFF_OK);
    int32_t rc = 0;
    ASSERT_TRUE(
        testread::SameBytes(Delivered8(1000, y), ReadOne(*r, 1000, &rc)))
        << "line " << y;
    ASSERT_EQ(rc, IFF_OK);
  }
  EXPECT_LE(r->file.reads - readsAtOpen, 4u);
  EXPECT_LE(r->SeeksSinceOpen().size(), 4u);
  EXPECT_EQ(r->Close(), IFF_OK);
}

TEST_F(PlainSeek, ForwardPastTheReadAheadSeeksByTheRemainder) {
  // 1000 bytes a line. Reading line 0 loads 262140 bytes, so 261140 are
  // read ahead; a seek to line 500 moves 499000 bytes from line 1, of which
  // the file position is already 261140 bytes on.
  auto r = testread::Open(Plain(8, 1000, 600));
  ASSERT_GE(r->h, 0);
  int32_t rc = 0;
  ReadOne(*r, 1000, &rc);
  ASSERT_EQ(rc, IFF_OK);
  ASSERT_EQ(IFFSeek(r->h, 500), IFF_OK);
  EXPECT_EQ(r->SeeksSinceOpen(), (SeekCalls{{499000 - 261140, 1}}));
  EXPECT_TRUE(
      testread::SameBytes(Delivered8(1000, 500), ReadOne(*r, 1000, &rc)));
  EXPECT_EQ(rc, IFF_OK);
  // The rest of the file (99 lines) is read ahead now: a seek inside it
  // calls nothing.
  ASSERT_EQ(IFFSeek(r->h, 599), IFF_OK);
  EXPECT_EQ(r->SeeksSinceOpen().size(), 1u);
  EXPECT_TRUE(
      testread::SameBytes(Delivered8(1000, 599), ReadOne(*r, 1000, &rc)));
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(r->Close(), IFF_OK);
}

TEST_F(PlainSeek, FailedSeekIsRecorded) {
  auto r = testread::Open(Plain(8, 5, 20));
  ASSERT_GE(r->h, 0);
  r->file.seekFault = testio::FailAt(r->file.seeks + 1);
  EXPECT_EQ(IFFSeek(r->h, 10), IFF_ERR_SEEK);
  Bytes buf = testread::Lines(5);
  EXPECT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_ERR_SEEK);
  EXPECT_EQ(r->Close(), IFF_ERR_SEEK);
}

// A target the 32-bit seek cannot reach is refused and recorded; the offset
// is computed in 64 bits, so no line number wraps round to a reachable place.
struct FarCase {
  const char* name;
  int32_t line;
  int32_t seekRc;
  SeekCalls calls;
  int32_t readRc;  // the next line
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class FarSeek : public testread::SlotsFreeP<FarCase> {};

TEST_P(FarSeek, TargetsBeyondTwoGigabytes) {
  const FarCase& c = GetParam();
  // 24 bits, width 10921: 32764 bytes a line, pixels at 54.
  auto r = testread::Open(Plain(24, 10921, 1));
  ASSERT_GE(r->h, 0);
  EXPECT_EQ(IFFSeek(r->h, c.line), c.seekRc);
  EXPECT_EQ(r->SeeksSinceOpen(), c.calls);
  Bytes buf = testread::Lines(3 * 10921);
  EXPECT_EQ(IFFGetLine(r->h, 1, buf.data()), c.readRc);
  EXPECT_EQ(r->Close(), c.readRc);
}

// 54 + 65543 * 32764 = 2147450906 is the last line start below 2^31.
INSTANTIATE_TEST_SUITE_P(
    Read, FarSeek,
    ::testing::Values(
        FarCase{"LastReachableLine",
                65543,
                IFF_OK,
                {{65543 * 32764, 1}},
                IFF_ERR_READ},
        FarCase{"FirstUnreachableLine", 65544, IFF_ERR_SEEK, {}, IFF_ERR_SEEK},
        // 2^30 * 32764 is a multiple of 2^32: in 32 bits it would be line 0.
        FarCase{
            "WrapsToLineZeroIn32Bits", 1 << 30, IFF_ERR_SEEK, {}, IFF_ERR_SEEK},
        FarCase{"LargestLine", INT32_MAX, IFF_ERR_SEEK, {}, IFF_ERR_SEEK}),
    testcases::ByName());

// ---- Seeking in run-length data: by restart and decoding. ----

class RleSeek : public testread::SlotsFree {};

TEST_F(RleSeek, BackDecodesForwardFromTheFirstLine) {
  for (bool rle8 : {true, false}) {
    SCOPED_TRACE(rle8 ? "RLE8" : "RLE4");
    const Bytes file = Rle(rle8, 11, 10);
    const std::vector<Bytes> full = ReadAll(file, 10);
    ASSERT_EQ(full.size(), 10u);
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    const size_t lineSize = r->LineSize();
    ASSERT_EQ(IFFGetLine(r->h, 7, nullptr), IFF_OK);
    // From line 7 back to 3: the first line's codes are still in the
    // stream's buffer, so no callback moves the file.
    ASSERT_EQ(IFFSeek(r->h, 3), IFF_OK);
    EXPECT_EQ(r->SeeksSinceOpen(), SeekCalls{});
    int32_t rc = 0;
    EXPECT_TRUE(testread::SameBytes(full[3], ReadOne(*r, lineSize, &rc)));
    EXPECT_EQ(rc, IFF_OK);
    // Forward: decoding only. The current line: nothing at all.
    ASSERT_EQ(IFFSeek(r->h, 8), IFF_OK);
    ASSERT_EQ(IFFSeek(r->h, 8), IFF_OK);
    EXPECT_EQ(r->SeeksSinceOpen().size(), 0u);
    EXPECT_TRUE(testread::SameBytes(full[8], ReadOne(*r, lineSize, &rc)));
    EXPECT_EQ(rc, IFF_OK);
    // Back to line 0.
    ASSERT_EQ(IFFSeek(r->h, 0), IFF_OK);
    EXPECT_TRUE(testread::SameBytes(full[0], ReadOne(*r, lineSize, &rc)));
    EXPECT_EQ(r->Close(), IFF_OK);
  }
}

TEST_F(RleSeek, BackPastTheBufferSeeksToTheDataOnce) {
  // 1100 lines of about 258 bytes: more than one buffer load.
  const Bytes file = Rle(true, 255, 1100);
  const auto dataOffset = static_cast<int32_t>(testbmp::Get32(file, 10));
  auto r = testread::Open(file);
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(IFFGetLine(r->h, 1050, nullptr), IFF_OK);
  const size_t before = r->SeeksSinceOpen().size();
  ASSERT_EQ(IFFSeek(r->h, 3), IFF_OK);
  const SeekCalls seeks = r->SeeksSinceOpen();
  ASSERT_EQ(seeks.size(), before + 1);
  EXPECT_EQ(seeks.back(), (std::pair<int32_t, int32_t>{dataOffset, 0}));
  EXPECT_EQ(r->Close(), IFF_OK);
}

TEST_F(RleSeek, FailedRestartAnswersSeekError) {
  auto r = testread::Open(Rle(true, 255, 1100));
  ASSERT_GE(r->h, 0);
  ASSERT_EQ(IFFGetLine(r->h, 1050, nullptr), IFF_OK);
  r->file.seekFault = testio::FailAt(r->file.seeks + 1);
  EXPECT_EQ(IFFSeek(r->h, 1), IFF_ERR_SEEK);
  EXPECT_EQ(r->Close(), IFF_ERR_SEEK);
}

TEST_F(RleSeek, RestartAfterARecordedErrorAnswersSeekError) {
  // Lines 0 and 1 decode; line 2 is a literal that the file cuts short,
  // which records a read error.
  Bytes codes = {0x02, 0x01, 0x00, 0x00, 0x02, 0x02,
                 0x00, 0x00, 0x00, 0x05, 0x01, 0x02};
  auto r =
      testread::Open(testbmp::Build(testread::Image(8, 8, 3, codes, BI_RLE8)));
  ASSERT_GE(r->h, 0);
  Bytes buf = testread::Lines(8, 3);
  EXPECT_EQ(IFFGetLine(r->h, 3, buf.data()), IFF_ERR_BADDATA);
  EXPECT_EQ(IFFSeek(r->h, 0), IFF_ERR_SEEK);
  // The seek callback itself worked: the handle's error is still the read.
  EXPECT_EQ(r->Close(), IFF_ERR_READ);
}

TEST_F(RleSeek, SkippedLineThatDoesNotDecodeEndsTheSeek) {
  // Two lines, the file ending at the end-of-bitmap code: line 2 and on do
  // not decode (a seek to 2 decodes only lines 0 and 1). The failure is
  // answered, not recorded.
  for (int32_t target : {3, 5, 1000}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    const Bytes file = Rle(true, 6, 2);
    const std::vector<Bytes> full = ReadAll(file, 2);
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    EXPECT_EQ(IFFSeek(r->h, target), IFF_ERR_BADDATA);
    ASSERT_EQ(IFFSeek(r->h, 1), IFF_OK);
    int32_t rc = 0;
    EXPECT_TRUE(testread::SameBytes(full[1], ReadOne(*r, 6, &rc)));
    EXPECT_EQ(rc, IFF_OK);
    EXPECT_EQ(r->Close(), IFF_OK);
  }
  // A cut line in the middle stops a seek past it as well.
  Bytes codes = {0x02, 0x01, 0x00, 0x00, 0x02, 0x02};
  auto r =
      testread::Open(testbmp::Build(testread::Image(8, 8, 3, codes, BI_RLE8)));
  ASSERT_GE(r->h, 0);
  EXPECT_EQ(IFFSeek(r->h, 2), IFF_ERR_BADDATA);
  EXPECT_EQ(r->Close(), IFF_OK);
}

// ---- Negative lines. ----

struct NegCase {
  const char* name;
  bool rle;
  int32_t line;
};

void PrintTo(const NegCase& c, std::ostream* os) { *os << c.name; }

class NegativeSeek : public testread::SlotsFreeP<NegCase> {};

TEST_P(NegativeSeek, RefusedWithNothingChangedOrRecorded) {
  const NegCase& c = GetParam();
  const Bytes file = c.rle ? Rle(true, 6, 4) : Plain(8, 6, 4);
  const std::vector<Bytes> full = ReadAll(file, 4);
  auto r = testread::Open(file);
  ASSERT_GE(r->h, 0);
  int32_t rc = 0;
  ReadOne(*r, 6, &rc);
  ASSERT_EQ(rc, IFF_OK);
  const size_t seeks = r->file.seekLog.size();
  EXPECT_EQ(IFFSeek(r->h, c.line), IFF_ERR_BADARG);
  EXPECT_EQ(r->file.seekLog.size(), seeks);
  EXPECT_TRUE(testread::SameBytes(full[1], ReadOne(*r, 6, &rc)));
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(r->Close(), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Read, NegativeSeek,
    ::testing::Values(NegCase{"PlainMinus1", false, -1},
                      NegCase{"PlainMinimum", false, INT32_MIN},
                      NegCase{"RleMinus1", true, -1},
                      NegCase{"RleMinimum", true, INT32_MIN}),
    testcases::ByName());

// ---- Reading past the end; errors that stay. ----

class ReadErrors : public testread::SlotsFree {};

TEST_F(ReadErrors, OneLineMoreThanTheFileHoldsAndTheErrorStays) {
  for (uint16_t bits : {uint16_t{8}, uint16_t{1}, uint16_t{24}}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    const Bytes file = Plain(bits, 7, 4);
    const std::vector<Bytes> full = ReadAll(file, 4);
    auto r = testread::Open(file);
    ASSERT_GE(r->h, 0);
    const size_t lineSize = r->LineSize();
    Bytes buf = testread::Lines(lineSize, 5);
    EXPECT_EQ(IFFGetLine(r->h, 5, buf.data()), IFF_ERR_READ);
    // Four lines delivered; the fifth not converted at all.
    Bytes want;
    for (const Bytes& line : full)
      want.insert(want.end(), line.begin(), line.end());
    want.resize(buf.size(), kSentinel);
    EXPECT_TRUE(testread::SameBytes(want, buf));
    // From now on every read answers the error, and delivers nothing.
    EXPECT_EQ(IFFSeek(r->h, 0), IFF_ERR_READ);
    Bytes again = testread::Lines(lineSize);
    EXPECT_EQ(IFFGetLine(r->h, 1, again.data()), IFF_ERR_READ);
    EXPECT_TRUE(testread::GuardIntact(again, 0));
    EXPECT_EQ(IFFGetLine(r->h, 1, nullptr), IFF_ERR_READ);
    // The current line of uncompressed data, and no lines: still success.
    EXPECT_EQ(IFFSeek(r->h, 0), IFF_OK);
    EXPECT_EQ(IFFGetLine(r->h, 0, again.data()), IFF_OK);
    EXPECT_EQ(r->Close(), IFF_ERR_READ);
  }
}

TEST_F(ReadErrors, FailedReadCallbackStaysTheHandlesError) {
  const Bytes file = Plain(8, 5, 4);
  auto r = testread::Open(file);
  ASSERT_GE(r->h, 0);
  r->file.readFault =
      testio::FailAt(r->file.reads + 1);  // the first load of lines
  Bytes buf = testread::Lines(5);
  EXPECT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_ERR_READ);
  EXPECT_TRUE(testread::GuardIntact(buf, 0));
  // The callback works again; the handle still answers the error, and
  // does not read any more.
  const uint32_t reads = r->file.reads;
  EXPECT_EQ(IFFGetLine(r->h, 1, buf.data()), IFF_ERR_READ);
  EXPECT_EQ(r->file.reads, reads);
  EXPECT_TRUE(testread::GuardIntact(buf, 0));
  EXPECT_EQ(IFFSeek(r->h, 2), IFF_ERR_READ);
  EXPECT_EQ(IFFSeek(r->h, 2), IFF_OK);  // now the current line
  EXPECT_EQ(IFFGetLine(r->h, 0, nullptr), IFF_OK);
  EXPECT_EQ(r->Close(), IFF_ERR_READ);
}

TEST_F(ReadErrors, CompressedDataEndingIsNotRecorded) {
  const Bytes file = Rle(true, 6, 3);
  auto r = testread::Open(file);
  ASSERT_GE(r->h, 0);
  Bytes buf = testread::Lines(6, 4);
  EXPECT_EQ(IFFGetLine(r->h, 4, buf.data()), IFF_ERR_BADDATA);
  EXPECT_EQ(IFFSeek(r->h, 3), IFF_OK);  // three lines counted
  EXPECT_EQ(IFFSeek(r->h, 0), IFF_OK);
  Bytes again = testread::Lines(6, 3);
  EXPECT_EQ(IFFGetLine(r->h, 3, again.data()), IFF_OK);
  EXPECT_TRUE(testread::SameBytes(Bytes(buf.begin(), buf.begin() + 18),
                                  Bytes(again.begin(), again.begin() + 18)));
  EXPECT_EQ(r->Close(), IFF_OK);
}

// ---- Handles that cannot deliver lines. ----

class LineHandles : public testread::SlotsFree {};

TEST_F(LineHandles, UnknownHandlesAreRefused) {
  auto r = testread::Open(Plain(8, 5, 2));
  ASSERT_GE(r->h, 0);
  const int32_t closed = r->h;
  ASSERT_EQ(r->Close(), IFF_OK);
  Bytes buf = testread::Lines(5);
  for (int32_t h : {-1, 4, closed, INT32_MIN}) {
    SCOPED_TRACE("handle " + std::to_string(h));
    EXPECT_EQ(IFFGetLine(h, 1, buf.data()), IFF_ERR_BADARG);
    EXPECT_EQ(IFFGetLine(h, 0, nullptr), IFF_ERR_BADARG);
    EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_BADARG);
  }
  EXPECT_TRUE(testread::GuardIntact(buf, 0));
}

TEST_F(LineHandles, CreatedFileRefusesReadingAndRecordsASeek) {
  for (bool seek : {false, true}) {
    SCOPED_TRACE(seek ? "IFFSeek" : "IFFGetLine");
    testio::MemSink sink;
    IFFInfo info{0, 4, 2, IFF_TYPE_GRAY, 8, 0, 0};
    const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    Bytes buf = testread::Lines(4);
    if (seek) {
      EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_BADREQUEST);
      // Recorded: the file is not completed.
      EXPECT_EQ(IFFClose(h), IFF_ERR_BADREQUEST);
      EXPECT_TRUE(sink.file.data.empty());
    } else {
      EXPECT_EQ(IFFGetLine(h, 1, buf.data()), IFF_ERR_BADREQUEST);
      EXPECT_EQ(IFFGetLine(h, 0, buf.data()), IFF_ERR_BADREQUEST);
      EXPECT_TRUE(testread::GuardIntact(buf, 0));
      // Not recorded: the file is completed.
      EXPECT_EQ(IFFClose(h), IFF_OK);
      EXPECT_FALSE(sink.file.data.empty());
    }
  }
}

}  // namespace
