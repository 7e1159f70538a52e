// The record's derived sizes and the buffers it owns.
#include "core/record.h"

#include "core/arith.h"
#include "core/constants.h"
#include "io/heap.h"

namespace bmpline {

void UpdateLineSize(HandleRecord& rec) {
  const int64_t w = rec.width;
  const int64_t packed =
      PackedBytes(rec.bitCount, static_cast<uint32_t>(rec.width));
  int64_t size;
  if (rec.lineForm == LineForm::kBitFields) {
    size = 4 * w;  // blue, green, red, alpha in every layout
  } else if (rec.layout.base == IFF_LAYOUT_PACKED && !rec.layout.inverted) {
    size = packed;
  } else {
    // One unit per pixel: three bytes at 24 bits, a 16-bit word at 12 and 16,
    // four bytes at 32, a byte otherwise.
    switch (rec.bitCount) {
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
    if (rec.layout.base == IFF_LAYOUT_PACKED && packed > size) size = packed;
  }
  // The stride limit keeps every size in range; clamp regardless.
  if (size > 0xFFFF) size = 0xFFFF;
  if (size < 0) size = 0;
  rec.lineSize = static_cast<uint16_t>(size);
}

int32_t EnsureLineBuffer(HandleRecord& rec) {
  uint32_t want = kMinLineBuffer;
  if (rec.fileStride > 0 && static_cast<uint32_t>(rec.fileStride) > want)
    want = static_cast<uint32_t>(rec.fileStride);
  if (rec.lineBuffer != nullptr && rec.lineBufferSize >= want) return IFF_OK;
  auto* buf = static_cast<uint8_t*>(MemAlloc(want));
  if (buf == nullptr) return RecordError(rec, IFF_ERR_NOMEM);
  MemFree(rec.lineBuffer);
  rec.lineBuffer = buf;
  rec.lineBufferSize = want;
  return IFF_OK;
}

void ReleaseBuffers(HandleRecord& rec) {
  MemFree(rec.palette);
  MemFree(rec.lineBuffer);
  rec.palette = nullptr;
  rec.lineBuffer = nullptr;
  StreamFree(rec);
}

}  // namespace bmpline
