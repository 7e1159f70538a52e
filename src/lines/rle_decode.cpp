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
// a time on x86 processors with SSSE3).
#include <cstring>

#include "lines/cpu_features.h"
#include "lines/lines.h"
#include "lines/nibbles_simd.h"

namespace bmpline {

namespace {

// Positions are held below this, far past any width, so that no number of
// deltas in a line can overflow them; every position at or past the width
// behaves the same.
constexpr uint32_t kPositionCap = 0x20000;

inline uint32_t Advance(uint32_t p, uint32_t n) {
  p += n;
  return p > kPositionCap ? kPositionCap : p;
}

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
inline void CopyBytes(uint8_t* d, const uint8_t* s, uint32_t n) {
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
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
  }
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

// The n pixels of an RLE4 literal, from its stored bytes b, at position k.
template <Rle4Form Form>
inline void PutRle4Literal(uint8_t* dst, uint32_t k, const uint8_t* b,
                           uint32_t n) {
  const uint32_t pairs = n / 2;
  if (Form == Rle4Form::kPacked) {
    uint32_t i = 0;
    if ((k & 1) == 0) {
      // On a byte boundary the stored bytes are the packed pixels.
      std::memcpy(dst + (k >> 1), b, pairs);
      i = pairs;
      k += 2 * pairs;
    } else {
      for (; i < pairs; ++i, k += 2) {
        PutRle4<Form>(dst, k, static_cast<uint32_t>(b[i]) >> 4);
        PutRle4<Form>(dst, k + 1, static_cast<uint32_t>(b[i]) & 15);
      }
    }
    if ((n & 1) != 0) PutRle4<Form>(dst, k, static_cast<uint32_t>(b[i]) >> 4);
    return;
  }
  const auto& units =
      Form == Rle4Form::kIndex ? kNibbleUnits.index : kNibbleUnits.high;
  uint8_t* q = dst + k;
  uint32_t i = 0;
#ifdef BMPLINE_X86_SIMD
  if (pairs >= 16 && HasSsse3()) {
    i = LookUpNibblesSsse3(
        q, b, pairs,
        Form == Rle4Form::kIndex ? kNibbleUnits.index16 : kNibbleUnits.high16);
    q += 2 * i;
  }
#endif
  for (; i < pairs; ++i, q += 2) std::memcpy(q, units[b[i]], 2);
  if ((n & 1) != 0) q[0] = units[b[pairs]][0];
}

// Pixels p .. end - 1 of an RLE4 run: hi, lo, hi, lo, ... from p on.
template <Rle4Form Form>
void FillRle4(uint8_t* dst, uint32_t p, uint32_t end, uint32_t hi,
              uint32_t lo) {
  if (Form == Rle4Form::kPacked) {
    uint32_t k = p;
    if ((k & 1) != 0 && k < end) PutRle4<Form>(dst, k++, hi);
    // Whole bytes from here: the pixel at an even position is hi when the
    // run started on an even position, lo otherwise.
    const bool even = (p & 1) == 0;
    const auto whole =
        static_cast<uint8_t>(even ? (hi << 4 | lo) : (lo << 4 | hi));
    const uint32_t pairs = (end - k) / 2;
    std::memset(dst + (k >> 1), whole, pairs);
    k += 2 * pairs;
    if (k < end) PutRle4<Form>(dst, k, even ? hi : lo);
    return;
  }
  const uint32_t shift = Form == Rle4Form::kHighBits ? 4 : 0;
  const auto a = static_cast<uint8_t>(hi << shift);
  const auto b = static_cast<uint8_t>(lo << shift);
  if (a == b) {
    FillBytes(dst + p, a, end - p);
    return;
  }
  uint8_t* q = dst + p;
  uint32_t n = end - p;
  if (n >= 16) {
    // Eight bytes of the pattern at a time.
    const uint8_t pattern[8] = {a, b, a, b, a, b, a, b};
    for (; n >= 8; n -= 8, q += 8) std::memcpy(q, pattern, 8);
  }
  for (; n >= 2; n -= 2, q += 2) {
    q[0] = a;
    q[1] = b;
  }
  if (n != 0) q[0] = a;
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

// One line of RLE8 (Rle8) or RLE4 codes in the given form; dst null
// consumes the line. p is the position where decoding starts.
template <bool Rle8, Rle4Form Form>
int32_t DecodeLine(HandleRecord& rec, uint8_t* dst, uint32_t p) {
  const auto width = static_cast<uint32_t>(rec.image.width);
  StreamCursor in(rec);
  for (;;) {
    const int c = in.Get();
    if (c < 0) return IFF_ERR_BADDATA;
    if (c > 0) {
      // Encoded run of c pixels.
      const int v = in.Get();
      if (v < 0) return IFF_ERR_BADDATA;
      if (dst != nullptr && p < width) {
        const uint32_t end = p + static_cast<uint32_t>(c) < width
                                 ? p + static_cast<uint32_t>(c)
                                 : width;
        if (Rle8)
          FillBytes(dst + p, static_cast<uint8_t>(v), end - p);
        else
          FillRle4<Form>(dst, p, end, static_cast<uint32_t>(v) >> 4,
                         static_cast<uint32_t>(v) & 15);
      }
      p = Advance(p, static_cast<uint32_t>(c));
      continue;
    }
    const int e = in.Get();
    if (e < 0) return IFF_ERR_BADDATA;
    if (e == 0 || e == 1)
      return IFF_OK;  // 00 00 end of line, 00 01 end of bitmap
    if (e == 2) {
      bool lineEnds = false;
      if (ReadDelta(in, rec, &p, &lineEnds) != IFF_OK) return IFF_ERR_BADDATA;
      if (lineEnds) return IFF_OK;
      continue;
    }
    // 00 n: absolute run of n literal pixels, padded to an even byte count.
    const auto n = static_cast<uint32_t>(e);
    if (Rle8) {
      const uint32_t pad = n & 1;
      const uint32_t keep =
          dst == nullptr || p >= width ? 0 : (width - p < n ? width - p : n);
      if (n + pad <= in.Left()) {
        // All in the buffer: copy what lands in the line, pass the rest.
        if (keep != 0) CopyBytes(dst + p, in.Pos(), keep);
        in.Skip(n + pad);
      } else {
        // Across the end of the buffer: the stream reads and seeks. Their
        // failures are recorded on the handle, which answers them from the
        // end of this line on.
        in.Sync();
        if (keep != 0) (void)StreamRead(rec, dst + p, keep);
        if (n - keep != 0)
          (void)StreamSeek(rec, static_cast<int32_t>(n - keep), kSeekCurrent);
        if (pad != 0) (void)StreamSeek(rec, 1, kSeekCurrent);  // the pad byte
        in.Load();
      }
    } else {
      const uint32_t bytes = (n + 1) / 2;
      if (dst != nullptr) {
        uint32_t k = p;
        uint32_t i = 0;
        if (p + n > width) {
          // A literal that passes the end of the line is bad data, except
          // in the extended mode, which clips it.
          if (!rec.view.extended ||
              ClippedRle4Literal<Form>(in, dst, p, bytes, width) != IFF_OK)
            return IFF_ERR_BADDATA;
        } else if (bytes <= in.Left()) {
          PutRle4Literal<Form>(dst, k, in.Pos(), n);
          in.Skip(bytes);
        } else {
          for (; i < bytes; ++i, k += 2) {
            const int b = in.Get();
            if (b < 0) return IFF_ERR_BADDATA;
            PutRle4<Form>(dst, k, static_cast<uint32_t>(b) >> 4);
            if (2 * i + 1 < n)
              PutRle4<Form>(dst, k + 1, static_cast<uint32_t>(b) & 15);
          }
        }
        if ((bytes & 1) != 0) {
          if (in.Left() != 0) {
            in.Skip(1);
          } else {
            in.Sync();
            (void)StreamSeek(rec, 1, kSeekCurrent);  // the pad byte
            in.Load();
          }
        }
      } else {
        const uint32_t skip = bytes + (bytes & 1);
        if (skip <= in.Left()) {
          in.Skip(skip);
        } else {
          in.Sync();
          (void)StreamSeek(rec, static_cast<int32_t>(bytes), kSeekCurrent);
          if ((bytes & 1) != 0)
            (void)StreamSeek(rec, 1, kSeekCurrent);  // the pad byte
          in.Load();
        }
      }
    }
    p = Advance(p, n);
  }
}

// One line of OS/2's RLE24: the RLE8 codes with a pixel of three bytes,
// blue, green, red, in place of one. An encoded run is n and one pixel; an
// absolute run of n pixels holds 3n bytes, padded to an even count. Pixels
// land as red, green, blue; those at or past the width are dropped.
int32_t DecodeLine24(HandleRecord& rec, uint8_t* dst, uint32_t p) {
  const auto width = static_cast<uint32_t>(rec.image.width);
  StreamCursor in(rec);
  for (;;) {
    const int c = in.Get();
    if (c < 0) return IFF_ERR_BADDATA;
    uint32_t n = static_cast<uint32_t>(c);
    bool literal = false;
    if (c == 0) {
      const int e = in.Get();
      if (e < 0) return IFF_ERR_BADDATA;
      if (e == 0 || e == 1) return IFF_OK;  // end of line, end of bitmap
      if (e == 2) {
        bool lineEnds = false;
        if (ReadDelta(in, rec, &p, &lineEnds) != IFF_OK) return IFF_ERR_BADDATA;
        if (lineEnds) return IFF_OK;
        continue;
      }
      n = static_cast<uint32_t>(e);
      literal = true;
    }
    // A run repeats one pixel n times; a literal gives n pixels.
    uint8_t px[3] = {};
    for (uint32_t i = 0; i < n; ++i) {
      if (i == 0 || literal) {
        for (uint8_t& b : px) {
          const int v = in.Get();
          if (v < 0) return IFF_ERR_BADDATA;
          b = static_cast<uint8_t>(v);
        }
      }
      if (dst != nullptr && p + i < width) {
        uint8_t* d = dst + 3 * (p + i);
        d[0] = px[2];
        d[1] = px[1];
        d[2] = px[0];
      }
    }
    // The pad byte; data that ends here ends the line at its next code.
    if (literal && (n & 1) != 0) (void)in.Get();
    p = Advance(p, n);
  }
}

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
  if (rec.image.compression == BI_RLE8)
    return DecodeLine<true, Rle4Form::kIndex>(rec, dst, p);
  if (rec.image.compression == kCompressionRle24)
    return DecodeLine24(rec, dst, p);
  // Run-length data knows no inverted polarity: the whole layout value is
  // compared on purpose, so inverted forms deliver high bits.
  if (rec.view.layout.value == IFF_LAYOUT_INDEX)
    return DecodeLine<false, Rle4Form::kIndex>(rec, dst, p);
  if (rec.view.layout.value == IFF_LAYOUT_PACKED)
    return DecodeLine<false, Rle4Form::kPacked>(rec, dst, p);
  return DecodeLine<false, Rle4Form::kHighBits>(rec, dst, p);
}

}  // namespace bmpline
