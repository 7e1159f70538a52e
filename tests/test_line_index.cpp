// Seeking in run-length data through the line index: every pattern of
// seeks delivers the lines and answers that decoding from the first line
// gives, for RLE8 and RLE4, with deltas, past the end, in arrays and after
// lines that do not decode. And line counters that pass 2^31 stay sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bmpline.h"
#include "core/constants.h"
#include "core/record.h"
#include "io/heap.h"
#include "lines/line_state.h"
#include "support/bmp_builder.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Bytes;

// ---- Files ----

struct Rng {
  uint32_t s;
  uint32_t Next(uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 8) % n;
  }
};

// Run-length codes of `height` lines of `bits` per pixel (RLE8, RLE4 or
// OS/2's RLE24): runs, literals, moves to the right, and now and then a
// delta that passes over up to 20 lines. badLine, when set, holds an RLE4
// literal that passes the end of the line: it does not decode into a
// caller's line, though a seek passes over it.
Bytes Codes(int bits, int32_t width, int32_t height, uint32_t seed,
            int32_t badLine = -1) {
  const int32_t pixelBytes = bits == 24 ? 3 : 1;
  Rng rng{seed};
  Bytes c;
  int32_t p = 0;
  for (int32_t y = 0; y < height;) {
    if (y == badLine && bits == 4) {
      const auto n = static_cast<uint32_t>(width - p + 3);
      c.push_back(0);
      c.push_back(static_cast<uint8_t>(n));
      const uint32_t bytes = (n + 1) / 2;
      for (uint32_t i = 0; i < bytes + (bytes & 1); ++i) c.push_back(0x5A);
    }
    while (p < width - 1) {
      const uint32_t kind = rng.Next(8);
      const int32_t room = width - p;
      if (kind == 7 && room > 6) {
        // 00 02 dx 00: a move right within the line.
        const auto dx = static_cast<int32_t>(1 + rng.Next(3));
        c.insert(c.end(), {0, 2, static_cast<uint8_t>(dx), 0});
        p += dx;
      } else if (kind >= 4 && room >= 3) {
        const auto n = static_cast<int32_t>(
            3 + rng.Next(static_cast<uint32_t>(std::min(room, 30) - 2)));
        c.push_back(0);
        c.push_back(static_cast<uint8_t>(n));
        const int32_t bytes = bits == 4 ? (n + 1) / 2 : n * pixelBytes;
        for (int32_t i = 0; i < bytes; ++i)
          c.push_back(static_cast<uint8_t>(rng.Next(256)));
        if (bytes % 2 != 0) c.push_back(0);
        p += n;
      } else {
        const auto n =
            static_cast<int32_t>(1 + rng.Next(static_cast<uint32_t>(room)));
        c.push_back(static_cast<uint8_t>(n));
        for (int32_t i = 0; i < pixelBytes; ++i)
          c.push_back(static_cast<uint8_t>(rng.Next(256)));
        p += n;
      }
      if (rng.Next(4) == 0) break;
    }
    if (rng.Next(6) == 0) {
      // 00 02 dx dy: down dy lines, the line after them starting further
      // right.
      const auto dy = static_cast<int32_t>(1 + rng.Next(20));
      const int32_t dx = p < width - 2 ? 1 : 0;
      c.insert(c.end(),
               {0, 2, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)});
      y += dy;
      p = (p < width ? p : width) + dx;
      if (p >= width) p = width - 1;
    } else {
      c.insert(c.end(), {0, 0});
      ++y;
      p = 0;
    }
  }
  c.insert(c.end(), {0, 1});
  return c;
}

testbmp::Bitmap RleBitmap(int bits, int32_t width, int32_t height,
                          uint32_t seed, int32_t badLine = -1) {
  testbmp::Bitmap bm;
  bm.width = width;
  bm.height = height;
  bm.bits = static_cast<uint16_t>(bits);
  if (bits == 24) {
    bm.infoSize = 64;  // RLE24 is OS/2 2.x's, read in the extended mode
    bm.compression = 4;
  } else {
    bm.compression = bits == 8 ? 1 : 2;
    bm.palette = testbmp::GreyPalette(bm.bits);
  }
  bm.pixels = Codes(bits, width, height, seed, badLine);
  return bm;
}

// How every handle of a case opens: RLE24 needs the extended mode.
uint32_t g_openMode = IFF_MODE_READ;

// ---- Operations and their answers ----

struct Op {
  enum Kind { kSeek, kRead, kSelect } kind;
  int32_t arg;  // the line, the count of lines read, or the image
};

// The sizes of the line index of the images of the file under test: the
// allocations refused to run without the index.
std::vector<uint32_t> g_indexSizes;
uint32_t g_refused = 0;

bool RefuseTheIndex(uint32_t size) {
  const bool refuse = std::find(g_indexSizes.begin(), g_indexSizes.end(),
                                size) != g_indexSizes.end();
  if (refuse) ++g_refused;
  return !refuse;
}

uint32_t IndexBytes(int32_t height) {
  return static_cast<uint32_t>((height + bmpline::kLineMarkStep - 1) /
                               bmpline::kLineMarkStep) *
         static_cast<uint32_t>(sizeof(bmpline::LineMark));
}

// Answers of a sequence of operations, line bytes included, as text so a
// difference reads well.
std::string RunOps(const Bytes& file, const std::vector<Op>& ops,
                   bool noIndex) {
  testread::MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info, g_openMode);
  if (h < 0) return "open " + std::to_string(h);
  // With the line index refused the handle seeks as it would without one.
  g_refused = 0;
  if (noIndex) bmpline::SetAllocGate(RefuseTheIndex);
  std::ostringstream out;
  const int32_t ls = testread::LineSize(h);
  Bytes line(static_cast<size_t>(ls));
  auto readOne = [&] {
    std::fill(line.begin(), line.end(), 0xA5);
    out << " get " << IFFGetLine(h, 1, line.data()) << ":";
    for (uint8_t b : line) out << ' ' << static_cast<int>(b);
  };
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::kSeek:
        out << "seek " << op.arg << " " << IFFSeek(h, op.arg);
        readOne();
        break;
      case Op::kRead:
        out << "read " << op.arg;
        for (int32_t i = 0; i < op.arg; ++i) readOne();
        break;
      case Op::kSelect:
        out << "select " << op.arg << " "
            << IFFControl(h, IFFC_SELECTIMAGE, 0, op.arg, nullptr);
        line.resize(static_cast<size_t>(testread::LineSize(h)));
        break;
    }
    out << "\n";
  }
  bmpline::SetAllocGate(nullptr);
  if (noIndex) EXPECT_GT(g_refused, 0u) << "the index was never asked for";
  out << "close " << IFFClose(h) << "\n";
  return out.str();
}

// What a fresh handle reading forward from the first line gives for line n
// of the given image: the answer of passing lines 0 .. n - 1, then line n.
std::string Fresh(const Bytes& file, int32_t image, int32_t n) {
  testread::MemImage img(file);
  IFFInfo info{};
  const int32_t h = img.Open(&info, g_openMode);
  if (h < 0) return "open " + std::to_string(h);
  if (image != 0) (void)IFFControl(h, IFFC_SELECTIMAGE, 0, image, nullptr);
  std::ostringstream out;
  const int32_t ls = testread::LineSize(h);
  Bytes line(static_cast<size_t>(ls), 0xA5);
  out << IFFGetLine(h, static_cast<uint32_t>(n), nullptr);
  out << " " << IFFGetLine(h, 1, line.data()) << ":";
  for (uint8_t b : line) out << ' ' << static_cast<int>(b);
  IFFClose(h);
  return out.str();
}

// ---- Patterns ----

enum class FileKind { kSmall, kLong, kBadLine, kArray };

struct Pattern {
  const char* name;
  FileKind file;
  std::vector<Op> (*ops)(int32_t height);
};

std::vector<Op> Seeks(const std::vector<int32_t>& lines) {
  std::vector<Op> v;
  for (int32_t n : lines) v.push_back({Op::kSeek, n});
  return v;
}

std::vector<Op> Random(int32_t height) {
  Rng rng{77};
  std::vector<int32_t> t;
  for (int i = 0; i < 60; ++i)
    t.push_back(static_cast<int32_t>(rng.Next(static_cast<uint32_t>(height))));
  return Seeks(t);
}

std::vector<Op> BackByOne(int32_t height) {
  std::vector<int32_t> t;
  // Each seek lands one before the line the last read left.
  for (int32_t n = height - 1; n >= 0; n -= 2) t.push_back(n);
  return Seeks(t);
}

std::vector<Op> ForwardAcrossSteps(int32_t height) {
  std::vector<int32_t> t;
  for (int32_t n = 0; n < height; n += 17) t.push_back(n);
  for (int32_t n = 1; n < height; n += 33) t.push_back(n);
  for (int32_t n = 15; n < height; n += 16) t.push_back(n);
  return Seeks(t);
}

std::vector<Op> ToTheLastLine(int32_t height) {
  return Seeks({height - 1, 0, height - 1, height / 2, height - 1, 16, 15});
}

std::vector<Op> PastTheEnd(int32_t height) {
  return Seeks({height, height + 5, height + 300, 3, height + 1, height - 1,
                height + 2, 0});
}

std::vector<Op> ReadThenSeek(int32_t height) {
  std::vector<Op> v = {{Op::kRead, height / 2}};
  for (Op o : Random(height)) v.push_back(o);
  v.push_back({Op::kRead, height});
  for (Op o : BackByOne(height)) v.push_back(o);
  return v;
}

std::vector<Op> EveryLine(int32_t height) {
  // Every line, after reading past it: the lines that deltas pass over
  // among them.
  std::vector<Op> v = {{Op::kRead, height}};
  for (int32_t n = height - 1; n >= 0; --n) v.push_back({Op::kSeek, n});
  for (int32_t n = 0; n < height; n += 3) v.push_back({Op::kSeek, n});
  return v;
}

std::vector<Op> AcrossImages(int32_t height) {
  std::vector<Op> v = Seeks({height - 1, 5, 40});
  v.push_back({Op::kSelect, 1});
  for (Op o : Seeks({30, 2, height - 1, 17, 0, 33})) v.push_back(o);
  v.push_back({Op::kSelect, 0});
  for (Op o : Seeks({height - 1, 40, 5})) v.push_back(o);
  return v;
}

std::vector<Op> AfterBadLine(int32_t height) {
  // Read with a caller's line through the line that does not decode, on
  // past it, then seek both ways.
  std::vector<Op> v = {{Op::kRead, 70}};
  for (Op o : Seeks({80, 90, 20, 75, 60, height - 1, 64, 65, 66, 100, 50}))
    v.push_back(o);
  v.push_back({Op::kRead, 30});
  for (Op o : Seeks({120, 10})) v.push_back(o);
  return v;
}

constexpr int32_t kHeight = 150;
constexpr int32_t kBadLine = 66;

Bytes FileOf(FileKind kind, int bits) {
  switch (kind) {
    case FileKind::kSmall:
      return testbmp::Build(RleBitmap(bits, 37, kHeight, 5));
    case FileKind::kLong:
      // More than one buffer load of codes: the index then seeks the file.
      return testbmp::Build(RleBitmap(bits, 255, 2 * kHeight * 10, 9));
    case FileKind::kBadLine:
      return testbmp::Build(RleBitmap(bits, 37, kHeight, 11, kBadLine));
    case FileKind::kArray: {
      std::vector<testbmp::Element> els(2);
      els[0].color = RleBitmap(bits, 37, kHeight, 21);
      els[1].color = RleBitmap(bits, 29, kHeight - 10, 22);
      els[0].color.infoSize = 64;
      els[1].color.infoSize = 64;
      return testbmp::BuildArray(els);
    }
  }
  return {};
}

struct SeekCase {
  Pattern pattern;
  int bits;  // 8 RLE8, 4 RLE4, 24 RLE24
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.pattern.name << " RLE" << c.bits;
}

class IndexedSeek : public testread::SlotsFreeP<SeekCase> {};

TEST_P(IndexedSeek, SameLinesAndAnswersAsDecodingFromTheFirstLine) {
  const SeekCase& c = GetParam();
  g_openMode = c.bits == 24 ? IFF_OPEN_EXTENDED : IFF_MODE_READ;
  const Bytes file = FileOf(c.pattern.file, c.bits);
  IFFInfo info{};
  {
    testread::MemImage img(file);
    const int32_t h = img.Open(&info, g_openMode);
    ASSERT_GE(h, 0);
    IFFClose(h);
    testread::ExpectAllSlotsFree();
  }
  const std::vector<Op> ops = c.pattern.ops(info.height);
  g_indexSizes = {IndexBytes(info.height)};
  if (c.pattern.file == FileKind::kArray)
    g_indexSizes.push_back(IndexBytes(kHeight - 10));
  // The whole sequence, with and without the index.
  EXPECT_EQ(RunOps(file, ops, false), RunOps(file, ops, true));
  // Each seek's line against a fresh handle reading forward, while no line
  // has failed to decode into the caller's line on the handle.
  if (c.pattern.file == FileKind::kBadLine) return;
  const std::string got = RunOps(file, ops, false);
  std::istringstream lines(got);
  std::string text;
  int32_t image = 0;
  for (const Op& op : ops) {
    std::getline(lines, text);
    if (op.kind == Op::kSelect) image = op.arg;
    if (op.kind != Op::kSeek) continue;
    const std::string want = Fresh(file, image, op.arg);
    // "seek n A get B: bytes" against "A B: bytes".
    std::istringstream in(text);
    std::string word, n, a, get, rest;
    in >> word >> n >> a >> get;
    std::getline(in, rest);
    EXPECT_EQ(a + rest, want) << "seek to line " << op.arg;
  }
}

std::vector<SeekCase> SeekCases() {
  const Pattern patterns[] = {
      {"random", FileKind::kSmall, Random},
      {"random_long", FileKind::kLong, Random},
      {"back_by_one", FileKind::kSmall, BackByOne},
      {"back_by_one_long", FileKind::kLong, BackByOne},
      {"forward_across_steps", FileKind::kSmall, ForwardAcrossSteps},
      {"to_the_last_line", FileKind::kLong, ToTheLastLine},
      {"past_the_end", FileKind::kSmall, PastTheEnd},
      {"read_then_seek", FileKind::kSmall, ReadThenSeek},
      {"every_line_and_delta_gaps", FileKind::kSmall, EveryLine},
      {"after_select_image", FileKind::kArray, AcrossImages},
      {"after_a_line_that_does_not_decode", FileKind::kBadLine, AfterBadLine},
  };
  std::vector<SeekCase> v;
  for (const Pattern& p : patterns) {
    for (int bits : {8, 4, 24}) {
      // The line that does not decode is an RLE4 literal.
      if (bits == 24 && p.file == FileKind::kBadLine) continue;
      v.push_back({p, bits});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Patterns, IndexedSeek,
                         ::testing::ValuesIn(SeekCases()),
                         [](const auto& info) {
                           return std::string(info.param.pattern.name) +
                                  "_rle" + std::to_string(info.param.bits);
                         });

// ---- Line counters past 2^31 ----

// A run-length file made on the fly: the headers of a 4 x 10 RLE8 image,
// then 8.5 million codes 00 02 00 FF, each passing 255 lines down, so the
// codes reach line 2.2 x 10^9. Nothing of it is held in memory.
struct EndlessDeltas {
  Bytes head;
  int64_t size = 0;
  int64_t pos = 0;
};
EndlessDeltas g_deltas;

int32_t IFF_CALL DeltaOpen(const void*, int32_t, int32_t) {
  g_deltas.pos = 0;
  return 3;
}
int32_t IFF_CALL DeltaClose(int32_t) { return 0; }
int32_t IFF_CALL DeltaRead(int32_t, void* buf, uint32_t count) {
  static const uint8_t kCode[4] = {0, 2, 0, 0xFF};
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t n = 0;
  const auto headSize = static_cast<int64_t>(g_deltas.head.size());
  while (n < count && g_deltas.pos < g_deltas.size) {
    const int64_t at = g_deltas.pos;
    out[n++] = at < headSize ? g_deltas.head[static_cast<size_t>(at)]
                             : kCode[(at - headSize) % 4];
    ++g_deltas.pos;
  }
  return static_cast<int32_t>(n);
}
int32_t IFF_CALL DeltaWrite(int32_t, const void*, uint32_t) { return -1; }
int32_t IFF_CALL DeltaSeek(int32_t, int32_t offset, int32_t origin) {
  const int64_t base =
      origin == 0 ? 0 : (origin == 1 ? g_deltas.pos : g_deltas.size);
  if (base + offset < 0) return -1;
  g_deltas.pos = base + offset;
  return static_cast<int32_t>(g_deltas.pos);
}

class LineCounter : public testread::SlotsFree {};

TEST_F(LineCounter, SeeksPastTwoToThe31LinesAndBackStaySound) {
  testbmp::Bitmap bm = RleBitmap(8, 4, 10, 1);
  bm.pixels.clear();
  g_deltas.head = testbmp::Build(bm);
  g_deltas.size = static_cast<int64_t>(g_deltas.head.size()) + 4 * 8500000;
  const IFFFileIO io{DeltaOpen, DeltaClose, DeltaRead, DeltaWrite, DeltaSeek};
  IFFInfo info{};
  const int32_t h = IFFOpen(&io, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
  ASSERT_GE(h, 0);
  ASSERT_EQ(info.height, 10);
  uint8_t line[4] = {7, 7, 7, 7};
  EXPECT_EQ(IFFSeek(h, INT32_MAX), IFF_OK);
  // Lines the deltas pass over keep the caller's bytes, past 2^31 too.
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFGetLine(h, 300, nullptr), IFF_OK);
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(line[0], 7);
  // Back: from the first line again, to the same answers as any file.
  EXPECT_EQ(IFFSeek(h, 100), IFF_OK);
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFSeek(h, INT32_MAX - 1), IFF_OK);
  EXPECT_EQ(IFFGetLine(h, 3, nullptr), IFF_OK);
  EXPECT_EQ(IFFSeek(h, 0), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

}  // namespace
