// Read fuzzer. The first 16 bytes of the input steer the reader; the rest is
// the file, served through in-memory callbacks.
//
//   byte 0, 1   initial sample layout: a table entry, or (bit 7 of byte 0
//               set) a raw 16-bit value
//   byte 2      bit 0: open with access mode 3 (palette settable in memory);
//               bit 1: open with IFF_OPEN_EXTENDED (then only what holds for
//               every file is checked, not what the classic header says;
//               widths, heights and lines go to 2^31 - 1, and the library's
//               allocations are capped at kMaxAllocation, so an input that
//               declares gigabytes gets IFF_ERR_NOMEM, not the gigabytes)
//   byte 3      number of lines read line by line at the end (capped)
//   byte 4..15  six requests of two bytes each: what, and its argument
//               (lines read or skipped, seeks forward and backward, image
//               selections tested and untested, layout, palette, resolution,
//               the other control codes)
//
// Every answer is checked against what the file itself says where that is
// cheap to know independently: the open result and the descriptor of plain
// files, the line size, the palette, the resolution, and the delivered
// pixels of uncompressed plain files in every layout. Every delivered byte
// is summed and the sum decides a branch, so uninitialised output is seen by
// MemorySanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpline.h"
#include "fuzz_io.h"
#include "io/heap.h"

namespace {

using fuzzio::File;
using fuzzio::Io;
using fuzzio::Le16;
using fuzzio::Le32;

constexpr size_t kControlBytes = 16;
constexpr uint64_t kMaxDeliveredBytes = uint64_t{1} << 19;  // per input
constexpr uint8_t kPrefill = 0xA5;
// The largest block the library may take while a fuzz input runs: more
// than any classic image needs (stream buffer, 32767-byte lines, the line
// index), far less than an extended header may declare.
constexpr uint32_t kMaxAllocation = uint32_t{16} << 20;

bool CapAllocation(uint32_t size) { return size <= kMaxAllocation; }

const int16_t kLayouts[] = {0,      1,      2, 3,     0x1000, 0x1001,
                            0x1002, 0x1003, 7, -1,    0x2000, 0x0FFF,
                            0x7FFF, -32768, 4, 0x1004};

int16_t PickLayout(uint8_t a, uint8_t b) {
  if ((a & 0x80) != 0) return static_cast<int16_t>(a | b << 8);
  return kLayouts[a % (sizeof kLayouts / sizeof kLayouts[0])];
}

uint32_t g_sink = 0;

int32_t S32(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }

// What the file says about itself, read here without the library.
struct FileFacts {
  bool plain = false;       // "BM" with a 12, 40 or 64-byte header
  uint32_t format = 0;      // expected variant, 0 when not recognised
  bool longHeader = false;  // of the first image
  uint32_t infoSize = 0;
  int32_t expectedOpen = -1;  // plain files: 0 or the error; -1 unknown
  // Plain files that open:
  uint32_t width = 0, height = 0, bits = 0, compression = 0;
  bool topDown = false;
  uint32_t dataOffset = 0;
  uint32_t paletteCount = 0;  // entries stored, at most 256
  int32_t xppm = 0, yppm = 0;
};

FileFacts Inspect(const uint8_t* f, size_t n) {
  FileFacts x;
  if (n < 20) {
    x.expectedOpen = IFF_ERR_READ;
    return x;
  }
  const uint16_t sig = Le16(f);
  if (sig == 0x4142) {  // "BA"
    x.format = BMPFMT_OS2ARRAY;
    x.longHeader = Le32(f + 16) == 78;
    return x;
  }
  if (sig != 0x4D42) {
    x.expectedOpen = IFF_ERR_NOTBMP;
    return x;
  }
  x.infoSize = Le32(f + 14);
  switch (x.infoSize) {
    case 12:
      x.format = BMPFMT_OS2V1;
      break;
    case 40:
      x.format = BMPFMT_WIN3;
      x.longHeader = true;
      break;
    case 64:
      x.format = BMPFMT_OS2V2;
      x.longHeader = true;
      break;
    default:
      x.expectedOpen = IFF_ERR_NOTBMP;
      return x;
  }
  x.plain = true;
  const size_t headers = 14 + x.infoSize;
  if (n < headers) {
    x.expectedOpen = IFF_ERR_READ;
    return x;
  }
  const uint8_t* ih = f + 14;
  x.dataOffset = Le32(f + 10);
  if (x.longHeader) {
    const int32_t w = S32(ih + 4);
    const int64_t h = S32(ih + 8);
    x.bits = Le16(ih + 14);
    x.compression = Le32(ih + 16);
    // Width, then height, then compression, before the palette.
    if (w < 0) {
      x.expectedOpen = IFF_ERR_NOTBMP;
      return x;
    }
    if (w > 65535) {
      x.expectedOpen = IFF_ERR_TOOWIDE;
      return x;
    }
    const int64_t mag = h < 0 ? -h : h;
    if (mag > 65535) {
      x.expectedOpen = IFF_ERR_UNSUPPORTED;
      return x;
    }
    if (x.compression > BI_RLE4 || (x.compression == BI_RLE8 && x.bits != 8) ||
        (x.compression == BI_RLE4 && x.bits != 4)) {
      x.expectedOpen = IFF_ERR_UNSUPPORTED;
      return x;
    }
    x.width = static_cast<uint32_t>(w);
    x.height = static_cast<uint32_t>(mag);
    x.topDown = h < 0;
    x.xppm = S32(ih + 24);
    x.yppm = S32(ih + 28);
    uint32_t used = Le32(ih + 32);
    if (used == 0) used = x.bits < 32 ? 1u << x.bits : 0;
    x.paletteCount = used > 256 ? 256 : used;
  } else {
    x.width = Le16(ih + 4);
    x.height = Le16(ih + 6);
    x.bits = Le16(ih + 10);
    x.paletteCount = x.bits < 32 ? 1u << x.bits : 0;
    if (x.paletteCount > 256) x.paletteCount = 256;
  }
  if (x.bits == 1 || x.bits == 4 || x.bits == 8) {
    // The last 4-byte entry needs only its three colour bytes.
    const size_t entry = x.longHeader ? 4 : 3;
    const size_t need = x.paletteCount == 0
                            ? headers
                            : headers + entry * x.paletteCount - (entry - 3);
    if (n < need) {
      x.expectedOpen = IFF_ERR_READ;
      return x;
    }
  }
  if (fuzzio::StoredStride(x.bits, x.width) > 32767) {
    x.expectedOpen = IFF_ERR_TOOWIDE;
    return x;
  }
  x.expectedOpen = x.dataOffset > 0x7FFFFFFFu ? IFF_ERR_SEEK : IFF_OK;
  return x;
}

// The bytes one stored uncompressed line becomes in the caller's layout;
// answers the number of bytes written, which must be all the library writes.
size_t UnpackReference(uint32_t bits, uint32_t width, int32_t layout,
                       const uint8_t* src, uint8_t* dst) {
  if (bits == 24) {
    for (uint32_t i = 0; i < width; ++i) {
      dst[3 * i] = src[3 * i + 2];
      dst[3 * i + 1] = src[3 * i + 1];
      dst[3 * i + 2] = src[3 * i];
    }
    return 3u * width;
  }
  const bool inverted = layout >= IFF_LAYOUT_INVERT;
  int32_t base = inverted ? layout - IFF_LAYOUT_INVERT : layout;
  if (base == IFF_LAYOUT_PACKED) {
    const auto n = static_cast<size_t>((uint64_t{bits} * width + 7) / 8);
    for (size_t i = 0; i < n; ++i)
      dst[i] = static_cast<uint8_t>(inverted ? ~src[i] : src[i]);
    return n;
  }
  if (base < 1 || base > 3) base = IFF_LAYOUT_HIGHBITS;
  if (bits == 1 || bits == 2 || bits == 4 || bits == 6 || bits == 8) {
    const uint32_t n = (1u << bits) - 1;
    for (uint32_t i = 0; i < width; ++i) {
      // Pixel i occupies bits [i * bits, (i + 1) * bits) counted from the
      // most significant bit of the first byte.
      uint32_t v = 0;
      for (uint32_t k = 0; k < bits; ++k) {
        const uint64_t bit = uint64_t{i} * bits + k;
        v = v << 1 | ((src[bit / 8] >> (7 - bit % 8)) & 1u);
      }
      if (inverted) v = n - v;
      uint32_t unit;
      switch (base) {
        case 1:
          unit = v;
          break;
        case 3:
          unit = (v * 255 + n / 2) / n;
          break;
        default:
          unit = (v << (8 - bits)) & 0xFF;
          break;
      }
      dst[i] = static_cast<uint8_t>(unit);
    }
    return width;
  }
  if (bits == 12) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint8_t* p = src + (i / 2) * 3;
      const uint32_t s = (i % 2 == 0) ? (uint32_t{p[0]} << 4 | p[1] >> 4)
                                      : ((p[1] & 15u) << 8 | p[2]);
      const uint32_t u = base == 1 ? s : base == 3 ? (s << 4 | s >> 8) : s << 4;
      dst[2 * i] = static_cast<uint8_t>(u);
      dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return 2u * width;
  }
  if (bits == 16 || bits == 32) {
    const size_t n = size_t{bits / 8} * width;
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    return n;
  }
  return 0;  // depths that deliver nothing
}

class Session {
 public:
  Session(const uint8_t* ctl, const uint8_t* file, size_t size)
      : ctl_(ctl), file_(file), size_(size), facts_(Inspect(file, size)) {
    mem_.view = file;
    mem_.viewSize = size;
    io_ = fuzzio::MakeIo(&mem_);
  }

  void Run() {
    access_ = (ctl_[2] & 1) != 0 ? 3u : IFF_MODE_READ;
    extended_ = (ctl_[2] & 2) != 0;
    if (extended_) facts_ = FileFacts{};  // the classic facts do not apply
    info_.userData = 0x5EED;
    info_.type = 0x7777;  // left alone for depths without a type
    h_ = fuzzio::OpenThrough(
        io_, access_ | (extended_ ? uint32_t{IFF_OPEN_EXTENDED} : 0u), &info_);
    FUZZ_CHECK(info_.userData == 0x5EED);
    if (h_ < 0) {
      const int32_t err = -h_;
      FUZZ_CHECK(err == IFF_ERR_UNSUPPORTED || err == IFF_ERR_NOTBMP ||
                 err == IFF_ERR_READ || err == IFF_ERR_SEEK ||
                 err == IFF_ERR_TOOWIDE);
      if (facts_.expectedOpen >= 0) FUZZ_CHECK(err == facts_.expectedOpen);
      FUZZ_CHECK(!mem_.isOpen);  // a failed open closes the file
      fuzzio::CheckAllSlotsFree();
      return;
    }
    // Extended opens take handles of their own, 4 to 1027.
    FUZZ_CHECK(extended_ ? h_ >= 4 && h_ < 4 + 1024 : h_ < 4);
    if (facts_.expectedOpen >= 0) FUZZ_CHECK(facts_.expectedOpen == IFF_OK);
    format_ = facts_.format;
    longHeader_ = facts_.longHeader;
    Refresh();
    fileFormat_ = format_;
    CheckPlainDescriptor();
    int16_t count = -1;
    FUZZ_CHECK(IFFControl(h_, IFFC_IMAGECOUNT, 0, 0, &count) == IFF_OK);
    FUZZ_CHECK(count >= 1 && (format_ == BMPFMT_OS2ARRAY || count == 1));
    imageCount_ = count;
    tracking_ = facts_.plain && facts_.compression == BI_RGB;
    line_ = 0;

    SetLayout(PickLayout(ctl_[0], ctl_[1]));
    for (int i = 0; i < 6; ++i) Request(ctl_[4 + 2 * i], ctl_[5 + 2 * i]);
    for (uint32_t i = 0; i < ctl_[3] && delivered_ < kMaxDeliveredBytes; ++i) {
      if (ReadLines(1, true) != IFF_OK) break;
    }

    const int32_t closed = IFFClose(h_);
    if (dead_)
      FUZZ_CHECK(closed == deadErr_);
    else
      FUZZ_CHECK(closed == IFF_OK || closed == IFF_ERR_READ ||
                 closed == IFF_ERR_SEEK ||
                 (extended_ && closed == IFF_ERR_NOMEM));
    FUZZ_CHECK(!mem_.isOpen);
    fuzzio::CheckAllSlotsFree();
    if ((g_sink & 0x80000000u) != 0) g_sink ^= 1;  // branch on every byte
  }

 private:
  // The answer every request gets once an image selection failed.
  bool Dead(int32_t got) const {
    if (!dead_) return false;
    FUZZ_CHECK(got == deadErr_);
    return true;
  }

  uint32_t BitCount() const {
    return info_.type == IFF_TYPE_RGB && info_.bitsPerSample == 8
               ? 24u
               : info_.bitsPerSample;
  }

  bool ImageZeroOfPlainFile() const { return facts_.plain && !selected_; }

  void Refresh() {
    FUZZ_CHECK(info_.filled == 1);
    // The extended mode takes every non-negative 32-bit dimension.
    const int32_t most = extended_ ? INT32_MAX : 65535;
    FUZZ_CHECK(info_.width >= 0 && info_.width <= most);
    FUZZ_CHECK(info_.height >= 0 && info_.height <= most);
    FUZZ_CHECK(info_.compression == 0 || info_.compression == 2);
    if (info_.compression == 2)
      FUZZ_CHECK(BitCount() == 4 || BitCount() == 8 ||
                 (extended_ && BitCount() == 24));
    // Bit-field pixels are stored narrower than they are delivered.
    if (!extended_)
      FUZZ_CHECK(fuzzio::StoredStride(
                     BitCount(), static_cast<uint32_t>(info_.width)) <= 32767);
    if (BitCount() == 1) FUZZ_CHECK(info_.type == IFF_TYPE_BILEVEL);
    if (BitCount() == 4 || BitCount() == 8)
      FUZZ_CHECK(info_.type == IFF_TYPE_GRAY || info_.type == IFF_TYPE_PALETTE);
    int16_t fmt = 0;
    FUZZ_CHECK(IFFControl(h_, IFFC_BMPFORMAT, 0, 0, &fmt) == IFF_OK);
    // Extended handles: each element of an array says its own header kind.
    if (extended_) {
      FUZZ_CHECK(fmt == BMPFMT_WIN3 || fmt == BMPFMT_OS2V1 ||
                 fmt == BMPFMT_OS2V2 || fmt == BMPFMT_OS2ARRAY);
      format_ = static_cast<uint32_t>(fmt);
      longHeader_ = fmt != BMPFMT_OS2V1;
    }
    FUZZ_CHECK(static_cast<uint32_t>(fmt) == format_);
    CheckLineSize();
  }

  void CheckPlainDescriptor() const {
    if (!facts_.plain) return;
    FUZZ_CHECK(static_cast<uint32_t>(info_.width) == facts_.width);
    FUZZ_CHECK(static_cast<uint32_t>(info_.height) == facts_.height);
    FUZZ_CHECK(BitCount() == facts_.bits);
    FUZZ_CHECK(info_.compression == (facts_.compression == BI_RGB ? 0u : 2u));
    int16_t o = -1;
    FUZZ_CHECK(IFFControl(h_, IFFC_ORIENTATION, 0, 0, &o) == IFF_OK);
    FUZZ_CHECK(o == (facts_.topDown ? 1 : 0));
  }

  void CheckLineSize() {
    int32_t ls = -1;
    const int32_t r = IFFControl(h_, IFFC_LINESIZE32, 0, 0, &ls);
    if (Dead(r)) return;
    FUZZ_CHECK(r == IFF_OK && ls >= 0);
    lineSize_ = static_cast<uint32_t>(ls);
    FUZZ_CHECK(lineSize_ ==
               fuzzio::ExpectedLineSize(
                   BitCount(), static_cast<uint32_t>(info_.width), layout_));
    // The 16-bit answer: up to 65535, IFF_ERR_TOOWIDE past it.
    int16_t narrow = -1;
    const int32_t r16 = IFFControl(h_, IFFC_LINESIZE, 0, 0, &narrow);
    if (lineSize_ > 0xFFFF)
      FUZZ_CHECK(extended_ && r16 == IFF_ERR_TOOWIDE);
    else
      FUZZ_CHECK(r16 == IFF_OK && static_cast<uint16_t>(narrow) == lineSize_);
  }

  void SetLayout(int16_t v) {
    const int32_t r = IFFControl(h_, IFFC_LAYOUT, v, 0, nullptr);
    if (Dead(r)) return;
    // A line past 2^31 - 1 bytes in the new layout keeps the old one.
    if (extended_ && r == IFF_ERR_TOOWIDE) return;
    FUZZ_CHECK(r == IFF_OK);
    layout_ = v;
    CheckLineSize();
  }

  // Reads n lines (or skips them without a buffer), line by line when the
  // pixels can be checked, else in one call.
  int32_t ReadLines(uint32_t n, bool withBuffer, bool oneCall = false) {
    const uint64_t per = lineSize_ == 0 ? 1 : lineSize_;
    if (withBuffer && delivered_ + per * n > kMaxDeliveredBytes) {
      n = static_cast<uint32_t>((kMaxDeliveredBytes - delivered_) / per);
      if (n == 0) return IFF_OK;
    }
    if (!withBuffer) {
      const int32_t r = IFFGetLine(h_, n, nullptr);
      if (Dead(r)) return r;
      AfterLines(r, n);
      return r;
    }
    if (oneCall) {
      std::vector<uint8_t> buf(size_t{lineSize_} * n + 1, kPrefill);
      const int32_t r = IFFGetLine(h_, n, buf.data());
      delivered_ += uint64_t{lineSize_} * n;
      Sum(buf);
      if (Dead(r)) return r;
      AfterLines(r, n);
      return r;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // One byte more than the line, so an empty line still has an address;
      // AddressSanitizer sees any write past it.
      std::vector<uint8_t> buf(size_t{lineSize_} + 1, kPrefill);
      const int32_t r = IFFGetLine(h_, 1, buf.data());
      delivered_ += lineSize_;
      Sum(buf);
      FUZZ_CHECK(buf[lineSize_] == kPrefill);
      if (Dead(r)) return r;
      if (r == IFF_OK) CheckLine(buf);
      AfterLines(r, 1);
      if (r != IFF_OK) return r;
    }
    return IFF_OK;
  }

  void AfterLines(int32_t r, uint32_t n) {
    // An extended handle allocates its line buffer at the first line: the
    // cap may refuse it, and the refusal is recorded.
    FUZZ_CHECK(r == IFF_OK || r == IFF_ERR_BADDATA || r == IFF_ERR_READ ||
               r == IFF_ERR_SEEK || (extended_ && r == IFF_ERR_NOMEM));
    if (r == IFF_OK)
      line_ += n;
    else
      tracking_ = false;
  }

  void Sum(const std::vector<uint8_t>& buf) {
    uint32_t s = 0;
    for (uint8_t b : buf) s = s * 31 + b;
    g_sink += s;
  }

  // An uncompressed line of image 0 of a plain file, against the stored
  // bytes.
  void CheckLine(const std::vector<uint8_t>& got) {
    if (!tracking_ || !ImageZeroOfPlainFile()) return;
    const uint32_t bits = facts_.bits;
    const uint64_t stride = fuzzio::StoredStride(bits, facts_.width);
    const uint64_t at = uint64_t{facts_.dataOffset} + line_ * stride;
    if (at + stride > size_) return;  // cannot happen for a line answered OK
    std::vector<uint8_t> want(size_t{lineSize_} + 1, kPrefill);
    const size_t n =
        UnpackReference(bits, facts_.width, layout_, file_ + at, want.data());
    FUZZ_CHECK(n <= lineSize_);
    for (size_t i = 0; i < want.size(); ++i) FUZZ_CHECK(got[i] == want[i]);
  }

  void Seek(int32_t target) {
    const int32_t r = IFFSeek(h_, target);
    if (Dead(r)) return;
    if (target < 0) {
      FUZZ_CHECK(r == IFF_ERR_BADARG);
      return;
    }
    // An extended handle allocates its line buffer at the first line: the
    // cap may refuse it, and the refusal is recorded.
    FUZZ_CHECK(r == IFF_OK || r == IFF_ERR_BADDATA || r == IFF_ERR_READ ||
               r == IFF_ERR_SEEK || (extended_ && r == IFF_ERR_NOMEM));
    if (r == IFF_OK) {
      line_ = static_cast<uint32_t>(target);
    } else {
      tracking_ = false;
    }
  }

  void Select(bool tested, int32_t index, int16_t value) {
    const int32_t r = IFFControl(h_, IFFC_SELECTIMAGE, value, index, nullptr);
    if (Dead(r)) return;
    const int low = value & 0xFF;
    if (fileFormat_ == BMPFMT_WIN3 || (low != 0 && low != 1)) {
      FUZZ_CHECK(r == IFF_ERR_BADREQUEST);
      return;
    }
    if (tested && (index < 0 || index >= imageCount_)) {
      FUZZ_CHECK(r == IFF_ERR_BADARG);
      return;
    }
    selected_ = true;
    tracking_ = false;
    if (r != IFF_OK) {
      FUZZ_CHECK(fuzzio::IsErrorCode(r) && r != IFF_ERR_BADARG &&
                 r != IFF_ERR_BADREQUEST);
      dead_ = true;
      deadErr_ = r;
      return;
    }
    // Every element of an array has the header kind of the first, so the
    // variant and the field width stay.
    line_ = 0;
    Refresh();
  }

  // The caller's palette table, against the stored entries of image 0.
  void CheckPalette(const std::vector<uint8_t>& t, uint32_t written) const {
    if (!ImageZeroOfPlainFile()) return;
    const uint32_t bits = facts_.bits;
    const uint32_t n = 1u << bits;
    const uint32_t repeat = written / 3 / n;
    const size_t entry = facts_.longHeader ? 4 : 3;
    const uint8_t* stored = file_ + 14 + facts_.infoSize;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t bgr[3];
      if (k < facts_.paletteCount) {
        for (int c = 0; c < 3; ++c)
          bgr[c] = stored[k * entry + static_cast<size_t>(c)];
      } else {
        const auto g = static_cast<uint8_t>(k * 255 / (n - 1));
        bgr[0] = bgr[1] = bgr[2] = g;
      }
      for (uint32_t r = 0; r < repeat; ++r) {
        const size_t at = (size_t{k} * repeat + r) * 3;
        FUZZ_CHECK(t[at] == bgr[2] && t[at + 1] == bgr[1] &&
                   t[at + 2] == bgr[0]);
      }
    }
  }

  void Palette(uint8_t arg) {
    int16_t q = -1;
    int32_t r = IFFControl(h_, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &q);
    if (Dead(r)) return;
    FUZZ_CHECK(r == IFF_OK);
    const uint32_t bits = BitCount();
    const bool oneEach =
        layout_ == IFF_LAYOUT_PACKED || layout_ == IFF_LAYOUT_INDEX;
    FUZZ_CHECK(q == (bits == 4 && oneEach ? 48 : 768));
    const bool usable = bits == 1 || bits == 4 || bits == 8;
    if ((arg & 0x80) != 0) {
      r = IFFControl(h_, IFFC_PALETTE, 0, 0, nullptr);
      FUZZ_CHECK(r == (usable ? IFF_ERR_BADARG : IFF_ERR_BADREQUEST));
      return;
    }
    std::vector<uint8_t> table(static_cast<size_t>(q),
                               static_cast<uint8_t>(arg * 7 + 1));
    r = IFFControl(h_, IFFC_PALETTE, 0, 0, table.data());
    FUZZ_CHECK(r == (usable ? IFF_OK : IFF_ERR_BADREQUEST));
    if (r != IFF_OK || access_ != IFF_MODE_READ) return;
    const uint32_t written = oneEach ? 3u << bits : 768u;
    for (size_t i = written; i < table.size(); ++i)
      FUZZ_CHECK(table[i] == static_cast<uint8_t>(arg * 7 + 1));
    Sum(table);
    CheckPalette(table, written);
  }

  bool LongHeader() const { return longHeader_; }

  void Resolution(uint8_t arg) {
    const auto value = static_cast<int16_t>(arg & 0x3F);
    int32_t slots[2] = {0x11111111, 0x22222222};
    const bool null = (arg & 0x40) != 0;
    const int32_t r =
        IFFControl(h_, IFFC_RESOLUTION, value, 0, null ? nullptr : slots);
    if (Dead(r)) return;
    if (extended_ && r == IFF_ERR_UNSUPPORTED) return;  // header kind unknown
    if (!LongHeader()) {
      FUZZ_CHECK(r == IFF_ERR_UNSUPPORTED);
      return;
    }
    if ((value & 3) == 0) {
      FUZZ_CHECK(r == IFF_OK);
      return;
    }
    if (null) {
      FUZZ_CHECK(r == IFF_ERR_BADARG);
      return;
    }
    FUZZ_CHECK(r == IFF_OK);
    if (access_ != IFF_MODE_READ || !ImageZeroOfPlainFile()) return;
    auto dpi = [](int32_t ppm) {
      return static_cast<int32_t>((int64_t{ppm} * 254 + 5000) / 10000);
    };
    int i = 0;
    if ((value & 1) != 0) FUZZ_CHECK(slots[i++] == dpi(facts_.xppm));
    if ((value & 2) != 0) FUZZ_CHECK(slots[i] == dpi(facts_.yppm));
  }

  void Other(uint8_t arg) {
    static const uint32_t kCodes[] = {IFFC_LINESIZE,
                                      IFFC_IMAGECOUNT,
                                      IFFC_BMPFORMAT,
                                      IFFC_ORIENTATION,
                                      0x8001,
                                      0xC401,
                                      0xC402,
                                      0x800A,
                                      0,
                                      4,
                                      5,
                                      6,
                                      8,
                                      9,
                                      12,
                                      0x4400,
                                      0x4403,
                                      0x7FFF,
                                      0x10001,
                                      0xFFFFFFFF};
    const uint32_t code = kCodes[arg % (sizeof kCodes / sizeof kCodes[0])];
    const auto value = static_cast<int16_t>(arg >> 5);
    // Room for the largest answer: IFFC_BITMASKS writes four 32-bit masks.
    uint32_t slots[4] = {0xFFFFFFFFu, 0, 0, 0};
    const int32_t r = IFFControl(h_, code, value, 0, slots);
    if (Dead(r)) return;
    int16_t out = -1;
    std::memcpy(&out, slots, sizeof out);
    switch (code & ~uint32_t{IFFC_QUERYSIZE}) {
      case IFFC_LINESIZE:
        if (lineSize_ > 0xFFFF)
          FUZZ_CHECK(r == IFF_ERR_TOOWIDE);
        else
          FUZZ_CHECK(r == IFF_OK && static_cast<uint16_t>(out) == lineSize_);
        break;
      case IFFC_IMAGECOUNT:
        FUZZ_CHECK(r == IFF_OK && out == (value == 0 ? imageCount_ : 0));
        break;
      case IFFC_BMPFORMAT:
        FUZZ_CHECK(r == IFF_OK && static_cast<uint32_t>(out) == format_);
        break;
      case IFFC_ORIENTATION:
        FUZZ_CHECK(r == IFF_OK && (out == 0 || out == 1));
        break;
      case IFFC_BITMASKS: {
        const uint32_t bits = BitCount();
        const bool masked = bits == 16 || bits == 24 || bits == 32;
        FUZZ_CHECK(r == IFF_ERR_BADREQUEST || (r == IFF_OK && masked));
        if (r == IFF_OK)
          FUZZ_CHECK(slots[0] != 0 && slots[1] != 0 && slots[2] != 0);
        break;
      }
      default:
        FUZZ_CHECK(r == IFF_ERR_UNSUPPORTED);
        break;
    }
  }

  void Request(uint8_t what, uint8_t arg) {
    switch (what % 12) {
      case 0:
        (void)ReadLines(arg % 8 + 1u, true, (arg & 0x80) != 0);
        break;
      case 1:
        (void)ReadLines(arg % 16 + 1u, false);
        break;
      case 2:
        Seek(static_cast<int32_t>(line_ + arg));
        break;
      case 3:
        Seek(static_cast<int32_t>(arg % (line_ + 1)));
        break;
      case 4:
        Select(true, static_cast<int8_t>(arg), 0);
        break;
      case 5:
        Select(false, static_cast<int8_t>(arg),
               static_cast<int16_t>((arg & 0x80) != 0 ? 0x0101 : 1));
        break;
      case 6:
        SetLayout(kLayouts[arg % (sizeof kLayouts / sizeof kLayouts[0])]);
        break;
      case 7:
        Palette(arg);
        break;
      case 8:
        Resolution(arg);
        break;
      case 9:
        Other(arg);
        break;
      case 10:
        Seek(-1 - static_cast<int32_t>(arg));
        break;
      default:
        // Reads on to the end of the image, within the byte budget.
        for (uint32_t i = 0; i < 64; ++i)
          if (ReadLines(1, true) != IFF_OK) break;
        break;
    }
  }

  const uint8_t* ctl_;
  const uint8_t* file_;
  size_t size_;
  FileFacts facts_;
  File mem_;
  Io io_{};
  IFFInfo info_{};
  int32_t h_ = -1;
  uint32_t access_ = IFF_MODE_READ;
  bool extended_ = false;
  uint32_t fileFormat_ = 0;  // the variant the opening answered
  int32_t layout_ = IFF_LAYOUT_SCALED;
  uint32_t lineSize_ = 0;
  uint32_t format_ = 0;
  bool longHeader_ = false;
  int16_t imageCount_ = 0;
  bool selected_ = false;
  bool dead_ = false;
  int32_t deadErr_ = 0;
  bool tracking_ = false;
  uint32_t line_ = 0;
  uint64_t delivered_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t ctl[kControlBytes] = {};
  const size_t c = size < kControlBytes ? size : kControlBytes;
  for (size_t i = 0; i < c; ++i) ctl[i] = data[i];
  bmpline::SetAllocGate(CapAllocation);
  Session s(ctl, data + c, size - c);
  s.Run();
  bmpline::SetAllocGate(nullptr);
  return 0;
}
