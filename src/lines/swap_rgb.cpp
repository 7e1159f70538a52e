// Stored 24-bit pixels (blue, green, red) <-> the caller's (red, green,
// blue): the three bytes of each pixel reversed, the same way in both
// directions. With SSSE3 four pixels a step, with AVX-512 twenty-one; the
// plain loop does the rest, and everything where neither is there.
#include <cstdint>

#include "lines/cpu_features.h"
#include "lines/lines.h"
#include "lines/nibbles_simd.h"  // FirstBytes, PermuteBytes
#include "lines/simd_x86.h"

namespace bmpline {

namespace {

#ifdef BMPLINE_X86_SIMD

// Four pixels per 16-byte step: the shuffle reverses the three bytes of each
// pixel in the first twelve, and each store's last four bytes are written
// again, correctly, by the next one. Blocks stop while a whole 16 bytes
// remain in both lines; the plain loop does the rest.
__attribute__((target("ssse3"))) uint32_t SwapRgbSsse3(uint8_t* dst,
                                                       const uint8_t* src,
                                                       uint32_t w) {
  const __m128i m =
      _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  uint32_t i = 0;
  // 16 pixels: the last store ends 4 bytes past them, so 18 must remain.
  for (; i + 18 <= w; i += 16, src += 48, dst += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12));
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 24));
    const __m128i d =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 36));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(a, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12),
                     _mm_shuffle_epi8(b, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24),
                     _mm_shuffle_epi8(c, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 36),
                     _mm_shuffle_epi8(d, m));
  }
  for (; i + 6 <= w; i += 4, src += 12, dst += 12) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(a, m));
  }
  return i;
}

// The byte each output byte of a 64-byte step takes: twenty-one pixels of
// three bytes reversed, and a last byte that the next step writes again.
struct SwapIndex {
  uint8_t v[64];
};

constexpr SwapIndex MakeSwapIndex() {
  SwapIndex t{};
  for (uint32_t j = 0; j < 63; ++j)
    t.v[j] = static_cast<uint8_t>(3 * (j / 3) + 2 - j % 3);
  t.v[63] = 63;
  return t;
}

constexpr SwapIndex kSwapIndex = MakeSwapIndex();

// Twenty-one pixels per step with one byte permute across the register;
// each store's last byte is written again, correctly, by the next one, and
// the last step loads and stores exactly the bytes that are left.
BMPLINE_AVX512 void SwapRgbAvx512(uint8_t* dst, const uint8_t* src,
                                  uint32_t w) {
  const __m512i m = _mm512_loadu_si512(kSwapIndex.v);
  uint32_t n = 3 * w;
  // The next step's bytes are loaded before this step stores, so that
  // converting in place (dst == src) never loads bytes a store still holds
  // in part, which would stall the load.
  if (n >= 64) {
    __m512i v = _mm512_loadu_si512(src);
    for (; n >= 127; n -= 63, src += 63, dst += 63) {
      const __m512i next = _mm512_loadu_si512(src + 63);
      _mm512_storeu_si512(dst, PermuteBytes(m, v));
      v = next;
    }
    _mm512_storeu_si512(dst, PermuteBytes(m, v));
    n -= 63;
    src += 63;
    dst += 63;
  }
  if (n != 0) {
    const __mmask64 k = FirstBytes(n);
    _mm512_mask_storeu_epi8(dst, k,
                            PermuteBytes(m, _mm512_maskz_loadu_epi8(k, src)));
  }
}

#endif

}  // namespace

void SwapRgb(uint8_t* dst, const uint8_t* src, int32_t width) {
  uint32_t i = 0;
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
#ifdef BMPLINE_X86_SIMD
  if (HasAvx512()) {
    SwapRgbAvx512(dst, src, w);
    return;
  }
  if (w >= 6 && HasSsse3()) {
    i = SwapRgbSsse3(dst, src, w);
    dst += 3 * i;
    src += 3 * i;
  }
#endif
  for (; i < w; ++i) {
    const uint8_t b = src[0];
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = b;
    dst += 3;
    src += 3;
  }
}

}  // namespace bmpline
