// Line geometry and the grey ramp, computed the same way wherever they are
// needed.
#ifndef CORE_ARITH_H
#define CORE_ARITH_H

#include <cstdint>

namespace bmpline {

// Bytes of width pixels of `bits` each, packed, without fill.
inline int64_t PackedBytes(uint32_t bits, uint32_t width) {
  return (static_cast<int64_t>(bits) * width + 7) / 8;
}

// Stored length of one uncompressed line, with its fill up to 4 bytes,
// computed without overflow.
inline int64_t StoredStride(uint32_t bits, uint32_t width) {
  return (PackedBytes(bits, width) + 3) & ~int64_t{3};
}

// Entry i of a grey ramp of n entries (n is 2, 16 or 256): i * 255 / (n - 1)
// in each channel, black to white.
inline uint8_t GreyLevel(uint32_t i, uint32_t n) {
  return static_cast<uint8_t>(i * 255 / (n - 1));
}

}  // namespace bmpline

#endif  // CORE_ARITH_H
