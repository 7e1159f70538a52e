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
// caller's bytes.
#include <cstring>

#include "lines/lines.h"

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

// How one RLE4 pixel of value v (0..15) lands in the caller's line.
enum class Rle4Form { kIndex, kHighBits, kPacked };

inline void PutRle4(uint8_t* dst, uint32_t k, uint32_t v, Rle4Form form) {
  switch (form) {
    case Rle4Form::kIndex:
      dst[k] = static_cast<uint8_t>(v);
      break;
    case Rle4Form::kHighBits:
      dst[k] = static_cast<uint8_t>(v << 4);
      break;
    case Rle4Form::kPacked: {
      uint8_t& b = dst[k >> 1];
      b = (k & 1) == 0 ? static_cast<uint8_t>((b & 0x0F) | (v << 4))
                       : static_cast<uint8_t>((b & 0xF0) | v);
      break;
    }
  }
}

}  // namespace

int32_t RleDecodeLine(BmpFile& rec, uint8_t* dst) {
  // A delta that moved down passes over whole lines with no pixel written.
  if (rec.rleSkipLines != 0) {
    --rec.rleSkipLines;
    return 1;
  }
  uint32_t p = 0;
  if (rec.rleStartPending != 0) {
    p = rec.rleStartPos;
    rec.rleStartPending = 0;
    rec.rleStartPos = 0;
  }
  const auto width = static_cast<uint32_t>(rec.width);
  const bool rle8 = rec.compression == BI_RLE8;
  // Run-length data knows no inverted polarity: the layout value is
  // compared whole.
  const Rle4Form form = rec.layout == IFF_LAYOUT_INDEX    ? Rle4Form::kIndex
                        : rec.layout == IFF_LAYOUT_PACKED ? Rle4Form::kPacked
                                                          : Rle4Form::kHighBits;
  for (;;) {
    const int c = StreamGetByte(rec);
    if (c < 0) return 0;
    if (c > 0) {
      // Encoded run of c pixels.
      const int v = StreamGetByte(rec);
      if (v < 0) return 0;
      if (dst != nullptr && p < width) {
        const uint32_t end = p + static_cast<uint32_t>(c) < width
                                 ? p + static_cast<uint32_t>(c)
                                 : width;
        if (rle8) {
          std::memset(dst + p, v, end - p);
        } else {
          const uint32_t hi = static_cast<uint32_t>(v) >> 4;
          const uint32_t lo = static_cast<uint32_t>(v) & 15;
          for (uint32_t k = p; k < end; ++k)
            PutRle4(dst, k, ((k - p) & 1) == 0 ? hi : lo, form);
        }
      }
      p = Advance(p, static_cast<uint32_t>(c));
      continue;
    }
    const int e = StreamGetByte(rec);
    if (e < 0) return 0;
    if (e == 0 || e == 1) return 1;  // end of line, end of bitmap
    if (e == 2) {
      // Delta: right by dx, down by dy lines.
      const int dx = StreamGetByte(rec);
      if (dx < 0) return 0;
      const int dy = StreamGetByte(rec);
      if (dy < 0) return 0;
      if (dy > 0) {
        // The line ends here; the next dy - 1 lines get no pixel, and the
        // one after them starts at this column.
        rec.rleSkipLines = static_cast<uint32_t>(dy) - 1;
        rec.rleStartPos = Advance(p, static_cast<uint32_t>(dx));
        rec.rleStartPending = 1;
        return 1;
      }
      p = Advance(p, static_cast<uint32_t>(dx));
      continue;
    }
    // Absolute run of e literal pixels.
    const auto n = static_cast<uint32_t>(e);
    if (rle8) {
      if (dst != nullptr) {
        const uint32_t keep = p >= width ? 0 : (width - p < n ? width - p : n);
        if (keep != 0) (void)StreamRead(rec, dst + p, keep);
        if (n - keep != 0) (void)StreamSeek(rec, static_cast<int32_t>(n - keep), 1);
      } else {
        (void)StreamSeek(rec, static_cast<int32_t>(n), 1);
      }
      if ((n & 1) != 0) (void)StreamSeek(rec, 1, 1);
    } else {
      const uint32_t bytes = (n + 1) / 2;
      if (dst != nullptr) {
        // RLE4 literals neither wrap nor clip.
        if (p + n > width) return IFF_ERR_BADDATA;
        for (uint32_t i = 0; i < bytes; ++i) {
          const int b = StreamGetByte(rec);
          if (b < 0) return 0;
          const uint32_t k = p + 2 * i;
          PutRle4(dst, k, static_cast<uint32_t>(b) >> 4, form);
          if (2 * i + 1 < n) PutRle4(dst, k + 1, static_cast<uint32_t>(b) & 15, form);
        }
      } else {
        (void)StreamSeek(rec, static_cast<int32_t>(bytes), 1);
      }
      if ((bytes & 1) != 0) (void)StreamSeek(rec, 1, 1);
    }
    p = Advance(p, n);
  }
}

}  // namespace bmpline
