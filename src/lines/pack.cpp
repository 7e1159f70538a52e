// The caller's sample layout -> stored packed samples, for writing.
//
// Where the compiler may use SSE2 (every x86-64 build), sixteen pixels are
// packed at a time; the plain loops do the rest of a line, and all of it
// elsewhere.
#include <cstring>

#include "core/arith.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"

#ifdef BMPLINE_SSE2
#include <emmintrin.h>
#endif

namespace bmpline {

namespace {

#ifdef BMPLINE_SSE2
// Bit i of the byte moved to bit 7 - i.
constexpr uint8_t Reverse8(uint32_t b) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
  return static_cast<uint8_t>(r);
}

struct ReverseTable {
  uint8_t v[256];
};

constexpr ReverseTable MakeReverseTable() {
  ReverseTable t{};
  for (uint32_t b = 0; b < 256; ++b) t.v[b] = Reverse8(b);
  return t;
}

constexpr ReverseTable kReverse = MakeReverseTable();

// Sixteen 4-bit pixels into eight bytes per step; answers the pixels done.
uint32_t Pack4Sse2(uint8_t* dst, const uint8_t* src, uint32_t w, bool low) {
  const __m128i lowNibbles = _mm_set1_epi16(0x0F0F);
  const __m128i highNibbles = _mm_set1_epi16(static_cast<short>(0xF0F0));
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  uint32_t k = 0;
  for (; k + 32 <= w; k += 32, dst += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16));
    // Each 16-bit lane holds a pixel pair, the first pixel in its low byte.
    if (low) {
      a = _mm_and_si128(a, lowNibbles);
      b = _mm_and_si128(b, lowNibbles);
      a = _mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8));
      b = _mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8));
    } else {
      a = _mm_and_si128(a, highNibbles);
      b = _mm_and_si128(b, highNibbles);
      a = _mm_or_si128(a, _mm_srli_epi16(a, 12));
      b = _mm_or_si128(b, _mm_srli_epi16(b, 12));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst),
        _mm_packus_epi16(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte)));
  }
  return k;
}

// Sixteen 1-bit pixels into two bytes per step; answers the pixels done.
uint32_t Pack1Sse2(uint8_t* dst, const uint8_t* src, uint32_t w, bool low) {
  uint32_t k = 0;
  for (; k + 16 <= w; k += 16, dst += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    // The pixel's bit to the top of its byte, where the mask takes it.
    if (low) a = _mm_slli_epi16(a, 7);
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(a));
    // The mask has the first pixel in bit 0; the stored byte in bit 7.
    dst[0] = kReverse.v[mask & 0xFF];
    dst[1] = kReverse.v[mask >> 8];
  }
  return k;
}
#endif

}  // namespace

void PackMasked(uint8_t* dst, const uint8_t* src, int32_t width, uint32_t bits,
                uint32_t keep) {
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  const auto n = static_cast<size_t>(PackedBytes(bits, w));
  const uint32_t all = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  if (keep == all) {
    std::memcpy(dst, src, n);
    return;
  }
  // The kept bits as 16 bytes of pixels; a 2- or 4-byte pixel size divides
  // 16, so byte i of the line is kept by byte i % 16 of the pattern.
  const uint32_t pixelBytes = bits / 8;
  alignas(16) uint8_t pattern[16];
  for (uint32_t i = 0; i < 16; ++i)
    pattern[i] = static_cast<uint8_t>(keep >> (8 * (i % pixelBytes)));
  size_t i = 0;
#ifdef BMPLINE_SSE2
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  for (; i + 16 <= n; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(v, k));
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] & pattern[i % 16]);
}

void PackLine(uint8_t* dst, const uint8_t* src, int32_t width, uint32_t bits,
              int32_t layout) {
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  // The whole value is compared: an inverted form packs like high bits.
  if (layout == IFF_LAYOUT_PACKED) {
    std::memcpy(dst, src, static_cast<size_t>(PackedBytes(bits, w)));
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
  uint32_t k = 0;
  if (bits == 4) {
#ifdef BMPLINE_SSE2
    k = Pack4Sse2(dst, src, w, low);
    dst += k / 2;
#endif
    for (; k + 2 <= w; k += 2) {
      const uint32_t a = low ? src[k] & 15u : src[k] >> 4u;
      const uint32_t b = low ? src[k + 1] & 15u : src[k + 1] >> 4u;
      *dst++ = static_cast<uint8_t>(a << 4 | b);
    }
    if (k < w)
      *dst = static_cast<uint8_t>((low ? src[k] & 15u : src[k] >> 4u) << 4);
    return;
  }
#ifdef BMPLINE_SSE2
  k = Pack1Sse2(dst, src, w, low);
  dst += k / 8;
#endif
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
