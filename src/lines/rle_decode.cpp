// Decoding one line of RLE8 or RLE4 codes.
//
// The stream is a sequence of byte pairs:
//   n v      (n 1..255) a run of n pixels: RLE8 n times v; RLE4 the nibbles
//            of v in turn, high first
//   00 00    end of line
//   00 01    end of bitmap (ends the line; a later line reads on after it)
//   00 02 dx dy  move right by dx and down by dy lines
//   00 n     (n 3..255) n literal pixels follow, padded to an even count of
//            bytes
// Pixels at or past the width are dropped; pixels no code reaches keep the
// caller's bytes. The answers of the stream's reads and seeks inside a line
// are not tested where they are called: a failure stays recorded on the
// handle, and the line request answers it once the line ends.
//
// The decoder takes its bytes straight from the stream's buffer through a
// stream cursor held in registers, which goes back to the stream only
// around a refill or a call that moves the stream itself. Runs are block
// fills, and literals whose bytes are all in the buffer are block copies
// (RLE4 literals in the index and high-bit forms are looked up 32 pixels at
// a time on x86 processors with SSSE3). While the buffer holds the largest
// pair of codes and the codes stay inside the line, a loop of its own takes
// a run together with the code after it in one turn, with one check of the
// buffer and none of the cursor. On processors with AVX-512 a second copy
// of the decoder, chosen when the image starts, writes every run and
// literal of up to 64 bytes with one masked store of exactly its bytes, so
// the lengths of runs and literals no longer steer branches.
#include <cstring>

#include "core/constants.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"
#include "lines/nibbles_simd.h"
#include "lines/simd_x86.h"

namespace bmpline {

namespace {

// Positions are held at or below this, past the widest line the extended
// mode takes (2^31 - 1), so that no number of deltas in a line can
// overflow them (the cap plus a code's 255 stays within 32 bits); every
// position at or past the width behaves the same.
constexpr uint32_t kPositionCap = 0x80000000u;
static_assert(kPositionCap > uint32_t{kMaxExtendedDimension},
              "positions inside a line must stay below the cap");

inline uint32_t Advance(uint32_t p, uint32_t n) {
  p += n;
  return p > kPositionCap ? kPositionCap : p;
}

// How one RLE4 pixel of value v (0..15) lands in the caller's line.
enum class Rle4Form { kIndex, kHighBits, kPacked };

template <Rle4Form Form>
inline void PutRle4(uint8_t* dst, uint32_t k, uint32_t v) {
  if (Form == Rle4Form::kIndex) {
    dst[k] = static_cast<uint8_t>(v);
  } else if (Form == Rle4Form::kHighBits) {
    dst[k] = static_cast<uint8_t>(v << 4);
  } else {
    uint8_t& b = dst[k >> 1];
    b = (k & 1) == 0 ? static_cast<uint8_t>((b & 0x0F) | (v << 4))
                     : static_cast<uint8_t>((b & 0xF0) | v);
  }
}

// A stored RLE4 byte as the two units its pixels become, high nibble
// first: the values themselves (index) or the values in the high bits.
struct NibbleUnits {
  uint8_t index[256][2];
  uint8_t high[256][2];
  uint8_t index16[16];  // the unit of each value, index and high bits
  uint8_t high16[16];
};

constexpr NibbleUnits MakeNibbleUnits() {
  NibbleUnits t{};
  for (uint32_t b = 0; b < 256; ++b) {
    t.index[b][0] = static_cast<uint8_t>(b >> 4);
    t.index[b][1] = static_cast<uint8_t>(b & 15);
    t.high[b][0] = static_cast<uint8_t>(b & 0xF0);
    t.high[b][1] = static_cast<uint8_t>((b << 4) & 0xF0);
  }
  for (uint32_t v = 0; v < 16; ++v) {
    t.index16[v] = static_cast<uint8_t>(v);
    t.high16[v] = static_cast<uint8_t>(v << 4);
  }
  return t;
}

constexpr NibbleUnits kNibbleUnits = MakeNibbleUnits();

// The n pixels of an RLE4 literal in the packed form, from its stored bytes
// b, at position k.
inline void PutRle4LiteralPacked(uint8_t* dst, uint32_t k, const uint8_t* b,
                                 uint32_t n) {
  const uint32_t pairs = n / 2;
  uint32_t i = 0;
  if ((k & 1) == 0) {
    // On a byte boundary the stored bytes are the packed pixels.
    std::memcpy(dst + (k >> 1), b, pairs);
    i = pairs;
    k += 2 * pairs;
  } else {
    for (; i < pairs; ++i, k += 2) {
      PutRle4<Rle4Form::kPacked>(dst, k, static_cast<uint32_t>(b[i]) >> 4);
      PutRle4<Rle4Form::kPacked>(dst, k + 1, static_cast<uint32_t>(b[i]) & 15);
    }
  }
  if ((n & 1) != 0)
    PutRle4<Rle4Form::kPacked>(dst, k, static_cast<uint32_t>(b[i]) >> 4);
}

// Pixels p .. end - 1 of an RLE4 run in the packed form: hi, lo, hi, lo,
// ... from p on.
inline void FillRle4Packed(uint8_t* dst, uint32_t p, uint32_t end, uint32_t hi,
                           uint32_t lo) {
  uint32_t k = p;
  if ((k & 1) != 0 && k < end) PutRle4<Rle4Form::kPacked>(dst, k++, hi);
  // Whole bytes from here: the pixel at an even position is hi when the
  // run started on an even position, lo otherwise.
  const bool even = (p & 1) == 0;
  const auto whole =
      static_cast<uint8_t>(even ? (hi << 4 | lo) : (lo << 4 | hi));
  const uint32_t pairs = (end - k) / 2;
  std::memset(dst + (k >> 1), whole, pairs);
  k += 2 * pairs;
  if (k < end) PutRle4<Rle4Form::kPacked>(dst, k, even ? hi : lo);
}

// An RLE4 literal of `bytes` stored bytes from position p that passes the
// end of the line, clipped like an RLE8 one: its bytes are consumed, the
// pixels past the width dropped.
template <Rle4Form Form>
int32_t ClippedRle4Literal(StreamCursor& in, uint8_t* dst, uint32_t p,
                           uint32_t bytes, uint32_t width) {
  const uint32_t keep = p < width ? width - p : 0;
  for (uint32_t i = 0, k = p; i < bytes; ++i, k += 2) {
    const int b = in.Get();
    if (b < 0) return IFF_ERR_BADDATA;
    if (2 * i < keep) PutRle4<Form>(dst, k, static_cast<uint32_t>(b) >> 4);
    if (2 * i + 1 < keep)
      PutRle4<Form>(dst, k + 1, static_cast<uint32_t>(b) & 15);
  }
  return IFF_OK;
}

// The operands of 00 02 dx dy: right by dx and down by dy lines. A move
// down ends the line: the next dy - 1 lines get no pixel, and the one after
// them starts at the new column (*lineEnds). IFF_ERR_BADDATA when the data
// ends first.
inline int32_t ReadDelta(StreamCursor& in, HandleRecord& rec, uint32_t* p,
                         bool* lineEnds) {
  const int dx = in.Get();
  if (dx < 0) return IFF_ERR_BADDATA;
  const int dy = in.Get();
  if (dy < 0) return IFF_ERR_BADDATA;
  *p = Advance(*p, static_cast<uint32_t>(dx));
  if (dy > 0) {
    rec.lines->rle.skipLines = static_cast<uint32_t>(dy) - 1;
    rec.lines->rle.startPos = *p;
    rec.lines->rle.startPending = true;
    *lineEnds = true;
  }
  return IFF_OK;
}

// The plain block helpers.
namespace plain {

// n bytes of v at d (n at least 1). Short runs, the most frequent, are a
// pair of overlapping stores rather than a call.
inline void FillBytes(uint8_t* d, uint8_t v, uint32_t n) {
  if (n >= 16) {
    std::memset(d, v, n);
    return;
  }
  uint8_t x[8];
  std::memset(x, v, 8);
  if (n >= 8) {
    std::memcpy(d, x, 8);
    std::memcpy(d + n - 8, x, 8);
  } else if (n >= 4) {
    std::memcpy(d, x, 4);
    std::memcpy(d + n - 4, x, 4);
  } else if (n >= 2) {
    std::memcpy(d, x, 2);
    std::memcpy(d + n - 2, x, 2);
  } else {
    d[0] = v;
  }
}

// n bytes from s to d (n at least 1, the buffers apart); short ones as a
// pair of overlapping loads and stores.
inline void CopyBytes(uint8_t* d, const uint8_t* s, uint32_t n,
                      uint32_t /* readable */) {
  if (n >= 16) {
    std::memcpy(d, s, n);
    return;
  }
  uint8_t a[8], b[8];
  if (n >= 8) {
    std::memcpy(a, s, 8);
    std::memcpy(b, s + n - 8, 8);
    std::memcpy(d, a, 8);
    std::memcpy(d + n - 8, b, 8);
  } else if (n >= 4) {
    std::memcpy(a, s, 4);
    std::memcpy(b, s + n - 4, 4);
    std::memcpy(d, a, 4);
    std::memcpy(d + n - 4, b, 4);
  } else {
    // One to three bytes: the first, the last and the middle one.
    const uint8_t first = s[0], last = s[n - 1], middle = s[n / 2];
    d[0] = first;
    d[n - 1] = last;
    d[n / 2] = middle;
  }
}

// n bytes a, b, a, b, ... at q (n at least 1). The pattern is built once
// per run; from an odd offset it is read one byte later, so the last,
// overlapping store of a run keeps the phase.
inline void FillPair(uint8_t* q, uint8_t a, uint8_t b, uint32_t n) {
  uint8_t pattern[10];
  for (int i = 0; i < 10; i += 2) {
    pattern[i] = a;
    pattern[i + 1] = b;
  }
  if (n >= 8) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(q + i, pattern, 8);
    if (i < n) std::memcpy(q + n - 8, pattern + ((n - 8) & 1), 8);
  } else if (n >= 4) {
    std::memcpy(q, pattern, 4);
    std::memcpy(q + n - 4, pattern + (n & 1), 4);
  } else if (n >= 2) {
    std::memcpy(q, pattern, 2);
    std::memcpy(q + n - 2, pattern + (n & 1), 2);
  } else {
    q[0] = a;
  }
}

// The n pixels of an RLE4 literal (n at least 3) from its stored bytes b, as
// values (index) or values in the high bits. Each stored byte becomes its
// two units through a table; four bytes a step, and the last four again,
// overlapping, so a literal's length decides no loop exit below 16 bytes.
inline void PutNibbles(uint8_t* q, const uint8_t* b, uint32_t n, bool index) {
  const auto& units = index ? kNibbleUnits.index : kNibbleUnits.high;
  const uint32_t pairs = n / 2;
  uint32_t i = 0;
#ifdef BMPLINE_X86_SIMD
  if (pairs >= 16 && HasSsse3()) {
    i = LookUpNibblesSsse3(q, b, pairs,
                           index ? kNibbleUnits.index16 : kNibbleUnits.high16);
    if (i == pairs) {
      if ((n & 1) != 0) q[2 * pairs] = units[b[pairs]][0];
      return;
    }
  }
#endif
  if (pairs >= 4) {
    for (; i + 4 <= pairs; i += 4) {
      std::memcpy(q + 2 * i, units[b[i]], 2);
      std::memcpy(q + 2 * i + 2, units[b[i + 1]], 2);
      std::memcpy(q + 2 * i + 4, units[b[i + 2]], 2);
      std::memcpy(q + 2 * i + 6, units[b[i + 3]], 2);
    }
    if (i < pairs) {
      i = pairs - 4;
      std::memcpy(q + 2 * i, units[b[i]], 2);
      std::memcpy(q + 2 * i + 2, units[b[i + 1]], 2);
      std::memcpy(q + 2 * i + 4, units[b[i + 2]], 2);
      std::memcpy(q + 2 * i + 6, units[b[i + 3]], 2);
    }
  } else {
    // One to three bytes: the first, the last and the middle one.
    std::memcpy(q, units[b[0]], 2);
    std::memcpy(q + 2 * (pairs - 1), units[b[pairs - 1]], 2);
    std::memcpy(q + 2 * (pairs / 2), units[b[pairs / 2]], 2);
  }
  if ((n & 1) != 0) q[2 * pairs] = units[b[pairs]][0];
}

// n pixels (n at least 1) of the stored blue, green, red px as red, green,
// blue.
inline void FillPixels24(uint8_t* d, const uint8_t px[3], uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, d += 3) {
    d[0] = px[2];
    d[1] = px[1];
    d[2] = px[0];
  }
}

// memset and memcpy for the longer runs and literals of the pair loop,
// apart from it: inside the loop the compiler knows that a code is shorter
// than 256 bytes and writes these as string instructions, which take far
// longer to start than the library's own calls. GCC carries that bound
// even into a function kept out of line, unless told to look at no caller.
#if defined(__GNUC__) && !defined(__clang__)
#define BMPLINE_RLE_APART __attribute__((noipa))
#else
#define BMPLINE_RLE_APART BMPLINE_OUT_OF_LINE
#endif
BMPLINE_RLE_APART void FillLong(uint8_t* d, uint8_t v, uint32_t n) {
  std::memset(d, v, n);
}
BMPLINE_RLE_APART void CopyLong(uint8_t* d, const uint8_t* s, uint32_t n) {
  std::memcpy(d, s, n);
}

// The whole of a run of v or of a literal whose stored bytes start at b,
// for the pair loop; no code has a tail.
constexpr uint32_t kHead = 255;

inline void FillCode(uint8_t* d, uint8_t v, uint32_t n) {
  if (n >= 16)
    FillLong(d, v, n);
  else
    FillBytes(d, v, n);
}

template <bool Rle8, Rle4Form Form>
inline void PutRunHead(uint8_t* d, uint32_t n, uint32_t v) {
  if (Rle8) {
    FillCode(d, static_cast<uint8_t>(v), n);
    return;
  }
  // The two values of the run, in the form's units; one value when both
  // nibbles are equal.
  const uint32_t shift = Form == Rle4Form::kHighBits ? 4 : 0;
  const auto a = static_cast<uint8_t>((v >> 4) << shift);
  const auto b = static_cast<uint8_t>((v & 15) << shift);
  if (a == b)
    FillCode(d, a, n);
  else
    FillPair(d, a, b, n);
}

template <bool Rle8, Rle4Form Form>
inline void PutLiteralHead(uint8_t* d, const uint8_t* b, uint32_t n) {
  if (Rle8 && n >= 16)
    CopyLong(d, b, n);
  else if (Rle8)
    CopyBytes(d, b, n, n);
  else
    PutNibbles(d, b, n, Form == Rle4Form::kIndex);
}

// The same in the plain copy, where no store is wider than the code.
template <bool Rle8, Rle4Form Form>
inline void PutLoneLiteralHead(uint8_t* d, const uint8_t* b, uint32_t n) {
  PutLiteralHead<Rle8, Form>(d, b, n);
}

template <bool Rle8, Rle4Form Form>
inline void PutRunTail(uint8_t*, uint32_t, uint32_t) {}
template <bool Rle8, Rle4Form Form>
inline void PutLiteralTail(uint8_t*, const uint8_t*, uint32_t) {}

#include "lines/rle_decode_line.inc"

// Out of line, like the AVX-512 decoder, so the choice between them stays
// outside either loop.
BMPLINE_OUT_OF_LINE int32_t DecodeLinePlain(HandleRecord& rec, uint8_t* dst,
                                            uint32_t p) {
  return DecodeAnyLine(rec, dst, p);
}

}  // namespace plain

#ifdef BMPLINE_X86_SIMD

// The byte of a pixel each byte of a 63-byte RLE24 pattern takes: red,
// green, blue, red, ...
struct Mod3Index {
  uint8_t v[64];
};

constexpr Mod3Index MakeMod3Index() {
  Mod3Index t{};
  for (uint32_t j = 0; j < 64; ++j) t.v[j] = static_cast<uint8_t>(j % 3);
  return t;
}

constexpr Mod3Index kMod3Index = MakeMod3Index();

// The AVX-512 block helpers and the decoder built with them: every function
// from here to the end of the namespace may use AVX-512.
#if defined(__clang__)
#pragma clang attribute push(                                        \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi")
#endif

namespace wide {

// The n bytes of v from d: 64 a store, the last store masked to the bytes
// left.
inline void StoreRepeated(uint8_t* d, __m512i v, uint32_t n) {
  for (; n > 64; n -= 64, d += 64) _mm512_storeu_si512(d, v);
  _mm512_mask_storeu_epi8(d, FirstBytes(n), v);
}

inline void FillBytes(uint8_t* d, uint8_t v, uint32_t n) {
  StoreRepeated(d, _mm512_set1_epi8(static_cast<char>(v)), n);
}

// A plain load where 64 bytes can be read, as a masked one costs more.
inline void CopyBytes(uint8_t* d, const uint8_t* s, uint32_t n,
                      uint32_t readable) {
  for (; n > 64; n -= 64, d += 64, s += 64, readable -= 64)
    _mm512_storeu_si512(d, _mm512_loadu_si512(s));
  const __mmask64 k = FirstBytes(n);
  _mm512_mask_storeu_epi8(
      d, k,
      readable >= 64 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi8(k, s));
}

// Each 64-byte step starts on an even offset, so one pattern serves all.
inline void FillPair(uint8_t* q, uint8_t a, uint8_t b, uint32_t n) {
  StoreRepeated(q, _mm512_set1_epi16(static_cast<short>(a | b << 8)), n);
}

inline void PutNibbles(uint8_t* q, const uint8_t* b, uint32_t n, bool index) {
  ExpandNibblesAvx512(q, b, n,
                      index ? kNibbleUnits.index16 : kNibbleUnits.high16);
}

// Twenty-one pixels of the pattern a store; 63 bytes keep its phase.
inline void FillPixels24(uint8_t* d, const uint8_t px[3], uint32_t n) {
  const __m512i pattern = PermuteBytes(
      _mm512_loadu_si512(kMod3Index.v),
      _mm512_set1_epi32(static_cast<int>(px[2] | px[1] << 8 | px[0] << 16)));
  uint32_t bytes = 3 * n;
  for (; bytes > 63; bytes -= 63, d += 63)
    _mm512_mask_storeu_epi8(d, FirstBytes(63), pattern);
  _mm512_mask_storeu_epi8(d, FirstBytes(bytes), pattern);
}

// Byte j of the 256 is j: a chunk of 64 compared with a count gives the
// mask of that chunk's bytes below the count, with no branch on it.
struct ByteIota {
  uint8_t v[256];
};

constexpr ByteIota MakeByteIota() {
  ByteIota t{};
  for (uint32_t j = 0; j < 256; ++j) t.v[j] = static_cast<uint8_t>(j);
  return t;
}

constexpr ByteIota kByteIota = MakeByteIota();

// The bytes of chunk i (64 bytes each) of a code's n pixels: none past
// the code's end.
inline __mmask64 ChunkMask(uint32_t n, uint32_t i) {
  return _mm512_cmplt_epu8_mask(_mm512_loadu_si512(kByteIota.v + 64 * i),
                                _mm512_set1_epi8(static_cast<char>(n)));
}

// The mask of the first chunk of a code of n pixels (n 0 to 255), looked
// up: one load where a compare takes two vector operations, and no branch
// on n as the shift of FirstBytes may become.
struct HeadMasks {
  uint64_t m[256];
};

constexpr HeadMasks MakeHeadMasks() {
  HeadMasks t{};
  for (uint32_t n = 0; n < 256; ++n)
    t.m[n] = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  return t;
}

constexpr HeadMasks kHeadMasks = MakeHeadMasks();

// A run's 64 bytes: RLE8 its value, RLE4 the units of its two nibbles in
// turn (each 64-byte chunk starts on an even pixel, so one pattern serves
// all).
template <bool Rle8, Rle4Form Form>
inline __m512i RunBytes(uint32_t v) {
  if (Rle8) return _mm512_set1_epi8(static_cast<char>(v));
  uint16_t pair;
  std::memcpy(
      &pair,
      Form == Rle4Form::kIndex ? kNibbleUnits.index[v] : kNibbleUnits.high[v],
      2);
  return _mm512_set1_epi16(static_cast<short>(pair));
}

// The units of 64 RLE4 pixels from their 32 stored bytes at b.
template <Rle4Form Form>
inline __m512i LiteralUnits(const uint8_t* b) {
  const __m512i t =
      BroadcastLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
          Form == Rle4Form::kIndex ? kNibbleUnits.index16
                                   : kNibbleUnits.high16)));
  return NibbleUnitsAvx512(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), t);
}

// Chunk i (64 pixels) of a literal whose stored bytes start at b.
template <bool Rle8, Rle4Form Form>
inline __m512i LiteralBytes(const uint8_t* b, uint32_t i) {
  if (Rle8) return _mm512_loadu_si512(b + 64 * i);
  return LiteralUnits<Form>(b + 32 * i);
}

// The pixels past the first 64 of a run or a literal of n pixels (none
// when n is at most 64), for the few codes that have them: three chunks
// more, masked, without a loop whose exit would follow the length.
template <bool Rle8, Rle4Form Form>
inline void PutRunTail(uint8_t* d, uint32_t n, uint32_t v) {
  const __m512i x = RunBytes<Rle8, Form>(v);
  for (uint32_t i = 1; i < 4; ++i)
    _mm512_mask_storeu_epi8(d + 64 * i, ChunkMask(n, i), x);
}

template <bool Rle8, Rle4Form Form>
inline void PutLiteralTail(uint8_t* d, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 1; i < 4; ++i)
    _mm512_mask_storeu_epi8(d + 64 * i, ChunkMask(n, i),
                            LiteralBytes<Rle8, Form>(b, i));
}

// The first 64 pixels of a run of v or of a literal whose stored bytes
// start at b, with one store masked to the code's pixels; codes longer
// than kHead add their tails.
constexpr uint32_t kHead = 64;

template <bool Rle8, Rle4Form Form>
inline void PutRunHead(uint8_t* d, uint32_t n, uint32_t v) {
  _mm512_mask_storeu_epi8(d, kHeadMasks.m[n], RunBytes<Rle8, Form>(v));
}

template <bool Rle8, Rle4Form Form>
inline void PutLiteralHead(uint8_t* d, const uint8_t* b, uint32_t n) {
  _mm512_mask_storeu_epi8(d, kHeadMasks.m[n], LiteralBytes<Rle8, Form>(b, 0));
}

// A literal that starts a step of the pair loop (one that follows a
// literal, or a pair of runs): in data coded as many short literals nearly
// every code is one, and for those of up to 32 pixels a 32-byte store
// costs much less than a 64-byte one (a stream of 3- to 20-pixel literals
// decodes in two thirds of the time).
template <bool Rle8, Rle4Form Form>
inline void PutLoneLiteralHead(uint8_t* d, const uint8_t* b, uint32_t n) {
  if (Rle8 && n <= 32) {
    _mm256_mask_storeu_epi8(
        d, static_cast<__mmask32>(kHeadMasks.m[n]),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    return;
  }
  PutLiteralHead<Rle8, Form>(d, b, n);
}

#include "lines/rle_decode_line.inc"

}  // namespace wide

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // BMPLINE_X86_SIMD

}  // namespace

int32_t RleDecodeLine(HandleRecord& rec, uint8_t* dst) {
  // A delta that moved down passes over whole lines with no pixel written.
  if (rec.lines->rle.skipLines != 0) {
    --rec.lines->rle.skipLines;
    return IFF_OK;
  }
  uint32_t p = 0;
  if (rec.lines->rle.startPending) {
    p = rec.lines->rle.startPos;
    rec.lines->rle.startPending = false;
    rec.lines->rle.startPos = 0;
  }
#ifdef BMPLINE_X86_SIMD
  if (rec.lines->wideRle) return wide::DecodeAnyLine(rec, dst, p);
#endif
  return plain::DecodeLinePlain(rec, dst, p);
}

}  // namespace bmpline
