// Moving image facts between the caller's descriptor and the record.
#include "bmp/bmp.h"
#include "core/arith.h"
#include "core/constants.h"
#include "frame/frame.h"

namespace bmpline {

void FillInfo(IFFInfo* info, HandleRecord& rec) {
  info->width = rec.image.width;
  info->height = rec.image.height;
  info->bitsPerSample = rec.image.bitCount;
  switch (rec.image.bitCount) {
    case 1:
      info->type = IFF_TYPE_BILEVEL;  // whatever its two colours are
      break;
    case 4:
    case 8:
      info->type = PaletteIsGreyRamp(rec) ? IFF_TYPE_GRAY : IFF_TYPE_PALETTE;
      break;
    case 24:
      info->type = IFF_TYPE_RGB;
      info->bitsPerSample = 8;
      break;
    default:
      break;  // other depths leave the caller's type as it was
  }
  if (rec.image.lineForm == LineForm::kBitFields) {
    // Bit-field pixels come as blue, green, red, alpha bytes.
    info->type = IFF_TYPE_RGB;
    info->bitsPerSample = 32;
  }
  rec.image.imageType = info->type;
  info->filled = 1;
  if (rec.image.compression == BI_RGB)
    info->compression = 0;
  else if (rec.image.compression == BI_RLE8 ||
           rec.image.compression == BI_RLE4 ||
           rec.image.compression == kCompressionRle24)
    info->compression = 2;
}

int32_t AcceptInfo(IFFInfo* info, HandleRecord& rec) {
  // Dimensions beyond 16 bits are refused rather than cut down.
  // The extended mode takes every non-negative 32-bit value.
  const int64_t limit = MaxDimensionOf(rec);
  if (info->width < 0 || info->width > limit || info->height < 0 ||
      info->height > limit)
    return RecordError(rec, IFF_ERR_BADARG);
  rec.view.info = info;
  rec.image.imageType = info->type;
  rec.image.width = info->width;
  rec.image.height = info->height;
  rec.image.bitCount = static_cast<uint16_t>(info->bitsPerSample & 0xFFFF);
  rec.view.sampleBits = info->bitsPerSample;

  const uint32_t bits = info->bitsPerSample;
  bool ok;
  switch (info->type) {
    case IFF_TYPE_BILEVEL:
      ok = bits == 1;
      break;
    case IFF_TYPE_GRAY:
      ok = bits == 4 || bits == 8;
      break;
    case IFF_TYPE_PALETTE:
      ok = bits == 1 || bits == 4 || bits == 8;
      break;
    case IFF_TYPE_RGB:
      // 8 is 24-bit red, green, blue. In the extended mode 16 and 32 are
      // bits per pixel: bit-field pixels, as the masks lay them out.
      ok = bits == 8 || (rec.view.extended && (bits == 16 || bits == 32));
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) return RecordError(rec, IFF_ERR_UNSUPPORTED);
  const bool masked = bits == 16 || bits == 32;
  if (rec.image.imageType == IFF_TYPE_RGB && !masked) rec.image.bitCount = 24;

  const uint32_t c = info->compression;
  if (c == 0) {
    rec.image.compression = BI_RGB;
  } else if (c == 1 || c == 2) {
    // Compress where the depth allows it; the depth picks the scheme. No
    // run-length coding is made for bit-field pixels.
    if (masked) return RecordError(rec, IFF_ERR_UNSUPPORTED);
    if (bits == 4)
      rec.image.compression = BI_RLE4;
    else if (bits == 8 && rec.image.imageType != IFF_TYPE_RGB)
      rec.image.compression = BI_RLE8;
    else
      rec.image.compression = BI_RGB;
  } else if (c <= 8) {
    return RecordError(rec, IFF_ERR_UNSUPPORTED);
  } else {
    return RecordError(rec, IFF_ERR_BADARG);
  }

  if (StoredStride(rec.image.bitCount, static_cast<uint32_t>(rec.image.width)) >
      MaxStrideOf(rec))
    return RecordError(rec, IFF_ERR_TOOWIDE);
  info->filled = 1;
  return IFF_OK;
}

}  // namespace bmpline
