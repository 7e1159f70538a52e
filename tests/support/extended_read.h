// Reading a whole image in the extended mode and turning what the library
// delivers into red, green, blue, alpha pixels, top row first: palette
// images through their colour table, 24-bit lines as they come, bit-field
// lines (blue, green, red, alpha) reordered, and 16- and 32-bit lines with
// the depth's default masks decoded here with the masks IFFC_BITMASKS
// answers. Also the comparison with a peer's red, green, blue pixels.
#ifndef TESTS_SUPPORT_EXTENDED_READ_H
#define TESTS_SUPPORT_EXTENDED_READ_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/peers.h"

namespace extread {

namespace fs = std::filesystem;

struct RgbaImage {
  std::string failure;  // empty when the whole image was read
  // Not empty when the lines were read but their colours are unknown
  // (2-bit and 64-bit samples): then there are no pixels.
  std::string colourless;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // top row first
  // Bits each channel has in the file (red, green, blue, alpha); 8 for
  // palette entries and 24-bit pixels, 0 for a missing alpha.
  std::array<uint32_t, 4> bits{};
};

// The channel a mask selects in a pixel, made 8 bits wide by repeating its
// bits from the top: output bit i is bit (n - 1 - (7 - i) mod n) of the
// n-bit value. Of a channel wider than 8 bits only the top 8 count; 255
// without a mask.
uint8_t Channel(uint32_t px, uint32_t mask);

// Opens the file by name with IFF_OPEN_EXTENDED (or the given mode) and
// reads every line of its image in IFF_LAYOUT_INDEX. Pixels that
// run-length codes leave untouched hold index 0 (24 bits: 0, 0, 0).
RgbaImage ReadRgba(const fs::path& file, uint32_t mode);

// The red, green, blue bytes of an image.
peers::RgbImage Rgb(const RgbaImage& img);

// "" when the peer's pixels equal ours; with `slack`, a channel of fewer
// than 8 bits may differ by 1 (peers that round down instead of repeating
// the top bits). Otherwise what differs, in words.
std::string CompareWithPeer(const RgbaImage& ours,
                            const peers::RgbImage& theirs, bool slack);

}  // namespace extread

#endif  // TESTS_SUPPORT_EXTENDED_READ_H
