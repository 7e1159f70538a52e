// Creating a BMP file: the empty file, its headers at the first line, and
// the size fields that only the finished file can know.
#include <cstring>

#include "bmp/bmp.h"
#include "bmp/format.h"
#include "bmp/masks.h"
#include "core/compression.h"
#include "core/constants.h"
#include "core/le.h"
#include "io/heap.h"

namespace bmpline {

namespace {

// Writes a 32-bit size field at an absolute offset, past the flushed
// stream.
bool PatchU32(HandleRecord& rec, uint32_t offset, uint32_t value) {
  uint8_t raw[4];
  PutU32(raw, value);
  return FilePatch(rec, offset, raw, 4);
}

// A size as its unsigned 32-bit field holds it: 0 from 4 GiB on.
uint32_t SizeField(int64_t size) {
  return size >= 0 && size <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(size)
                                                  : 0;
}

uint32_t PaletteBytes(const HandleRecord& rec) {
  if (rec.image.imageType > IFF_TYPE_PALETTE) return 0;
  return (1u << rec.image.bitCount) * (rec.image.longHeader ? 4u : 3u);
}

// 16- and 32-bit pixels: the header their masks call for. The plain 40-byte
// header when the masks are the depth's defaults, which every reader takes
// without masks; the 40-byte header with the three masks after it for other
// masks, as readers since Windows 95 take them; and for an alpha channel
// the 124-byte header, the one whose alpha mask and sRGB colour space the
// readers that show alpha look for.
struct MaskHeader {
  uint32_t infoBytes;    // size of the info header
  uint32_t trailing;     // mask bytes after it
  uint32_t compression;  // the header's compression field
};

MaskHeader MaskHeaderFor(const HandleRecord& rec) {
  const uint32_t* m = rec.image.fields.masks;
  if (m[3] != 0) return {info_header::kV5Bytes, 0, kBiBitFields};
  if (MasksAreDefault(m, rec.image.bitCount))
    return {info_header::kWin3Bytes, 0, BI_RGB};
  return {info_header::kWin3Bytes, 12, kBiBitFields};
}

bool HasMasks(const HandleRecord& rec) {
  return rec.image.bitCount == 16 || rec.image.bitCount == 32;
}

}  // namespace

int32_t DpiToPpm(int32_t dpi) {
  return static_cast<int32_t>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

int32_t BmpCreate(HandleRecord& rec) {
  rec.image.bmpFormat = BMPFMT_WIN3;
  rec.image.longHeader = true;
  if (rec.image.bitCount == 1 || rec.image.bitCount == 4 ||
      rec.image.bitCount == 8) {
    rec.image.palette = static_cast<uint8_t*>(MemAlloc(kPaletteBytes));
    if (rec.image.palette == nullptr) return RecordError(rec, IFF_ERR_NOMEM);
    std::memset(rec.image.palette, 0, kPaletteBytes);
    // Default table: the grey ramp, black to white.
    PaletteGreyRamp(rec.image.palette, 0, 1u << rec.image.bitCount);
  }
  DefaultMasks(rec.image.bitCount, rec.image.fields.masks);
  return IFF_OK;
}

int32_t BmpSetMasks(HandleRecord& rec, const uint32_t masks[4]) {
  if (!MasksAcceptable(masks, rec.image.bitCount)) return IFF_ERR_BADARG;
  for (int c = 0; c < 4; ++c) rec.image.fields.masks[c] = masks[c];
  return IFF_OK;
}

int32_t BmpChooseVariant(HandleRecord& rec, int32_t value) {
  // Channel masks need a Windows header.
  if (HasMasks(rec) && value != BMPFMT_WIN3) return IFF_ERR_BADREQUEST;
  switch (value) {
    case BMPFMT_WIN3:
    case BMPFMT_OS2V2:
    case BMPFMT_OS2ARRAY:  // its element carries the 64-byte header
      rec.image.bmpFormat = static_cast<uint32_t>(value);
      rec.image.longHeader = true;
      return IFF_OK;
    case BMPFMT_OS2V1:
      // The core header's fields are 16 bits: a larger extended image
      // cannot be stored in it.
      if (rec.image.width > kMaxDimension || rec.image.height > kMaxDimension)
        return IFF_ERR_BADARG;
      rec.image.bmpFormat = BMPFMT_OS2V1;
      rec.image.longHeader = false;
      rec.image.compression = BI_RGB;  // the core header has no field for it
      return IFF_OK;
    default:
      return IFF_ERR_BADREQUEST;
  }
}

int32_t BmpWriteHeaders(HandleRecord& rec) {
  uint32_t infoBytes = InfoBytesFor(rec.image.bmpFormat, rec.image.longHeader);
  uint32_t headerBytes =
      HeaderBytesFor(rec.image.bmpFormat, rec.image.longHeader);
  MaskHeader masks{infoBytes, 0, rec.image.compression};
  if (HasMasks(rec)) {
    // Only the Windows variant is allowed here (BmpChooseVariant).
    masks = MaskHeaderFor(rec);
    infoBytes = masks.infoBytes;
    headerBytes = file_header::kBytes + infoBytes + masks.trailing;
  }
  rec.write.headerSize = static_cast<uint16_t>(headerBytes);
  uint8_t h[kMaxHeaderBytes];
  std::memset(h, 0, sizeof h);
  uint8_t* p = h;
  if (rec.image.bmpFormat == BMPFMT_OS2ARRAY) {
    // An array of one element: size of the three headers, no next element,
    // no display size.
    PutU16(p + array_header::kSignature, kSigArray);
    PutU32(p + array_header::kSize, rec.write.headerSize);
    p += array_header::kBytes;
  }
  rec.image.dataOffset = rec.write.headerSize + PaletteBytes(rec);
  PutU16(p + file_header::kSignature, kSigBitmap);
  // The file's size is patched in at close; an array element's file header
  // holds the size of its own headers.
  PutU32(p + file_header::kSize,
         file_header::kBytes + infoBytes + masks.trailing);
  PutU32(p + file_header::kDataOffset, rec.image.dataOffset);
  p += file_header::kBytes;
  if (!rec.image.longHeader) {
    PutU32(p + core_header::kSize, infoBytes);
    PutU16(p + core_header::kWidth, static_cast<uint32_t>(rec.image.width));
    PutU16(p + core_header::kHeight, static_cast<uint32_t>(rec.image.height));
    PutU16(p + core_header::kPlanes, 1);
    PutU16(p + core_header::kBitCount, rec.image.bitCount);
  } else {
    PutU32(p + info_header::kSize, infoBytes);
    PutU32(p + info_header::kWidth, static_cast<uint32_t>(rec.image.width));
    PutU32(p + info_header::kHeight, static_cast<uint32_t>(rec.image.height));
    PutU16(p + info_header::kPlanes, 1);
    PutU16(p + info_header::kBitCount, rec.image.bitCount);
    PutU32(p + info_header::kCompression, masks.compression);
    PutU32(p + info_header::kXPelsPerMeter,
           static_cast<uint32_t>(DpiToPpm(rec.image.xDpi)));
    PutU32(p + info_header::kYPelsPerMeter,
           static_cast<uint32_t>(DpiToPpm(rec.image.yDpi)));
    PutU32(p + info_header::kColorsUsed, rec.image.imageType > IFF_TYPE_PALETTE
                                             ? 0u
                                             : 1u << rec.image.bitCount);
    if (masks.compression == kBiBitFields) {
      // Red, green, blue (and alpha) masks: inside the 124-byte header, or
      // in the 12 bytes after the 40-byte one.
      uint8_t* m =
          masks.trailing != 0 ? p + infoBytes : p + info_header::kRedMask;
      for (int c = 0; c < (masks.trailing != 0 ? 3 : 4); ++c)
        PutU32(m + 4 * c, rec.image.fields.masks[c]);
    }
    if (infoBytes == info_header::kV5Bytes) {
      // sRGB needs no end points, gammas or profile: those stay 0.
      PutU32(p + info_header::kColorSpace, info_header::kLcsSrgb);
      PutU32(p + info_header::kIntent, info_header::kIntentImages);
    }
  }
  p += infoBytes + masks.trailing;
  int32_t err = StreamWrite(rec, h, static_cast<uint32_t>(p - h));
  if (err != IFF_OK) return err;
  rec.write.paletteOffset = rec.write.headerSize;
  return PaletteWrite(rec);
}

int32_t BmpFinish(HandleRecord& rec) {
  // 00 01 ends the run-length stream.
  if (rec.image.compression != BI_RGB) {
    StreamPutByte(rec, 0);
    StreamPutByte(rec, 1);
  }
  // A file whose data did not all reach it is left without size fields, so
  // that it never looks complete.
  if (StreamFlush(rec) != IFF_OK) return rec.lastError;

  bool shortWrite = false;
  // The file's size in the file header of a Windows and an OS/2 1.x file;
  // the pixel data's size in the info header of every long header. The
  // fields are unsigned 32-bit: a size of 4 GiB or more is written as 0,
  // which readers take as "not given". A file past 2 GiB written through a
  // 32-bit table cannot tell its size: IFF_ERR_SEEK, recorded.
  if (rec.image.bmpFormat == BMPFMT_WIN3 ||
      rec.image.bmpFormat == BMPFMT_OS2V1) {
    const int64_t size = FileSeek(rec, 0, kSeekEnd);
    if (size == kSeekBeyondTable) return RecordError(rec, IFF_ERR_SEEK);
    if (size < 0 || !PatchU32(rec, file_header::kSize, SizeField(size)))
      shortWrite = true;
  }
  if (rec.image.longHeader) {
    const int64_t size = FileSeek(rec, 0, kSeekEnd);
    if (size == kSeekBeyondTable) return RecordError(rec, IFF_ERR_SEEK);
    const uint32_t info =
        (rec.image.bmpFormat == BMPFMT_OS2ARRAY ? array_header::kBytes : 0) +
        file_header::kBytes;
    const uint32_t at = info + info_header::kImageBytes;
    if (size < 0 || !PatchU32(rec, at, SizeField(size - rec.image.dataOffset)))
      shortWrite = true;
  }
  if (shortWrite) return IFF_ERR_WRITE;
  return rec.lastError;
}

}  // namespace bmpline
