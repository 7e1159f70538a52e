// Taking lines from a read handle, and moving its line cursor.
#include "lines/lines.h"

namespace bmpline {

void LinesBeginImage(HandleRecord& rec) {
  LineIndexReset(rec);
  RleResetState(rec);
  if (rec.image.lineForm == LineForm::kBitFields)
    PrepareBitFields(rec.image.fields);
}

int32_t LinesRead(HandleRecord& rec, uint32_t count, uint8_t* buffer) {
  uint8_t* p = buffer;
  const auto stride = static_cast<uint32_t>(rec.image.fileStride);
  for (uint32_t i = 0; i < count; ++i) {
    if (rec.image.compression == BI_RGB) {
      // Convert straight out of the stream's buffer when the whole stored
      // line is there; otherwise gather it in the line buffer first.
      const uint8_t* src;
      if (!StreamTake(rec, stride, &src)) {
        if (StreamRead(rec, rec.cursor.lineBuffer, stride) != IFF_OK)
          return rec.lastError;
        src = rec.cursor.lineBuffer;
      }
      if (p != nullptr) {
        if (rec.image.lineForm == LineForm::kUnpack)
          UnpackLine(p, src, rec);
        else if (rec.image.lineForm == LineForm::kSwapRgb)
          SwapRgb(p, src, rec.image.width);
        else
          UnpackBitFields(p, src, rec.image.width, rec.image.bitCount,
                          rec.image.fields);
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
    ++rec.cursor.curLine;
    if (p != nullptr) p += rec.view.lineSize;
  }
  return IFF_OK;
}

int32_t LinesSeek(HandleRecord& rec, int32_t line) {
  if (line < 0) return IFF_ERR_BADARG;
  if (rec.image.compression == BI_RGB) {
    if (line == rec.cursor.curLine) return IFF_OK;
    const int64_t stride = rec.image.fileStride;
    const int64_t target = int64_t{rec.image.dataOffset} + line * stride;
    // Beyond what the handle's seek can reach (2^31 - 1 with a 32-bit
    // table).
    if (target > PositionLimit(rec)) return RecordError(rec, IFF_ERR_SEEK);
    // The stream answers the handle's error, a failed seek's or one
    // recorded earlier; the cursor moves regardless, as the seek asked.
    int32_t err;
    if (line > rec.cursor.curLine) {
      const int64_t rel = (int64_t{line} - rec.cursor.curLine) * stride;
      err = StreamSeek(rec, rel, kSeekCurrent);
    } else {
      err = StreamSeek(rec, target, kSeekSet);
    }
    rec.cursor.curLine = line;
    return err;
  }

  // Compressed: a line's place is known only by decoding up to it, from
  // the nearest recorded boundary at or before it, or from the current
  // line when that is nearer. Going back with no boundary recorded
  // restarts at the first line.
  if (line == rec.cursor.curLine) return rec.lastError;
  if (LineIndexJump(rec, line) != IFF_OK) return IFF_ERR_SEEK;
  while (rec.cursor.curLine != line) {
    if (rec.cursor.curLine > line) {
      if (StreamSeek(rec, rec.image.dataOffset, kSeekSet) != IFF_OK)
        return IFF_ERR_SEEK;
      rec.cursor.curLine = 0;
      RleResetState(rec);
      LineIndexAtStart(rec);
      continue;
    }
    LineIndexNote(rec);
    // Lines that a downward delta passes over hold no codes: step over
    // them all at once, stopping at the boundary due to be recorded.
    if (rec.lines->rle.skipLines != 0) {
      int64_t step = line - rec.cursor.curLine;
      if (step > rec.lines->rle.skipLines) step = rec.lines->rle.skipLines;
      if (rec.lines->index.nextMark > rec.cursor.curLine &&
          rec.lines->index.nextMark - rec.cursor.curLine < step)
        step = rec.lines->index.nextMark - rec.cursor.curLine;
      rec.lines->rle.skipLines -= static_cast<uint32_t>(step);
      rec.cursor.curLine += step;
      continue;
    }
    const int32_t err = RleDecodeLine(rec, nullptr);
    if (err != IFF_OK) {
      LineIndexLost(rec);
      return err;
    }
    ++rec.cursor.curLine;
  }
  return rec.lastError;
}

}  // namespace bmpline
