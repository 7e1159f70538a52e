// Encoding one line as RLE8 or RLE4 codes, in one greedy pass.
//
// A line alternates between runs (equal units, written as encoded runs n v)
// and literals (written as absolute runs 00 n ...). A unit is a pixel in
// RLE8 and a byte holding a pixel pair in RLE4. Every line begins with a
// run; a run ends at the first unit that differs, and that unit always
// starts a literal. A literal ends just before four equal units, or takes
// the rest of the line when fewer than four units remain. Every line but
// the image's last ends with 00 00.
//
// A line's codes never take more than two bytes per pixel plus the
// end-of-line code. When that much room is left in the stream's buffer the
// codes are written straight into it through a local pointer; otherwise
// byte by byte through the stream, which flushes when the buffer fills.
// Both give the same bytes and the same flushes.
//
// The walk asks for two things: where the current run ends, and where the
// next four equal units begin. With AVX2 and AVX-512 both come from a map
// of bits, one per unit, made 64 units at a time; at the lower levels the
// line is scanned from each position asked about, sixteen units at a time
// with SSE2, which takes fewer instructions there than making the map.
#include <cstring>

#include "lines/cpu_features.h"
#include "lines/lines.h"

#ifdef BMPLINE_SSE2
#include <emmintrin.h>
#endif
#include "lines/simd_x86.h"

namespace bmpline {

namespace {

// Copies n bytes (1 to 254, the longest literal) of a literal in a few
// fixed-size moves, which overlap where n is not a multiple of their size,
// so that no byte outside the n is read or written.
inline void CopyLiteral(uint8_t* d, const uint8_t* s, uint32_t n) {
  if (n >= 16) {
    if (n > 32) {
      for (uint32_t i = 0; i + 32 < n; i += 32) std::memcpy(d + i, s + i, 32);
      std::memcpy(d + n - 32, s + n - 32, 32);
    } else {
      std::memcpy(d, s, 16);
      std::memcpy(d + n - 16, s + n - 16, 16);
    }
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    d[0] = s[0];
    if (n > 1) d[1] = s[1];
    if (n > 2) d[2] = s[2];
  }
}

// Codes appended through the stream, which flushes a full buffer. A failed
// write stays recorded on the handle; the line is still encoded.
class StreamOut {
 public:
  explicit StreamOut(HandleRecord& rec) : rec_(&rec) {}
  void Put(uint32_t a) { StreamPutByte(*rec_, static_cast<uint8_t>(a)); }
  void Put2(uint32_t a, uint32_t b) {
    Put(a);
    Put(b);
  }
  void PutIf(bool put, uint32_t a) {
    if (put) Put(a);
  }
  void Put2If(bool put, uint32_t a, uint32_t b) {
    if (put) Put2(a, b);
  }
  void Write(const uint8_t* p, uint32_t n, const uint8_t* /*end*/) {
    (void)StreamWrite(*rec_, p, n);
  }

 private:
  HandleRecord* rec_;
};

// Codes written straight into the buffer, where room for them is known:
// each byte as it is wanted, literals copied exactly. The lower levels
// take this form (it takes fewer instructions there).
class ExactOut {
 public:
  explicit ExactOut(uint8_t* at) : at_(at) {}
  void Put(uint32_t a) { *at_++ = static_cast<uint8_t>(a); }
  void Put2(uint32_t a, uint32_t b) {
    at_[0] = static_cast<uint8_t>(a);
    at_[1] = static_cast<uint8_t>(b);
    at_ += 2;
  }
  void PutIf(bool put, uint32_t a) {
    if (put) Put(a);
  }
  void Put2If(bool put, uint32_t a, uint32_t b) {
    if (put) Put2(a, b);
  }
  void Write(const uint8_t* p, uint32_t n, const uint8_t* /*end*/) {
    CopyLiteral(at_, p, n);
    at_ += n;
  }
  uint8_t* At() const { return at_; }

 private:
  uint8_t* at_;
};

// The same with kSlack bytes more room, for the walk over the map: the
// conditional codes are stored in any case and counted only when they are
// wanted, and literals are copied in whole blocks of 32 bytes where the
// line has that many bytes left to read, with fewer branches to mispredict
// than an exact copy.
class DirectOut {
 public:
  static constexpr uint32_t kSlack = 32;

  explicit DirectOut(uint8_t* at) : at_(at) {}
  void Put(uint32_t a) { *at_++ = static_cast<uint8_t>(a); }
  void Put2(uint32_t a, uint32_t b) {
    at_[0] = static_cast<uint8_t>(a);
    at_[1] = static_cast<uint8_t>(b);
    at_ += 2;
  }
  void PutIf(bool put, uint32_t a) {
    at_[0] = static_cast<uint8_t>(a);
    at_ += put ? 1 : 0;
  }
  void Put2If(bool put, uint32_t a, uint32_t b) {
    at_[0] = static_cast<uint8_t>(a);
    at_[1] = static_cast<uint8_t>(b);
    at_ += put ? 2 : 0;
  }
  // n bytes from p, where the line's bytes end at `end`.
  void Write(const uint8_t* p, uint32_t n, const uint8_t* end) {
    if (static_cast<uint32_t>(end - p) >= ((n + 31) & ~31u)) {
      for (uint32_t i = 0; i < n; i += 32) std::memcpy(at_ + i, p + i, 32);
    } else {
      CopyLiteral(at_, p, n);
    }
    at_ += n;
  }
  uint8_t* At() const { return at_; }

 private:
  uint8_t* at_;
};

#ifdef BMPLINE_X86_SIMD
// The run boundaries of a line as bits: bit q of the change map is set when
// unit q + 1 differs from unit q. Sixty-four units make one word, computed
// a block of words at a time by the loops of the processor's level. Each
// word reads 65 units, so the line's last word is made from its last 65
// units, shifted down, or from a copy of a line shorter than that. Past the
// line every bit is set, as if the unit after the last one differed from it,
// which ends every run at the end of the line and keeps every window of four
// equal units inside it.
using ChangeFill = void (*)(uint64_t* out, const uint8_t* x, uint32_t words);

__attribute__((target("avx2"))) void ChangeFillAvx2(uint64_t* out,
                                                    const uint8_t* x,
                                                    uint32_t words) {
  for (uint32_t i = 0; i < words; ++i, x += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    const __m256i b0 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 1));
    const __m256i a1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
    const __m256i b1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 33));
    const auto lo =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const auto hi =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    out[i] = ~(uint64_t{hi} << 32 | lo);
  }
}

BMPLINE_AVX512 void ChangeFillAvx512(uint64_t* out, const uint8_t* x,
                                     uint32_t words) {
  for (uint32_t i = 0; i < words; ++i, x += 64) {
    const __m512i a = _mm512_loadu_si512(x);
    const __m512i b = _mm512_loadu_si512(x + 1);
    out[i] = _mm512_cmpneq_epi8_mask(a, b);
  }
}

// The walk's steps, inlined into it whatever the compiler would weigh.
#define BMPLINE_WALK_INLINE inline __attribute__((always_inline))

// The index of the lowest set bit of v (not 0).
BMPLINE_WALK_INLINE uint32_t LowestBit(uint64_t v) {
  return static_cast<uint32_t>(__builtin_ctzll(v));
}

// The change map of one line of m units and, made from it, the map of
// windows: bit j of that is set when units j .. j + 3 are equal (no change
// after j, j + 1 or j + 2), and at unit m, so that a search for the next
// window always stops there. Words 0 .. m / 64 of both are made a block at
// a time, each block's last change word carried into the next block, as
// the windows of its last word need the word after it.
class ChangeBlocks {
 public:
  static constexpr uint32_t kBlock = 16;

  ChangeBlocks(const uint8_t* x, uint32_t m, ChangeFill fill)
      : x_(x), m_(m), fill_(fill) {
    Changes(change_, 0, 1);
  }

  // Makes the next block of words; answers how many it holds. Kept out of
  // the walk, which calls it once in kBlock words.
  BMPLINE_OUT_OF_LINE uint32_t Next() {
    const uint32_t b = first_;  // the first unit of the block
    const uint32_t left = m_ / 64 + 1 - b / 64;
    const uint32_t count = left < kBlock ? left : kBlock;
    change_[0] = change_[count_];
    Changes(change_ + 1, b + 64, count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t d0 = change_[i], d1 = change_[i + 1];
      window_[i] = ~(d0 | (d0 >> 1 | d1 << 63) | (d0 >> 2 | d1 << 62));
    }
    if (count == left) window_[count - 1] |= uint64_t{1} << (m_ % 64);
    first_ = b + 64 * count;
    count_ = count;
    return count;
  }

  const uint64_t* ChangeWords() const { return change_; }
  const uint64_t* WindowWords() const { return window_; }

 private:
  // Change words for units b, b + 64, ... (b a multiple of 64): the words
  // whose 65 units lie in the line, then the word of the line's last
  // units, then words past the line.
  void Changes(uint64_t* out, uint32_t b, uint32_t n) {
    uint32_t i = 0;
    if (b + 64 < m_) {
      const uint32_t full = (m_ - b - 1) / 64;
      i = full < n ? full : n;
      fill_(out, x_ + b, i);
    }
    for (; i < n; ++i) {
      const uint32_t c = b + 64 * i;
      if (c + 1 < m_) {
        // The word of the last 65 units, moved down to start at unit c.
        const uint32_t r = m_ - c;
        if (m_ >= 65) {
          fill_(out + i, x_ + m_ - 65, 1);
          out[i] >>= 65 - r;
        } else {
          uint8_t last[65] = {};
          std::memcpy(last, x_ + c, r);
          fill_(out + i, last, 1);
        }
        out[i] |= ~uint64_t{0} << (r - 1);
      } else {
        // Past the line, or only its last unit left, whose bit is set.
        out[i] = ~uint64_t{0};
      }
    }
  }

  const uint8_t* x_;
  uint32_t m_;
  ChangeFill fill_;
  uint32_t first_ = 0;  // the first unit of the next block
  uint32_t count_ = 0;  // words in the block
  uint64_t change_[kBlock + 1];
  uint64_t window_[kBlock];
};

// Walks the maps of one line from its start; the positions asked for never
// go back. word_ is the index in the block of the word of units base ..
// base + 63.
class ChangeMap {
 public:
  explicit ChangeMap(ChangeBlocks& blocks)
      : blocks_(blocks), count_(blocks.Next()) {}

  // The first unit from k on (1 <= k) that differs from the one before
  // it; m when the rest of the line is equal.
  BMPLINE_WALK_INLINE uint32_t NextChange(uint32_t k) {
    const uint32_t q = k - 1;
    while (q - base_ >= 64) Advance();
    const uint64_t t = blocks_.ChangeWords()[word_] >> (q - base_);
    if (t != 0) return q + LowestBit(t) + 1;
    for (;;) {
      Advance();
      const uint64_t d = blocks_.ChangeWords()[word_];
      if (d != 0) return base_ + LowestBit(d) + 1;
    }
  }

  // The first unit j from `from` on (at most m) with units j .. j + 3
  // equal; m when there is none.
  BMPLINE_WALK_INLINE uint32_t NextFourEqual(uint32_t from) {
    while (from - base_ >= 64) Advance();
    const uint64_t t = blocks_.WindowWords()[word_] >> (from - base_);
    if (t != 0) return from + LowestBit(t);
    for (;;) {
      Advance();
      const uint64_t e = blocks_.WindowWords()[word_];
      if (e != 0) return base_ + LowestBit(e);
    }
  }

 private:
  BMPLINE_WALK_INLINE void Advance() {
    base_ += 64;
    if (++word_ == count_) {
      count_ = blocks_.Next();
      word_ = 0;
    }
  }

  ChangeBlocks& blocks_;
  uint32_t count_;
  uint32_t word_ = 0;
  uint32_t base_ = 0;  // the first unit of the current word
};

#endif  // BMPLINE_X86_SIMD

// The line scanned from each position asked about: at the SSE2 level
// sixteen units at a time, else one by one.
template <bool Sse2>
class LineScan {
 public:
  LineScan(const uint8_t* x, uint32_t m) : x_(x), m_(m) {}

  // The first unit from k on (1 <= k < m) that differs from the one
  // before it; m when the rest of the line is equal.
  uint32_t NextChange(uint32_t k) const {
    const uint8_t v = x_[k - 1];
#ifdef BMPLINE_SSE2
    if (Sse2) {
      const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
      for (; k + 16 <= m_; k += 16) {
        const __m128i a =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(x_ + k));
        const auto diff =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, vv))) ^
            0xFFFFu;
        if (diff != 0) return k + static_cast<uint32_t>(__builtin_ctz(diff));
      }
      // The last sixteen units of the line, those before k left out.
      if (k < m_ && m_ >= 16) {
        const __m128i a =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(x_ + m_ - 16));
        const auto diff =
            (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, vv))) ^
             0xFFFFu) >>
            (k - (m_ - 16));
        return diff != 0 ? k + static_cast<uint32_t>(__builtin_ctz(diff)) : m_;
      }
    }
#endif
    while (k < m_ && x_[k] == v) ++k;
    return k;
  }

  // The first unit j from `from` on with units j .. j + 3 equal; m when
  // there is none.
  uint32_t NextFourEqual(uint32_t from) const {
    const uint8_t* x = x_;
    uint32_t j = from;
#ifdef BMPLINE_SSE2
    // Sixteen windows at a time, reading no further than unit j + 18.
    for (; Sse2 && j + 19 <= m_; j += 16) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 1));
      const __m128i c =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 2));
      const __m128i d =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 3));
      const __m128i e = _mm_and_si128(
          _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)),
          _mm_cmpeq_epi8(c, d));
      const auto hit = static_cast<uint32_t>(_mm_movemask_epi8(e));
      if (hit != 0) return j + static_cast<uint32_t>(__builtin_ctz(hit));
    }
    // The last sixteen windows of the line, those before j left out.
    if (Sse2 && j + 4 <= m_ && m_ >= 19) {
      const uint32_t f = m_ - 19;
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + f));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + f + 1));
      const __m128i c =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + f + 2));
      const __m128i d =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + f + 3));
      const __m128i e = _mm_and_si128(
          _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)),
          _mm_cmpeq_epi8(c, d));
      const uint32_t hit =
          static_cast<uint32_t>(_mm_movemask_epi8(e)) >> (j - f);
      return hit != 0 ? j + static_cast<uint32_t>(__builtin_ctz(hit)) : m_;
    }
#endif
    for (; j + 4 <= m_; ++j)
      if (x[j] == x[j + 1] && x[j] == x[j + 2] && x[j] == x[j + 3]) return j;
    return m_;
  }

 private:
  const uint8_t* x_;
  uint32_t m_;
};

// The greedy walk over one line, with `find` answering where runs end and
// where four equal units begin.
template <class Out, class Find>
Out EncodeRle8(Out out, const uint8_t* x, uint32_t w, Find find) {
  if (w == 1) {
    out.Put2(1, x[0]);
    return out;
  }
  uint32_t s = 0;  // first pixel of the current run
  uint32_t n = 1;  // its pixels not yet written
  uint32_t k = 1;
  while (k < w) {
    // The run goes on while pixels equal its first; every 255 pixels are
    // written as one code.
    const uint32_t e = find.NextChange(k);
    n += e - k;
    while (n > 255) {
      out.Put2(255, x[s]);
      n -= 255;
    }
    k = e;
    if (k >= w) break;
    out.Put2(n, x[s]);
    // A literal from k up to four equal pixels, or to the end of the line.
    uint32_t t = k;
    const uint32_t j = find.NextFourEqual(k + 1);
    uint32_t len = j - k;
    while (len > 254) {
      out.Put2(0, 254);
      out.Write(x + t, 254, x + w);
      t += 254;
      len -= 254;
    }
    if (len <= 2) {
      // Too short for an absolute run: one-pixel runs.
      out.Put2(1, x[t]);
      out.Put2If(len == 2, 1, x[t + len - 1]);
    } else {
      out.Put2(0, len);
      out.Write(x + t, len, x + w);
      out.PutIf((len & 1) != 0, 0);
    }
    if (j >= w) {
      n = 0;
      break;
    }
    s = j;
    n = 1;
    k = j + 1;
  }
  if (n >= 1) out.Put2(n, x[s]);
  return out;
}

template <class Out, class Find>
Out EncodeRle4(Out out, const uint8_t* b, uint32_t w, Find find) {
  const uint32_t m = (w + 1) / 2;
  if (w <= 2) {
    out.Put2(w, b[0]);
    return out;
  }
  uint32_t s = 0, n = 2, k = 1;
  while (k < m) {
    // Equal bytes go on the run, two pixels each (one for a half-filled
    // last byte); every 254 pixels are written as one code.
    const uint32_t e = find.NextChange(k);
    if (e > k) {
      n += 2 * (e - k);
      if (e == m && (w & 1) != 0) --n;
      while (n > 254) {
        out.Put2(254, b[s]);
        n -= 254;
      }
    }
    k = e;
    if (k >= m) break;
    out.Put2(n, b[s]);
    // A literal from byte k up to four equal bytes, or to the end.
    uint32_t t = k;
    const uint32_t j = find.NextFourEqual(k + 1);
    uint32_t len = j >= m ? w - 2 * k : 2 * (j - k);
    while (len > 254) {
      out.Put2(0, 254);
      out.Write(b + t, 127, b + m);
      out.Put(0);
      t += 127;
      len -= 254;
    }
    if (len <= 2) {
      out.Put2(len, b[t]);
    } else {
      const uint32_t bytes = (len + 1) / 2;
      out.Put2(0, len);
      out.Write(b + t, bytes, b + m);
      out.PutIf((bytes & 1) != 0, 0);
    }
    if (j >= m) {
      n = 0;
      break;
    }
    // Byte j lies before the last three, so it holds two pixels.
    s = j;
    n = 2;
    k = j + 1;
  }
  if (n >= 1) out.Put2(n, b[s]);
  return out;
}

template <class Out, class Find>
Out EncodeUnits(const HandleRecord& rec, Out out, const uint8_t* line,
                uint32_t w, Find& find) {
  return rec.image.compression == BI_RLE8 ? EncodeRle8(out, line, w, find)
                                          : EncodeRle4(out, line, w, find);
}

// The lines scanned at the lower levels, in functions of their own (inlined
// beside the walk over the map they were compiled to more instructions),
// with exact output.
template <bool Sse2>
BMPLINE_OUT_OF_LINE StreamOut EncodeScanned(const HandleRecord& rec,
                                            StreamOut out, const uint8_t* line,
                                            uint32_t w, uint32_t m) {
  LineScan<Sse2> scan(line, m);
  return EncodeUnits(rec, out, line, w, scan);
}

template <bool Sse2>
BMPLINE_OUT_OF_LINE DirectOut EncodeScanned(const HandleRecord& rec,
                                            DirectOut out, const uint8_t* line,
                                            uint32_t w, uint32_t m) {
  LineScan<Sse2> scan(line, m);
  const ExactOut exact = EncodeUnits(rec, ExactOut(out.At()), line, w, scan);
  return DirectOut(exact.At());
}

// The encoders take the output by value and answer it, so that its write
// pointer lives in a register: the byte stores through it could otherwise
// change it, as far as the compiler knows, and it would be reloaded after
// every one.
template <class Out>
void EncodeLine(HandleRecord& rec, Out& out, const uint8_t* line, uint32_t w) {
  // A line of width 0 holds no pixel: only its end-of-line code is written.
  if (w != 0) {
    // Units: pixels in RLE8, bytes of pixel pairs in RLE4.
    const uint32_t m = rec.image.compression == BI_RLE8 ? w : (w + 1) / 2;
#ifdef BMPLINE_X86_SIMD
    if (HasAvx2()) {
      ChangeBlocks blocks(line, m,
                          HasAvx512() ? ChangeFillAvx512 : ChangeFillAvx2);
      ChangeMap map(blocks);
      out = EncodeUnits(rec, out, line, w, map);
    } else
#endif
        if (HasSse2()) {
      out = EncodeScanned<true>(rec, out, line, w, m);
    } else {
      out = EncodeScanned<false>(rec, out, line, w, m);
    }
  }
  if (rec.cursor.curLine != rec.image.height - 1) out.Put2(0, 0);
}

}  // namespace

void RleEncodeLine(HandleRecord& rec, const uint8_t* line) {
  const auto w = static_cast<uint32_t>(rec.image.width);
  // Two bytes per pixel and the end-of-line code bound a line's codes
  // (counted in 64 bits: for the widest lines they pass 2^32).
  const uint64_t most = 2 * uint64_t{w} + 2 + DirectOut::kSlack;
  uint8_t* room = most <= UINT32_MAX
                      ? StreamReserve(rec, static_cast<uint32_t>(most))
                      : nullptr;
  if (room != nullptr) {
    DirectOut out(room);
    EncodeLine(rec, out, line, w);
    StreamCommit(rec, static_cast<uint32_t>(out.At() - room));
    return;
  }
  StreamOut out(rec);
  EncodeLine(rec, out, line, w);
}

}  // namespace bmpline
