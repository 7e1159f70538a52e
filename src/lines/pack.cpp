// The caller's sample layout -> stored packed samples, for writing.
//
// Where the compiler may use SSE2 (every x86-64 build), sixteen pixels are
// packed at a time, 1-bit ones thirty-two with SSSE3 or AVX2, and with
// AVX-512 sixty-four (1 bit) or 128 (4 bits);
// the plain loops do the rest of a line, and all of it elsewhere.
#include <cstring>

#include "core/arith.h"
#include "core/le.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"

#ifdef BMPLINE_SSE2
#include <emmintrin.h>
#endif
#include "lines/nibbles_simd.h"
#include "lines/simd_x86.h"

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
template <bool low>
uint32_t Pack4Sse2(uint8_t* dst, const uint8_t* src, uint32_t w) {
  const __m128i lowNibbles = _mm_set1_epi16(0x0F0F);
  const __m128i highNibbles = _mm_set1_epi16(static_cast<short>(0xF0F0));
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const uint32_t k = w & ~31u;
  for (const uint8_t* const end = src + k; src != end; src += 32, dst += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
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
template <bool low>
uint32_t Pack1Sse2(uint8_t* dst, const uint8_t* src, uint32_t w) {
  // Counted by the source pointer alone: the loop then keeps no index.
  const uint32_t k = w & ~15u;
  for (const uint8_t* const end = src + k; src != end; src += 16, dst += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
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

#ifdef BMPLINE_X86_SIMD
// Thirty-two 1-bit pixels per step with SSSE3: the bytes of each group of
// eight are reversed first, so the mask of the pixels' bits holds the
// stored bytes as they are (the first pixel in bit 7) and no table is
// needed. Answers the pixels done.
template <bool low>
__attribute__((target("ssse3"))) uint32_t Pack1Ssse3(uint8_t* dst,
                                                     const uint8_t* src,
                                                     uint32_t w) {
  const __m128i reverse =
      _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const uint32_t k = w & ~31u;
  for (const uint8_t* const end = src + k; src != end; src += 32, dst += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    // The pixel's bit to the top of its byte, where the mask takes it.
    if (low) {
      a = _mm_slli_epi16(a, 7);
      b = _mm_slli_epi16(b, 7);
    }
    const auto bits =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(a, reverse))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(b, reverse)))
            << 16;
    const uint8_t out[4] = {
        static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
        static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    std::memcpy(dst, out, 4);
  }
  return k;
}

// The same with AVX2, thirty-two pixels per register.
template <bool low>
__attribute__((target("avx2"))) uint32_t Pack1Avx2(uint8_t* dst,
                                                   const uint8_t* src,
                                                   uint32_t w) {
  const __m256i reverse =
      _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                       6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const uint32_t k = w & ~31u;
  for (const uint8_t* const end = src + k; src != end; src += 32, dst += 4) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    if (low) a = _mm256_slli_epi16(a, 7);
    const auto bits = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_shuffle_epi8(a, reverse)));
    const uint8_t out[4] = {
        static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
        static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    std::memcpy(dst, out, 4);
  }
  return k;
}

// The AVX-512 loops pack whole lines: the last step loads the pixels and
// stores the bytes that are left, under a mask.

// Sixty-four 1-bit pixels per step: the bytes of each group of eight are
// reversed, so that the test of each pixel's bit gives a mask whose bytes
// are the stored bytes (the first pixel in bit 7).
BMPLINE_AVX512 void Pack1Avx512(uint8_t* dst, const uint8_t* src, uint32_t w,
                                bool low) {
  const __m512i reverse = BroadcastLanes(
      _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  const __m512i bit = _mm512_set1_epi8(static_cast<char>(low ? 1 : 0x80));
  uint8_t out[8];
  for (; w >= 64; w -= 64, src += 64, dst += 8) {
    const uint64_t bits = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(_mm512_loadu_si512(src), reverse), bit);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    std::memcpy(dst, out, 8);
  }
  if (w != 0) {
    const uint64_t bits = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(FirstBytes(w), src),
                            reverse),
        bit);
    for (uint32_t i = 0; i < (w + 7) / 8; ++i)
      dst[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

// 128 4-bit pixels per step: each 16-bit lane holds a pixel pair, the first
// in its low byte, and becomes one stored byte.
BMPLINE_AVX512 inline __m256i PackPairsAvx512(__m512i a, bool low) {
  if (low) {
    a = _mm512_and_si512(a, _mm512_set1_epi16(0x0F0F));
    a = _mm512_or_si512(_mm512_slli_epi16(a, 4), _mm512_srli_epi16(a, 8));
  } else {
    a = _mm512_and_si512(a, _mm512_set1_epi16(static_cast<short>(0xF0F0)));
    a = _mm512_or_si512(a, _mm512_srli_epi16(a, 12));
  }
  return _mm512_cvtepi16_epi8(_mm512_and_si512(a, _mm512_set1_epi16(0x00FF)));
}

BMPLINE_AVX512 void Pack4Avx512(uint8_t* dst, const uint8_t* src, uint32_t w,
                                bool low) {
  for (; w >= 64; w -= 64, src += 64, dst += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        PackPairsAvx512(_mm512_loadu_si512(src), low));
  if (w != 0)
    _mm256_mask_storeu_epi8(
        dst, static_cast<__mmask32>(FirstBytes((w + 1) / 2)),
        PackPairsAvx512(_mm512_maskz_loadu_epi8(FirstBytes(w), src), low));
}
#endif

// 1- or 4-bit pixels from their low bits (low) or their high bits.
template <bool low>
void PackBits(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t bits) {
  uint32_t k = 0;
  if (bits == 4) {
#ifdef BMPLINE_SSE2
    if (HasSse2()) {
      k = Pack4Sse2<low>(dst, src, w);
      dst += k / 2;
    }
#endif
    // Eight pixels as one 64-bit word: each byte's four bits moved next to
    // its neighbour's, then the pairs' bytes gathered into four.
    for (; k + 8 <= w; k += 8, dst += 4) {
      const uint64_t x = GetU32(src + k) | uint64_t{GetU32(src + k + 4)} << 32;
      const uint64_t t = (low ? x : x >> 4) & 0x0F0F0F0F0F0F0F0Fu;
      const uint64_t u = ((t << 4) | (t >> 8)) & 0x00FF00FF00FF00FFu;
      const uint64_t v = (u | (u >> 8)) & 0x0000FFFF0000FFFFu;
      PutU32(dst, static_cast<uint32_t>(v | (v >> 16)));
    }
    for (; k + 2 <= w; k += 2) {
      const uint32_t a = low ? src[k] & 15u : src[k] >> 4u;
      const uint32_t b = low ? src[k + 1] & 15u : src[k + 1] >> 4u;
      *dst++ = static_cast<uint8_t>(a << 4 | b);
    }
    if (k < w)
      *dst = static_cast<uint8_t>((low ? src[k] & 15u : src[k] >> 4u) << 4);
    return;
  }
#ifdef BMPLINE_X86_SIMD
  if (HasAvx2())
    k = Pack1Avx2<low>(dst, src, w);
  else if (HasSsse3())
    k = Pack1Ssse3<low>(dst, src, w);
#endif
#ifdef BMPLINE_SSE2
  if (k == 0 && HasSse2()) k = Pack1Sse2<low>(dst, src, w);
#endif
  dst += k / 8;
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

}  // namespace

namespace {

// 1- and 4-bit lines; out of line, so that the copies of the other forms
// stay as cheap as a call of memcpy.
BMPLINE_OUT_OF_LINE void PackNarrow(uint8_t* dst, const uint8_t* src,
                                    uint32_t w, uint32_t bits, int32_t layout) {
  // Index: the value is in the low bits of each byte. Every other layout
  // (high bits, scaled, and values without a meaning of their own): the
  // value is in the high bits, cut down, not rounded.
  const bool low = layout == IFF_LAYOUT_INDEX;
#ifdef BMPLINE_X86_SIMD
  if (HasAvx512()) {
    if (bits == 4)
      Pack4Avx512(dst, src, w, low);
    else
      Pack1Avx512(dst, src, w, low);
    return;
  }
#endif
  if (low)
    PackBits<true>(dst, src, w, bits);
  else
    PackBits<false>(dst, src, w, bits);
}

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
  if (bits == 1 || bits == 4) PackNarrow(dst, src, w, bits, layout);
}

}  // namespace bmpline
