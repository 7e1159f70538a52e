// Recognising a BMP file, walking a bitmap array and parsing headers.
#include <cstring>

#include "bmp/bmp.h"
#include "bmp/le.h"
#include "frame/constants.h"
#include "io/heap.h"

namespace bmpline {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kArrayHeaderBytes = 14;
constexpr uint32_t kMaxHeaderBytes = 92;
constexpr uint32_t kMaxArrayImages = 65535;

// Bytes of headers in front of the palette, by variant and field width.
uint16_t HeaderSizeFor(uint32_t format, uint32_t longHeader) {
  switch (format) {
    case BMPFMT_OS2V1:
      return 26;  // file header + 12-byte core header
    case BMPFMT_OS2V2:
      return 78;  // file header + 64-byte info header
    case BMPFMT_OS2ARRAY:
      return longHeader != 0 ? 92 : 40;
    default:
      return 54;  // file header + 40-byte info header
  }
}

// Drops the stream and the palette after a parse that cannot go on.
int32_t AbandonParse(BmpFile& rec, int32_t err) {
  StreamFree(rec);
  MemFree(rec.palette);
  rec.palette = nullptr;
  return Fail(rec, err);
}

// Counts the elements of an array by following the next-offset of each
// element's array header, through the raw callbacks. A chain that loops or
// passes 65535 elements is not a bitmap array this library can read.
int32_t CountArrayImages(BmpFile& rec) {
  rec.imageCount = 0;
  if (rec.io.seek(rec.fileHandle, 0, 0) != 0) return Fail(rec, IFF_ERR_SEEK);
  uint8_t raw[4];
  (void)rec.io.seek(rec.fileHandle, 6, 1);
  if (rec.io.read(rec.fileHandle, raw, 4) != 4) return Fail(rec, IFF_ERR_READ);
  uint32_t next = GetU32(raw);
  uint32_t count = 0;
  // Brent's cycle check: compare against an offset saved at power-of-two
  // steps, so a loop is found without remembering every offset.
  uint32_t saved = 0;
  uint32_t power = 1;
  uint32_t steps = 0;
  for (;;) {
    (void)rec.io.seek(rec.fileHandle, static_cast<int32_t>(next), 0);
    if (++count > kMaxArrayImages) return Fail(rec, IFF_ERR_NOTBMP);
    if (next == 0) break;
    if (next == saved) return Fail(rec, IFF_ERR_NOTBMP);
    if (++steps == power) {
      saved = next;
      power *= 2;
      steps = 0;
    }
    (void)rec.io.seek(rec.fileHandle, 6, 1);
    if (rec.io.read(rec.fileHandle, raw, 4) != 4)
      return Fail(rec, IFF_ERR_READ);
    next = GetU32(raw);
  }
  rec.imageCount = static_cast<uint16_t>(count);
  return IFF_OK;
}

}  // namespace

int32_t PpmToDpi(int32_t ppm) {
  // In 64 bits: exact for every stored value, and the result fits in 32.
  return static_cast<int32_t>((static_cast<int64_t>(ppm) * 254 + 5000) / 10000);
}

int32_t BmpEnsureLineBuffer(BmpFile& rec) {
  uint32_t want = kMinLineBuffer;
  if (rec.fileStride > 0 && static_cast<uint32_t>(rec.fileStride) > want)
    want = static_cast<uint32_t>(rec.fileStride);
  if (rec.lineBuffer != nullptr && rec.lineBufferSize >= want) return IFF_OK;
  auto* buf = static_cast<uint8_t*>(MemAlloc(want));
  if (buf == nullptr) return Fail(rec, IFF_ERR_NOMEM);
  MemFree(rec.lineBuffer);
  rec.lineBuffer = buf;
  rec.lineBufferSize = want;
  return IFF_OK;
}

int32_t BmpReadHeaders(BmpFile& rec) {
  uint8_t work[kMaxHeaderBytes];
  rec.headerSize = HeaderSizeFor(rec.bmpFormat, rec.longHeader);
  int32_t err = StreamRead(rec, work, rec.headerSize);
  if (err != IFF_OK) return err;

  const uint32_t fh = rec.bmpFormat == BMPFMT_OS2ARRAY ? kArrayHeaderBytes : 0;
  const uint16_t sig = GetU16(work + fh);
  if (sig == kSigColorIcon || sig == kSigColorPointer) {
    // A colour icon or pointer holds a 1-bit mask bitmap and then the colour
    // bitmap. Skip the mask's two palette entries and read the colour
    // bitmap's file and info headers in place of the mask's.
    err = StreamSeek(rec, rec.longHeader != 0 ? 8 : 6, 1);
    if (err != IFF_OK) return err;
    err = StreamRead(rec, work + kFileHeaderBytes,
                     rec.headerSize - kFileHeaderBytes);
    if (err != IFF_OK) return err;
  }

  rec.dataOffset = GetU32(work + fh + 10);
  const uint8_t* ih = work + fh + kFileHeaderBytes;
  rec.topDown = 0;
  rec.rleSkipLines = 0;
  rec.rleStartPos = 0;
  rec.rleStartPending = 0;
  if (rec.longHeader != 0) {
    const int32_t w = GetS32(ih + 4);
    const int64_t h = GetS32(ih + 8);
    const uint16_t bits = GetU16(ih + 14);
    const uint32_t comp = GetU32(ih + 16);
    // A negative width means nothing; a negative height is a bitmap stored
    // top row first. Dimensions are never taken modulo 65536.
    if (w < 0) return Fail(rec, IFF_ERR_NOTBMP);
    if (w > kMaxDimension) return Fail(rec, IFF_ERR_TOOWIDE);
    const int64_t hmag = h < 0 ? -h : h;
    if (hmag > kMaxDimension) return Fail(rec, IFF_ERR_UNSUPPORTED);
    // Only uncompressed data, RLE8 at 8 bits and RLE4 at 4 bits decode.
    if (comp > BI_RLE4 || (comp == BI_RLE8 && bits != 8) ||
        (comp == BI_RLE4 && bits != 4))
      return Fail(rec, IFF_ERR_UNSUPPORTED);
    rec.width = w;
    rec.height = static_cast<int32_t>(hmag);
    rec.topDown = h < 0 ? 1 : 0;
    rec.bitCount = bits;
    rec.compression = comp;
    rec.xDpi = PpmToDpi(GetS32(ih + 24));
    rec.yDpi = PpmToDpi(GetS32(ih + 28));
    rec.paletteCount = GetU32(ih + 32);
  } else {
    // The core header has 16-bit unsigned dimensions, no compression and no
    // resolution.
    rec.width = GetU16(ih + 4);
    rec.height = GetU16(ih + 6);
    rec.bitCount = GetU16(ih + 10);
    rec.compression = BI_RGB;
    rec.xDpi = 0;
    rec.yDpi = 0;
    rec.paletteCount = 0;
  }
  if (rec.paletteCount == 0 && rec.bitCount < 32)
    rec.paletteCount = 1u << rec.bitCount;

  err = PaletteRead(rec);
  if (err != IFF_OK) return err;

  FillInfo(rec.info, rec);

  rec.curLine = 0;
  const int64_t stride =
      StoredStride(rec.bitCount, static_cast<uint32_t>(rec.width));
  if (stride > kMaxStride) return AbandonParse(rec, IFF_ERR_TOOWIDE);
  rec.fileStride = static_cast<int32_t>(stride);
  UpdateLineSize(rec);

  // Offsets the 32-bit seek cannot carry cannot be reached.
  if (rec.dataOffset > 0x7FFFFFFFu) return AbandonParse(rec, IFF_ERR_SEEK);
  err = StreamSeek(rec, static_cast<int32_t>(rec.dataOffset), 0);
  if (err != IFF_OK) return AbandonParse(rec, err);
  return IFF_OK;
}

int32_t BmpOpenForRead(const void* name, BmpFile& rec) {
  rec.palette = nullptr;
  rec.fileHandle = rec.io.open(name, kOpenReadFlags, kOpenPermissions);
  if (rec.fileHandle < 0) {
    rec.fileHandle = -1;
    return Fail(rec, IFF_ERR_OPEN);
  }

  uint8_t head[20];
  if (rec.io.read(rec.fileHandle, head, sizeof head) != 20)
    return Fail(rec, IFF_ERR_READ);
  const uint16_t sig = GetU16(head);
  if (sig == kSigBitmap) {
    switch (GetU32(head + 14)) {
      case 12:
        rec.bmpFormat = BMPFMT_OS2V1;
        rec.longHeader = 0;
        break;
      case 40:
        rec.bmpFormat = BMPFMT_WIN3;
        rec.longHeader = 1;
        break;
      case 64:
        rec.bmpFormat = BMPFMT_OS2V2;
        rec.longHeader = 1;
        break;
      default:
        return Fail(rec, IFF_ERR_NOTBMP);
    }
    rec.imageCount = 1;
  } else if (sig == kSigArray) {
    // The first element's file header size tells the header kind of every
    // element: 78 is file header plus 64-byte info header.
    rec.bmpFormat = BMPFMT_OS2ARRAY;
    rec.longHeader = GetU32(head + 16) == 78 ? 1 : 0;
    int32_t err = CountArrayImages(rec);
    if (err != IFF_OK) return err;
  } else {
    return Fail(rec, IFF_ERR_NOTBMP);
  }

  if (StreamInit(rec, kStreamBufferSize) != IFF_OK)
    return Fail(rec, IFF_ERR_NOMEM);
  int32_t err = StreamSeek(rec, 0, 0);
  if (err != IFF_OK) return err;
  err = BmpReadHeaders(rec);
  if (err != IFF_OK) return err;
  return BmpEnsureLineBuffer(rec);
}

int32_t BmpSelectImage(BmpFile& rec, int32_t number) {
  int32_t err = StreamSeek(rec, 0, 0);
  if (err != IFF_OK) return Fail(rec, err);
  // Follow the chain from the first element; an untested number that the
  // chain does not reach selects the first image.
  uint32_t next = 0;
  int32_t steps = 0;
  if (number != 0) {
    for (;;) {
      (void)StreamSeek(rec, 6, 1);
      uint8_t raw[4];
      if (StreamRead(rec, raw, 4) != IFF_OK) return Fail(rec, IFF_ERR_READ);
      next = GetU32(raw);
      (void)StreamSeek(rec, static_cast<int32_t>(next), 0);
      ++steps;
      if (next == 0 || steps == number) break;
      // The chain was counted at opening; a longer one means the file
      // changed under the handle.
      if (steps > static_cast<int32_t>(rec.imageCount))
        return Fail(rec, IFF_ERR_NOTBMP);
    }
  }
  err = StreamSeek(rec, static_cast<int32_t>(next), 0);
  if (err != IFF_OK) return Fail(rec, err);
  err = BmpReadHeaders(rec);
  if (err != IFF_OK) return err;
  return BmpEnsureLineBuffer(rec);
}

}  // namespace bmpline
