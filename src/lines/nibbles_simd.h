// The SSSE3 loop that turns 4-bit pixels into one unit each, shared by the
// unpacking of stored lines and by RLE4 literals.
#ifndef LINES_NIBBLES_SIMD_H
#define LINES_NIBBLES_SIMD_H

#include <cstdint>

#include "lines/cpu_features.h"

#ifdef BMPLINE_X86_SIMD
#include <emmintrin.h>
#include <tmmintrin.h>

namespace bmpline {

// Thirty-two 4-bit pixels per step: the nibbles of 16 stored bytes are
// split, interleaved in pixel order (high nibble first) and looked up in
// the 16 units. Answers the stored bytes done; the caller does the rest.
__attribute__((target("ssse3"))) inline uint32_t LookUpNibblesSsse3(
    uint8_t* dst, const uint8_t* src, uint32_t bytes, const uint8_t* units) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i low = _mm_set1_epi8(0x0F);
  uint32_t j = 0;
  for (; j + 16 <= bytes; j += 16, dst += 32) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
    const __m128i lo = _mm_and_si128(v, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_shuffle_epi8(t, _mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_shuffle_epi8(t, _mm_unpackhi_epi8(hi, lo)));
  }
  return j;
}

}  // namespace bmpline

#endif  // BMPLINE_X86_SIMD

#endif  // LINES_NIBBLES_SIMD_H
