// Helpers for tests that read lines: an in-memory image opened for reading,
// caller lines prefilled with a sentinel and followed by guard bytes, and
// the check that every handle slot is free again when a test ends.
#ifndef TESTS_SUPPORT_LINE_READING_H
#define TESTS_SUPPORT_LINE_READING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/mem_io.h"
#include "support/slots_free.h"

namespace testread {

using testbmp::Bytes;

// The byte a caller's line holds before a read; bytes no pixel reaches
// must still hold it afterwards.
constexpr uint8_t kSentinel = 0xA5;
// Bytes after a line's lineSize that must never be written.
constexpr size_t kGuard = 16;

// A file in memory with one read handle on it. The record stays at one
// address (the library keeps a pointer to the descriptor).
struct Reader {
  testio::MemFile file;
  testio::MemIO io{&file};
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
  r->h = testio::OpenMem(r->io, IFF_MODE_READ, &r->info);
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
  if (bits == 1 || bits == 4 || bits == 8) bm.palette = testbmp::GreyPalette(bits);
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

// Fixtures whose TearDown checks that the test closed every handle.
using testslots::ExpectAllSlotsFree;
using ReadTest = testslots::SlotsFree;
template <class Param>
using ReadTestP = testslots::SlotsFreeP<Param>;

}  // namespace testread

#endif  // TESTS_SUPPORT_LINE_READING_H
