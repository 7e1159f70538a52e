// Bit-field pixels -> blue, green, red, alpha bytes.
//
// A 16- or 32-bit pixel holds each channel in the bits its mask sets. Each
// channel keeps at most its top 8 bits, and a channel of n < 8 bits becomes
// 8 by repeating its bits from the top (5 bits v: v << 3 | v >> 2). A
// missing alpha channel is 255. Where the channels are whole bytes of a
// 32-bit pixel the conversion is a byte shuffle (SSSE3, four pixels at a
// time, sixteen with AVX-512); 16-bit pixels are converted eight at a time
// with SSE2 and thirty-two with AVX-512, where repeating n bits is one
// multiplication and one shift (with AVX-512, where every channel has 4 to
// 8 bits, as in 5-6-5 and 5-5-5, two selects of bit runs instead), and
// other 32-bit pixels sixteen at a time with AVX-512 the same way.
#include <cstring>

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

#ifdef BMPLINE_X86_SIMD
// The AVX-512 loops convert whole lines: the last step loads and stores
// exactly the pixels that are left.

// Thirty-two 16-bit pixels per step.
// Alpha: the pixels have an alpha channel; without one (5-6-5, 5-5-5)
// alpha is the constant 255 and its channel is not worked out.
template <bool Alpha>
BMPLINE_AVX512 void Unpack16Avx512(uint8_t* dst, const uint8_t* src, uint32_t w,
                                   const BitFields& f) {
  __m128i shift[4], post[4];
  __m512i mask[4], mul[4], fill[4];
  for (int o = 0; o < 4; ++o) {
    shift[o] = _mm_cvtsi32_si128(f.shift[o]);
    post[o] = _mm_cvtsi32_si128(kRepeatShift[f.width[o]]);
    mask[o] = _mm512_set1_epi16(static_cast<short>((1u << f.width[o]) - 1));
    mul[o] = _mm512_set1_epi16(static_cast<short>(kRepeat[f.width[o]]));
    // A channel of no bits is the constant 255.
    fill[o] = _mm512_set1_epi16(f.width[o] == 0 ? 255 : 0);
  }
  // The unpacking below leaves pixels 0-3 and 4-7 of each 128-bit lane in
  // the two results; these put them back in order.
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  for (;;) {
    const uint32_t n = w < 32 ? w : 32;
    // Loads under a mask cost more than plain ones: only the last step.
    const __m512i v = n == 32 ? _mm512_loadu_si512(src)
                              : _mm512_maskz_loadu_epi8(FirstBytes(2 * n), src);
    __m512i c[4];
    c[3] = fill[3];
    for (int o = 0; o < (Alpha ? 4 : 3); ++o) {
      const __m512i x =
          _mm512_and_si512(_mm512_srl_epi16(v, shift[o]), mask[o]);
      c[o] = _mm512_or_si512(
          _mm512_srl_epi16(_mm512_mullo_epi16(x, mul[o]), post[o]), fill[o]);
    }
    const __m512i bg = _mm512_or_si512(c[0], _mm512_slli_epi16(c[1], 8));
    const __m512i ra = _mm512_or_si512(c[2], _mm512_slli_epi16(c[3], 8));
    const __m512i lo = _mm512_unpacklo_epi16(bg, ra);
    const __m512i hi = _mm512_unpackhi_epi16(bg, ra);
    if (n == 32) {
      _mm512_storeu_si512(dst, _mm512_permutex2var_epi64(lo, first, hi));
      _mm512_storeu_si512(dst + 64, _mm512_permutex2var_epi64(lo, second, hi));
    } else {
      _mm512_mask_storeu_epi8(dst, FirstBytes(4 * n),
                              _mm512_permutex2var_epi64(lo, first, hi));
      if (n > 16)
        _mm512_mask_storeu_epi8(dst + 64, FirstBytes(4 * n - 64),
                                _mm512_permutex2var_epi64(lo, second, hi));
    }
    w -= n;
    if (w == 0) return;
    src += 64;
    dst += 128;
  }
}

// Whether every channel of a 16-bit pixel has 4 to 8 bits, or none: then
// each channel's byte is two runs of the pixel's bits, the channel itself
// shifted to the top and, below it, as many of its top bits again as fill
// the byte (for 4 to 8 bits a second copy is always enough).
bool TwoRunsEach(const BitFields& f) {
  for (int o = 0; o < 4; ++o)
    if (f.width[o] != 0 && f.width[o] < 4) return false;
  return true;
}

// Byte b of every 64-bit lane is channel b % 4 of pixel b / 4 of the
// lane's two. Two byte selects (vpmultishiftqb: any eight bits of a lane,
// rotated, at a shift of each byte's own) take from the lane the top run
// of each output byte and the run below it, and a bitwise select joins
// them. A run may start below bit 0 or wrap past bit 63: the bits it takes
// there fall outside its part of the byte.
struct Runs {
  uint64_t top;    // where the run at the top of each output byte starts
  uint64_t below;  // where the run below it starts
  uint64_t own;    // each byte's bits of the top run
};

Runs RunsOf(const BitFields& f) {
  Runs r{0, 0, 0};
  for (uint32_t b = 0; b < 8; ++b) {
    const uint32_t o = b % 4;
    const uint32_t n = f.width[o];
    // A missing channel takes both runs from the upper half of the lane,
    // which holds 255.
    const uint32_t at = n == 0 ? 40 : 16 * (b / 4) + f.shift[o];
    const uint32_t bits = n == 0 ? 8 : n;
    r.top |= uint64_t{(at + bits - 8) & 63} << (8 * b);
    r.below |= uint64_t{(at + 2 * bits - 8) & 63} << (8 * b);
    r.own |= uint64_t{(0xFFu << (8 - bits)) & 0xFF} << (8 * b);
  }
  return r;
}

// Sixteen pixels, widened to a lane per pair, as sixty-four bytes.
BMPLINE_AVX512 inline __m512i RunsToBytes(__m512i v, const __m512i run[3]) {
  // own ? top : below, bit by bit.
  return _mm512_ternarylogic_epi64(_mm512_multishift_epi64_epi8(run[0], v),
                                   _mm512_multishift_epi64_epi8(run[1], v),
                                   run[2], 0xE4);
}

// Up to thirty-two 16-bit pixels whose channels all pass TwoRunsEach, n
// of them loaded and stored exactly: each pair of pixels gets its own
// lane, 255 in its upper half, by interleaving the pairs with a register
// of ones. As that works within each 128 bits, the pairs are first put in
// the order it needs (pairs 2l, 2l + 1, 2l + 8 and 2l + 9 in the l-th 128
// bits).
struct RunsStep {
  __m512i run[3];
  __m512i order;
  __m512i ones;
};

BMPLINE_AVX512 inline void Runs16Masked(uint8_t* dst, const uint8_t* src,
                                        uint32_t n, const RunsStep& s) {
  const __m512i v = _mm512_permutexvar_epi64(
      s.order, _mm512_maskz_loadu_epi8(FirstBytes(2 * n), src));
  _mm512_mask_storeu_epi8(dst, FirstBytes(4 * n),
                          RunsToBytes(_mm512_unpacklo_epi32(v, s.ones), s.run));
  if (n > 16)
    _mm512_mask_storeu_epi8(
        dst + 64, FirstBytes(4 * n - 64),
        RunsToBytes(_mm512_unpackhi_epi32(v, s.ones), s.run));
}

// A whole line of such pixels, thirty-two per step. A store that fills
// one cache line costs less than one that straddles two, so where dst is
// a multiple of 4 bytes a first, shorter step brings it to a multiple of
// 64 (in lines of 64 pixels or more).
BMPLINE_AVX512 void Unpack16RunsAvx512(uint8_t* dst, const uint8_t* src,
                                       uint32_t w, const BitFields& f) {
  const Runs r = RunsOf(f);
  const RunsStep s = {{_mm512_set1_epi64(static_cast<long long>(r.top)),
                       _mm512_set1_epi64(static_cast<long long>(r.below)),
                       _mm512_set1_epi64(static_cast<long long>(r.own))},
                      _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7),
                      _mm512_set1_epi8(-1)};
  const auto skew =
      static_cast<uint32_t>((0u - reinterpret_cast<uintptr_t>(dst)) & 63u);
  if (skew % 4 == 0 && skew != 0 && w >= 64) {
    const uint32_t n = skew / 4;
    Runs16Masked(dst, src, n, s);
    w -= n;
    src += 2 * n;
    dst += 4 * n;
  }
  for (; w >= 32; w -= 32, src += 64, dst += 128) {
    const __m512i v =
        _mm512_permutexvar_epi64(s.order, _mm512_loadu_si512(src));
    _mm512_storeu_si512(dst,
                        RunsToBytes(_mm512_unpacklo_epi32(v, s.ones), s.run));
    _mm512_storeu_si512(dst + 64,
                        RunsToBytes(_mm512_unpackhi_epi32(v, s.ones), s.run));
  }
  if (w != 0) Runs16Masked(dst, src, w, s);
}

// Sixteen 32-bit pixels per step whose channels are whole bytes: one
// shuffle, and 255 put where alpha is missing.
BMPLINE_AVX512 void ShuffleBytesAvx512(uint8_t* dst, const uint8_t* src,
                                       uint32_t w, const uint8_t byteOf[4]) {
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
  const __m512i m =
      BroadcastLanes(_mm_load_si128(reinterpret_cast<const __m128i*>(pick)));
  const __m512i s =
      BroadcastLanes(_mm_load_si128(reinterpret_cast<const __m128i*>(set)));
  for (; w >= 16; w -= 16, src += 64, dst += 64)
    _mm512_storeu_si512(
        dst,
        _mm512_or_si512(_mm512_shuffle_epi8(_mm512_loadu_si512(src), m), s));
  if (w != 0) {
    const __mmask64 k = FirstBytes(4 * w);
    _mm512_mask_storeu_epi8(
        dst, k,
        _mm512_or_si512(_mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(k, src), m),
                        s));
  }
}

// Sixteen 32-bit pixels per step, any masks: each channel is shifted down,
// cut to its bits and repeated to 8 bits in its own 32-bit lane (the
// product stays below 16 bits), then moved to its byte.
BMPLINE_AVX512 void Unpack32Avx512(uint8_t* dst, const uint8_t* src, uint32_t w,
                                   const BitFields& f) {
  __m128i shift[4], post[4];
  __m512i mask[4], mul[4], fill[4];
  for (int o = 0; o < 4; ++o) {
    shift[o] = _mm_cvtsi32_si128(f.shift[o]);
    post[o] = _mm_cvtsi32_si128(kRepeatShift[f.width[o]]);
    mask[o] = _mm512_set1_epi32(static_cast<int>((1u << f.width[o]) - 1));
    mul[o] = _mm512_set1_epi32(kRepeat[f.width[o]]);
    fill[o] = _mm512_set1_epi32(f.width[o] == 0 ? 255 : 0);
  }
  for (;;) {
    const uint32_t n = w < 16 ? w : 16;
    const __mmask64 k = FirstBytes(4 * n);
    const __m512i v =
        n == 16 ? _mm512_loadu_si512(src) : _mm512_maskz_loadu_epi8(k, src);
    __m512i out = _mm512_setzero_si512();
    for (int o = 0; o < 4; ++o) {
      const __m512i x =
          _mm512_and_si512(_mm512_srl_epi32(v, shift[o]), mask[o]);
      const __m512i c = _mm512_or_si512(
          _mm512_srl_epi32(_mm512_mullo_epi16(x, mul[o]), post[o]), fill[o]);
      out = _mm512_or_si512(out,
                            _mm512_slli_epi32(c, 8 * static_cast<unsigned>(o)));
    }
    if (n == 16)
      _mm512_storeu_si512(dst, out);
    else
      _mm512_mask_storeu_epi8(dst, k, out);
    w -= n;
    if (w == 0) return;
    src += 64;
    dst += 64;
  }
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
#ifdef BMPLINE_X86_SIMD
  if (w != 0 && HasAvx512()) {
    uint8_t byteOf[4];
    if (bits == 16 && TwoRunsEach(f))
      Unpack16RunsAvx512(dst, src, w, f);
    else if (bits == 16 && f.width[3] != 0)
      Unpack16Avx512<true>(dst, src, w, f);
    else if (bits == 16)
      Unpack16Avx512<false>(dst, src, w, f);
    else if (ByteChannels(f, byteOf))
      ShuffleBytesAvx512(dst, src, w, byteOf);
    else
      Unpack32Avx512(dst, src, w, f);
    return;
  }
#endif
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
    // Each output byte is a byte of the pixel moved, or 255: the pixel as
    // one word, each channel shifted down, kept, and shifted into place,
    // with the shifts and masks worked out once for the line.
    uint32_t down[4], keep[4], fill = 0;
    for (int o = 0; o < 4; ++o) {
      down[o] = byteOf[o] == 4 ? 0 : 8u * byteOf[o];
      keep[o] = byteOf[o] == 4 ? 0 : 0xFFu;
      if (byteOf[o] == 4) fill |= 0xFFu << (8 * o);
    }
    const uint8_t* s = src + 4 * i;
    uint8_t* d = dst + 4 * i;
    for (; i < w; ++i, s += 4, d += 4) {
      const uint32_t px = GetU32(s);
      PutU32(d, fill | ((px >> down[0]) & keep[0]) |
                    (((px >> down[1]) & keep[1]) << 8) |
                    (((px >> down[2]) & keep[2]) << 16) |
                    (((px >> down[3]) & keep[3]) << 24));
    }
    return;
  }
  UnpackPlain<4>(dst, src, w, f);
}

}  // namespace bmpline
