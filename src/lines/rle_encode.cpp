// Encoding one line as RLE8 or RLE4 codes, in one greedy pass.
//
// A line alternates between runs (equal units, written as encoded runs n v)
// and literals (written as absolute runs 00 n ...). A unit is a pixel in
// RLE8 and a byte holding a pixel pair in RLE4. Every line begins with a
// run; a run ends at the first unit that differs, and that unit always
// starts a literal. A literal ends just before four equal units, or takes
// the rest of the line when fewer than four units remain. Every line but
// the image's last ends with 00 00.
#include "lines/lines.h"

namespace bmpline {

namespace {

inline void Put2(BmpFile& rec, uint32_t a, uint32_t b) {
  StreamPutByte(rec, static_cast<uint8_t>(a));
  StreamPutByte(rec, static_cast<uint8_t>(b));
}

inline bool FourEqual(const uint8_t* x) {
  return x[0] == x[1] && x[0] == x[2] && x[0] == x[3];
}

void EncodeRle8(BmpFile& rec, const uint8_t* x, uint32_t w) {
  if (w == 1) {
    Put2(rec, 1, x[0]);
    return;
  }
  uint32_t s = 0, n = 1, k = 1;
  while (k < w) {
    if (x[k] == x[s]) {
      if (n == 255) {
        Put2(rec, 255, x[s]);
        n = 1;
      } else {
        ++n;
      }
      ++k;
      continue;
    }
    Put2(rec, n, x[s]);
    uint32_t t = k, len = 1, j = k + 1;
    while (j < w) {
      if (j + 4 > w) {
        len += w - j;
        j = w;
        break;
      }
      if (FourEqual(x + j)) break;
      ++len;
      ++j;
    }
    while (len > 254) {
      Put2(rec, 0, 254);
      (void)StreamWrite(rec, x + t, 254);
      t += 254;
      len -= 254;
    }
    if (len <= 2) {
      // Too short for an absolute run: one-pixel runs.
      Put2(rec, 1, x[t]);
      if (len == 2) Put2(rec, 1, x[t + 1]);
    } else {
      Put2(rec, 0, len);
      (void)StreamWrite(rec, x + t, len);
      if ((len & 1) != 0) StreamPutByte(rec, 0);
    }
    if (j >= w) {
      n = 0;
      break;
    }
    s = j;
    n = 1;
    k = j + 1;
  }
  if (n >= 1) Put2(rec, n, x[s]);
}

void EncodeRle4(BmpFile& rec, const uint8_t* b, uint32_t w) {
  const uint32_t m = (w + 1) / 2;
  // Pixels in byte u: two, or one in the half-filled last byte.
  auto pixels = [w, m](uint32_t u) -> uint32_t {
    return (u == m - 1 && (w & 1) != 0) ? 1 : 2;
  };
  if (w <= 2) {
    Put2(rec, w, b[0]);
    return;
  }
  uint32_t s = 0, n = 2, k = 1;
  while (k < m) {
    if (b[k] == b[s]) {
      if (n == 254) {
        Put2(rec, 254, b[s]);
        n = pixels(k);
      } else {
        n += pixels(k);
      }
      ++k;
      continue;
    }
    Put2(rec, n, b[s]);
    uint32_t t = k, len = pixels(k), j = k + 1;
    while (j < m) {
      if (j + 4 > m) {
        len += w - 2 * j;
        j = m;
        break;
      }
      if (FourEqual(b + j)) break;
      len += pixels(j);
      ++j;
    }
    while (len > 254) {
      Put2(rec, 0, 254);
      (void)StreamWrite(rec, b + t, 127);
      StreamPutByte(rec, 0);
      t += 127;
      len -= 254;
    }
    if (len <= 2) {
      Put2(rec, len, b[t]);
    } else {
      const uint32_t bytes = (len + 1) / 2;
      Put2(rec, 0, len);
      (void)StreamWrite(rec, b + t, bytes);
      if ((bytes & 1) != 0) StreamPutByte(rec, 0);
    }
    if (j >= m) {
      n = 0;
      break;
    }
    s = j;
    n = pixels(j);
    k = j + 1;
  }
  if (n >= 1) Put2(rec, n, b[s]);
}

}  // namespace

void RleEncodeLine(BmpFile& rec, const uint8_t* line) {
  const auto w = static_cast<uint32_t>(rec.width);
  // A line of width 0 holds no pixel: only its end-of-line code is written.
  if (w != 0) {
    if (rec.compression == BI_RLE8)
      EncodeRle8(rec, line, w);
    else
      EncodeRle4(rec, line, w);
  }
  if (rec.curLine != rec.height - 1) Put2(rec, 0, 0);
}

}  // namespace bmpline
