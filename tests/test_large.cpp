// Large files: file positions past 2 GiB and 4 GiB, through 64-bit and
// 32-bit callback tables and the system's own files. The in-memory files
// are sparse (only the bytes set are held), and the real ones are made
// sparse with ftruncate, so the cases cost neither memory nor disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/slots_free.h"
#include "support/sparse_io.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using testbmp::Bytes;
using testsparse::kOpen32;
using testsparse::kOpen64;
using testsparse::SparseFile;
using testsparse::SparseIO;
using testsparse::SparseIO64;

constexpr int64_t kTwoGiB = int64_t{1} << 31;

// An 8-bit grey image whose pixel data starts at `dataOffset`: the headers
// at 0, a recognisable first and last line, zeros between.
struct FarImage {
  int32_t width;
  int32_t height;
  int64_t dataOffset;

  int64_t Stride() const { return (width + 3) & ~3; }
  Bytes Line(int32_t y) const {
    Bytes line(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
      line[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 3 + y * 7 + 1);
    return line;
  }
  Bytes Headers() const {
    testbmp::Bitmap bm;
    bm.width = width;
    bm.height = height;
    bm.bits = 8;
    bm.palette = testbmp::GreyPalette(8);
    Bytes b = testbmp::Build(bm);
    testbmp::Set32(b, 10, static_cast<uint32_t>(dataOffset));
    return b;
  }
  int64_t LineAt(int32_t y) const { return dataOffset + y * Stride(); }
  void Fill(SparseFile& f) const {
    f.Set(0, Headers());
    f.Set(LineAt(0), Line(0));
    f.Set(LineAt(height - 1), Line(height - 1));
    f.size = LineAt(height);
  }
};

Bytes ReadLineAt(int32_t h, int32_t y, int32_t width) {
  Bytes line(static_cast<size_t>(width), 0xEE);
  if (IFFSeek(h, y) != IFF_OK || IFFGetLine(h, 1, line.data()) != IFF_OK)
    return {};
  return line;
}

class LargeFiles : public testslots::SlotsFree {};

// Pixel data at 3.5 GiB: every seek passes 2 GiB. The 64-bit table reaches
// it in both modes; the 32-bit table answers IFF_ERR_SEEK at opening, the
// seek to the first line, and never hands its seek a wrapped offset.
TEST_F(LargeFiles, PixelDataPastThreeGiBNeedsThe64BitTable) {
  const FarImage img{1000, 50, int64_t{7} << 29};
  for (uint32_t mode : {uint32_t{IFF_MODE_READ}, uint32_t{IFF_OPEN_EXTENDED}}) {
    SCOPED_TRACE(mode);
    {
      SparseFile f;
      img.Fill(f);
      SparseIO64 io(&f);
      IFFInfo info{};
      const int32_t h = IFFOpen(&io, mode | kOpen64, &info);
      ASSERT_GE(h, 0);
      (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
      EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width),
                img.Line(img.height - 1));
      EXPECT_EQ(ReadLineAt(h, 0, img.width), img.Line(0));
      Bytes band(static_cast<size_t>(img.width) * 10, 0xEE);
      EXPECT_EQ(IFFSeek(h, 20), IFF_OK);
      EXPECT_EQ(IFFGetLine(h, 10, band.data()), IFF_OK);
      EXPECT_EQ(band, Bytes(band.size(), 0));  // the zeros between
      EXPECT_EQ(IFFClose(h), IFF_OK);
      EXPECT_GT(f.farthestSeek, kTwoGiB);
    }
    {
      SparseFile f;
      img.Fill(f);
      SparseIO io(&f);
      IFFInfo info{};
      EXPECT_EQ(IFFOpen(&io, mode | kOpen32, &info), -IFF_ERR_SEEK);
      EXPECT_LT(f.farthestSeek, kTwoGiB);
    }
  }
}

// Pixel data that starts below 2 GiB and ends past it. Through the 32-bit
// table sequential reading goes on past 2 GiB, since no offset is passed;
// the first seek past it answers IFF_ERR_SEEK, recorded. The 64-bit table
// seeks anywhere.
TEST_F(LargeFiles, ThirtyTwoBitTableReadsOnPastTwoGiBButCannotSeekThere) {
  const FarImage img{1000, 10, kTwoGiB - 4 * 1000 - 8};
  ASSERT_LT(img.LineAt(3) + img.width, kTwoGiB);
  ASSERT_GT(img.LineAt(img.height - 1), kTwoGiB);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit table" : "32-bit table");
    SparseFile f;
    img.Fill(f);
    SparseIO io32(&f);
    SparseIO64 io64(&f);
    IFFInfo info{};
    const int32_t h = wide ? IFFOpen(&io64, IFF_OPEN_EXTENDED | kOpen64, &info)
                           : IFFOpen(&io32, IFF_OPEN_EXTENDED | kOpen32, &info);
    ASSERT_GE(h, 0);
    (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
    Bytes all(static_cast<size_t>(img.width * img.height));
    ASSERT_EQ(IFFGetLine(h, static_cast<uint32_t>(img.height), all.data()),
              IFF_OK);
    EXPECT_EQ(Bytes(all.end() - img.width, all.end()),
              img.Line(img.height - 1));
    EXPECT_EQ(ReadLineAt(h, 2, img.width),
              Bytes(static_cast<size_t>(img.width), 0));
    if (wide) {
      EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width),
                img.Line(img.height - 1));
      EXPECT_EQ(IFFClose(h), IFF_OK);
    } else {
      EXPECT_EQ(IFFSeek(h, img.height - 1), IFF_ERR_SEEK);
      uint8_t one[1000];
      EXPECT_EQ(IFFGetLine(h, 1, one), IFF_ERR_SEEK) << "recorded";
      EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
      EXPECT_LT(f.farthestSeek, kTwoGiB);
    }
  }
}

#if !defined(_WIN32)
// A real sparse file with its pixel data at 3.5 GiB, through the system's
// own files: the extended mode seeks there with 64-bit offsets; a classic
// open answers IFF_ERR_SEEK, as the 32-bit table always has.
TEST_F(LargeFiles, SystemFilesSeekPastTwoGiBInTheExtendedMode) {
  const FarImage img{1000, 50, int64_t{7} << 29};
  const std::string path = ::testing::TempDir() + "bmpline_far_pixels.bmp";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const Bytes head = img.Headers();
  const Bytes first = img.Line(0), last = img.Line(img.height - 1);
  bool made =
      ::pwrite(fd, head.data(), head.size(), 0) ==
          static_cast<ssize_t>(head.size()) &&
      ::ftruncate(fd, img.LineAt(img.height)) == 0 &&
      ::pwrite(fd, first.data(), first.size(), img.LineAt(0)) ==
          static_cast<ssize_t>(first.size()) &&
      ::pwrite(fd, last.data(), last.size(), img.LineAt(img.height - 1)) ==
          static_cast<ssize_t>(last.size());
  ::close(fd);
  if (!made) {
    std::remove(path.c_str());
    GTEST_SKIP() << "this file system cannot hold a sparse 3.5 GiB file";
  }
  IFFInfo info{};
  const int32_t h = IFFOpen(path.c_str(), IFF_OPEN_EXTENDED, &info);
  EXPECT_GE(h, 0);
  if (h >= 0) {
    (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
    EXPECT_EQ(ReadLineAt(h, img.height - 1, img.width), last);
    EXPECT_EQ(ReadLineAt(h, 0, img.width), first);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  EXPECT_EQ(IFFOpen(path.c_str(), IFF_MODE_READ, &info), -IFF_ERR_SEEK);
  std::remove(path.c_str());
}
#endif

}  // namespace
