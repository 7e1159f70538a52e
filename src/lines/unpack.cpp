// Stored samples -> the caller's sample layout.
//
// Depths of 1 to 8 bits map each stored value through the handle's own
// table, rebuilt only when the depth, layout or polarity changes. For 1, 2
// and 4 bits a second table maps a whole stored byte to its 8, 4 or 2 units
// at once. On x86 processors with SSSE3 (checked at run time, so a build for
// any x86 runs everywhere) 1- and 4-bit lines are looked up sixteen or
// thirty-two pixels at a time (twice as many with AVX2, more with AVX-512);
// elsewhere the plain loops below do the same work. 24-bit pixels are
// swapped in lines/swap_rgb.cpp.
#include <cstring>

#include "core/arith.h"
#include "core/le.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"
#include "lines/nibbles_simd.h"
#include "lines/simd_x86.h"

namespace bmpline {

namespace {

#ifdef BMPLINE_X86_SIMD

// Four-bit pixels with AVX2, sixty-four per step (the SSSE3 loop, shared
// with the run-length decoder, is in lines/nibbles_simd.h).
__attribute__((target("avx2"))) uint32_t Unpack4Avx2(uint8_t* dst,
                                                     const uint8_t* src,
                                                     uint32_t bytes,
                                                     const uint8_t* table) {
  const __m256i t = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
  const __m256i low = _mm256_set1_epi8(0x0F);
  uint32_t j = 0;
  for (; j + 32 <= bytes; j += 32, dst += 64) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
    const __m256i lo = _mm256_and_si256(v, low);
    // Within each half: stored bytes 0-7 and 8-15 of that half, in pixels.
    const __m256i a = _mm256_shuffle_epi8(t, _mm256_unpacklo_epi8(hi, lo));
    const __m256i b = _mm256_shuffle_epi8(t, _mm256_unpackhi_epi8(hi, lo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                        _mm256_permute2x128_si256(a, b, 0x31));
  }
  return j;
}

// One-bit pixels, sixteen per step: each stored byte is copied into eight
// lanes, each lane tests its own bit (the first pixel in bit 7), and the
// lanes become the table's unit for 0 or for 1. Answers the stored bytes
// done.
__attribute__((target("ssse3"))) uint32_t Unpack1Ssse3(uint8_t* dst,
                                                       const uint8_t* src,
                                                       uint32_t bytes,
                                                       const uint8_t* table) {
  const __m128i bit =
      _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i zero = _mm_set1_epi8(static_cast<char>(table[0]));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(table[0] ^ table[1]));
  const __m128i two = _mm_set1_epi8(2);
  const __m128i first =
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  uint32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    __m128i pick = first;
    for (int k = 0; k < 8; ++k, dst += 16) {
      const __m128i r = _mm_shuffle_epi8(v, pick);
      const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(r, bit), bit);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                       _mm_xor_si128(zero, _mm_and_si128(set, flip)));
      pick = _mm_add_epi8(pick, two);
    }
  }
  return j;
}

// The same with AVX2, thirty-two pixels per step.
__attribute__((target("avx2"))) uint32_t Unpack1Avx2(uint8_t* dst,
                                                     const uint8_t* src,
                                                     uint32_t bytes,
                                                     const uint8_t* table) {
  const __m256i bit = _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64,
                                       32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8,
                                       4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m256i zero = _mm256_set1_epi8(static_cast<char>(table[0]));
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(table[0] ^ table[1]));
  const __m256i four = _mm256_set1_epi8(4);
  // Both halves hold the same 16 stored bytes; the low half takes bytes
  // 4k and 4k + 1, the high half 4k + 2 and 4k + 3.
  const __m256i first =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                       2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  uint32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    const __m256i v = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
    __m256i pick = first;
    for (int k = 0; k < 4; ++k, dst += 32) {
      const __m256i r = _mm256_shuffle_epi8(v, pick);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(r, bit), bit);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                          _mm256_xor_si256(zero, _mm256_and_si256(set, flip)));
      pick = _mm256_add_epi8(pick, four);
    }
  }
  return j;
}

// One-bit pixels, sixty-four per step: a byte permute copies each stored
// byte into eight lanes, each lane tests its own bit (the first pixel in
// bit 7), and the mask picks the unit for 1 or for 0. The last step stores
// exactly the w pixels that are left.
struct SpreadIndex {
  uint8_t v[64];
  uint8_t bit[64];
};

constexpr SpreadIndex MakeSpreadIndex() {
  SpreadIndex t{};
  for (uint32_t j = 0; j < 64; ++j) {
    t.v[j] = static_cast<uint8_t>(j / 8);
    t.bit[j] = static_cast<uint8_t>(0x80u >> (j % 8));
  }
  return t;
}

constexpr SpreadIndex kSpreadIndex = MakeSpreadIndex();

// The n pixels (at most 64) at src as units at dst, n stored exactly.
BMPLINE_AVX512 inline void Unpack1Step(uint8_t* dst, const uint8_t* src,
                                       uint32_t n, __m512i zero, __m512i one) {
  const __m512i spread = _mm512_loadu_si512(kSpreadIndex.v);
  const __m512i bit = _mm512_loadu_si512(kSpreadIndex.bit);
  const __m512i v = _mm512_maskz_loadu_epi8(FirstBytes((n + 7) / 8), src);
  const __mmask64 set = _mm512_test_epi8_mask(PermuteBytes(spread, v), bit);
  _mm512_mask_storeu_epi8(dst, FirstBytes(n),
                          _mm512_mask_blend_epi8(set, zero, one));
}

BMPLINE_AVX512 void Unpack1Avx512(uint8_t* dst, const uint8_t* src, uint32_t w,
                                  const uint8_t* table) {
  const __m512i spread = _mm512_loadu_si512(kSpreadIndex.v);
  const __m512i bit = _mm512_loadu_si512(kSpreadIndex.bit);
  const __m512i zero = _mm512_set1_epi8(static_cast<char>(table[0]));
  const __m512i one = _mm512_set1_epi8(static_cast<char>(table[1]));
  // A store that fills one cache line costs less than one that straddles
  // two: where the stored bytes allow, a first, shorter step brings dst to
  // a multiple of 64.
  const auto skew =
      static_cast<uint32_t>((0u - reinterpret_cast<uintptr_t>(dst)) & 63u);
  if (skew % 8 == 0 && skew != 0 && w >= 512) {
    Unpack1Step(dst, src, skew, zero, one);
    dst += skew;
    src += skew / 8;
    w -= skew;
  }
  const __m512i eight = _mm512_set1_epi8(8);
  // 512 pixels from one load of 64 stored bytes.
  for (; w >= 512; w -= 512, src += 64) {
    const __m512i v = _mm512_loadu_si512(src);
    __m512i pick = spread;
    for (int k = 0; k < 8; ++k, dst += 64) {
      const __mmask64 set = _mm512_test_epi8_mask(PermuteBytes(pick, v), bit);
      _mm512_storeu_si512(dst, _mm512_mask_blend_epi8(set, zero, one));
      pick = _mm512_add_epi8(pick, eight);
    }
  }
  for (; w >= 64; w -= 64, src += 8, dst += 64) {
    const __m512i v = _mm512_castsi128_si512(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    const __mmask64 set = _mm512_test_epi8_mask(PermuteBytes(spread, v), bit);
    _mm512_storeu_si512(dst, _mm512_mask_blend_epi8(set, zero, one));
  }
  if (w != 0) Unpack1Step(dst, src, w, zero, one);
}
#endif

// Fills table[0 .. 2^bits - 1] with the unit each stored value becomes.
// layout is 1 (index), 2 (high bits) or 3 (scaled).
void BuildSampleTable(uint32_t bits, int32_t layout, bool inverted,
                      uint8_t* table) {
  if (bits < 1 || bits > 8) return;
  const uint32_t n = (1u << bits) - 1;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t v = inverted ? n - i : i;
    uint32_t unit;
    switch (layout) {
      case IFF_LAYOUT_INDEX:
        unit = v;
        break;
      case IFF_LAYOUT_SCALED:
        unit = (v * 255 + n / 2) / n;
        break;
      default:
        unit = (v << (8 - bits)) & 0xFF;
        break;
    }
    table[i] = static_cast<uint8_t>(unit);
  }
}

// Builds the handle's tables for this depth, layout and polarity unless
// they are built for them already.
void EnsureTables(SampleTables& t, uint32_t bits, int32_t layout,
                  bool inverted) {
  if (t.bits == bits && t.layout == layout && t.inverted == inverted) return;
  BuildSampleTable(bits, layout, inverted, t.unit);
  if (bits == 1 || bits == 2 || bits == 4) {
    const uint32_t per = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t b = 0; b < 256; ++b) {
      for (uint32_t i = 0; i < per; ++i) {
        // The first pixel of a byte sits in its most significant bits.
        const uint32_t v = (b >> (8 - bits * (i + 1))) & mask;
        t.expanded[b * per + i] = t.unit[v];
      }
    }
  }
  t.bits = bits;
  t.layout = layout;
  t.inverted = inverted;
}

// Every stored byte of a 1-, 2- or 4-bit line becomes its Per units (8, 4
// or 2) through the expanded table; a last, partial byte gives only the
// units the width still needs.
template <uint32_t Per>
void ExpandBytes(uint8_t* dst, const uint8_t* src, uint32_t w,
                 const uint8_t* expanded) {
  const uint32_t whole = w / Per;
  for (uint32_t j = 0; j < whole; ++j, dst += Per)
    std::memcpy(dst, expanded + src[j] * Per, Per);
  const uint32_t rest = w % Per;
  if (rest != 0) std::memcpy(dst, expanded + src[whole] * Per, rest);
}

uint32_t Scale12(uint32_t s, int32_t layout) {
  switch (layout) {
    case IFF_LAYOUT_INDEX:
      return s;
    case IFF_LAYOUT_SCALED:
      return (s << 4) | (s >> 8);  // 0xFFF -> 0xFFFF
    default:
      return s << 4;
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

namespace {

inline void Unpack(uint8_t* dst, const uint8_t* src, int32_t width,
                   uint16_t bits, const Layout& form, SampleTables& tables) {
  const bool inverted = form.inverted;
  int32_t layout = form.base;
  const auto w = static_cast<uint32_t>(width < 0 ? 0 : width);
  if (layout == IFF_LAYOUT_PACKED) {
    CopyMaybeInverted(dst, src, static_cast<uint32_t>(PackedBytes(bits, w)),
                      inverted);
    return;
  }
  // Layout values without a meaning of their own deliver high bits.
  if (layout < IFF_LAYOUT_INDEX || layout > IFF_LAYOUT_SCALED)
    layout = IFF_LAYOUT_HIGHBITS;

  switch (bits) {
    case 1: {
      EnsureTables(tables, bits, layout, inverted);
      uint32_t j = 0;
#ifdef BMPLINE_X86_SIMD
      if (HasAvx512()) {
        Unpack1Avx512(dst, src, w, tables.unit);
        break;
      }
      if (w >= 128 && HasAvx2())
        j = Unpack1Avx2(dst, src, w / 8, tables.unit);
      else if (w >= 128 && HasSsse3())
        j = Unpack1Ssse3(dst, src, w / 8, tables.unit);
#endif
      ExpandBytes<8>(dst + 8 * j, src + j, w - 8 * j, tables.expanded);
      break;
    }
    case 2:
      EnsureTables(tables, bits, layout, inverted);
      ExpandBytes<4>(dst, src, w, tables.expanded);
      break;
    case 4: {
      EnsureTables(tables, bits, layout, inverted);
      uint32_t j = 0;
#ifdef BMPLINE_X86_SIMD
      if (HasAvx512()) {
        // A store that fills one cache line costs less than one that
        // straddles two: where a whole stored byte allows, a first,
        // shorter step brings dst to a multiple of 64.
        const auto skew = static_cast<uint32_t>(
            (0u - reinterpret_cast<uintptr_t>(dst)) & 63u);
        const uint32_t head = skew % 2 == 0 && w >= 256 ? skew : 0;
        if (head != 0) ExpandNibblesAvx512(dst, src, head, tables.unit);
        ExpandNibblesAvx512(dst + head, src + head / 2, w - head, tables.unit);
        break;
      }
      if (w >= 64 && HasAvx2()) j = Unpack4Avx2(dst, src, w / 2, tables.unit);
      if (w - 2 * j >= 32 && HasSsse3())
        j += LookUpNibblesSsse3(dst + 2 * j, src + j, w / 2 - j, tables.unit);
#endif
      ExpandBytes<2>(dst + 2 * j, src + j, w - 2 * j, tables.expanded);
      break;
    }
    case 6: {
      EnsureTables(tables, bits, layout, inverted);
      uint32_t i = 0;
      // Four pixels in three bytes, most significant bits first.
      for (; i + 4 <= w; i += 4, src += 3, dst += 4) {
        const uint32_t b0 = src[0], b1 = src[1], b2 = src[2];
        dst[0] = tables.unit[b0 >> 2];
        dst[1] = tables.unit[((b0 & 3) << 4) | (b1 >> 4)];
        dst[2] = tables.unit[((b1 & 15) << 2) | (b2 >> 6)];
        dst[3] = tables.unit[b2 & 63];
      }
      const uint32_t rest = w - i;
      if (rest >= 1) dst[0] = tables.unit[src[0] >> 2];
      if (rest >= 2) dst[1] = tables.unit[((src[0] & 3u) << 4) | (src[1] >> 4)];
      if (rest >= 3)
        dst[2] = tables.unit[((src[1] & 15u) << 2) | (src[2] >> 6)];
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
        PutU16(dst, Scale12((b0 << 4) | (b1 >> 4), layout));
        PutU16(dst + 2, Scale12(((b1 & 15) << 8) | b2, layout));
      }
      if (i < w)
        PutU16(dst, Scale12((uint32_t{src[0]} << 4) | (src[1] >> 4), layout));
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

}  // namespace

void UnpackLine(uint8_t* dst, const uint8_t* src, HandleRecord& rec) {
  Unpack(dst, src, rec.image.width, rec.image.bitCount, rec.view.layout,
         rec.lines->samples);
}

}  // namespace bmpline
