// Helpers shared by the reader-side tests: a fixture that checks every
// handle slot is free again, an in-memory image that opens through the
// library's custom callbacks, and small queries over IFFControl.
#ifndef TESTS_SUPPORT_READ_HELPERS_H
#define TESTS_SUPPORT_READ_HELPERS_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/mem_io.h"
#include "support/slots_free.h"

namespace testread {

using testbmp::Bytes;

// Closes whatever a test left open and reports each slot that was taken.
using testslots::ExpectAllSlotsFree;
using testslots::SlotsFree;
using testslots::SlotsFreeP;

// The bytes of one file together with the callback table that serves them.
// Not copyable: the table points at the file.
struct MemImage {
  testio::MemFile file;
  testio::MemIO mem{&file};

  MemImage() = default;
  explicit MemImage(Bytes bytes) { file.data = std::move(bytes); }
  MemImage(const MemImage&) = delete;
  MemImage& operator=(const MemImage&) = delete;

  int32_t Open(IFFInfo* info, uint32_t mode = IFF_MODE_READ) {
    return testio::OpenMem(mem, mode, info);
  }
};

// A 16-bit answer of IFFControl, written at the data pointer.
struct Answer16 {
  int32_t err;
  int16_t value;
};

inline Answer16 Get16(int32_t h, uint32_t code, int16_t value = 0,
                      int32_t index = 0) {
  int16_t v = -12345;
  const int32_t err = IFFControl(h, code, value, index, &v);
  return {err, v};
}

inline int32_t LineSize(int32_t h) {
  const Answer16 a = Get16(h, IFFC_LINESIZE);
  EXPECT_EQ(a.err, IFF_OK);
  return static_cast<uint16_t>(a.value);
}

// An uncompressed 8-bit grey image whose stored line y, byte x holds
// (x + 3 * y) & 0xFF.
inline testbmp::Bitmap Grey8(int32_t width, int32_t height,
                             uint32_t infoSize = 40) {
  testbmp::Bitmap bm;
  bm.infoSize = infoSize;
  bm.width = width;
  bm.height = height;
  bm.bits = 8;
  bm.palette = testbmp::GreyPalette(8);
  std::vector<Bytes> rows;
  const int32_t lines = height < 0 ? -height : height;
  for (int32_t y = 0; y < lines; ++y) {
    Bytes r(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
      r[static_cast<size_t>(x)] = static_cast<uint8_t>(x + 3 * y);
    rows.push_back(r);
  }
  bm.pixels = testbmp::Lines(rows, 8, static_cast<uint32_t>(width));
  return bm;
}

inline uint8_t Grey8Pixel(int32_t x, int32_t y) {
  return static_cast<uint8_t>(x + 3 * y);
}

// A palette of n entries (blue, green, red) that are all distinct and none
// of them grey.
inline std::vector<std::array<uint8_t, 3>> ColourPalette(uint32_t n,
                                                         uint8_t seed = 0) {
  std::vector<std::array<uint8_t, 3>> p;
  for (uint32_t i = 0; i < n; ++i)
    p.push_back({static_cast<uint8_t>(i + seed),
                 static_cast<uint8_t>(i * 7 + 1),
                 static_cast<uint8_t>(255 - i)});
  return p;
}

}  // namespace testread

#endif  // TESTS_SUPPORT_READ_HELPERS_H
