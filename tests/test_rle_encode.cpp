// Run-length encoding of written lines: the exact codes of BI_RLE8 and
// BI_RLE4 lines, the end-of-line code after every line but the image's
// last, and the end-of-bitmap code at close.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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
using testguard::GuardedBuffer;
using testwrite::Desc;
using testwrite::Hex;
using testwrite::PixelData;
using testwrite::WriterTest;
using testwrite::WriterTestP;

// Gives n copies of v. The parentheses matter: braces would pick the constructor that takes a list
// of elements.
Bytes Rep(size_t n, uint8_t v) { return Bytes(n, v); }

// The values from..to, both included.
Bytes Seq(uint32_t from, uint32_t to) {
  // The counter is wider than a byte so that Seq(0, 255) ends; a uint8_t would wrap to 0 and never
  // pass 255. A from greater than to gives an empty result.
  Bytes b;
  for (uint32_t v = from; v <= to; ++v) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// Joins the parts in order. Inner braces such as {0, 0} become a Bytes of those two elements,
// which lets a test mix literal codes with Rep and Seq results.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes `lines` lines of one image of the given depth (8: BI_RLE8, 4:
// BI_RLE4) and answers the bytes after the palette. BI_RLE8 lines are one
// byte a pixel; BI_RLE4 lines are packed pixel pairs.
Bytes EncodeImage(uint32_t bits, int32_t width, int32_t height,
                  const std::vector<Bytes>& lines) {
  // The sink holds the created file in memory and outlives the handle, so its data can still be
  // read after the close.
  testio::MemSink sink;
  IFFInfo info = Desc(IFF_TYPE_PALETTE, bits, 1, width, height);
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  EXPECT_GE(h, 0);
  // EXPECT_GE doesn't stop the function, so a failed open returns here with no bytes and the
  // caller's comparison fails as well.
  if (h < 0) return {};
  EXPECT_EQ(
      IFFControl(h, IFFC_LAYOUT,
                 bits == 4 ? IFF_LAYOUT_PACKED : IFF_LAYOUT_INDEX, 0, nullptr),
      IFF_OK);
  // Starts at -1 so that a size never filled in can't match: cast to size_t it is larger than any
  // test line. The size is asked for after the layout is set, and must be one byte a pixel for
  // RLE8 and (width + 1) / 2 for RLE4.
  int16_t lineSize = -1;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize), IFF_OK);
  for (const Bytes& line : lines) {
    EXPECT_EQ(line.size(), static_cast<size_t>(lineSize));
    // Exactly the line's bytes are readable.
    GuardedBuffer buf(line.size());
    // The buffer is made to the size of the line, so an encoder that looks ahead for equal bytes
    // must stop at the line's last one. The end of a line is where the look-ahead cases matter
    // most.
    buf.Fill(line);
    EXPECT_EQ(IFFPutLine(h, 1, buf.data()), IFF_OK);
  }
  // The close must come before the data is read, because the end-of-bitmap code is written by it.
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return PixelData(sink.file.data);
}

// ---------------------------------------------------------------------------
// Every listed line and its codes

struct RleCase {
  // Names the case in test output, so it has to be unique in the table and made of letters and
  // digits, as gtest demands of parameter names.
  std::string name;
  uint32_t bits;  // 8: BI_RLE8, 4: BI_RLE4
  int32_t width;
  // Line bytes as passed to IFFPutLine: width bytes for RLE8, (width + 1) / 2 for RLE4, where an
  // odd width leaves the last low nibble unused.
  Bytes line;
  Bytes codes;  // the line's codes, without the end-of-line code
};

// gtest finds this overload by argument lookup and prints the case's name in place of a raw byte
// dump of the struct.
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

// Expected codes are written by hand, apart from ReferenceCodes, so the two check the encoder
// independently. Example, R8FourDifferentPadsTheLiteral: 05 goes out as a run of one, then 06 07
// 08 form a literal 00 03 06 07 08, and its odd byte count adds a 00 pad.
std::vector<RleCase> RleCases() {
  std::vector<RleCase> v = {
      // BI_RLE8: one byte a pixel.
      {"R8Single", 8, 1, {0x05}, {0x01, 0x05}},
      {"R8PairEqual", 8, 2, {0x05, 0x05}, {0x02, 0x05}},
      {"R8PairDifferent", 8, 2, {0x05, 0x06}, {0x01, 0x05, 0x01, 0x06}},
      {"R8ThreeDifferent",
       8,
       3,
       {0x05, 0x06, 0x07},
       {0x01, 0x05, 0x01, 0x06, 0x01, 0x07}},
      {"R8FourDifferentPadsTheLiteral",
       8,
       4,
       {0x05, 0x06, 0x07, 0x08},
       {0x01, 0x05, 0x00, 0x03, 0x06, 0x07, 0x08, 0x00}},
      {"R8SixDifferent",
       8,
       6,
       Seq(1, 6),
       {0x01, 0x01, 0x00, 0x05, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00}},
      {"R8TenEqual", 8, 10, Rep(10, 7), {0x0A, 0x07}},
      {"R8Run255", 8, 255, Rep(255, 7), {0xFF, 0x07}},
      {"R8Run256", 8, 256, Rep(256, 7), {0xFF, 0x07, 0x01, 0x07}},
      {"R8Run511", 8, 511, Rep(511, 7), {0xFF, 0x07, 0xFF, 0x07, 0x01, 0x07}},
      {"R8EndingPixelStartsALiteral",
       8,
       6,
       {0x01, 0x02, 0x02, 0x02, 0x02, 0x02},
       {0x01, 0x01, 0x01, 0x02, 0x04, 0x02}},
      {"R8ThreeEqualAtTheEndStayInTheLiteral",
       8,
       5,
       {0x01, 0x02, 0x03, 0x03, 0x03},
       {0x01, 0x01, 0x00, 0x04, 0x02, 0x03, 0x03, 0x03}},
      {"R8FourEqualEndTheLiteral",
       8,
       6,
       {0x01, 0x02, 0x03, 0x03, 0x03, 0x03},
       {0x01, 0x01, 0x01, 0x02, 0x04, 0x03}},
      {"R8RunInTheMiddle",
       8,
       8,
       {0x01, 0x02, 0x03, 0x04, 0x04, 0x04, 0x04, 0x05},
       {0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x04, 0x04, 0x01, 0x05}},
      {"R8PairsDoNotEndALiteral",
       8,
       6,
       {0x01, 0x01, 0x02, 0x02, 0x03, 0x03},
       {0x02, 0x01, 0x00, 0x04, 0x02, 0x02, 0x03, 0x03}},
      {"R8RunThenShortLiteral",
       8,
       5,
       {0x03, 0x03, 0x03, 0x04, 0x05},
       {0x03, 0x03, 0x01, 0x04, 0x01, 0x05}},
      {"R8AllValues", 8, 256, Seq(0, 255),
       Cat({{0x01, 0x00, 0x00, 0xFE}, Seq(1, 254), {0x01, 0xFF}})},
      {"R8Literal254ThenRun", 8, 259, Cat({{0x09}, Seq(0, 253), Rep(4, 9)}),
       Cat({{0x01, 0x09, 0x00, 0xFE}, Seq(0, 253), {0x04, 0x09}})},

      // BI_RLE4: packed pixel pairs, the first pixel in the high nibble.
      {"R4Width1", 4, 1, {0x50}, {0x01, 0x50}},
      {"R4Width2", 4, 2, {0x56}, {0x02, 0x56}},
      {"R4Width3Different", 4, 3, {0x56, 0x70}, {0x02, 0x56, 0x01, 0x70}},
      {"R4Width3WholeBytesEqual", 4, 3, {0x56, 0x56}, {0x03, 0x56}},
      {"R4Width4", 4, 4, {0x12, 0x34}, {0x02, 0x12, 0x02, 0x34}},
      {"R4Width5",
       4,
       5,
       {0x12, 0x34, 0x50},
       {0x02, 0x12, 0x00, 0x03, 0x34, 0x50}},
      {"R4Width8PadsTheLiteral",
       4,
       8,
       {0x12, 0x34, 0x56, 0x78},
       {0x02, 0x12, 0x00, 0x06, 0x34, 0x56, 0x78, 0x00}},
      {"R4Run254", 4, 254, Rep(127, 0x11), {0xFE, 0x11}},
      {"R4Run256", 4, 256, Rep(128, 0x11), {0xFE, 0x11, 0x02, 0x11}},
      {"R4Run255", 4, 255, Rep(128, 0x11), {0xFE, 0x11, 0x01, 0x11}},
      {"R4RunAfterShortLiteral",
       4,
       12,
       {0x12, 0x34, 0x33, 0x33, 0x33, 0x33},
       {0x02, 0x12, 0x02, 0x34, 0x08, 0x33}},
      {"R4TooFewBytesLeftForTheLookAhead",
       4,
       10,
       {0x12, 0x33, 0x33, 0x33, 0x33},
       {0x02, 0x12, 0x00, 0x08, 0x33, 0x33, 0x33, 0x33}},
      {"R4LiteralThenRun",
       4,
       14,
       {0x12, 0x34, 0x56, 0x11, 0x11, 0x11, 0x11},
       {0x02, 0x12, 0x00, 0x04, 0x34, 0x56, 0x08, 0x11}},
      {"R4Literal254", 4, 256, Seq(0, 0x7F),
       Cat({{0x02, 0x00, 0x00, 0xFE}, Seq(1, 0x7F), {0x00}})},
      {"R4LongLiteralSplits", 4, 260, Seq(0, 0x81),
       Cat({{0x02, 0x00, 0x00, 0xFE},
            Seq(1, 0x7F),
            {0x00, 0x00, 0x04, 0x80, 0x81}})},
      {"R4LongLiteralSplitsOddWidth", 4, 259, Seq(0, 0x81),
       Cat({{0x02, 0x00, 0x00, 0xFE},
            Seq(1, 0x7F),
            {0x00, 0x00, 0x03, 0x80, 0x81}})},
  };
  return v;
}

using RleExample = WriterTestP<RleCase>;

// The same line is written twice in an image of height 2. The second copy must give the same codes
// as the first, so nothing may carry over from one line to the next; just the code that follows
// differs, 00 00 and then 00 01.
TEST_P(RleExample, NotTheLastLineEndsWithEndOfLine) {
  const RleCase& c = GetParam();
  const Bytes data = EncodeImage(c.bits, c.width, 2, {c.line, c.line});
  EXPECT_EQ(Hex(data), Hex(Cat({c.codes, {0, 0}, c.codes, {0, 1}})));
}

TEST_P(RleExample, AsTheLastLineHasNoEndOfLine) {
  const RleCase& c = GetParam();
  const Bytes data = EncodeImage(c.bits, c.width, 1, {c.line});
  EXPECT_EQ(Hex(data), Hex(Cat({c.codes, {0, 1}})));
}

INSTANTIATE_TEST_SUITE_P(Lines, RleExample, ::testing::ValuesIn(RleCases()),
                         testcases::ByName());

// ---------------------------------------------------------------------------
// End-of-line codes by line index

TEST_F(WriterTest, EndOfLineFollowsEveryLineButTheLastOfTheHeight) {
  struct Row {
    const char* what;
    int32_t height;
    uint32_t lines;
    const char* data;
  };
  const Row rows[] = {
      {"one line of one", 1, 1, "01 05 00 01"},
      {"lines past the height", 1, 3, "01 05 01 05 00 00 01 05 00 00 00 01"},
      {"fewer lines than the height", 3, 2, "01 05 00 00 01 05 00 00 00 01"},
      {"height 0", 0, 2, "01 05 00 00 01 05 00 00 00 01"},
      {"no line at all", 2, 0, "00 01"},
  };
  for (uint32_t bits : {8u, 4u}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (bits == 8 ? " RLE8" : " RLE4"));
      // RLE8: the pixel 05. RLE4: a line of one pixel is the half-filled
      // byte 05, written whole as "01 05" too.
      const std::vector<Bytes> lines(r.lines, Bytes{0x05});
      EXPECT_EQ(Hex(EncodeImage(bits, 1, r.height, lines)), r.data);
    }
  }
}

// ---------------------------------------------------------------------------
// Any line: the codes are exactly the greedy walk's, and they decode

// The encoder's rules, written out independently: a line is cut into runs
// and literals (every line starts with a run; the unit that ends a run starts
// a literal; a literal ends before four equal units, or takes the rest when
// fewer than four remain), then each piece is written in chunks.
Bytes ReferenceCodes(uint32_t bits, uint32_t width, const Bytes& line) {
  // Works in units, one byte of the line each: a pixel in RLE8, a pair in RLE4. Runs are found by
  // comparing whole bytes, so an unused low nibble counts too: width 3 with 56 56 is one run, 03
  // 56. Each pass of the outer loop takes one run and, if units remain, one literal, so pos moves
  // on every time.
  Bytes out;
  if (width == 0) return out;
  const bool rle4 = bits == 4;
  const uint32_t units = rle4 ? (width + 1) / 2 : width;
  auto pixels = [&](uint32_t from, uint32_t to) {  // units [from, to)
    if (!rle4) return to - from;
    uint32_t n = 2 * (to - from);
    // An odd width leaves the last byte half filled, so a stretch reaching the end has one pixel
    // less. Width 5 has 3 units; units 1 to 3 hold 2 * 2 - 1 = 3 pixels.
    if (to == units && (width & 1) != 0) --n;
    return n;
  };
  // The count is one byte, hence 255 for RLE8. RLE4 stops at the even 254 so that the next chunk
  // begins on a high nibble again; after an odd count the pair would be swapped.
  const uint32_t maxRun = rle4 ? 254 : 255;
  uint32_t pos = 0;
  while (pos < units) {
    // Run.
    uint32_t end = pos + 1;
    while (end < units && line[end] == line[pos]) ++end;
    // Splits a run into full chunks and a rest: 511 equal RLE8 pixels give 255, 255 and 1.
    for (uint32_t left = pixels(pos, end); left != 0;) {
      const uint32_t n = left > maxRun ? maxRun : left;
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(line[pos]);
      left -= n;
    }
    pos = end;
    if (pos >= units) break;
    // Literal.
    end = pos + 1;
    while (end < units) {
      // Fewer than four units are left from end, so the comparison below would read past the line.
      // The literal takes them all, even if equal: 01 02 03 03 03 gives a run of 01 and a literal
      // 02 03 03 03.
      if (end + 4 > units) {
        end = units;
        break;
      }
      if (line[end] == line[end + 1] && line[end] == line[end + 2] &&
          line[end] == line[end + 3])
        break;
      ++end;
    }
    uint32_t t = pos;
    uint32_t left = pixels(pos, end);
    // A literal of exactly 254 pixels stays whole and falls through to the code below. Subtracting
    // just while more than 254 remain also leaves at least one pixel for that last piece.
    while (left > 254) {
      const uint32_t bytes = rle4 ? 127 : 254;
      out.insert(out.end(), {0x00, 0xFE});
      out.insert(out.end(), line.begin() + t, line.begin() + t + bytes);
      // 254 RLE4 pixels fill 127 bytes, an odd number, so the chunk needs a pad byte; the 254
      // bytes of an RLE8 chunk don't. A 258-pixel RLE4 literal becomes 00 FE, 127 bytes, 00, and
      // then 00 04 with two bytes.
      if (rle4) out.push_back(0);
      t += bytes;
      left -= 254;
    }
    // Literals of one or two pixels can't use the absolute form, since 00 01 means end of bitmap
    // and 00 02 means delta. RLE4 writes its one remaining byte as a run of 1 or 2 pixels; RLE8
    // writes a run of one for each pixel.
    if (left <= 2) {
      if (rle4) {
        out.insert(out.end(), {static_cast<uint8_t>(left), line[t]});
      } else {
        for (uint32_t i = 0; i < left; ++i)
          out.insert(out.end(), {0x01, line[t + i]});
      }
    } else {
      const uint32_t bytes = rle4 ? (left + 1) / 2 : left;
      out.insert(out.end(), {0x00, static_cast<uint8_t>(left)});
      out.insert(out.end(), line.begin() + t, line.begin() + t + bytes);
      // Absolute runs are padded to an even number of data bytes, counted in bytes and not in
      // pixels: 6 RLE4 pixels take 3 bytes and get a pad, 3 pixels take 2 and get none.
      if ((bytes & 1) != 0) out.push_back(0);
    }
    pos = end;
  }
  return out;
}

// Decodes the stream of one image, accepting only what the encoder may
// write: encoded runs (at most 255 pixels, 254 in RLE4), absolute runs of 3
// to 254 pixels with a zero pad byte to an even length, 00 00 after each
// line but the last, and 00 01 at the very end; no delta. Every line must
// cover exactly its width. Answers the lines' pixels, one value a byte.
std::vector<Bytes> StrictDecode(uint32_t bits, uint32_t width, size_t lineCount,
                                const Bytes& data, std::string* fault) {
  // On a fault the lines decoded so far are returned without the failing one, and *fault says why.
  // On success *fault is left untouched, so the caller must pass it in empty.
  std::vector<Bytes> lines;
  size_t i = 0;
  // Hands out the next n bytes and moves on, or answers nullptr without moving if fewer remain.
  auto take = [&](size_t n) -> const uint8_t* {
    if (i + n > data.size()) return nullptr;
    const uint8_t* p = data.data() + i;
    i += n;
    return p;
  };
  for (size_t y = 0; y < lineCount; ++y) {
    Bytes px;
    const bool last = y + 1 == lineCount;
    for (;;) {
      // The last line has no end-of-line code, so its end is known by the pixel count alone. If a
      // run overshoots the width, the loop reads on and the closing 00 01 is reported as a bad
      // escape.
      if (last && px.size() == width) break;
      const uint8_t* code = take(2);
      if (code == nullptr) {
        *fault = "stream ends inside line " + std::to_string(y);
        return lines;
      }
      if (code[0] != 0) {
        if (bits == 4 && code[0] > 254) {
          *fault = "RLE4 encoded run longer than 254";
          return lines;
        }
        // Pixels alternate between the two nibbles, high first, counted from the start of each
        // run. 03 56 gives 5, 6, 5.
        for (uint32_t k = 0; k < code[0]; ++k)
          px.push_back(bits == 8
                           ? code[1]
                           : static_cast<uint8_t>((k & 1) == 0 ? code[1] >> 4
                                                               : code[1] & 15));
        continue;
      }
      if (code[1] == 0) break;
      // Refuses 00 01 inside a line, the delta 00 02, and an absolute run of 255.
      if (code[1] < 3 || code[1] > 254) {
        *fault = "escape 00 " + std::to_string(code[1]) + " in line " +
                 std::to_string(y);
        return lines;
      }
      const uint32_t n = code[1];
      const uint32_t bytes = bits == 8 ? n : (n + 1) / 2;
      // Takes the pad byte along with the data, so the next code is read from an even offset.
      const uint8_t* lit = take(bytes + (bytes & 1));
      if (lit == nullptr) {
        *fault = "literal cut short";
        return lines;
      }
      if ((bytes & 1) != 0 && lit[bytes] != 0) {
        *fault = "pad byte is not zero";
        return lines;
      }
      for (uint32_t k = 0; k < n; ++k)
        px.push_back(bits == 8 ? lit[k]
                               : static_cast<uint8_t>((k & 1) == 0
                                                          ? lit[k / 2] >> 4
                                                          : lit[k / 2] & 15));
    }
    if (px.size() != width) {
      *fault = "line " + std::to_string(y) + " covers " +
               std::to_string(px.size()) + " pixels";
      return lines;
    }
    lines.push_back(px);
  }
  // The size test comes first in effect: take must succeed before data[i - 2] and data[i - 1] are
  // read. The check on i then refuses trailing bytes.
  if (take(2) == nullptr || data[i - 2] != 0 || data[i - 1] != 1 ||
      i != data.size())
    *fault = "the stream does not end with 00 01 right after the last line";
  return lines;
}

// Lines made of stretches that exercise every rule: long runs, runs of
// exactly 2, 3, 4 and 5, pairs, and noise.
Bytes MakeLine(std::mt19937& rng, size_t bytes) {
  // Stretches are appended until the line is full, and the last one is cut to fit. Of the six
  // equally likely kinds, three fall to the default, so about half the stretches are plain noise.
  Bytes line;
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> value(0, 255);
  std::uniform_int_distribution<int> small(0, 2);
  while (line.size() < bytes) {
    const int k = kind(rng);
    size_t n = 0;
    uint8_t v = static_cast<uint8_t>(value(rng));
    switch (k) {
      case 0:
        // Gives 1 to 766 equal bytes, enough to pass the chunk limit of a run several times in a
        // long line.
        n = 1 + static_cast<size_t>(value(rng)) * 3;
        break;  // long run
      case 1:
        // Gives 2 to 6 equal bytes, on both sides of the four equal units that end a literal.
        n = 2 + static_cast<size_t>(small(rng)) +
            static_cast<size_t>(small(rng));
        break;
      case 2:  // noise from a tiny alphabet: many accidental pairs and triples
        for (int j = value(rng) % 12; j >= 0 && line.size() < bytes; --j)
          line.push_back(static_cast<uint8_t>(small(rng)));
        // Continues the while loop, not the switch: the bytes are already appended and the run
        // code below must be skipped.
        continue;
      default:  // noise
        for (int j = value(rng) % 300; j >= 0 && line.size() < bytes; --j)
          line.push_back(static_cast<uint8_t>(value(rng)));
        continue;
    }
    for (size_t j = 0; j < n && line.size() < bytes; ++j) line.push_back(v);
  }
  return line;
}

struct WidthCase {
  uint32_t bits;
  int32_t width;
};

using AnyLine = WriterTestP<WidthCase>;

TEST_P(AnyLine, MatchesTheGreedyWalkAndDecodesBack) {
  const WidthCase c = GetParam();
  const auto w = static_cast<uint32_t>(c.width);
  const size_t bytes = c.bits == 8 ? w : (w + 1) / 2;
  // The seed depends on width and depth alone, so a failing case repeats with the same standard
  // library. Distribution results may differ between libraries.
  std::mt19937 rng(w * 31 + c.bits);
  constexpr int kLines = 24;
  std::vector<Bytes> lines;
  for (int y = 0; y < kLines; ++y) lines.push_back(MakeLine(rng, bytes));
  const Bytes data = EncodeImage(c.bits, c.width, kLines, lines);

  Bytes expected;
  for (int y = 0; y < kLines; ++y) {
    const Bytes codes = ReferenceCodes(c.bits, w, lines[y]);
    expected.insert(expected.end(), codes.begin(), codes.end());
    // The image's height is kLines, so every line but the final one is followed by 00 00.
    if (y + 1 < kLines) expected.insert(expected.end(), {0, 0});
  }
  expected.insert(expected.end(), {0, 1});
  if (data != expected) {
    size_t at = 0;
    // Finds the first difference, or the end of the shorter stream if one is a prefix of the
    // other. The message shows up to 8 bytes on each side, with both bounds clamped because either
    // stream may end before them.
    while (at < data.size() && at < expected.size() && data[at] == expected[at])
      ++at;
    const size_t from = at < 8 ? 0 : at - 8;
    ADD_FAILURE()
        << "codes differ at byte " << at << "\n  written:  "
        << Hex(Bytes(data.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(from, data.size())),
                     data.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(at + 8, data.size()))))
        << "\n  expected: "
        << Hex(Bytes(expected.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(from, expected.size())),
                     expected.begin() + static_cast<std::ptrdiff_t>(std::min(
                                            at + 8, expected.size()))));
  }

  // Decoding runs even after a mismatch above, since ADD_FAILURE doesn't end the test. This tells
  // codes that are merely different from codes that lose pixels.
  std::string fault;
  const std::vector<Bytes> decoded =
      StrictDecode(c.bits, w, kLines, data, &fault);
  EXPECT_EQ(fault, "");
  // Must be an ASSERT: after a fault fewer lines come back, and the loop below would index past
  // them.
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kLines));
  for (int y = 0; y < kLines; ++y) {
    Bytes want;
    // Unpacks just the w real pixels, so the random low nibble that ends an odd RLE4 line isn't
    // compared.
    for (uint32_t x = 0; x < w; ++x)
      want.push_back(c.bits == 8 ? lines[y][x]
                                 : static_cast<uint8_t>(
                                       (x & 1) == 0 ? lines[y][x / 2] >> 4
                                                    : lines[y][x / 2] & 15));
    EXPECT_EQ(decoded[y], want) << "line " << y;
  }
}

// Each width runs in both depths. Many sit next to a chunk limit: 255 and 256 around a full RLE8
// run, and 507 to 511 around two chunks, 508 being 2 * 254 and 510 being 2 * 255.
std::vector<WidthCase> WidthCases() {
  std::vector<WidthCase> v;
  for (uint32_t bits : {8u, 4u})
    for (int32_t w :
         {1,   2,   3,   4,    5,    6,    7,    8,    9,   15,  16,
          17,  63,  64,  65,   66,   100,  127,  128,  129, 130, 131,
          253, 254, 255, 256,  257,  258,  507,  508,  509, 510, 511,
          512, 513, 600, 1021, 1024, 1025, 2000, 2049, 2113})
      v.push_back({bits, w});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Widths, AnyLine, ::testing::ValuesIn(WidthCases()),
                         [](const ::testing::TestParamInfo<WidthCase>& i) {
                           // gtest needs unique names without punctuation; depth and width
                           // together give one, such as Rle4Width255. A width listed twice would
                           // clash.
                           return std::string(i.param.bits == 8 ? "Rle8"
                                                                : "Rle4") +
                                  "Width" + std::to_string(i.param.width);
                         });

}  // namespace
