// Bit-field pixels -> blue, green, red, alpha bytes.
//
// A 16- or 32-bit pixel holds each channel in the bits its mask sets. Each
// channel keeps at most its top 8 bits, and a channel of n < 8 bits becomes
// 8 by repeating its bits from the top (5 bits v: v << 3 | v >> 2). A
// missing alpha channel is 255. Where the channels are whole bytes of a
// 32-bit pixel the conversion is a byte shuffle (SSSE3, four pixels at a
// time); 16-bit pixels are converted eight at a time with SSE2, where
// repeating n bits is one multiplication and one shift.
#include <cstring>

#include "core/le.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"

#ifdef BMPLINE_SSE2
#include <emmintrin.h>
#endif
#ifdef BMPLINE_X86_SIMD
#include <tmmintrin.h>
#endif

namespace bmpline {

namespace {

// Output byte order: blue, green, red, alpha; the masks are stored red,
// green, blue, alpha.
constexpr int kMaskOf[4] = {2, 1, 0, 3};

// Repeating n bits (1 to 8) to fill 8 is (v * kRepeat[n]) >> kRepeatShift[n],
// and no product passes 16 bits.
constexpr uint16_t kRepeat[9] = {0, 255, 85, 73, 17, 33, 65, 129, 1};
constexpr uint8_t kRepeatShift[9] = {0, 0, 0, 1, 0, 2, 4, 6, 0};

uint32_t Expand(uint32_t v, uint32_t n) {
  return (v * kRepeat[n]) >> kRepeatShift[n];
}

// True when every channel is a whole byte of the pixel, so the conversion
// only moves bytes; byteOf[o] is the source byte of output byte o, or 4 for
// the constant 255.
bool ByteChannels(const BitFields& f, uint8_t byteOf[4]) {
  for (int o = 0; o < 4; ++o) {
    if (f.width[o] == 0) {
      byteOf[o] = 4;
    } else if (f.width[o] == 8 && f.shift[o] % 8 == 0 &&
               f.masks[kMaskOf[o]] == (0xFFu << f.shift[o])) {
      byteOf[o] = static_cast<uint8_t>(f.shift[o] / 8);
    } else {
      return false;
    }
  }
  return true;
}

template <uint32_t Bytes>
void UnpackPlain(uint8_t* dst, const uint8_t* src, uint32_t w,
                 const BitFields& f) {
  for (uint32_t i = 0; i < w; ++i, src += Bytes, dst += 4) {
    const uint32_t px = Bytes == 2 ? GetU16(src) : GetU32(src);
    for (int o = 0; o < 4; ++o) {
      const uint32_t v = (px >> f.shift[o]) & ((1u << f.width[o]) - 1);
      dst[o] = f.units[o][v];
    }
  }
}

#ifdef BMPLINE_SSE2
// Eight 16-bit pixels per step. Answers the pixels done.
uint32_t Unpack16Sse2(uint8_t* dst, const uint8_t* src, uint32_t w,
                      const BitFields& f) {
  __m128i shift[4], mask[4], mul[4], post[4];
  for (int o = 0; o < 4; ++o) {
    shift[o] = _mm_cvtsi32_si128(f.shift[o]);
    mask[o] = _mm_set1_epi16(static_cast<short>((1u << f.width[o]) - 1));
    mul[o] = _mm_set1_epi16(static_cast<short>(kRepeat[f.width[o]]));
    post[o] = _mm_cvtsi32_si128(kRepeatShift[f.width[o]]);
  }
  // A channel of no bits is the constant 255.
  const __m128i fill[4] = {_mm_set1_epi16(f.width[0] == 0 ? 255 : 0),
                           _mm_set1_epi16(f.width[1] == 0 ? 255 : 0),
                           _mm_set1_epi16(f.width[2] == 0 ? 255 : 0),
                           _mm_set1_epi16(f.width[3] == 0 ? 255 : 0)};
  uint32_t i = 0;
  for (; i + 8 <= w; i += 8, src += 16, dst += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i c[4];
    for (int o = 0; o < 4; ++o) {
      const __m128i x = _mm_and_si128(_mm_srl_epi16(v, shift[o]), mask[o]);
      c[o] = _mm_or_si128(_mm_srl_epi16(_mm_mullo_epi16(x, mul[o]), post[o]),
                          fill[o]);
    }
    const __m128i bg = _mm_or_si128(c[0], _mm_slli_epi16(c[1], 8));
    const __m128i ra = _mm_or_si128(c[2], _mm_slli_epi16(c[3], 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_unpackhi_epi16(bg, ra));
  }
  return i;
}
#endif

#ifdef BMPLINE_X86_SIMD
// Four 32-bit pixels per step whose channels are whole bytes: one shuffle,
// and 255 put where alpha is missing. Answers the pixels done.
__attribute__((target("ssse3"))) uint32_t ShuffleBytesSsse3(
    uint8_t* dst, const uint8_t* src, uint32_t w, const uint8_t byteOf[4]) {
  alignas(16) uint8_t pick[16];
  alignas(16) uint8_t set[16];
  for (int p = 0; p < 4; ++p) {
    for (int o = 0; o < 4; ++o) {
      const bool constant = byteOf[o] == 4;
      pick[4 * p + o] =
          constant ? 0x80 : static_cast<uint8_t>(4 * p + byteOf[o]);
      set[4 * p + o] = constant ? 0xFF : 0;
    }
  }
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(set));
  uint32_t i = 0;
  for (; i + 4 <= w; i += 4, src += 16, dst += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_shuffle_epi8(v, m), s));
  }
  return i;
}
#endif

}  // namespace

void PrepareBitFields(BitFields& f) {
  for (int o = 0; o < 4; ++o) {
    const uint32_t m = f.masks[kMaskOf[o]];
    uint32_t s = 0;
    uint32_t n = 0;
    if (m != 0) {
      while (((m >> s) & 1u) == 0) ++s;
      while (s + n < 32 && ((m >> (s + n)) & 1u) != 0) ++n;
    }
    // Only the top 8 bits of a wider channel count.
    const uint32_t used = n > 8 ? 8 : n;
    f.shift[o] = static_cast<uint8_t>(s + n - used);
    f.width[o] = static_cast<uint8_t>(used);
    const uint32_t values = 1u << used;
    for (uint32_t v = 0; v < values; ++v)
      f.units[o][v] = static_cast<uint8_t>(used == 0 ? 255 : Expand(v, used));
  }
}

void UnpackBitFields(uint8_t* dst, const uint8_t* src, int32_t width,
                     uint16_t bits, const BitFields& f) {
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  uint32_t i = 0;
  if (bits == 16) {
#ifdef BMPLINE_SSE2
    if (HasSse2()) i = Unpack16Sse2(dst, src, w, f);
#endif
    UnpackPlain<2>(dst + 4 * i, src + 2 * i, w - i, f);
    return;
  }
  uint8_t byteOf[4];
  if (ByteChannels(f, byteOf)) {
#ifdef BMPLINE_X86_SIMD
    if (HasSsse3()) i = ShuffleBytesSsse3(dst, src, w, byteOf);
#endif
    const uint8_t* s = src + 4 * i;
    uint8_t* d = dst + 4 * i;
    for (; i < w; ++i, s += 4, d += 4)
      for (int o = 0; o < 4; ++o) d[o] = byteOf[o] == 4 ? 255 : s[byteOf[o]];
    return;
  }
  UnpackPlain<4>(dst, src, w, f);
}

}  // namespace bmpline
