// Appending lines to a created file.
#include <cstring>

#include "core/arith.h"
#include "lines/lines.h"

namespace bmpline {

int32_t LinesWrite(HandleRecord& rec, uint32_t count, const uint8_t* buffer) {
  const auto w = static_cast<uint32_t>(rec.width);
  const auto stride = static_cast<uint32_t>(rec.fileStride);
  const auto packed = static_cast<uint32_t>(PackedBytes(rec.bitCount, w));
  const uint8_t* p = buffer;
  for (uint32_t i = 0; i < count; ++i) {
    if (rec.compression != BI_RGB) {
      if (rec.sampleBits == 4) {
        // Into packed nibble pairs, the first pixel of each pair in the high
        // nibble, as packing makes them; the packed layout is taken as it is.
        PackLine(rec.lineBuffer, p, rec.width, 4, rec.layout.value);
        RleEncodeLine(rec, rec.lineBuffer);
      } else {
        RleEncodeLine(rec, p);  // one byte is one pixel in every layout
      }
      // A failed write stays recorded; the remaining lines are still encoded.
    } else {
      // The stored line is formed where it will be written: straight in the
      // stream's buffer when it fits there whole, else in the line buffer.
      uint8_t* direct = StreamReserve(rec, stride);
      uint8_t* out = direct != nullptr ? direct : rec.lineBuffer;
      if (rec.bitCount == 24)
        SwapRgb(out, p, rec.width);
      else
        PackLine(out, p, rec.width, rec.bitCount, rec.layout.value);
      // Fill to the 4-byte boundary with zeros.
      if (stride > packed) std::memset(out + packed, 0, stride - packed);
      if (direct != nullptr) {
        StreamCommit(rec, stride);
        if (rec.lastError != IFF_OK) return rec.lastError;
      } else if (StreamWrite(rec, rec.lineBuffer, stride) != IFF_OK) {
        return rec.lastError;
      }
    }
    ++rec.curLine;
    p += rec.lineSize;
  }
  return rec.lastError;
}

}  // namespace bmpline
