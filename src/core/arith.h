// Line geometry, computed the same way wherever it is needed.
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

}  // namespace bmpline

#endif  // CORE_ARITH_H
