// Appending lines to a created file.
#include <cstring>

#include "core/arith.h"
#include "lines/lines.h"

namespace bmpline {

void LinesBeginWrite(HandleRecord& rec) {
  // The compression the file's headers give, and the depth: 4-bit run
  // lengths code packed nibble pairs, 8-bit ones one byte per pixel.
  WriteForm form;
  if (rec.compression == BI_RLE4)
    form = WriteForm::kRle4;
  else if (rec.compression != BI_RGB)
    form = WriteForm::kRle8;
  else if (rec.bitCount == 24)
    form = WriteForm::kSwapRgb;
  else if (rec.bitCount == 16 || rec.bitCount == 32)
    form = WriteForm::kMasked;
  else
    form = WriteForm::kPack;
  rec.lines->writeForm = form;
  // Bits that no mask covers are stored as 0: readers disagree on what a
  // set one means (the fourth byte of a 32-bit pixel is alpha to some).
  const uint32_t* m = rec.fields.masks;
  uint32_t keep = m[0] | m[1] | m[2] | m[3];
  if (rec.bitCount == 16) keep &= 0xFFFFu;
  rec.lines->writeKeep = keep;
}

int32_t LinesWrite(HandleRecord& rec, uint32_t count, const uint8_t* buffer) {
  const auto w = static_cast<uint32_t>(rec.width);
  const auto stride = static_cast<uint32_t>(rec.fileStride);
  const auto packed = static_cast<uint32_t>(PackedBytes(rec.bitCount, w));
  const WriteForm form = rec.lines->writeForm;
  const uint8_t* p = buffer;
  for (uint32_t i = 0; i < count; ++i) {
    if (form == WriteForm::kRle4) {
      // Into packed nibble pairs, the first pixel of each pair in the high
      // nibble, as packing makes them; the packed layout is taken as it is.
      PackLine(rec.lineBuffer, p, rec.width, 4, rec.layout.value);
      RleEncodeLine(rec, rec.lineBuffer);
      // A failed write stays recorded; the remaining lines are still coded.
    } else if (form == WriteForm::kRle8) {
      RleEncodeLine(rec, p);  // one byte is one pixel in every layout
    } else {
      // The stored line is formed where it will be written: straight in the
      // stream's buffer when it fits there whole, else in the line buffer.
      uint8_t* direct = StreamReserve(rec, stride);
      uint8_t* out = direct != nullptr ? direct : rec.lineBuffer;
      if (form == WriteForm::kSwapRgb)
        SwapRgb(out, p, rec.width);
      else if (form == WriteForm::kMasked)
        PackMasked(out, p, rec.width, rec.bitCount, rec.lines->writeKeep);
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
