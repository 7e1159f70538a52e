// Creating a BMP file: the empty file, its headers at the first line, and
// the size fields that only the finished file can know.
#include <cstring>

#include "bmp/bmp.h"
#include "bmp/le.h"
#include "frame/constants.h"
#include "io/heap.h"

namespace bmpline {

namespace {

// Writes a 32-bit size field at an absolute offset through the callbacks.
bool PatchU32(BmpFile& rec, int32_t offset, uint32_t value) {
  if (rec.io.seek(rec.fileHandle, offset, 0) != offset) return false;
  uint8_t raw[4];
  PutU32(raw, value);
  return rec.io.write(rec.fileHandle, raw, 4) == 4;
}

uint32_t PaletteBytes(const BmpFile& rec) {
  if (rec.imageType > IFF_TYPE_PALETTE) return 0;
  return (1u << rec.bitCount) * (rec.longHeader != 0 ? 4u : 3u);
}

}  // namespace

int32_t DpiToPpm(int32_t dpi) {
  return static_cast<int32_t>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

int32_t BmpCreate(const void* name, BmpFile& rec, uint32_t accessMode) {
  rec.palette = nullptr;
  rec.bmpFormat = BMPFMT_WIN3;
  rec.longHeader = 1;
  rec.headerPending = 1;
  if (accessMode != IFF_MODE_CREATE) return Fail(rec, IFF_ERR_UNSUPPORTED);

  if (rec.bitCount == 1 || rec.bitCount == 4 || rec.bitCount == 8) {
    rec.palette = static_cast<uint8_t*>(MemAlloc(kPaletteBytes));
    if (rec.palette == nullptr) return Fail(rec, IFF_ERR_NOMEM);
    std::memset(rec.palette, 0, kPaletteBytes);
    // Default table: the grey ramp, black to white.
    const uint32_t n = 1u << rec.bitCount;
    const uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; ++i)
      std::memset(rec.palette + 3 * i, static_cast<int>(i * step), 3);
  }

  rec.fileHandle = rec.io.open(name, kOpenCreateFlags, kOpenPermissions);
  if (rec.fileHandle < 0) {
    rec.fileHandle = -1;
    return Fail(rec, IFF_ERR_OPEN);
  }
  rec.fileStride = static_cast<int32_t>(
      StoredStride(rec.bitCount, static_cast<uint32_t>(rec.width)));
  if (BmpEnsureLineBuffer(rec) != IFF_OK) return IFF_ERR_NOMEM;
  if (StreamInit(rec, kStreamBufferSize) != IFF_OK)
    return Fail(rec, IFF_ERR_NOMEM);
  UpdateLineSize(rec);
  return IFF_OK;
}

int32_t BmpWriteHeaders(BmpFile& rec) {
  switch (rec.bmpFormat) {
    case BMPFMT_OS2V1:
      rec.headerSize = 26;
      rec.longHeader = 0;
      break;
    case BMPFMT_OS2V2:
      rec.headerSize = 78;
      rec.longHeader = 1;
      break;
    case BMPFMT_OS2ARRAY:
      rec.headerSize = 92;
      rec.longHeader = 1;
      break;
    default:
      rec.headerSize = 54;
      rec.longHeader = 1;
      break;
  }
  uint8_t h[92];
  std::memset(h, 0, sizeof h);
  uint8_t* p = h;
  if (rec.bmpFormat == BMPFMT_OS2ARRAY) {
    // An array of one element: size of the three headers, no next element,
    // no display size.
    PutU16(p, kSigArray);
    PutU32(p + 2, 92);
    p += 14;
  }
  rec.dataOffset = rec.headerSize + PaletteBytes(rec);
  PutU16(p, kSigBitmap);
  PutU32(p + 2, rec.bmpFormat == BMPFMT_OS2ARRAY ? 78u : rec.headerSize);
  PutU32(p + 10, rec.dataOffset);
  p += 14;
  if (rec.longHeader == 0) {
    PutU32(p, 12);
    PutU16(p + 4, static_cast<uint32_t>(rec.width));
    PutU16(p + 6, static_cast<uint32_t>(rec.height));
    PutU16(p + 8, 1);
    PutU16(p + 10, rec.bitCount);
    p += 12;
  } else {
    const uint32_t size = rec.bmpFormat == BMPFMT_WIN3 ? 40 : 64;
    PutU32(p, size);
    PutU32(p + 4, static_cast<uint32_t>(rec.width));
    PutU32(p + 8, static_cast<uint32_t>(rec.height));
    PutU16(p + 12, 1);
    PutU16(p + 14, rec.bitCount);
    PutU32(p + 16, rec.compression);
    PutU32(p + 24, static_cast<uint32_t>(DpiToPpm(rec.xDpi)));
    PutU32(p + 28, static_cast<uint32_t>(DpiToPpm(rec.yDpi)));
    PutU32(p + 32, rec.imageType > IFF_TYPE_PALETTE ? 0u : 1u << rec.bitCount);
    p += size;
  }
  int32_t err = StreamWrite(rec, h, static_cast<uint32_t>(p - h));
  if (err != IFF_OK) return err;
  rec.paletteOffset = rec.headerSize;
  err = PaletteWrite(rec);
  if (err != IFF_OK) return err;
  rec.curLine = 0;
  rec.fileStride = static_cast<int32_t>(
      StoredStride(rec.bitCount, static_cast<uint32_t>(rec.width)));
  UpdateLineSize(rec);
  return IFF_OK;
}

int32_t BmpFinish(BmpFile& rec) {
  // 00 01 ends the run-length stream.
  if (rec.compression != BI_RGB) {
    StreamPutByte(rec, 0);
    StreamPutByte(rec, 1);
  }
  // A file whose data did not all reach it is left without size fields, so
  // that it never looks complete.
  if (StreamFlush(rec) != IFF_OK) return rec.lastError;

  bool shortWrite = false;
  if (rec.bmpFormat == BMPFMT_WIN3 || rec.bmpFormat == BMPFMT_OS2V1) {
    const int32_t size = rec.io.seek(rec.fileHandle, 0, 2);
    if (size < 0 || !PatchU32(rec, 2, static_cast<uint32_t>(size)))
      shortWrite = true;
  }
  if (rec.longHeader != 0) {
    const int32_t size = rec.io.seek(rec.fileHandle, 0, 2);
    const int32_t at = rec.bmpFormat == BMPFMT_OS2ARRAY ? 48 : 34;
    if (size < 0 ||
        !PatchU32(rec, at, static_cast<uint32_t>(size) - rec.dataOffset))
      shortWrite = true;
  }
  if (shortWrite) return IFF_ERR_WRITE;
  return rec.lastError;
}

}  // namespace bmpline
