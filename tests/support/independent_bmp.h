// A second, self-contained BMP reader used as an oracle by the corpus test.
//
// It decodes a whole file from its bytes at once, walking the structures as
// the format lays them out: plain "BM" files with 12-, 40- or 64-byte info
// headers, OS/2 bitmap arrays ("BA" chains) whose elements are plain bitmaps
// or colour icons and pointers ("CI"/"CP", a 1-bit mask followed by the
// colour bitmap), 3- and 4-byte palette entries, uncompressed 1, 4, 8 and 24
// bits per pixel, and RLE8/RLE4 with deltas that move right and down.
//
// It knows nothing of the library under test; it only describes what a
// reader that delivers stored lines one at a time must produce.
#ifndef TESTS_SUPPORT_INDEPENDENT_BMP_H
#define TESTS_SUPPORT_INDEPENDENT_BMP_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace indep {

// How the decoding of an image's stored lines ended.
enum class LinesEnd {
  kComplete,   // every stored line decoded
  kTruncated,  // an uncompressed line runs past the end of the file
  kBadRle,     // run-length data ends early or an RLE4 literal overruns
};

struct Image {
  uint32_t infoSize = 0;  // 12, 40 or 64
  uint32_t width = 0;
  uint32_t height = 0;       // number of stored lines (magnitude for top-down)
  bool topDown = false;      // stored top row first (negative stored height)
  uint16_t bits = 0;         // bits per pixel as stored
  uint32_t compression = 0;  // stored value: 0 none, 1 RLE8, 2 RLE4
  bool hasResolution = false;  // only the 40- and 64-byte headers hold one
  int64_t xDpi = 0, yDpi = 0;  // nearest whole dots per inch
  uint32_t dataOffset = 0;
  // Colour table as red, green, blue: 2^bits entries for 1, 4 and 8 bits;
  // entries the file does not store continue as the grey ramp
  // i * 255 / (2^bits - 1). Empty for other depths.
  std::vector<std::array<uint8_t, 3>> palette;
  bool grey = false;  // 4 or 8 bits and the table is exactly the grey ramp
  // Stored lines in file order, as many as decode. A line holds width
  // bytes (the stored value of each pixel, for 1 to 8 bits) or 3 x width
  // bytes (red, green, blue, for 24 bits). Pixels that run-length codes
  // never reach hold the fill value given to Read.
  std::vector<std::vector<uint8_t>> lines;
  LinesEnd end = LinesEnd::kComplete;
};

struct File {
  // Empty when the reader decoded the file; otherwise why it did not
  // (a signature, header, depth or compression it does not take, or a
  // structure that runs past the end of the file).
  std::string refusal;
  bool isArray = false;
  std::vector<Image> images;  // in chain order; one for a plain file
};

// Decodes every image of the file. `fill` is what pixels that run-length
// codes skip are left holding.
File Read(const std::vector<uint8_t>& bytes, uint8_t fill);

}  // namespace indep

#endif  // TESTS_SUPPORT_INDEPENDENT_BMP_H
