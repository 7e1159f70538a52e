// Appending lines to a created file.
#include <cstring>

#include "core/arith.h"
#include "core/constants.h"
#include "lines/lines.h"

namespace bmpline {

void LinesBeginWrite(HandleRecord& rec) {
  // The compression the file's headers give, and the depth: 4-bit run
  // lengths code packed nibble pairs, 8-bit ones one byte per pixel.
  WriteForm form;
  if (rec.image.compression == BI_RLE4)
    form = WriteForm::kRle4;
  else if (rec.image.compression != BI_RGB)
    form = WriteForm::kRle8;
  else if (rec.image.bitCount == 24)
    form = WriteForm::kSwapRgb;
  else if (rec.image.bitCount == 16 || rec.image.bitCount == 32)
    form = WriteForm::kMasked;
  else
    form = WriteForm::kPack;
  rec.lines->writeForm = form;
  // Bits that no mask covers are stored as 0: readers disagree on what a
  // set one means (the fourth byte of a 32-bit pixel is alpha to some).
  const uint32_t* m = rec.image.fields.masks;
  uint32_t keep = m[0] | m[1] | m[2] | m[3];
  if (rec.image.bitCount == 16) keep &= 0xFFFFu;
  rec.lines->writeKeep = keep;
}

namespace {

// The lines of one form: the choice is made once per call, not per line.
template <WriteForm Form>
int32_t WriteLinesAs(HandleRecord& rec, uint32_t count, const uint8_t* p) {
  const auto w = static_cast<uint32_t>(rec.image.width);
  const auto stride = static_cast<uint32_t>(rec.image.fileStride);
  const auto packed = static_cast<uint32_t>(PackedBytes(rec.image.bitCount, w));
  // Several lines, a block or more, whose stored form is the caller's (8
  // bits or the packed layout, or 16- and 32-bit pixels whose every bit a
  // mask covers; no fill bytes): once the buffer reaches a page boundary of
  // the file they go straight from the caller's buffer (with the library's
  // own file access; through the buffer otherwise).
  const bool asGiven = (Form == WriteForm::kPack &&
                        (rec.image.bitCount == 8 ||
                         rec.view.layout.value == IFF_LAYOUT_PACKED)) ||
                       (Form == WriteForm::kMasked &&
                        rec.lines->writeKeep ==
                            (rec.image.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu));
  if (asGiven && count > 1 && stride == uint32_t{rec.view.lineSize} &&
      stride == packed && uint64_t{count} * stride >= kStreamBufferSize) {
    if (StreamWriteDirect(rec, p, uint64_t{count} * stride) != IFF_OK)
      return rec.lastError;
    rec.cursor.curLine += static_cast<int32_t>(count);
    return rec.lastError;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (Form == WriteForm::kRle4) {
      // Into packed nibble pairs, the first pixel of each pair in the high
      // nibble, as packing makes them; the packed layout is taken as it is.
      PackLine(rec.cursor.lineBuffer, p, rec.image.width, 4,
               rec.view.layout.value);
      RleEncodeLine(rec, rec.cursor.lineBuffer);
      // A failed write stays recorded; the remaining lines are still coded.
    } else if (Form == WriteForm::kRle8) {
      RleEncodeLine(rec, p);  // one byte is one pixel in every layout
    } else {
      // The stored line is formed where it will be written: straight in the
      // stream's buffer when it fits there whole, else in the line buffer.
      uint8_t* direct = StreamReserve(rec, stride);
      uint8_t* out = direct != nullptr ? direct : rec.cursor.lineBuffer;
      if (Form == WriteForm::kSwapRgb)
        SwapRgb(out, p, rec.image.width);
      else if (Form == WriteForm::kMasked)
        PackMasked(out, p, rec.image.width, rec.image.bitCount,
                   rec.lines->writeKeep);
      else
        PackLine(out, p, rec.image.width, rec.image.bitCount,
                 rec.view.layout.value);
      // Fill to the 4-byte boundary with zeros.
      if (stride > packed) std::memset(out + packed, 0, stride - packed);
      if (direct != nullptr) {
        StreamCommit(rec, stride);
        if (rec.lastError != IFF_OK) return rec.lastError;
      } else if (StreamWrite(rec, rec.cursor.lineBuffer, stride) != IFF_OK) {
        return rec.lastError;
      }
    }
    ++rec.cursor.curLine;
    p += rec.view.lineSize;
  }
  return rec.lastError;
}

}  // namespace

int32_t LinesWrite(HandleRecord& rec, uint32_t count, const uint8_t* buffer) {
  switch (rec.lines->writeForm) {
    case WriteForm::kPack:
      return WriteLinesAs<WriteForm::kPack>(rec, count, buffer);
    case WriteForm::kSwapRgb:
      return WriteLinesAs<WriteForm::kSwapRgb>(rec, count, buffer);
    case WriteForm::kMasked:
      return WriteLinesAs<WriteForm::kMasked>(rec, count, buffer);
    case WriteForm::kRle8:
      return WriteLinesAs<WriteForm::kRle8>(rec, count, buffer);
    case WriteForm::kRle4:
      return WriteLinesAs<WriteForm::kRle4>(rec, count, buffer);
  }
  return IFF_ERR_BADREQUEST;  // no other form is ever chosen
}

}  // namespace bmpline
