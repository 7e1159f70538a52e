// Taking lines from a read handle, and moving its line cursor.
#include "core/constants.h"
#include "lines/cpu_features.h"
#include "lines/lines.h"

namespace bmpline {

void LinesBeginImage(HandleRecord& rec) {
  LineIndexReset(rec);
  RleResetState(rec);
  // Only run-length data asks the processor level here.
  rec.lines->wideRle = rec.image.compression != BI_RGB && HasAvx512();
  if (rec.image.lineForm == LineForm::kBitFields)
    PrepareBitFields(rec.image.fields);
}

namespace {

// One stored uncompressed line in the caller's layout, by the form chosen
// when the image started; dst may be src where that form runs in place.
inline void ConvertLine(HandleRecord& rec, uint8_t* dst, const uint8_t* src) {
  if (rec.image.lineForm == LineForm::kUnpack)
    UnpackLine(dst, src, rec);
  else if (rec.image.lineForm == LineForm::kSwapRgb)
    SwapRgb(dst, src, rec.image.width);
  else
    UnpackBitFields(dst, src, rec.image.width, rec.image.bitCount,
                    rec.image.fields);
}

// Lines of the caller's buffer read straight from the file and turned into
// the caller's layout where they lie: the stored line must be as long as
// the caller's, and its conversion one that may run in place.
bool ConvertsInPlace(const HandleRecord& rec) {
  if (rec.image.compression != BI_RGB || rec.image.fileStride < 0 ||
      static_cast<uint32_t>(rec.image.fileStride) != rec.view.lineSize)
    return false;
  switch (rec.image.lineForm) {
    case LineForm::kSwapRgb:
      // Only the AVX-512 swap runs in place at full speed; the others'
      // stores overlap their next loads.
      return HasAvx512();
    case LineForm::kBitFields:
      return rec.image.bitCount == 32;
    case LineForm::kUnpack:
      return rec.image.bitCount == 8 || rec.image.bitCount == 16 ||
             rec.image.bitCount == 32;
  }
  return false;
}

// Lines are read about 128 KiB of the caller's buffer at a time,
// so a piece is still in the processor's caches when it is converted.
constexpr uint32_t kDirectPiece = 128 * 1024;

// count lines (all in the file) read into the caller's buffer at p, and
// converted there.
int32_t ReadLinesDirect(HandleRecord& rec, uint32_t count, uint8_t* p) {
  const auto stride = static_cast<uint32_t>(rec.image.fileStride);
  // 8-bit lines change only when inverted; 16- and 32-bit ones never.
  const bool convert = rec.image.lineForm != LineForm::kUnpack ||
                       (rec.image.bitCount == 8 && rec.view.layout.inverted);
  const uint32_t perPiece =
      convert ? (kDirectPiece / stride != 0 ? kDirectPiece / stride : 1)
              : count;
  while (count != 0) {
    const uint32_t n = count < perPiece ? count : perPiece;
    if (StreamReadDirect(rec, p, uint64_t{n} * stride) != IFF_OK)
      return rec.lastError;
    for (uint32_t i = 0; convert && i < n; ++i, p += stride)
      ConvertLine(rec, p, p);
    if (!convert) p += uint64_t{n} * stride;
    rec.cursor.curLine += static_cast<int32_t>(n);
    count -= n;
  }
  return IFF_OK;
}

// Several lines, a block or more, whose stored form the caller's buffer
// can hold, with the library's own file access: straight from the file
// into that buffer, past the stream's, for the lines the file holds; the
// rest, if any, line by line, where the end of the file is found as
// always. Answers the lines done, or an error code, negated. Out of line:
// one line a call never gets here.
BMPLINE_OUT_OF_LINE int64_t ReadFromFile(HandleRecord& rec, uint32_t count,
                                         uint8_t* p) {
  const auto stride = static_cast<uint32_t>(rec.image.fileStride);
  if (rec.lastError != IFF_OK || uint64_t{count} * stride < kStreamBufferSize ||
      !ConvertsInPlace(rec))
    return 0;
  const int64_t left = StreamBytesLeft(rec);
  if (left <= 0) return 0;
  const uint64_t whole = static_cast<uint64_t>(left) / stride;
  const auto n = static_cast<uint32_t>(whole < count ? whole : count);
  if (n != 0 && ReadLinesDirect(rec, n, p) != IFF_OK) return -rec.lastError;
  return n;
}

}  // namespace

int32_t LinesRead(HandleRecord& rec, uint32_t count, uint8_t* buffer) {
  uint8_t* p = buffer;
  const auto stride = static_cast<uint32_t>(rec.image.fileStride);
  if (count > 1 && p != nullptr) {
    const int64_t done = ReadFromFile(rec, count, p);
    if (done < 0) return static_cast<int32_t>(-done);
    p += static_cast<uint64_t>(done) * stride;
    count -= static_cast<uint32_t>(done);
  }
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
      if (p != nullptr) ConvertLine(rec, p, src);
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
      // Back: a line just before the buffer comes with the block that
      // ends at it, so reading last line first loads each block once.
      err = StreamSeekBack(rec, target, static_cast<uint32_t>(stride));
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
