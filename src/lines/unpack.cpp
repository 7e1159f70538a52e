// Stored samples -> the caller's sample layout.
//
// Depths of 1 to 8 bits map each stored value through one process-wide
// table, rebuilt only when the depth, layout or polarity changes. For 1, 2
// and 4 bits a second table maps a whole stored byte to its 8, 4 or 2 units
// at once.
#include <cstring>

#include "lines/lines.h"

namespace bmpline {

namespace {

struct SampleKey {
  uint32_t bits;
  int32_t layout;
  bool inverted;
};

// Depth 0 matches no real request, so the first use builds the tables.
SampleKey g_key = {0, 0, false};
uint8_t g_table[256];
uint8_t g_expanded[256 * 8];  // stored byte -> its units, 1, 2 and 4 bits

void EnsureTables(uint32_t bits, int32_t layout, bool inverted) {
  if (g_key.bits == bits && g_key.layout == layout &&
      g_key.inverted == inverted)
    return;
  BuildSampleTable(bits, layout, inverted, g_table);
  if (bits == 1 || bits == 2 || bits == 4) {
    const uint32_t per = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t b = 0; b < 256; ++b) {
      for (uint32_t i = 0; i < per; ++i) {
        // The first pixel of a byte sits in its most significant bits.
        const uint32_t v = (b >> (8 - bits * (i + 1))) & mask;
        g_expanded[b * per + i] = g_table[v];
      }
    }
  }
  g_key = {bits, layout, inverted};
}

void PutWordLE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t Scale12(uint32_t s, int32_t layout) {
  switch (layout) {
    case IFF_LAYOUT_INDEX: return s;
    case IFF_LAYOUT_SCALED: return (s << 4) | (s >> 8);  // 0xFFF -> 0xFFFF
    default: return s << 4;
  }
}

void CopyMaybeInverted(uint8_t* dst, const uint8_t* src, uint32_t n,
                       bool inverted) {
  if (!inverted) {
    std::memcpy(dst, src, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
}

}  // namespace

void BuildSampleTable(uint32_t bits, int32_t layout, bool inverted,
                      uint8_t* table) {
  if (bits < 1 || bits > 8) return;
  const uint32_t n = (1u << bits) - 1;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t v = inverted ? n - i : i;
    uint32_t unit;
    switch (layout) {
      case IFF_LAYOUT_INDEX: unit = v; break;
      case IFF_LAYOUT_SCALED: unit = (v * 255 + n / 2) / n; break;
      default: unit = (v << (8 - bits)) & 0xFF; break;
    }
    table[i] = static_cast<uint8_t>(unit);
  }
}

void SwapRgb(uint8_t* dst, const uint8_t* src, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst += 3;
    src += 3;
  }
}

void UnpackLine(uint8_t* dst, const uint8_t* src, int32_t width, uint16_t bits,
                int32_t layout) {
  bool inverted = false;
  if (layout >= IFF_LAYOUT_INVERT) {
    layout -= IFF_LAYOUT_INVERT;
    inverted = true;
  }
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  if (layout == IFF_LAYOUT_PACKED) {
    CopyMaybeInverted(dst, src, static_cast<uint32_t>((uint64_t{w} * bits + 7) / 8),
                      inverted);
    return;
  }
  // Layout values without a meaning of their own deliver high bits.
  if (layout < IFF_LAYOUT_INDEX || layout > IFF_LAYOUT_SCALED)
    layout = IFF_LAYOUT_HIGHBITS;

  switch (bits) {
    case 1:
    case 2:
    case 4: {
      EnsureTables(bits, layout, inverted);
      const uint32_t per = 8u / bits;
      const uint32_t whole = w / per;
      for (uint32_t j = 0; j < whole; ++j) {
        std::memcpy(dst, g_expanded + src[j] * per, per);
        dst += per;
      }
      const uint32_t rest = w % per;
      if (rest != 0) std::memcpy(dst, g_expanded + src[whole] * per, rest);
      break;
    }
    case 6: {
      EnsureTables(bits, layout, inverted);
      uint32_t i = 0;
      // Four pixels in three bytes, most significant bits first.
      for (; i + 4 <= w; i += 4, src += 3, dst += 4) {
        const uint32_t b0 = src[0], b1 = src[1], b2 = src[2];
        dst[0] = g_table[b0 >> 2];
        dst[1] = g_table[((b0 & 3) << 4) | (b1 >> 4)];
        dst[2] = g_table[((b1 & 15) << 2) | (b2 >> 6)];
        dst[3] = g_table[b2 & 63];
      }
      const uint32_t rest = w - i;
      if (rest >= 1) dst[0] = g_table[src[0] >> 2];
      if (rest >= 2) dst[1] = g_table[((src[0] & 3u) << 4) | (src[1] >> 4)];
      if (rest >= 3) dst[2] = g_table[((src[1] & 15u) << 2) | (src[2] >> 6)];
      break;
    }
    case 8:
      // For 8 bits every layout leaves the value as it is.
      CopyMaybeInverted(dst, src, w, inverted);
      break;
    case 12: {
      uint32_t i = 0;
      for (; i + 2 <= w; i += 2, src += 3, dst += 4) {
        const uint32_t b0 = src[0], b1 = src[1], b2 = src[2];
        PutWordLE(dst, Scale12((b0 << 4) | (b1 >> 4), layout));
        PutWordLE(dst + 2, Scale12(((b1 & 15) << 8) | b2, layout));
      }
      if (i < w) PutWordLE(dst, Scale12((uint32_t{src[0]} << 4) | (src[1] >> 4), layout));
      break;
    }
    case 16:
      std::memcpy(dst, src, 2 * w);
      break;
    case 32:
      std::memcpy(dst, src, 4 * w);
      break;
    default:
      break;  // depths the library cannot unpack deliver nothing
  }
}

}  // namespace bmpline
