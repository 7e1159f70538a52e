// The record's derived sizes and the buffers it owns.
#include "core/record.h"

#include "core/arith.h"
#include "core/constants.h"
#include "io/heap.h"

namespace bmpline {

int32_t UpdateLineSize(HandleRecord& rec) {
  const int64_t w = rec.image.width;
  const int64_t packed =
      PackedBytes(rec.image.bitCount, static_cast<uint32_t>(rec.image.width));
  int64_t size;
  if (rec.image.lineForm == LineForm::kBitFields) {
    size = 4 * w;  // blue, green, red, alpha in every layout
  } else if (rec.view.layout.base == IFF_LAYOUT_PACKED &&
             !rec.view.layout.inverted) {
    size = packed;
  } else {
    // One unit per pixel: three bytes at 24 bits, a 16-bit word at 12 and 16,
    // four bytes at 32, a byte otherwise.
    switch (rec.image.bitCount) {
      case 24:
        size = 3 * w;
        break;
      case 12:
      case 16:
        size = 2 * w;
        break;
      case 32:
        size = 4 * w;
        break;
      default:
        size = w;
        break;
    }
    // Packed and inverted delivers the stored bytes, which may be longer.
    if (rec.view.layout.base == IFF_LAYOUT_PACKED && packed > size)
      size = packed;
  }
  if (size < 0) size = 0;
  if (rec.view.extendedLimits) {
    // Bit fields deliver twice the stored bytes at 16 bits, and one unit
    // per pixel eight times at 1 bit: a stored line that fits may still
    // give a caller's line that does not.
    if (size > kMaxExtendedLine) return IFF_ERR_TOOWIDE;
  } else if (size > 0xFFFF) {
    // The classic stride limit keeps every size in range; clamp regardless.
    size = 0xFFFF;
  }
  rec.view.lineSize = static_cast<uint32_t>(size);
  return IFF_OK;
}

int32_t GrowLineBuffer(HandleRecord& rec) {
  const uint32_t want = LineBufferBytes(rec);
  auto* buf = static_cast<uint8_t*>(MemAlloc(want));
  if (buf == nullptr) return RecordError(rec, IFF_ERR_NOMEM);
  MemFree(rec.cursor.lineBuffer);
  rec.cursor.lineBuffer = buf;
  rec.cursor.lineBufferSize = want;
  return IFF_OK;
}

void ReleaseBuffers(HandleRecord& rec) {
  MemFree(rec.image.palette);
  MemFree(rec.cursor.lineBuffer);
  rec.image.palette = nullptr;
  rec.cursor.lineBuffer = nullptr;
  StreamFree(rec);
}

}  // namespace bmpline
