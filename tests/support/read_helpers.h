// Helpers for tests that read: an in-memory image that opens through the
// library's custom callbacks, a read handle on one, caller lines prefilled
// with a sentinel and followed by guard bytes, byte comparisons, small
// queries over IFFControl, and fixtures that check every handle slot is
// free again when a test ends.
#ifndef TESTS_SUPPORT_READ_HELPERS_H
#define TESTS_SUPPORT_READ_HELPERS_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The byte a caller's line holds before a read; bytes no pixel reaches
// must still hold it afterwards.
constexpr uint8_t kSentinel = 0xA5;
// Bytes after a line's lineSize that must never be written.
constexpr size_t kGuard = 16;

// A file in memory with one read handle on it. The record stays at one
// address (the library keeps a pointer to the descriptor).
struct Reader : MemImage {
  IFFInfo info{};
  int32_t h = -1;
  size_t seeksAtOpen = 0;  // seek log entries made by the opening

  Reader() = default;
  // A handle still open here is a fault of the test (an early ASSERT, or a
  // missing Close); it is closed while its file still exists.
  ~Reader() {
    if (h >= 0) {
      ADD_FAILURE() << "handle " << h << " was not closed";
      IFFClose(h);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The library's line size for the current layout.
  size_t LineSize() const {
    uint16_t v = 0;
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &v), IFF_OK);
    return v;
  }
  int32_t SetLayout(int16_t layout) const {
    return IFFControl(h, IFFC_LAYOUT, layout, 0, nullptr);
  }
  // Seek calls made since the opening.
  std::vector<std::pair<int32_t, int32_t>> SeeksSinceOpen() const {
    return {file.seekLog.begin() + static_cast<std::ptrdiff_t>(seeksAtOpen),
            file.seekLog.end()};
  }
  int32_t Close() {
    const int32_t r = IFFClose(h);
    h = -1;
    return r;
  }
};

// Opens the bytes for reading. The handle is -1 (and the failure reported)
// when the library refuses the file.
inline std::unique_ptr<Reader> Open(const Bytes& bytes) {
  auto r = std::make_unique<Reader>();
  r->file.data = bytes;
  r->h = r->MemImage::Open(&r->info);
  EXPECT_GE(r->h, 0) << "IFFOpen answered " << r->h;
  r->seeksAtOpen = r->file.seekLog.size();
  return r;
}

// A bitmap of the given depth with a grey palette for 1, 4 and 8 bits and
// none for every other depth.
inline testbmp::Bitmap Image(uint16_t bits, int32_t width, int32_t height,
                             Bytes pixels, uint32_t compression = 0) {
  testbmp::Bitmap bm;
  bm.bits = bits;
  bm.width = width;
  bm.height = height;
  bm.compression = compression;
  if (bits == 1 || bits == 4 || bits == 8)
    bm.palette = testbmp::GreyPalette(bits);
  bm.pixels = std::move(pixels);
  return bm;
}

// Caller lines: `count` lines of lineSize bytes and the guard, all sentinel.
inline Bytes Lines(size_t lineSize, size_t count = 1) {
  return Bytes(lineSize * count + kGuard, kSentinel);
}

// The guard after `used` bytes still holds the sentinel.
inline ::testing::AssertionResult GuardIntact(const Bytes& buf, size_t used) {
  for (size_t i = used; i < buf.size(); ++i) {
    if (buf[i] != kSentinel)
      return ::testing::AssertionFailure()
             << "byte " << i << " past the " << used
             << " bytes of the lines was written";
  }
  return ::testing::AssertionSuccess();
}

// First difference between two byte runs, for readable failures.
inline ::testing::AssertionResult SameBytes(const Bytes& expected,
                                            const Bytes& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i])
      return ::testing::AssertionFailure()
             << "byte " << i << " is 0x" << std::hex << int{actual[i]}
             << ", expected 0x" << int{expected[i]};
  }
  return ::testing::AssertionSuccess();
}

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
