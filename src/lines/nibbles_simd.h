// The SSSE3 and AVX-512 loops that turn 4-bit pixels into one unit each,
// shared by the unpacking of stored lines and by RLE4 literals, and the
// byte masks of the AVX-512 loops.
#ifndef LINES_NIBBLES_SIMD_H
#define LINES_NIBBLES_SIMD_H

#include <cstdint>

#include "lines/cpu_features.h"
#include "lines/simd_x86.h"

#ifdef BMPLINE_X86_SIMD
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

// The first n bytes of 64 (n at most 64), for masked loads and stores:
// bytes outside the mask are neither read nor written.
inline uint64_t FirstBytes(uint32_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The plain forms of these two leave GCC 12 warning of an undefined
// register inside its own headers; the forms with an all-ones mask are the
// same instructions.
BMPLINE_AVX512 inline __m512i PermuteBytes(__m512i index, __m512i v) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, v);
}
BMPLINE_AVX512 inline __m512i BroadcastLanes(__m128i v) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, v);
}

// 32 stored bytes -> 64 units: each byte is widened to a 16-bit lane, a
// byte select (vpmultishiftqb) takes bits 4 to 11 of the lane for its
// first unit (the high nibble, zeros above it) and bits 0 to 7 for its
// second, and a byte permute looks both up in t, the 16 units repeated in
// every 128 bits: the permute reads the low 6 bits of each index, and the
// repeats make bits 4 and 5 count for nothing.
BMPLINE_AVX512 inline __m512i NibbleUnitsAvx512(__m256i v, __m512i t) {
  // Per 64-bit lane, bytes 2k and 2k + 1 start at bits 16k + 4 and 16k.
  const __m512i pick = _mm512_set1_epi64(0x3034202410140004);
  return PermuteBytes(
      _mm512_multishift_epi64_epi8(pick, _mm512_cvtepu8_epi16(v)), t);
}

// The n 4-bit pixels from src (high nibble first) as units at dst, sixty-
// four per step; the last step loads and stores exactly what is left, so
// no byte past the n units is written.
BMPLINE_AVX512 inline void ExpandNibblesAvx512(uint8_t* dst, const uint8_t* src,
                                               uint32_t n,
                                               const uint8_t* units) {
  const __m512i t =
      BroadcastLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)));
  for (; n >= 64; n -= 64, src += 32, dst += 64)
    _mm512_storeu_si512(
        dst, NibbleUnitsAvx512(
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), t));
  if (n != 0) {
    const auto bytes = static_cast<__mmask32>(FirstBytes((n + 1) / 2));
    _mm512_mask_storeu_epi8(
        dst, FirstBytes(n),
        NibbleUnitsAvx512(_mm256_maskz_loadu_epi8(bytes, src), t));
  }
}

}  // namespace bmpline

#endif  // BMPLINE_X86_SIMD

#endif  // LINES_NIBBLES_SIMD_H
