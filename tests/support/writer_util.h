// Helpers for tests that create files: a fixture that checks every handle
// slot is free at the end, a little-endian byte-string builder for expected
// headers, and a one-call "create, choose, write, close" helper.
#ifndef TESTS_SUPPORT_WRITER_UTIL_H
#define TESTS_SUPPORT_WRITER_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/mem_io.h"
#include "support/slots_free.h"

namespace testwrite {

using testbmp::Bytes;

// Every handle must be closed when a test ends.
using testslots::ExpectAllSlotsFree;
using WriterTest = testslots::SlotsFree;
template <class P>
using WriterTestP = testslots::SlotsFreeP<P>;

// Expected file bytes, field by field, little-endian.
class Le {
 public:
  Le& Sig(const char* two) {
    b_.push_back(static_cast<uint8_t>(two[0]));
    b_.push_back(static_cast<uint8_t>(two[1]));
    return *this;
  }
  Le& U8(uint32_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Le& U16(uint32_t v) {
    testbmp::Put16(b_, v);
    return *this;
  }
  Le& U32(uint32_t v) {
    testbmp::Put32(b_, v);
    return *this;
  }
  Le& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Le& Raw(const Bytes& more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  Le& Raw(std::initializer_list<uint8_t> more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  const Bytes& bytes() const { return b_; }
  operator Bytes() const { return b_; }  // NOLINT: reads as a value

 private:
  Bytes b_;
};

inline IFFInfo Desc(uint32_t type, uint32_t bits, uint32_t compression,
                    int32_t width, int32_t height) {
  return IFFInfo{0, width, height, type, bits, compression, 0};
}

// Where the pixel data of a file written by the library starts: the file
// header's offset field, 14 bytes further in for a bitmap array.
inline uint32_t DataOffsetOf(const Bytes& file) {
  if (file.size() < 14) return 0;
  const bool array = file[0] == 'B' && file[1] == 'A';
  const size_t at = array ? 24 : 10;
  return file.size() >= at + 4 ? testbmp::Get32(file, at) : 0;
}

// The bytes after the pixel data's offset.
inline Bytes PixelData(const Bytes& file) {
  const uint32_t off = DataOffsetOf(file);
  if (off > file.size()) return {};
  return Bytes(file.begin() + off, file.end());
}

inline std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i != 0) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

struct WriteSetup {
  uint32_t variant = BMPFMT_WIN3;  // chosen before the first line
  int32_t layout = IFF_LAYOUT_SCALED;
};

// Creates a file in `sink` from `info`, chooses variant and layout, writes
// `count` lines taken from `lines` (each IFFC_LINESIZE bytes) and closes.
// Answers true when every call succeeded; failures are reported.
inline bool WriteImage(testio::MemSink& sink, IFFInfo info,
                       const WriteSetup& setup, const Bytes& lines,
                       uint32_t count) {
  const int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
  EXPECT_GE(h, 0) << "create";
  if (h < 0) return false;
  bool ok = true;
  if (setup.variant != BMPFMT_WIN3) {
    const int32_t r = IFFControl(
        h, IFFC_BMPFORMAT, static_cast<int16_t>(setup.variant), 0, nullptr);
    EXPECT_EQ(r, IFF_OK) << "variant";
    ok = ok && r == IFF_OK;
  }
  if (setup.layout != IFF_LAYOUT_SCALED) {
    const int32_t r = IFFControl(
        h, IFFC_LAYOUT, static_cast<int16_t>(setup.layout), 0, nullptr);
    EXPECT_EQ(r, IFF_OK) << "layout";
    ok = ok && r == IFF_OK;
  }
  int16_t lineSize = -1;
  EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize), IFF_OK);
  const size_t need = static_cast<size_t>(lineSize) * count;
  EXPECT_GE(lines.size(), need) << "test supplies too few bytes";
  if (lines.size() < need) {
    IFFClose(h);
    return false;
  }
  if (count != 0) {
    const int32_t r = IFFPutLine(h, count, lines.data());
    EXPECT_EQ(r, IFF_OK) << "put";
    ok = ok && r == IFF_OK;
  }
  const int32_t c = IFFClose(h);
  EXPECT_EQ(c, IFF_OK) << "close";
  return ok && c == IFF_OK;
}

}  // namespace testwrite

#endif  // TESTS_SUPPORT_WRITER_UTIL_H
