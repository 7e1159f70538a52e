// A plain model of stored lines, for the lines a caller should receive:
// how long a stored line is, where its samples lie, and what one read of it
// leaves in the caller's buffer in each layout.
#ifndef TESTS_SUPPORT_LINE_MODEL_H
#define TESTS_SUPPORT_LINE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmpline.h"

namespace linemodel {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kInv = IFF_LAYOUT_INVERT;

// Bytes that `width` pixels of `bits` bits fill, without padding.
inline size_t PackedBytes(uint32_t bits, int32_t width) {
  return (static_cast<size_t>(bits) * static_cast<size_t>(width) + 7) / 8;
}

// The same padded to whole 4-byte words, as the file stores a line.
inline size_t StoredStride(uint32_t bits, int32_t width) {
  return (PackedBytes(bits, width) + 3) / 4 * 4;
}

// Bytes of one caller line: the packed length in the packed layout, else one
// unit per pixel (3 bytes at 24 bits, 2 at 12 and 16, 4 at 32, 1 otherwise),
// and never less than the packed length for packed bytes with inversion.
inline size_t ExpectedLineSize(uint32_t bits, int32_t width, int32_t layout) {
  const size_t packed = PackedBytes(bits, width);
  if (layout == IFF_LAYOUT_PACKED) return packed;
  const size_t w = static_cast<size_t>(width);
  size_t unit = w;
  if (bits == 24) unit = 3 * w;
  if (bits == 12 || bits == 16) unit = 2 * w;
  if (bits == 32) unit = 4 * w;
  if (layout == IFF_LAYOUT_PACKED + kInv && packed > unit) unit = packed;
  return unit;
}

// Pixel i of a stored line: `bits` bits, the first pixel in the most
// significant bits of the first byte, pixels running across byte boundaries.
inline uint32_t StoredSample(const Bytes& line, size_t i, uint32_t bits) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < bits; ++k) {
    const size_t bit = i * bits + k;
    v = (v << 1) | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return v;
}

// What a caller's line holds after reading `stored` in `layout`; `out` is
// the caller's buffer before the read (its length and its contents). 24-bit
// pixels turn from blue, green, red into red, green, blue in every layout.
// Otherwise a layout of 0x1000 or more is the inverted form of the layout
// 0x1000 below it; the packed layout gives the stored bytes (complemented
// when inverted); a base outside 0 to 3 reads as high bits.
inline Bytes ExpectedLine(const Bytes& stored, int32_t width, uint32_t bits,
                          int32_t layout, Bytes out) {
  const auto w = static_cast<size_t>(width);
  if (bits == 24) {
    for (size_t i = 0; i < w; ++i) {
      out[3 * i] = stored[3 * i + 2];
      out[3 * i + 1] = stored[3 * i + 1];
      out[3 * i + 2] = stored[3 * i];
    }
    return out;
  }
  const bool inverted = layout >= kInv;
  int32_t base = inverted ? layout - kInv : layout;
  if (base == IFF_LAYOUT_PACKED) {
    for (size_t j = 0; j < PackedBytes(bits, width); ++j)
      out[j] = static_cast<uint8_t>(inverted ? ~stored[j] : stored[j]);
    return out;
  }
  if (base < IFF_LAYOUT_INDEX || base > IFF_LAYOUT_SCALED)
    base = IFF_LAYOUT_HIGHBITS;
  switch (bits) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8: {
      const uint32_t n = (1u << bits) - 1;
      for (size_t i = 0; i < w; ++i) {
        uint32_t v = StoredSample(stored, i, bits);
        if (inverted) v = n - v;
        uint32_t unit = v;
        if (base == IFF_LAYOUT_HIGHBITS) unit = (v << (8 - bits)) & 0xFF;
        if (base == IFF_LAYOUT_SCALED) unit = (v * 255 + n / 2) / n;
        out[i] = static_cast<uint8_t>(unit);
      }
      break;
    }
    case 12:
      for (size_t i = 0; i < w; ++i) {
        const uint32_t s = StoredSample(stored, i, 12);
        uint32_t word = s << 4;
        if (base == IFF_LAYOUT_INDEX) word = s;
        if (base == IFF_LAYOUT_SCALED) word = (s << 4) | (s >> 8);
        out[2 * i] = static_cast<uint8_t>(word);
        out[2 * i + 1] = static_cast<uint8_t>(word >> 8);
      }
      break;
    case 16:
    case 32:
      for (size_t j = 0; j < w * bits / 8; ++j) out[j] = stored[j];
      break;
    default:
      break;  // nothing is delivered at other depths
  }
  return out;
}

}  // namespace linemodel

#endif  // TESTS_SUPPORT_LINE_MODEL_H
