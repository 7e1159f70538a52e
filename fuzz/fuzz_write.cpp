// Write fuzzer. The first 24 bytes of the input choose what is created and
// how; the rest supplies palette and line contents (cycled).
//
//   byte 0      type (mostly the four types, sometimes invalid ones)
//   byte 1      bits per sample (bit 7 set: any value of a table, else one
//               the type allows)
//   byte 2      compression value
//   byte 3, 4   width; byte 5 how to read width and height (small values,
//               full 16 bits, the limits, negative values)
//   byte 6, 7   height
//   byte 8      variant chosen before the first line (valid or invalid)
//   byte 9      layout; byte 20 a second layout for the second half
//   byte 10     what else to do: palette before and after lines, resolution,
//               layout change, requests a created file refuses
//   byte 11     number of lines; byte 12 lines per call
//   byte 13, 14 a write callback that fails or stores short at a call
//   byte 15-18  resolution slots (low halves); byte 19 where the palette
//               changes after lines; byte 21 more requests
//   byte 22     bit 0: the extended mode (16- and 32-bit files); the rest
//               picks the masks requested (none, a named layout, or 16
//               content bytes taken as four masks, valid or not)
//
// The descriptor's answer is predicted independently. When no write failed
// and nothing refused was recorded, the file is read back through the
// library and must hold what was written: the pixels in the value bits of
// each layout, the palette, the resolution, the variant and the size
// fields. When a write failed, the file must not be completed and closing
// must not report success.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmpline.h"
#include "fuzz_io.h"

namespace {

using fuzzio::File;
using fuzzio::Io;
using fuzzio::Le16;
using fuzzio::Le32;

constexpr size_t kControlBytes = 24;
constexpr uint64_t kMaxLineBytes = uint64_t{1} << 17;     // per input
constexpr uint32_t kMaxReadBackLine = uint32_t{1} << 24;  // bytes

const int16_t kLayouts[] = {0, 1, 2, 3, 0, 1, 2, 3, 7, -1, 0x1000, 0x1003};
const int32_t kWidthLimits[] = {0,     1,     2,         3,        7,     8,
                                65535, 65536, -1,        70000,    32764, 32765,
                                32767, 32768, 10921,     10922,    65528, 65529,
                                65527, 8191,  INT32_MIN, INT32_MAX};
const int32_t kHeightLimits[] = {0, 1, 2, 65535, 65536, -1, -65535, INT32_MAX};

struct Plan {
  IFFInfo info{};
  int16_t variant = 0;  // 0: left at the default
  int16_t layout = IFF_LAYOUT_SCALED;
  int16_t layout2 = IFF_LAYOUT_SCALED;
  uint8_t flags = 0;
  uint8_t more = 0;
  uint32_t lines = 0;
  uint32_t perCall = 1;
  uint32_t faultKind = 0;
  uint32_t faultAt = 0;
  uint32_t xSlot = 0, ySlot = 0;
  uint32_t paletteAt = 0;
  bool extended = false;
  uint32_t maskPick = 0;
};

// The layouts the mask request tries; the last rows are refused.
const uint32_t kMaskSets[][4] = {
    {0x7C00, 0x03E0, 0x001F, 0},
    {0xF800, 0x07E0, 0x001F, 0},
    {0x7C00, 0x03E0, 0x001F, 0x8000},
    {0x0F00, 0x00F0, 0x000F, 0xF000},
    {0xFF0000, 0xFF00, 0xFF, 0},
    {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {0xFF, 0xFF00, 0xFF0000, 0},
    {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {0x3FF00000, 0xFFC00, 0x3FF, 0},
    {0xF800, 0x0FE0, 0x001F, 0},
    {0, 0x07E0, 0x001F, 0},
    {0x1F0000, 0x07E0, 0x001F, 0},
    {0xFF0000, 0xFF00, 0xFF, 0x81000000},
};
constexpr uint32_t kMaskSetCount = sizeof kMaskSets / sizeof kMaskSets[0];

// Masks a reader takes, checked from the format's rules: red, green and
// blue set, each mask one run of bits, no two overlapping, all inside the
// pixel.
bool MasksValid(const uint32_t m[4], uint32_t bits) {
  const uint64_t inside = (uint64_t{1} << bits) - 1;
  uint32_t seen = 0;
  for (int c = 0; c < 4; ++c) {
    if (m[c] == 0) {
      if (c == 3) continue;
      return false;
    }
    const uint32_t low = m[c] & (~m[c] + 1);
    if (((m[c] + low) & m[c]) != 0) return false;
    if ((m[c] & ~inside) != 0 || (m[c] & seen) != 0) return false;
    seen |= m[c];
  }
  return true;
}

// n bits of v repeated from the top to fill 8.
uint32_t RepeatBits(uint32_t v, uint32_t n) {
  uint32_t out = 0;
  uint32_t filled = 0;
  while (filled < 8) {
    out = out << n | v;
    filled += n;
  }
  return (out >> (filled - 8)) & 0xFF;
}

// A channel of a pixel as a reader delivers it: its top 8 bits (or all of
// them, repeated to fill 8); `absent` without a mask.
uint32_t ChannelOf(uint32_t px, uint32_t mask, uint32_t absent) {
  if (mask == 0) return absent;
  uint32_t s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  uint32_t n = 0;
  while (s + n < 32 && ((mask >> (s + n)) & 1u) != 0) ++n;
  uint32_t v = (px & mask) >> s;
  if (n > 8) {
    v >>= n - 8;
    n = 8;
  }
  return RepeatBits(v, n);
}

Plan Decode(const uint8_t* d) {
  Plan p;
  static const uint32_t kTypes[] = {0, 1, 2, 3, 4, 0xFFFFFFFF, 2, 1};
  p.info.type = kTypes[d[0] % 8];
  if ((d[1] & 0x80) != 0) {
    static const uint32_t kBits[] = {1, 4,  8,       24,      2,
                                     0, 16, 0x10008, 0x10001, 32};
    p.info.bitsPerSample = kBits[d[1] % 10];
  } else {
    switch (p.info.type) {
      case IFF_TYPE_BILEVEL:
        p.info.bitsPerSample = 1;
        break;
      case IFF_TYPE_GRAY:
        p.info.bitsPerSample = (d[1] & 1) != 0 ? 8 : 4;
        break;
      case IFF_TYPE_PALETTE:
        p.info.bitsPerSample = (d[1] % 3 == 0) ? 1 : (d[1] % 3 == 1 ? 4 : 8);
        break;
      default:
        p.info.bitsPerSample = 8;
        break;
    }
  }
  static const uint32_t kComp[] = {0, 1, 2, 0,          2,         1,
                                   3, 8, 9, 0xFFFFFFFF, 0x80000000};
  p.info.compression = kComp[d[2] % 11];
  const uint32_t w16 = Le16(d + 3);
  switch (d[5] & 7) {
    case 4:
      p.info.width = static_cast<int32_t>(w16);
      break;
    case 5:
      p.info.width =
          kWidthLimits[w16 % (sizeof kWidthLimits / sizeof kWidthLimits[0])];
      break;
    case 6:
      p.info.width = -static_cast<int32_t>(w16);
      break;
    case 7:
      p.info.width = static_cast<int32_t>(w16 % 17);
      break;
    default:
      p.info.width = static_cast<int32_t>(w16 % 300);
      break;
  }
  const uint32_t h16 = Le16(d + 6);
  switch ((d[5] >> 3) & 3) {
    case 2:
      p.info.height = static_cast<int32_t>(h16);
      break;
    case 3:
      p.info.height =
          kHeightLimits[h16 % (sizeof kHeightLimits / sizeof kHeightLimits[0])];
      break;
    default:
      p.info.height = static_cast<int32_t>(h16 % 70);
      break;
  }
  static const int16_t kVariants[] = {
      0,  BMPFMT_WIN3, BMPFMT_OS2V1, BMPFMT_OS2V2, BMPFMT_OS2ARRAY,
      17, -1,          BMPFMT_OS2V1};
  p.variant = kVariants[d[8] % 8];
  p.layout = kLayouts[d[9] % (sizeof kLayouts / sizeof kLayouts[0])];
  p.layout2 = kLayouts[d[20] % (sizeof kLayouts / sizeof kLayouts[0])];
  p.flags = d[10];
  p.more = d[21];
  p.lines = d[11];
  p.perCall = d[12] % 8 + 1u;
  p.faultKind = d[13] % 4;
  p.faultAt = d[14] % 8 + 1u;
  p.xSlot = Le16(d + 15) | 0xABCD0000u;
  p.ySlot = Le16(d + 17) | 0x12340000u;
  p.paletteAt = d[19];
  p.extended = (d[22] & 1) != 0;
  p.maskPick = d[22] >> 1;
  return p;
}

// What creating with this descriptor must answer, from the rules for new
// files: dimensions first, then type and depth, then compression, then the
// stored line length.
struct Accepted {
  int32_t err = IFF_OK;
  uint32_t bitCount = 0;
  uint32_t compression = BI_RGB;
};

Accepted Accept(const IFFInfo& in, bool extended) {
  Accepted a;
  // The extended mode takes every non-negative 32-bit dimension, and lines
  // to 2^31 - 1 bytes.
  const int32_t most = extended ? INT32_MAX : 65535;
  if (in.width < 0 || in.width > most || in.height < 0 || in.height > most) {
    a.err = IFF_ERR_BADARG;
    return a;
  }
  const uint32_t b = in.bitsPerSample;
  bool ok;
  switch (in.type) {
    case IFF_TYPE_BILEVEL:
      ok = b == 1;
      break;
    case IFF_TYPE_GRAY:
      ok = b == 4 || b == 8;
      break;
    case IFF_TYPE_PALETTE:
      ok = b == 1 || b == 4 || b == 8;
      break;
    case IFF_TYPE_RGB:
      ok = b == 8 || (extended && (b == 16 || b == 32));
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) {
    a.err = IFF_ERR_UNSUPPORTED;
    return a;
  }
  const bool masked = b == 16 || b == 32;
  a.bitCount = in.type == IFF_TYPE_RGB && !masked ? 24 : b;
  const uint32_t c = in.compression;
  if ((c == 1 || c == 2) && masked) {
    a.err = IFF_ERR_UNSUPPORTED;
    return a;
  }
  if (c == 1 || c == 2) {
    if (b == 4)
      a.compression = BI_RLE4;
    else if (b == 8 && in.type != IFF_TYPE_RGB)
      a.compression = BI_RLE8;
  } else if (c >= 3 && c <= 8) {
    a.err = IFF_ERR_UNSUPPORTED;
    return a;
  } else if (c > 8) {
    a.err = IFF_ERR_BADARG;
    return a;
  }
  if (fuzzio::StoredStride(a.bitCount, static_cast<uint32_t>(in.width)) >
      (extended ? uint64_t{INT32_MAX} : 32767u))
    a.err = IFF_ERR_TOOWIDE;
  return a;
}

// The value of pixel k of a caller's line written in `layout` at `bits` (1,
// 4 or 8): packed as stored, the low bits for index, the high bits for
// every other layout.
uint32_t WrittenValue(const uint8_t* line, uint32_t k, uint32_t bits,
                      int32_t layout) {
  if (layout == IFF_LAYOUT_PACKED) {
    const uint64_t bit = uint64_t{k} * bits;
    const uint32_t byte = line[bit / 8];
    return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
  }
  if (bits == 8) return line[k];
  if (layout == IFF_LAYOUT_INDEX) return line[k] & ((1u << bits) - 1);
  return static_cast<uint32_t>(line[k]) >> (8 - bits);
}

class Session {
 public:
  Session(const uint8_t* ctl, const uint8_t* rest, size_t restSize)
      : plan_(Decode(ctl)), rest_(rest), restSize_(restSize) {
    sink_.writable = true;
    switch (plan_.faultKind) {
      case 1:
        sink_.failAt = plan_.faultAt;
        break;
      case 2:
        sink_.shortAt = plan_.faultAt;
        break;
      case 3:
        sink_.failAt = plan_.faultAt;
        sink_.failFromThenOn = true;
        break;
      default:
        break;
    }
    io_ = fuzzio::MakeIo(&sink_);
  }

  void Run() {
    IFFInfo info = plan_.info;
    info.userData = 0xC0FFEE;
    info.filled = 7;
    const Accepted want = Accept(info, plan_.extended);
    h_ = fuzzio::OpenThrough(
        io_, IFF_MODE_CREATE | (plan_.extended ? IFF_OPEN_EXTENDED : 0u),
        &info);
    FUZZ_CHECK(info.userData == 0xC0FFEE);
    if (want.err != IFF_OK) {
      FUZZ_CHECK(h_ == -want.err);
      FUZZ_CHECK(info.filled == 0);
      FUZZ_CHECK(sink_.opens == 0);  // no file is created
      fuzzio::CheckAllSlotsFree();
      return;
    }
    // Extended opens take handles of their own, 4 to 1027.
    FUZZ_CHECK(plan_.extended ? h_ >= 4 && h_ < 4 + 1024 : h_ >= 0 && h_ < 4);
    FUZZ_CHECK(info.filled == 1);
    bitCount_ = want.bitCount;
    stored_ = want.compression;
    masked_ = bitCount_ == 16 || bitCount_ == 32;
    if (bitCount_ == 16) {
      const uint32_t d[4] = {0x7C00, 0x03E0, 0x001F, 0};
      for (int c = 0; c < 4; ++c) masks_[c] = d[c];
    } else if (bitCount_ == 32) {
      const uint32_t d[4] = {0xFF0000, 0xFF00, 0xFF, 0};
      for (int c = 0; c < 4; ++c) masks_[c] = d[c];
    }
    width_ = static_cast<uint32_t>(info.width);
    height_ = static_cast<uint32_t>(info.height);
    // The default palette: the grey ramp.
    const uint32_t n = bitCount_ <= 8 ? 1u << bitCount_ : 0;
    palette_.assign(768, 0);
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        palette_[3 * i + static_cast<size_t>(c)] =
            static_cast<uint8_t>(i * 255 / (n - 1));
    CheckLineSize();

    Prepare();
    WriteLines();

    const uint32_t writesBefore = sink_.writes;
    const uint32_t seeksBefore = sink_.seeks;
    const bool failedBefore = sink_.firstBadWrite != 0;
    const int32_t closed = IFFClose(h_);
    fuzzio::CheckAllSlotsFree();
    FUZZ_CHECK(!sink_.isOpen);
    const bool failed = sink_.firstBadWrite != 0;

    if (failed || refusedRecorded_) {
      // Never reported complete, and never completed.
      FUZZ_CHECK(closed != IFF_OK);
      FUZZ_CHECK(closed == IFF_ERR_WRITE || closed == IFF_ERR_BADREQUEST);
      if (failedBefore || refusedRecorded_) {
        FUZZ_CHECK(sink_.writes == writesBefore);
        FUZZ_CHECK(sink_.seeks == seeksBefore);
        CheckNotCompleted();
      } else if (sink_.firstBadWrite == writesBefore + 1) {
        // The flush at close failed: no size field follows it.
        FUZZ_CHECK(sink_.seeks == seeksBefore);
        CheckNotCompleted();
      }
      return;
    }
    FUZZ_CHECK(closed == IFF_OK);
    Dump();
    ReadBack();
  }

 private:
  uint8_t Byte(size_t i) const {
    return restSize_ == 0 ? static_cast<uint8_t>(i * 37 + 11)
                          : rest_[i % restSize_];
  }

  void CheckLineSize() {
    // The 32-bit answer: extended lines may pass 65535 bytes.
    int32_t ls = -1;
    FUZZ_CHECK(IFFControl(h_, IFFC_LINESIZE32, 0, 0, &ls) == IFF_OK && ls >= 0);
    lineSize_ = static_cast<uint32_t>(ls);
    FUZZ_CHECK(lineSize_ ==
               fuzzio::ExpectedLineSize(bitCount_, width_, layout_));
  }

  bool HasPalette() const { return bitCount_ <= 8; }

  void SetPalette(size_t seed) {
    int16_t q = -1;
    if (masked_) {
      // No colour table: every palette request is refused.
      FUZZ_CHECK(IFFControl(h_, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &q) ==
                 IFF_ERR_BADREQUEST);
      uint8_t table[768] = {};
      FUZZ_CHECK(IFFControl(h_, IFFC_PALETTE, 0, 0, table) ==
                 IFF_ERR_BADREQUEST);
      return;
    }
    FUZZ_CHECK(IFFControl(h_, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &q) ==
               IFF_OK);
    const bool oneEach =
        layout_ == IFF_LAYOUT_PACKED || layout_ == IFF_LAYOUT_INDEX;
    FUZZ_CHECK(q == (bitCount_ == 4 && oneEach ? 48 : 768));
    std::vector<uint8_t> table(static_cast<size_t>(q));
    for (size_t i = 0; i < table.size(); ++i) table[i] = Byte(seed + i);
    const int32_t r = IFFControl(h_, IFFC_PALETTE, 0, 0, table.data());
    if (!HasPalette()) {
      FUZZ_CHECK(r == IFF_ERR_BADREQUEST);
      return;
    }
    // Before the headers, and after them when nothing failed yet, the answer
    // is OK; a failure of the rewrite stays recorded for later calls.
    FUZZ_CHECK(r == IFF_OK);
    const uint32_t count = 1u << bitCount_;
    const uint32_t step = oneEach ? 1 : 256 / count;
    for (uint32_t k = 0; k < count; ++k)
      for (int c = 0; c < 3; ++c)
        palette_[3 * k + static_cast<size_t>(c)] =
            table[3 * size_t{k} * step + static_cast<size_t>(c)];
  }

  // The masks request: refused without the bit or at another depth, and
  // for masks a reader would refuse; else the file's masks.
  void RequestMasks() {
    const uint32_t pick = plan_.maskPick % (kMaskSetCount + 2);
    if (pick == 0) return;
    uint32_t m[4];
    if (pick <= kMaskSetCount) {
      for (int c = 0; c < 4; ++c) m[c] = kMaskSets[pick - 1][c];
    } else {
      for (int c = 0; c < 4; ++c) {
        uint8_t raw[4];
        for (int b = 0; b < 4; ++b)
          raw[b] = Byte(static_cast<size_t>(4 * c + b));
        m[c] = Le32(raw);
      }
    }
    const int32_t r = IFFControl(h_, IFFC_BITMASKS, 0, 0, m);
    if (!plan_.extended || !masked_) {
      FUZZ_CHECK(r == IFF_ERR_BADREQUEST);
      return;
    }
    FUZZ_CHECK(IFFControl(h_, IFFC_BITMASKS, 0, 0, nullptr) == IFF_ERR_BADARG);
    if (!MasksValid(m, bitCount_)) {
      FUZZ_CHECK(r == IFF_ERR_BADARG);
      return;
    }
    FUZZ_CHECK(r == IFF_OK);
    for (int c = 0; c < 4; ++c) masks_[c] = m[c];
  }

  // The header the masks call for: the plain 40-byte one for the defaults,
  // three masks after it for others, the 124-byte one for alpha.
  uint32_t MaskedHeaderSize() const {
    if (masks_[3] != 0) return 14 + 124;
    const bool d16 = bitCount_ == 16 && masks_[0] == 0x7C00 &&
                     masks_[1] == 0x03E0 && masks_[2] == 0x001F;
    const bool d32 = bitCount_ == 32 && masks_[0] == 0xFF0000 &&
                     masks_[1] == 0xFF00 && masks_[2] == 0xFF;
    return d16 || d32 ? 54 : 66;
  }

  // Lines come back as stored (uncovered bits 0) for the default masks, at
  // 32 bits with alpha in the top byte too; else as blue, green, red, alpha.
  bool RawReadBack() const {
    if (MaskedHeaderSize() == 54) return true;
    return bitCount_ == 32 && masks_[0] == 0xFF0000 && masks_[1] == 0xFF00 &&
           masks_[2] == 0xFF && masks_[3] == 0xFF000000u;
  }

  void Prepare() {
    RequestMasks();
    if (plan_.variant != 0) {
      const int32_t r =
          IFFControl(h_, IFFC_BMPFORMAT, plan_.variant, 0, nullptr);
      const bool valid = plan_.variant == BMPFMT_WIN3 ||
                         (!masked_ && (plan_.variant == BMPFMT_OS2V1 ||
                                       plan_.variant == BMPFMT_OS2V2 ||
                                       plan_.variant == BMPFMT_OS2ARRAY));
      // The core header's 16-bit fields cannot hold a larger image of the
      // extended mode: that argument is refused.
      const bool tooLarge = valid && plan_.variant == BMPFMT_OS2V1 &&
                            (width_ > 65535 || height_ > 65535);
      FUZZ_CHECK(r == (tooLarge ? IFF_ERR_BADARG
                       : valid  ? IFF_OK
                                : IFF_ERR_BADREQUEST));
      if (valid && !tooLarge) variant_ = static_cast<uint32_t>(plan_.variant);
      if (variant_ == BMPFMT_OS2V1) stored_ = BI_RGB;
    }
    // On a created file the variant request is the set form: 0 is no
    // variant, refused, and nothing changes.
    FUZZ_CHECK(IFFControl(h_, IFFC_BMPFORMAT, 0, 0, nullptr) ==
               IFF_ERR_BADREQUEST);
    if (plan_.layout != IFF_LAYOUT_SCALED) {
      FUZZ_CHECK(IFFControl(h_, IFFC_LAYOUT, plan_.layout, 0, nullptr) ==
                 IFF_OK);
      layout_ = plan_.layout;
    }
    CheckLineSize();
    if ((plan_.flags & 1) != 0) SetPalette(0);
    if ((plan_.flags & 4) != 0) {
      uint32_t slots[2] = {plan_.xSlot, plan_.ySlot};
      const int16_t value = static_cast<int16_t>(
          ((plan_.flags >> 6) & 3) == 0 ? 3 : (plan_.flags >> 6) & 3);
      const int32_t r = IFFControl(h_, IFFC_RESOLUTION, value, 0, slots);
      if (variant_ == BMPFMT_OS2V1) {
        FUZZ_CHECK(r == IFF_ERR_UNSUPPORTED);
      } else {
        FUZZ_CHECK(r == IFF_OK);
        if ((value & 1) != 0) xDpi_ = plan_.xSlot & 0xFFFF;
        if ((value & 2) != 0)
          yDpi_ = ((value & 1) != 0 ? plan_.ySlot : plan_.xSlot) & 0xFFFF;
      }
    }
    int16_t o = -1;
    FUZZ_CHECK(IFFControl(h_, IFFC_ORIENTATION, 0, 0, &o) == IFF_OK && o == 0);
    int16_t c = -1;
    FUZZ_CHECK(IFFControl(h_, IFFC_IMAGECOUNT, 0, 0, &c) == IFF_OK && c == 0);
    if ((plan_.more & 1) != 0)
      FUZZ_CHECK(IFFControl(h_, IFFC_SELECTIMAGE, 1, 0, nullptr) ==
                 IFF_ERR_BADREQUEST);
    if ((plan_.more & 2) != 0) {
      uint8_t b[4];
      FUZZ_CHECK(IFFGetLine(h_, 1, b) == IFF_ERR_BADREQUEST);
    }
    if ((plan_.more & 4) != 0)
      FUZZ_CHECK(IFFPutLine(h_, 1, nullptr) == IFF_ERR_BADARG);
  }

  // The answer of a call that writes: the error recorded so far.
  void CheckPutAnswer(int32_t r) const {
    if (sink_.firstBadWrite == 0 && !refusedRecorded_) {
      FUZZ_CHECK(r == IFF_OK);
    } else {
      FUZZ_CHECK(r == IFF_ERR_WRITE || r == IFF_ERR_BADREQUEST);
    }
  }

  void WriteLines() {
    uint32_t total = plan_.lines;
    const uint64_t per = lineSize_ == 0 ? 1 : lineSize_;
    if (per * total > kMaxLineBytes)
      total = static_cast<uint32_t>(kMaxLineBytes / per);
    if ((plan_.more & 8) != 0) {
      // Count 0 writes the headers and palette only.
      CheckPutAnswer(IFFPutLine(h_, 0, nullptr));
      headersWritten_ = true;
    }
    const uint32_t half = total / 2;
    const uint32_t paletteAt = plan_.paletteAt % (total + 1);
    size_t next = 0;  // position in the content bytes
    uint32_t done = 0;
    while (done < total) {
      if ((plan_.flags & 8) != 0 && done >= half && !layoutChanged_) {
        layoutChanged_ = true;
        FUZZ_CHECK(IFFControl(h_, IFFC_LAYOUT, plan_.layout2, 0, nullptr) ==
                   IFF_OK);
        layout_ = plan_.layout2;
        CheckLineSize();
      }
      if ((plan_.flags & 2) != 0 && !paletteRewritten_ && done >= paletteAt &&
          done > 0) {
        paletteRewritten_ = true;
        SetPalette(7777);
      }
      uint32_t n = plan_.perCall;
      if (n > total - done) n = total - done;
      if ((plan_.flags & 8) != 0 && !layoutChanged_ && done + n > half)
        n = half - done;
      if ((plan_.flags & 2) != 0 && !paletteRewritten_ && done < paletteAt &&
          done + n > paletteAt)
        n = paletteAt - done;
      if (n == 0) n = 1;
      std::vector<uint8_t> buf(size_t{lineSize_} * n + 1);
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = Byte(next + i);
      next += buf.size();
      const int32_t r = IFFPutLine(h_, n, buf.data());
      headersWritten_ = true;
      CheckPutAnswer(r);
      for (uint32_t i = 0; i < n; ++i) {
        Line l;
        l.layout = layout_;
        l.bytes.assign(
            buf.begin() + static_cast<std::ptrdiff_t>(i) * lineSize_,
            buf.begin() + static_cast<std::ptrdiff_t>(i + 1) * lineSize_);
        written_.push_back(l);
      }
      done += n;
      if (done == 1 || done == total) AfterFirstLines();
    }
    if ((plan_.flags & 0x20) != 0) {
      // Seeking is refused on a created file, and the refusal is recorded:
      // the file will not be completed.
      FUZZ_CHECK(IFFSeek(h_, 0) == IFF_ERR_BADREQUEST);
      refusedRecorded_ = true;
    }
    if ((plan_.flags & 0x10) != 0 && total == 0) AfterFirstLines();
  }

  // Requests that the written headers refuse, and a resolution change that
  // no longer reaches the file.
  void AfterFirstLines() {
    if ((plan_.flags & 0x40) != 0 && !variantRetried_) {
      variantRetried_ = true;
      const int32_t r =
          IFFControl(h_, IFFC_BMPFORMAT, BMPFMT_OS2V2, 0, nullptr);
      FUZZ_CHECK(r ==
                 (headersWritten_ || masked_ ? IFF_ERR_BADREQUEST : IFF_OK));
      if (r == IFF_OK) variant_ = BMPFMT_OS2V2;
    }
    if ((plan_.flags & 0x80) != 0 && !written_.empty() &&
        variant_ != BMPFMT_OS2V1) {
      uint32_t slots[2] = {1234, 4321};
      FUZZ_CHECK(IFFControl(h_, IFFC_RESOLUTION, 3, 0, slots) == IFF_OK);
    }
  }

  uint32_t HeaderSize() const {
    if (masked_) return MaskedHeaderSize();
    switch (variant_) {
      case BMPFMT_OS2V1:
        return 26;
      case BMPFMT_OS2V2:
        return 78;
      case BMPFMT_OS2ARRAY:
        return 92;
      default:
        return 54;
    }
  }

  bool LongHeader() const { return variant_ != BMPFMT_OS2V1; }
  uint32_t ImageSizeAt() const { return variant_ == BMPFMT_OS2ARRAY ? 48 : 34; }

  // The size fields still hold what the headers were written with.
  void CheckNotCompleted() const {
    const std::vector<uint8_t>& f = sink_.data;
    if (f.size() >= 6) FUZZ_CHECK(Le32(f.data() + 2) == HeaderSize());
    if (LongHeader() && f.size() >= ImageSizeAt() + 4)
      FUZZ_CHECK(Le32(f.data() + ImageSizeAt()) == 0);
  }

  // With BMPLINE_FUZZ_DUMP set to a path, the created file is saved there
  // before it is read back, to look at a finding.
  void Dump() const {
    const char* path = std::getenv("BMPLINE_FUZZ_DUMP");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "wb")) {
      std::fwrite(sink_.data.data(), 1, sink_.data.size(), f);
      std::fclose(f);
    }
  }

  void ReadBack() {
    const std::vector<uint8_t>& f = sink_.data;
    const uint32_t size = static_cast<uint32_t>(f.size());
    const uint32_t n = HasPalette() ? 1u << bitCount_ : 0;
    const uint32_t dataOffset =
        HeaderSize() + (HasPalette() ? n * (LongHeader() ? 4u : 3u) : 0u);
    FUZZ_CHECK(size >= dataOffset);
    const uint32_t fh = variant_ == BMPFMT_OS2ARRAY ? 14 : 0;
    FUZZ_CHECK(Le32(f.data() + fh + 10) == dataOffset);
    if (variant_ == BMPFMT_WIN3 || variant_ == BMPFMT_OS2V1)
      FUZZ_CHECK(Le32(f.data() + 2) == size);
    if (LongHeader())
      FUZZ_CHECK(Le32(f.data() + ImageSizeAt()) == size - dataOffset);
    const uint64_t stride = fuzzio::StoredStride(bitCount_, width_);
    if (stored_ == BI_RGB) {
      FUZZ_CHECK(size == dataOffset + stride * written_.size());
    } else {
      FUZZ_CHECK(f[size - 2] == 0 && f[size - 1] == 1);
    }

    File view;
    view.view = f.data();
    view.viewSize = f.size();
    Io io = fuzzio::MakeIo(&view);
    IFFInfo info{};
    // What an extended creation wrote may pass the classic limits: it is
    // read back in the extended mode.
    const int32_t h = fuzzio::OpenThrough(
        io,
        IFF_MODE_READ | (masked_ || plan_.extended ? IFF_OPEN_EXTENDED : 0u),
        &info);
    FUZZ_CHECK(h >= 0);
    if (masked_) {
      ReadBackMasked(h, info);
      return;
    }
    FUZZ_CHECK(static_cast<uint32_t>(info.width) == width_);
    FUZZ_CHECK(static_cast<uint32_t>(info.height) == height_);
    FUZZ_CHECK(info.compression == (stored_ == BI_RGB ? 0u : 2u));
    int16_t fmt = 0;
    FUZZ_CHECK(IFFControl(h, IFFC_BMPFORMAT, 0, 0, &fmt) == IFF_OK);
    FUZZ_CHECK(static_cast<uint32_t>(fmt) == variant_);
    if (bitCount_ == 24) {
      FUZZ_CHECK(info.type == IFF_TYPE_RGB && info.bitsPerSample == 8);
    } else {
      FUZZ_CHECK(info.bitsPerSample == bitCount_);
      bool grey = true;
      for (uint32_t i = 0; i < n && grey; ++i)
        for (int c = 0; c < 3; ++c)
          grey = grey &&
                 palette_[3 * i + static_cast<size_t>(c)] == i * 255 / (n - 1);
      const uint32_t type = bitCount_ == 1 ? IFF_TYPE_BILEVEL
                            : grey         ? IFF_TYPE_GRAY
                                           : IFF_TYPE_PALETTE;
      FUZZ_CHECK(info.type == type);
      FUZZ_CHECK(IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) ==
                 IFF_OK);
      std::vector<uint8_t> table(768, 0xEE);
      FUZZ_CHECK(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()) == IFF_OK);
      for (uint32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
          FUZZ_CHECK(table[3 * k + static_cast<size_t>(c)] ==
                     palette_[3 * k + static_cast<size_t>(c)]);
    }
    int32_t res[2] = {-1, -1};
    const int32_t rr = IFFControl(h, IFFC_RESOLUTION, 3, 0, res);
    if (LongHeader()) {
      FUZZ_CHECK(rr == IFF_OK);
      FUZZ_CHECK(static_cast<uint32_t>(res[0]) == xDpi_);
      FUZZ_CHECK(static_cast<uint32_t>(res[1]) == yDpi_);
    } else {
      FUZZ_CHECK(rr == IFF_ERR_UNSUPPORTED);
    }

    int32_t ls = 0;
    FUZZ_CHECK(IFFControl(h, IFFC_LINESIZE32, 0, 0, &ls) == IFF_OK && ls >= 0);
    const auto readSize = static_cast<uint32_t>(ls);
    const size_t check = LinesToCheck(readSize);
    std::vector<uint8_t> got(check == 0 ? 1 : size_t{readSize} + 1);
    for (size_t y = 0; y < check; ++y) {
      const Line& l = written_[y];
      const int32_t r = IFFGetLine(h, 1, got.data());
      // The image's last line has no end-of-line code, so lines written past
      // the height continue its codes; an RLE4 literal among them lies past
      // the width, which does not decode.
      if (y + 1 == height_ && written_.size() > height_ && stored_ == BI_RLE4 &&
          r == IFF_ERR_BADDATA)
        break;
      FUZZ_CHECK(r == IFF_OK);
      if (bitCount_ == 24) {
        for (size_t i = 0; i < 3u * width_; ++i)
          FUZZ_CHECK(got[i] == l.bytes[i]);
      } else {
        for (uint32_t k = 0; k < width_; ++k)
          FUZZ_CHECK(got[k] ==
                     WrittenValue(l.bytes.data(), k, bitCount_, l.layout));
      }
    }
    FUZZ_CHECK(IFFClose(h) == IFF_OK);
    fuzzio::CheckAllSlotsFree();
  }

  // The lines written that are read back: none when a line read back
  // would take more memory than the run should (an extended image may be
  // as wide as 2^31 - 1 pixels, a line in one byte a pixel 8 times its
  // stored size).
  size_t LinesToCheck(uint32_t readSize) const {
    if (readSize > kMaxReadBackLine) return 0;
    return written_.size() < height_ ? written_.size() : height_;
  }

  // A 16- or 32-bit file: its masks, and every line as the masks say.
  void ReadBackMasked(int32_t h, const IFFInfo& info) {
    const bool raw = RawReadBack();
    FUZZ_CHECK(info.bitsPerSample == (raw ? bitCount_ : 32u));
    if (!raw) FUZZ_CHECK(info.type == IFF_TYPE_RGB);
    uint32_t got[4] = {1, 1, 1, 1};
    FUZZ_CHECK(IFFControl(h, IFFC_BITMASKS, 0, 0, got) == IFF_OK);
    for (int c = 0; c < 4; ++c) FUZZ_CHECK(got[c] == masks_[c]);
    int32_t ls = 0;
    FUZZ_CHECK(IFFControl(h, IFFC_LINESIZE32, 0, 0, &ls) == IFF_OK && ls >= 0);
    const uint32_t bytes = bitCount_ / 8;
    FUZZ_CHECK(static_cast<uint32_t>(ls) == (raw ? bytes : 4u) * width_);
    const uint32_t keep = masks_[0] | masks_[1] | masks_[2] | masks_[3];
    const size_t check = LinesToCheck(static_cast<uint32_t>(ls));
    std::vector<uint8_t> line(
        check == 0 ? 1 : static_cast<uint32_t>(ls) + size_t{1});
    for (size_t y = 0; y < check; ++y) {
      FUZZ_CHECK(IFFGetLine(h, 1, line.data()) == IFF_OK);
      const std::vector<uint8_t>& given = written_[y].bytes;
      for (uint32_t x = 0; x < width_; ++x) {
        uint32_t px = 0;
        for (uint32_t b = 0; b < bytes; ++b)
          px |= uint32_t{given[size_t{x} * bytes + b]} << (8 * b);
        px &= keep;
        if (raw) {
          for (uint32_t b = 0; b < bytes; ++b)
            FUZZ_CHECK(line[size_t{x} * bytes + b] ==
                       static_cast<uint8_t>(px >> (8 * b)));
        } else {
          const uint8_t* p = &line[size_t{x} * 4];
          FUZZ_CHECK(p[0] == ChannelOf(px, masks_[2], 0));
          FUZZ_CHECK(p[1] == ChannelOf(px, masks_[1], 0));
          FUZZ_CHECK(p[2] == ChannelOf(px, masks_[0], 0));
          FUZZ_CHECK(p[3] == ChannelOf(px, masks_[3], 255));
        }
      }
    }
    FUZZ_CHECK(IFFClose(h) == IFF_OK);
    fuzzio::CheckAllSlotsFree();
  }

  struct Line {
    int32_t layout;
    std::vector<uint8_t> bytes;
  };

  Plan plan_;
  const uint8_t* rest_;
  size_t restSize_;
  File sink_;
  Io io_{};
  int32_t h_ = -1;
  uint32_t bitCount_ = 0;
  uint32_t stored_ = BI_RGB;
  uint32_t width_ = 0, height_ = 0;
  uint32_t variant_ = BMPFMT_WIN3;
  int32_t layout_ = IFF_LAYOUT_SCALED;
  uint32_t lineSize_ = 0;
  uint32_t xDpi_ = 0, yDpi_ = 0;
  std::vector<uint8_t> palette_;
  std::vector<Line> written_;
  bool layoutChanged_ = false;
  bool paletteRewritten_ = false;
  bool variantRetried_ = false;
  bool refusedRecorded_ = false;
  bool headersWritten_ = false;
  bool masked_ = false;  // a 16- or 32-bit file of the extended mode
  uint32_t masks_[4] = {0, 0, 0, 0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t ctl[kControlBytes] = {};
  const size_t c = size < kControlBytes ? size : kControlBytes;
  for (size_t i = 0; i < c; ++i) ctl[i] = data[i];
  Session s(ctl, data + c, size - c);
  s.Run();
  return 0;
}
