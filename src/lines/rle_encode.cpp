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
#include <cstring>

#include "lines/cpu_features.h"
#include "lines/lines.h"

#ifdef BMPLINE_SSE2
#include <emmintrin.h>
#endif

namespace bmpline {

namespace {

// Codes appended through the stream, which flushes a full buffer. A failed
// write stays recorded on the handle; the line is still encoded.
class StreamOut {
 public:
  explicit StreamOut(HandleRecord& rec) : rec_(rec) {}
  void Put(uint32_t a) { StreamPutByte(rec_, static_cast<uint8_t>(a)); }
  void Put2(uint32_t a, uint32_t b) {
    Put(a);
    Put(b);
  }
  void Write(const uint8_t* p, uint32_t n) { (void)StreamWrite(rec_, p, n); }

 private:
  HandleRecord& rec_;
};

// Codes written straight into the buffer, where room for them is known.
class DirectOut {
 public:
  explicit DirectOut(uint8_t* at) : at_(at) {}
  void Put(uint32_t a) { *at_++ = static_cast<uint8_t>(a); }
  void Put2(uint32_t a, uint32_t b) {
    at_[0] = static_cast<uint8_t>(a);
    at_[1] = static_cast<uint8_t>(b);
    at_ += 2;
  }
  void Write(const uint8_t* p, uint32_t n) {
    std::memcpy(at_, p, n);
    at_ += n;
  }
  uint8_t* At() const { return at_; }

 private:
  uint8_t* at_;
};

// First position from k on (below m) whose unit differs from v; m if none.
inline uint32_t RunEnd(const uint8_t* x, uint32_t k, uint32_t m, uint8_t v) {
#ifdef BMPLINE_SSE2
  const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
  for (; k + 16 <= m; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    const auto diff =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, vv))) ^
        0xFFFFu;
    if (diff != 0) return k + static_cast<uint32_t>(__builtin_ctz(diff));
  }
#endif
  while (k < m && x[k] == v) ++k;
  return k;
}

// First position j from `from` on with four equal units x[j .. j + 3]
// inside the m units; m when there is none.
inline uint32_t FourEqualAt(const uint8_t* x, uint32_t from, uint32_t m) {
  uint32_t j = from;
#ifdef BMPLINE_SSE2
  // Sixteen windows at a time, reading no further than unit j + 18.
  for (; j + 19 <= m; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 1));
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 2));
    const __m128i d =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 3));
    const __m128i e =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)),
                      _mm_cmpeq_epi8(c, d));
    const auto hit = static_cast<uint32_t>(_mm_movemask_epi8(e));
    if (hit != 0) return j + static_cast<uint32_t>(__builtin_ctz(hit));
  }
#endif
  for (; j + 4 <= m; ++j)
    if (x[j] == x[j + 1] && x[j] == x[j + 2] && x[j] == x[j + 3]) return j;
  return m;
}

template <class Out>
void EncodeRle8(Out& out, const uint8_t* x, uint32_t w) {
  if (w == 1) {
    out.Put2(1, x[0]);
    return;
  }
  uint32_t s = 0;  // first pixel of the current run
  uint32_t n = 1;  // its pixels not yet written
  uint32_t k = 1;
  while (k < w) {
    // The run goes on while pixels equal its first; every 255 pixels are
    // written as one code.
    const uint32_t e = RunEnd(x, k, w, x[s]);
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
    uint32_t j = FourEqualAt(x, k + 1, w);
    uint32_t len = j - k;
    while (len > 254) {
      out.Put2(0, 254);
      out.Write(x + t, 254);
      t += 254;
      len -= 254;
    }
    if (len <= 2) {
      // Too short for an absolute run: one-pixel runs.
      out.Put2(1, x[t]);
      if (len == 2) out.Put2(1, x[t + 1]);
    } else {
      out.Put2(0, len);
      out.Write(x + t, len);
      if ((len & 1) != 0) out.Put(0);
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
}

template <class Out>
void EncodeRle4(Out& out, const uint8_t* b, uint32_t w) {
  const uint32_t m = (w + 1) / 2;
  if (w <= 2) {
    out.Put2(w, b[0]);
    return;
  }
  // Pixels in byte u: two, or one in the half-filled last byte.
  auto pixels = [w, m](uint32_t u) -> uint32_t {
    return (u == m - 1 && (w & 1) != 0) ? 1 : 2;
  };
  uint32_t s = 0, n = 2, k = 1;
  while (k < m) {
    // Equal bytes go on the run, two pixels each (one for a half-filled
    // last byte); every 254 pixels are written as one code.
    const uint32_t e = RunEnd(b, k, m, b[s]);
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
    const uint32_t j = FourEqualAt(b, k + 1, m);
    uint32_t len = j >= m ? w - 2 * k : 2 * (j - k);
    while (len > 254) {
      out.Put2(0, 254);
      out.Write(b + t, 127);
      out.Put(0);
      t += 127;
      len -= 254;
    }
    if (len <= 2) {
      out.Put2(len, b[t]);
    } else {
      const uint32_t bytes = (len + 1) / 2;
      out.Put2(0, len);
      out.Write(b + t, bytes);
      if ((bytes & 1) != 0) out.Put(0);
    }
    if (j >= m) {
      n = 0;
      break;
    }
    s = j;
    n = pixels(j);
    k = j + 1;
  }
  if (n >= 1) out.Put2(n, b[s]);
}

template <class Out>
void EncodeLine(HandleRecord& rec, Out& out, const uint8_t* line, uint32_t w) {
  // A line of width 0 holds no pixel: only its end-of-line code is written.
  if (w != 0) {
    if (rec.image.compression == BI_RLE8)
      EncodeRle8(out, line, w);
    else
      EncodeRle4(out, line, w);
  }
  if (rec.cursor.curLine != rec.image.height - 1) out.Put2(0, 0);
}

}  // namespace

void RleEncodeLine(HandleRecord& rec, const uint8_t* line) {
  const auto w = static_cast<uint32_t>(rec.image.width);
  // Two bytes per pixel and the end-of-line code bound a line's codes.
  const uint32_t most = 2 * w + 2;
  uint8_t* room = StreamReserve(rec, most);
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
