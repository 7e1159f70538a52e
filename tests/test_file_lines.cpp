// Lines through the library's own file access, several a call: reads of a
// block or more go straight from the file into the caller's buffer and are
// converted there, writes go straight from the caller's buffer once the
// stream's buffer reaches a page of the file, and the buffer itself is
// written in 512 KiB units. Both must give
// exactly what one line a call gives, a file cut short included, and a
// write the system refuses is reported on every path.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/peers.h"

namespace {

using testbmp::Bytes;

struct FileCase {
  const char* name;
  uint16_t bits;
  int32_t width;
  int32_t height;
  int16_t layout;
  bool bitFields;  // 32-bit, masks red, green, blue, alpha = bytes 0 to 3
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Stored lines of random bytes, a 40-byte header (with a grey palette at 8
// bits), or a 56-byte one with masks for bit fields.
Bytes MakeFile(const FileCase& c, std::mt19937& rng) {
  const size_t stride =
      (size_t{c.bits} * static_cast<size_t>(c.width) + 31) / 32 * 4;
  Bytes pixels(stride * static_cast<size_t>(c.height));
  for (auto& b : pixels) b = static_cast<uint8_t>(rng());
  if (!c.bitFields) {
    testbmp::Bitmap bm;
    bm.width = c.width;
    bm.height = c.height;
    bm.bits = c.bits;
    if (c.bits <= 8) bm.palette = testbmp::GreyPalette(c.bits);
    bm.pixels = pixels;
    return testbmp::Build(bm);
  }
  Bytes f;
  auto put = [&f](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t offset = 14 + 56;
  f.push_back('B');
  f.push_back('M');
  put(offset + static_cast<uint32_t>(pixels.size()), 4);
  put(0, 4);
  put(offset, 4);
  put(56, 4);
  put(static_cast<uint32_t>(c.width), 4);
  put(static_cast<uint32_t>(c.height), 4);
  put(1, 2);
  put(32, 2);
  put(3, 4);  // bit fields
  put(static_cast<uint32_t>(pixels.size()), 4);
  while (f.size() < 14 + 40) f.push_back(0);
  for (uint32_t m : {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u})
    put(m, 4);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Every line of the file at path after `first` lines read one a call:
// `lines` lines into a buffer of `sentinel` bytes, in one call (whole) or
// one a call; the answer of the call that failed, or IFF_OK.
Bytes ReadRest(const std::string& path, const FileCase& c, uint32_t first,
               uint32_t lines, bool whole, int32_t* answer) {
  IFFInfo info{};
  const uint32_t mode =
      c.bitFields ? IFF_MODE_READ | IFF_OPEN_EXTENDED : IFF_MODE_READ;
  const int32_t h = IFFOpen(path.c_str(), mode, &info);
  EXPECT_GE(h, 0);
  if (h < 0) return {};
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
  uint16_t ls = 0;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &ls), IFF_OK);
  Bytes skipped(ls);
  for (uint32_t y = 0; y < first; ++y)
    EXPECT_EQ(IFFGetLine(h, 1, skipped.data()), IFF_OK);
  Bytes out(size_t{ls} * lines + 16, 0x5A);
  *answer = IFF_OK;
  if (whole) {
    *answer = IFFGetLine(h, lines, out.data());
  } else {
    for (uint32_t y = 0; y < lines && *answer == IFF_OK; ++y)
      *answer = IFFGetLine(h, 1, out.data() + size_t{ls} * y);
  }
  IFFClose(h);
  return out;
}

class FileLines : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileLines, SeveralLinesACallReadAsOneLineACall) {
  const FileCase& c = GetParam();
  std::mt19937 rng(c.bits * 31u + static_cast<uint32_t>(c.width));
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = (dir.path() / "in.bmp").string();
  const Bytes file = MakeFile(c, rng);
  ASSERT_TRUE(peers::WriteBytes(path, file));
  const auto h = static_cast<uint32_t>(c.height);
  for (uint32_t first : {0u, 1u, 7u}) {
    SCOPED_TRACE("after " + std::to_string(first) + " lines");
    int32_t a = 0, b = 0;
    const Bytes one = ReadRest(path, c, first, h - first, false, &a);
    const Bytes all = ReadRest(path, c, first, h - first, true, &b);
    EXPECT_EQ(a, IFF_OK);
    EXPECT_EQ(b, IFF_OK);
    EXPECT_TRUE(one == all);
  }
  // After a read past the stream's buffer the handle reads on, seeks back
  // and forward, and delivers the same lines as ever.
  {
    IFFInfo info{};
    const uint32_t mode =
        c.bitFields ? IFF_MODE_READ | IFF_OPEN_EXTENDED : IFF_MODE_READ;
    const int32_t hd = IFFOpen(path.c_str(), mode, &info);
    ASSERT_GE(hd, 0);
    ASSERT_EQ(IFFControl(hd, IFFC_LAYOUT, c.layout, 0, nullptr), IFF_OK);
    uint16_t ls = 0;
    ASSERT_EQ(IFFControl(hd, IFFC_LINESIZE, 0, 0, &ls), IFF_OK);
    int32_t rc = 0;
    const Bytes want = ReadRest(path, c, 0, h, false, &rc);
    Bytes got(size_t{ls} * (h - 2));
    ASSERT_EQ(IFFGetLine(hd, h - 2, got.data()), IFF_OK);
    for (uint32_t y : {h - 2, 3u, 4u, h - 1, 0u}) {
      Bytes line(ls);
      ASSERT_EQ(IFFSeek(hd, static_cast<int32_t>(y)), IFF_OK);
      ASSERT_EQ(IFFGetLine(hd, 1, line.data()), IFF_OK);
      EXPECT_TRUE(std::equal(
          line.begin(), line.end(),
          want.begin() + static_cast<std::ptrdiff_t>(size_t{ls} * y)))
          << "line " << y;
    }
    EXPECT_EQ(IFFClose(hd), IFF_OK);
  }
  // Cut inside a line near the end: the lines before it arrive, the call
  // answers IFF_ERR_READ, and the buffer holds what one line a call leaves.
  const std::string cut = (dir.path() / "cut.bmp").string();
  ASSERT_TRUE(peers::WriteBytes(
      cut, Bytes(file.begin(),
                 file.end() - static_cast<std::ptrdiff_t>(file.size() / 7))));
  int32_t a = 0, b = 0;
  const Bytes one = ReadRest(cut, c, 0, h, false, &a);
  const Bytes all = ReadRest(cut, c, 0, h, true, &b);
  EXPECT_EQ(a, IFF_ERR_READ);
  EXPECT_EQ(b, IFF_ERR_READ);
  EXPECT_TRUE(one == all);
}

const FileCase kFileCases[] = {
    {"idx8", 8, 1024, 700, IFF_LAYOUT_INDEX, false},
    {"idx8_inverted", 8, 1024, 700, IFF_LAYOUT_INDEX + IFF_LAYOUT_INVERT,
     false},
    {"rgb24", 24, 1024, 300, IFF_LAYOUT_INDEX, false},
    {"rgb24_odd", 24, 1021, 300, IFF_LAYOUT_INDEX, false},
    {"rgb16", 16, 1024, 400, IFF_LAYOUT_INDEX, false},
    {"rgb32", 32, 700, 300, IFF_LAYOUT_INDEX, false},
    {"bitfields32", 32, 701, 300, IFF_LAYOUT_INDEX, true},
};

INSTANTIATE_TEST_SUITE_P(Files, FileLines, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                           return std::string(i.param.name);
                         });

// Writes the image in one call or one line a call; the file's bytes.
// With masks, a 16- or 32-bit file of the extended mode.
Bytes Write(const std::string& path, const IFFInfo& info, int16_t layout,
            const Bytes& image, size_t lineSize, bool whole,
            const uint32_t* masks) {
  IFFInfo d = info;
  const int32_t h = IFFOpen(
      path.c_str(), IFF_MODE_CREATE | (masks ? IFF_OPEN_EXTENDED : 0u), &d);
  EXPECT_GE(h, 0);
  if (h < 0) return {};
  EXPECT_EQ(IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr), IFF_OK);
  if (masks != nullptr) {
    uint32_t m[4] = {masks[0], masks[1], masks[2], masks[3]};
    EXPECT_EQ(IFFControl(h, IFFC_BITMASKS, 0, 0, m), IFF_OK);
  }
  const auto lines = static_cast<uint32_t>(info.height);
  // Half the lines, a new palette (which rewrites the table in the file
  // and comes back), the other half.
  const uint32_t half = lines / 2;
  if (whole) {
    EXPECT_EQ(IFFPutLine(h, half, image.data()), IFF_OK);
  } else {
    for (uint32_t y = 0; y < half; ++y)
      EXPECT_EQ(IFFPutLine(h, 1, image.data() + lineSize * y), IFF_OK);
  }
  if (info.type == IFF_TYPE_GRAY) {
    std::vector<uint8_t> palette(3 * 256);
    for (size_t i = 0; i < palette.size(); ++i)
      palette[i] = static_cast<uint8_t>(255 - i / 3);
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, palette.data()), IFF_OK);
  }
  if (whole) {
    EXPECT_EQ(IFFPutLine(h, lines - half, image.data() + lineSize * half),
              IFF_OK);
  } else {
    for (uint32_t y = half; y < lines; ++y)
      EXPECT_EQ(IFFPutLine(h, 1, image.data() + lineSize * y), IFF_OK);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return peers::ReadBytes(path);
}

TEST(FileLinesWrite, SeveralLinesACallWriteAsOneLineACall) {
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(5);
  struct W {
    uint32_t type, bits;
    int32_t width, height;
    int16_t layout;
    size_t lineSize;
    const uint32_t* masks;  // 16 and 32 bits
  };
  static const uint32_t kBgra[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  static const uint32_t k565[4] = {0xF800, 0x07E0, 0x001F, 0};
  static const uint32_t k555[4] = {0x7C00, 0x03E0, 0x001F, 0};  // bit 15 free
  for (const W& w :
       {W{IFF_TYPE_GRAY, 8, 1024, 600, IFF_LAYOUT_INDEX, 1024, nullptr},
        // Halves of more than two write units, the second one starting
        // inside a unit.
        W{IFF_TYPE_GRAY, 8, 4000, 397, IFF_LAYOUT_INDEX, 4000, nullptr},
        W{IFF_TYPE_BILEVEL, 1, 1024, 12000, IFF_LAYOUT_PACKED, 128, nullptr},
        W{IFF_TYPE_RGB, 8, 1024, 200, IFF_LAYOUT_INDEX, 3072, nullptr},
        W{IFF_TYPE_RGB, 32, 1024, 700, IFF_LAYOUT_INDEX, 4096, kBgra},
        W{IFF_TYPE_RGB, 16, 1024, 1100, IFF_LAYOUT_INDEX, 2048, k565},
        W{IFF_TYPE_RGB, 16, 1024, 300, IFF_LAYOUT_INDEX, 2048, k555}}) {
    SCOPED_TRACE(std::to_string(w.bits) + " bits, width " +
                 std::to_string(w.width));
    IFFInfo info{0, w.width, w.height, w.type, w.bits, 0, 0};
    Bytes image(w.lineSize * static_cast<size_t>(w.height));
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    const Bytes one = Write((dir.path() / "one.bmp").string(), info, w.layout,
                            image, w.lineSize, false, w.masks);
    const Bytes all = Write((dir.path() / "all.bmp").string(), info, w.layout,
                            image, w.lineSize, true, w.masks);
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(one == all);
  }
}

// A device that takes no byte: every write the system makes fails, and the
// handle says so at the latest when it closes, whether the lines went
// through the stream's buffer or straight from the caller's.
TEST(FileLinesWrite, RefusedWritesAreReportedOnEveryPath) {
  if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "one call" : "one line a call");
    IFFInfo info{0, 4000, 397, IFF_TYPE_GRAY, 8, 0, 0};
    const int32_t h = IFFOpen("/dev/full", IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    const Bytes image(size_t{4000} * 397, 0x5A);
    int32_t first = IFF_OK;
    if (whole) {
      first = IFFPutLine(h, 397, image.data());
    } else {
      for (int32_t y = 0; y < 397 && first == IFF_OK; ++y)
        first = IFFPutLine(h, 1, image.data() + size_t{4000} * y);
    }
    const int32_t closed = IFFClose(h);
    EXPECT_TRUE(first == IFF_ERR_WRITE || closed == IFF_ERR_WRITE)
        << "put " << first << ", close " << closed;
    EXPECT_NE(closed, IFF_OK);
  }
}

// The room set aside for a created file changes neither its length nor
// what it keeps: an uncompressed file closed after three of its lines, and
// run-length data of a flat image (a few bytes a line, given the room of
// its pixels uncompressed), hold the blocks of their own length, not the
// 2.4 MB of the whole image.
TEST(FileLinesWrite, CreatedFileKeepsOnlyTheRoomItTakes) {
  peers::TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Row {
    const char* name;
    uint32_t compression;
    uint32_t lines;  // written before IFFClose
  };
  for (const Row& row : {Row{"closed early", 0, 3}, Row{"RLE8", 1, 600}}) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir.path() / "room.bmp").string();
    IFFInfo info{0, 4000, 600, IFF_TYPE_GRAY, 8, row.compression, 0};
    const int32_t h = IFFOpen(path.c_str(), IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    const Bytes image(size_t{4000} * row.lines, 0x33);
    ASSERT_EQ(IFFPutLine(h, row.lines, image.data()), IFF_OK);
    (void)IFFClose(h);
    const size_t length = peers::ReadBytes(path).size();
    if (row.compression == 0) {
      EXPECT_EQ(length, 14u + 40u + 1024u + image.size());
    } else {
      EXPECT_LT(length, 64u * 1024u);
      IFFInfo back{};
      const int32_t r = IFFOpen(path.c_str(), IFF_MODE_READ, &back);
      ASSERT_GE(r, 0);
      Bytes got(image.size(), 0);
      EXPECT_EQ(IFFGetLine(r, row.lines, got.data()), IFF_OK);
      EXPECT_EQ(IFFClose(r), IFF_OK);
      EXPECT_TRUE(got == image);
    }
#if defined(__linux__)
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512u, uint64_t{256} * 1024u);
#endif
  }
}

}  // namespace
