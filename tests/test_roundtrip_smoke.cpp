// Smoke: a file written through the library reads back the same.
#include <gtest/gtest.h>

#include "bmpline.h"
#include "support/mem_io.h"

// Writes a small image through the library into memory, closes it, reopens the same bytes and
// compares them with what went in. The first test does so line by line on uncompressed grey, the
// second in one call on run-length data at two depths, followed by a seek.
TEST(Smoke, EightBitWindowsFileRoundTrips) {
  testio::MemSink sink;
  IFFInfo info{7, 100, 50, IFF_TYPE_GRAY, 8, 0, 0};
  int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  ASSERT_EQ(h, 0);
  std::vector<uint8_t> line(100);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) line[x] = static_cast<uint8_t>(x + y);
    ASSERT_EQ(IFFPutLine(h, 1, line.data()), IFF_OK);
  }
  ASSERT_EQ(IFFClose(h), IFF_OK);
  // 14 + 40 header bytes, 256 palette entries of 4 bytes and 50 lines of 100 bytes; 100 divides by
  // 4, so lines carry no padding.
  EXPECT_EQ(sink.file.data.size(), 6078u);

  IFFInfo rinfo{};
  testio::MemIO rio(&sink.file);
  h = testio::OpenMem(rio, IFF_MODE_READ, &rinfo);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(rinfo.width, 100);
  EXPECT_EQ(rinfo.height, 50);
  EXPECT_EQ(rinfo.type, static_cast<uint32_t>(IFF_TYPE_GRAY));
  for (int y = 0; y < 50; ++y) {
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(line[x], static_cast<uint8_t>(x + y));
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST(Smoke, Rle8AndRle4RoundTrip) {
  for (uint32_t bits : {4u, 8u}) {
    testio::MemSink sink;
    IFFInfo info{0, 37, 20, IFF_TYPE_PALETTE, bits, 1, 0};
    int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    // One byte per pixel at both depths, since the index layout is set.
    std::vector<uint8_t> img(37 * 20);
    // Of every 21 pixels, 7 change value each step and 14 hold theirs for up to nine, mixing
    // literals with runs; the mask keeps indices within the depth.
    for (size_t i = 0; i < img.size(); ++i)
      img[i] = static_cast<uint8_t>(((i / 7) % 3 == 0 ? i : i / 9) &
                                    ((1u << bits) - 1));
    ASSERT_EQ(IFFPutLine(h, 20, img.data()), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    IFFInfo rinfo{};
    testio::MemIO rio(&sink.file);
    h = testio::OpenMem(rio, IFF_MODE_READ, &rinfo);
    ASSERT_EQ(h, 0);
    // Expected at both depths, so this is not the file's own code, which is 1 for RLE8.
    EXPECT_EQ(rinfo.compression, 2u);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    std::vector<uint8_t> back(img.size());
    ASSERT_EQ(IFFGetLine(h, 20, back.data()), IFF_OK);
    EXPECT_EQ(back, img);
    ASSERT_EQ(IFFSeek(h, 3), IFF_OK);
    std::vector<uint8_t> one(37);
    ASSERT_EQ(IFFGetLine(h, 1, one.data()), IFF_OK);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), img.begin() + 3 * 37));
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}
