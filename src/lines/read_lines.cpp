// Taking lines from a read handle, and moving its line cursor.
#include "lines/lines.h"

namespace bmpline {

void LinesBeginImage(HandleRecord& rec) {
  LineIndexReset(rec);
  RleResetState(rec);
  if (rec.lineForm == LineForm::kBitFields) PrepareBitFields(rec.fields);
}

int32_t LinesRead(HandleRecord& rec, uint32_t count, uint8_t* buffer) {
  uint8_t* p = buffer;
  const auto stride = static_cast<uint32_t>(rec.fileStride);
  for (uint32_t i = 0; i < count; ++i) {
    if (rec.compression == BI_RGB) {
      // Convert straight out of the stream's buffer when the whole stored
      // line is there; otherwise gather it in the line buffer first.
      const uint8_t* src;
      if (!StreamTake(rec, stride, &src)) {
        if (StreamRead(rec, rec.lineBuffer, stride) != IFF_OK)
          return rec.lastError;
        src = rec.lineBuffer;
      }
      if (p != nullptr) {
        if (rec.lineForm == LineForm::kUnpack)
          UnpackLine(p, src, rec);
        else if (rec.lineForm == LineForm::kSwapRgb)
          SwapRgb(p, src, rec.width);
        else
          UnpackBitFields(p, src, rec.width, rec.bitCount, rec.fields);
      }
    } else {
      LineIndexNote(rec);
      const int32_t err = RleDecodeLine(rec, p);
      // A read that failed inside the line (a refill, or a literal's bytes
      // that the file cut short) is the handle's error from now on. A line
      // that still decoded came from the wrong bytes: it answers that
      // error and is not counted, like a line that did not decode.
      if (err != IFF_OK || rec.lastError != IFF_OK) {
        LineIndexLost(rec);
        return err != IFF_OK ? err : rec.lastError;
      }
    }
    ++rec.curLine;
    if (p != nullptr) p += rec.lineSize;
  }
  return IFF_OK;
}

int32_t LinesSeek(HandleRecord& rec, int32_t line) {
  if (line < 0) return IFF_ERR_BADARG;
  if (rec.compression == BI_RGB) {
    if (line == rec.curLine) return IFF_OK;
    const int64_t stride = rec.fileStride;
    const int64_t target = int64_t{rec.dataOffset} + line * stride;
    // Beyond what the handle's seek can reach (2^31 - 1 with a 32-bit
    // table).
    if (target > PositionLimit(rec)) return RecordError(rec, IFF_ERR_SEEK);
    // A failed seek is recorded and answered below.
    if (line > rec.curLine) {
      const int64_t rel = (int64_t{line} - rec.curLine) * stride;
      (void)StreamSeek(rec, rel, kSeekCurrent);
    } else {
      (void)StreamSeek(rec, target, kSeekSet);
    }
    rec.curLine = line;
    return rec.lastError;
  }

  // Compressed: a line's place is known only by decoding up to it, from
  // the nearest recorded boundary at or before it, or from the current
  // line when that is nearer. Going back with no boundary recorded
  // restarts at the first line.
  if (line == rec.curLine) return rec.lastError;
  if (LineIndexJump(rec, line) != IFF_OK) return IFF_ERR_SEEK;
  while (rec.curLine != line) {
    if (rec.curLine > line) {
      if (StreamSeek(rec, rec.dataOffset, kSeekSet) != IFF_OK)
        return IFF_ERR_SEEK;
      rec.curLine = 0;
      RleResetState(rec);
      LineIndexAtStart(rec);
      continue;
    }
    LineIndexNote(rec);
    // Lines that a downward delta passes over hold no codes: step over
    // them all at once, stopping at the boundary due to be recorded.
    if (rec.lines->rle.skipLines != 0) {
      int64_t step = line - rec.curLine;
      if (step > rec.lines->rle.skipLines) step = rec.lines->rle.skipLines;
      if (rec.lines->index.nextMark > rec.curLine &&
          rec.lines->index.nextMark - rec.curLine < step)
        step = rec.lines->index.nextMark - rec.curLine;
      rec.lines->rle.skipLines -= static_cast<uint32_t>(step);
      rec.curLine += step;
      continue;
    }
    const int32_t err = RleDecodeLine(rec, nullptr);
    if (err != IFF_OK) {
      LineIndexLost(rec);
      return err;
    }
    ++rec.curLine;
  }
  return rec.lastError;
}

}  // namespace bmpline
