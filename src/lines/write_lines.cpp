// Appending lines to a created file.
#include <cstring>

#include "bmp/bmp.h"
#include "lines/lines.h"

namespace bmpline {

namespace {

// Brings a 4-bit line of the caller's layout into packed nibble pairs, the
// first pixel of each pair in the high nibble. Layouts other than packed and
// index carry the pixel in the high nibble, as packing reads them.
void PrepareRle4(uint8_t* out, const uint8_t* p, uint32_t w, int32_t layout,
                 uint32_t lineSize) {
  if (layout == IFF_LAYOUT_PACKED) {
    std::memcpy(out, p, lineSize);
    return;
  }
  const bool low = layout == IFF_LAYOUT_INDEX;
  for (uint32_t k = 0; k < w; ++k) {
    const uint32_t v = low ? p[k] & 0x0Fu : p[k] >> 4u;
    if ((k & 1) == 0)
      out[k >> 1] = static_cast<uint8_t>(v << 4);
    else
      out[k >> 1] = static_cast<uint8_t>(out[k >> 1] | v);
  }
}

}  // namespace

int32_t PutLines(BmpFile& rec, uint32_t count, const uint8_t* buffer) {
  if (rec.headerPending != 0) {
    // Attempted once only, whatever its outcome.
    rec.headerPending = 0;
    if (BmpWriteHeaders(rec) != IFF_OK) return rec.lastError;
  }
  if (count == 0) return rec.lastError;

  const auto w = static_cast<uint32_t>(rec.width);
  const auto stride = static_cast<uint32_t>(rec.fileStride);
  const auto packed = static_cast<uint32_t>((uint64_t{rec.bitCount} * w + 7) / 8);
  const uint8_t* p = buffer;
  for (uint32_t i = 0; i < count; ++i) {
    if (rec.compression != BI_RGB) {
      if (rec.sampleBits == 4) {
        PrepareRle4(rec.lineBuffer, p, w, rec.layout, rec.lineSize);
        RleEncodeLine(rec, rec.lineBuffer);
      } else {
        RleEncodeLine(rec, p);  // one byte is one pixel in every layout
      }
      // A failed write stays recorded; the remaining lines are still encoded.
    } else {
      if (rec.bitCount == 24)
        SwapRgb(rec.lineBuffer, p, rec.width);
      else
        PackLine(rec.lineBuffer, p, rec.width, rec.bitCount, rec.layout);
      // Fill to the 4-byte boundary with zeros.
      if (stride > packed) std::memset(rec.lineBuffer + packed, 0, stride - packed);
      if (StreamWrite(rec, rec.lineBuffer, stride) != IFF_OK)
        return rec.lastError;
    }
    rec.curLine = static_cast<int32_t>(static_cast<uint32_t>(rec.curLine) + 1u);
    p += rec.lineSize;
  }
  return rec.lastError;
}

}  // namespace bmpline
