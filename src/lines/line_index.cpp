// The line index of run-length data: recorded line boundaries, so that a
// seek decodes forward from the nearest one instead of the first line.
#include <cstdint>

#include "core/constants.h"
#include "io/heap.h"
#include "lines/lines.h"

namespace bmpline {

namespace {

constexpr int64_t kNothingToRecord = INT64_MAX;
constexpr uint32_t kPendingBit = 0x80000000u;
// The farthest position a mark holds (56 bits), and the most lines one
// delta passes over (dy 255 passes 254 after its own line).
constexpr int64_t kMarkPositionLimit = (int64_t{1} << 56) - 1;
constexpr uint32_t kMarkSkipMask = 0xFF;

// Lines between recorded boundaries: kLineMarkStep, or more for an image so
// tall that the index would need more than kMaxLineMarks marks (48 KiB).
int64_t MarkStep(const HandleRecord& rec) {
  const int64_t step =
      (int64_t{rec.image.height} + kMaxLineMarks - 1) / kMaxLineMarks;
  return step > kLineMarkStep ? step : kLineMarkStep;
}

// The first boundary not recorded yet, or kNothingToRecord at the height.
int64_t FirstUnrecorded(const HandleRecord& rec) {
  const int64_t line = int64_t{rec.lines->index.count} * MarkStep(rec);
  return line < rec.image.height ? line : kNothingToRecord;
}

}  // namespace

void LineIndexReset(HandleRecord& rec) {
  MemFree(rec.lines->index.marks);
  rec.lines->index.marks = nullptr;
  rec.lines->index.count = 0;
  rec.lines->index.capacity = 0;
  rec.lines->index.refused = false;
  rec.lines->index.nextMark = 0;
}

void LineIndexAtStart(HandleRecord& rec) {
  // Boundaries are recorded in order from the first line; with some
  // recorded already, or with no table to be had, none is due here.
  rec.lines->index.nextMark =
      rec.lines->index.count == 0 && !rec.lines->index.refused ? 0 : -1;
}

void LineIndexRecord(HandleRecord& rec) {
  // Only a state that follows from the image's start, with nothing
  // recorded on the handle, is worth keeping.
  if (rec.lastError != IFF_OK) return;
  if (rec.cursor.curLine >= rec.image.height) {
    rec.lines->index.nextMark = kNothingToRecord;
    return;
  }
  if (rec.lines->index.marks == nullptr) {
    // Allocated on first use. Without it seeks restart at the first line,
    // as they would with no index at all.
    const int64_t step = MarkStep(rec);
    const auto capacity =
        static_cast<uint32_t>((rec.image.height + step - 1) / step);
    if (!rec.lines->index.refused)
      rec.lines->index.marks =
          static_cast<LineMark*>(MemAlloc(capacity * sizeof(LineMark)));
    if (rec.lines->index.marks == nullptr) {
      rec.lines->index.refused = true;
      rec.lines->index.nextMark = -1;
      return;
    }
    rec.lines->index.capacity = capacity;
  }
  const int64_t pos = StreamTell(rec);
  const int64_t slot = rec.cursor.curLine / MarkStep(rec);
  // Positions the handle's seek cannot reach (past 2^31 - 1 with a 32-bit
  // table) are not recorded, nor anything after them: seeks there decode
  // forward from an earlier boundary instead. The slot is always the next
  // one: boundaries are reached in order from a recorded one; the check
  // keeps the table safe regardless.
  if (pos < 0 || pos > PositionLimit(rec) || pos > kMarkPositionLimit ||
      rec.lines->rle.skipLines > kMarkSkipMask ||
      slot != rec.lines->index.count ||
      rec.lines->index.count >= rec.lines->index.capacity) {
    rec.lines->index.nextMark = -1;
    return;
  }
  LineMark& m = rec.lines->index.marks[rec.lines->index.count++];
  m.posLow = static_cast<uint32_t>(pos);
  m.posHighSkip =
      static_cast<uint32_t>(pos >> 32) << 8 | rec.lines->rle.skipLines;
  m.startPos = rec.lines->rle.startPos |
               (rec.lines->rle.startPending ? kPendingBit : 0u);
  rec.lines->index.nextMark = FirstUnrecorded(rec);
}

int32_t LineIndexJump(HandleRecord& rec, int64_t line) {
  if (rec.lastError != IFF_OK || rec.lines->index.count == 0) return IFF_OK;
  const int64_t step = MarkStep(rec);
  int64_t slot = line / step;
  if (slot >= rec.lines->index.count) slot = rec.lines->index.count - 1;
  const int64_t at = slot * step;
  // Backwards always (the alternative is the first line); forwards only
  // past the current line, and only while the decoding state follows from
  // a recorded boundary, as the boundaries ahead of it would then be
  // reached in that very state.
  const bool back = line < rec.cursor.curLine;
  const bool ahead = rec.lines->index.nextMark >= 0 && at > rec.cursor.curLine;
  if (!back && !ahead) return IFF_OK;
  const LineMark& m = rec.lines->index.marks[slot];
  const int64_t pos =
      static_cast<int64_t>(uint64_t{m.posHighSkip >> 8} << 32 | m.posLow);
  if (StreamSeekTo(rec, pos) != IFF_OK) return IFF_ERR_SEEK;
  rec.cursor.curLine = at;
  rec.lines->rle.skipLines = m.posHighSkip & kMarkSkipMask;
  rec.lines->rle.startPos = m.startPos & ~kPendingBit;
  rec.lines->rle.startPending = (m.startPos & kPendingBit) != 0;
  rec.lines->index.nextMark = FirstUnrecorded(rec);
  return IFF_OK;
}

}  // namespace bmpline
