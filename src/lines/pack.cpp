// The caller's sample layout -> stored packed samples, for writing.
#include <cstring>

#include "lines/lines.h"

namespace bmpline {

void PackLine(uint8_t* dst, const uint8_t* src, int32_t width, uint32_t bits,
              int32_t layout) {
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  if (layout == IFF_LAYOUT_PACKED) {
    std::memcpy(dst, src, static_cast<size_t>((uint64_t{w} * bits + 7) / 8));
    return;
  }
  if (bits == 8) {
    std::memcpy(dst, src, w);
    return;
  }
  if (bits != 1 && bits != 4) return;
  // Index: the value is in the low bits of each byte. Every other layout
  // (high bits, scaled, and values without a meaning of their own): the
  // value is in the high bits, cut down, not rounded.
  const bool low = layout == IFF_LAYOUT_INDEX;
  if (bits == 4) {
    uint32_t k = 0;
    for (; k + 2 <= w; k += 2) {
      const uint32_t a = low ? src[k] & 15u : src[k] >> 4u;
      const uint32_t b = low ? src[k + 1] & 15u : src[k + 1] >> 4u;
      *dst++ = static_cast<uint8_t>(a << 4 | b);
    }
    if (k < w) *dst = static_cast<uint8_t>((low ? src[k] & 15u : src[k] >> 4u) << 4);
    return;
  }
  uint32_t k = 0;
  for (; k + 8 <= w; k += 8) {
    uint32_t byte = 0;
    for (uint32_t i = 0; i < 8; ++i)
      byte = byte << 1 | (low ? src[k + i] & 1u : src[k + i] >> 7u);
    *dst++ = static_cast<uint8_t>(byte);
  }
  if (k < w) {
    uint32_t byte = 0;
    const uint32_t rest = w - k;
    for (uint32_t i = 0; i < rest; ++i)
      byte = byte << 1 | (low ? src[k + i] & 1u : src[k + i] >> 7u);
    *dst = static_cast<uint8_t>(byte << (8 - rest));
  }
}

}  // namespace bmpline
