// Byte-level BMP builder for test fixtures: headers, palettes, run-length
// streams and bitmap arrays, written field by field from the format.
#ifndef TESTS_SUPPORT_BMP_BUILDER_H
#define TESTS_SUPPORT_BMP_BUILDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testbmp {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void Set32(Bytes& b, size_t at, uint32_t v);
uint32_t Get32(const Bytes& b, size_t at);
uint16_t Get16(const Bytes& b, size_t at);

// One bitmap: file header + info header + palette + pixel data.
struct Bitmap {
  uint32_t infoSize = 40;  // 12, 40 or 64 (any value, for hostile files)
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down (40/64 only)
  uint16_t bits = 8;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;  // as stored; 0 means 2^bits
  int32_t xppm = 0, yppm = 0;
  // Palette entries as blue, green, red; written with 3 or 4 bytes each.
  std::vector<std::array<uint8_t, 3>> palette;
  Bytes pixels;  // stored pixel data (lines with fill, or codes)
  std::string signature = "BM";
  int64_t dataOffsetOverride = -1;  // -1: computed
};

// Plain file: the bitmap with its file header at offset 0.
Bytes Build(const Bitmap& bm);

// Stored uncompressed lines from per-line packed bytes (fill added).
Bytes Lines(const std::vector<Bytes>& rows, uint32_t bits, uint32_t width);

// A grey ramp palette of 2^bits entries.
std::vector<std::array<uint8_t, 3>> GreyPalette(uint32_t bits);

// One element of a bitmap array. With an icon signature ("CI" or "CP") the
// element holds a 1-bit mask bitmap first, then the colour bitmap.
struct Element {
  Bitmap color;
  std::string signature = "BM";  // "BM", "CI" or "CP"
  Bitmap mask;                   // used for CI/CP
};

// An OS/2 bitmap array; data offsets are absolute in the file. When
// nextOverride is set, element i's next-offset is taken from it instead
// (for loops and hostile chains).
Bytes BuildArray(const std::vector<Element>& elements,
                 const std::vector<int64_t>& nextOverride = {});

}  // namespace testbmp

#endif  // TESTS_SUPPORT_BMP_BUILDER_H
