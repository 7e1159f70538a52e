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

// The first boundary not recorded yet, or kNothingToRecord at the height.
int64_t FirstUnrecorded(const HandleRecord& rec) {
  const int64_t line = int64_t{rec.markCount} * kLineMarkStep;
  return line < rec.height ? line : kNothingToRecord;
}

}  // namespace

void LineIndexReset(HandleRecord& rec) {
  MemFree(rec.marks);
  rec.marks = nullptr;
  rec.markCount = 0;
  rec.markCapacity = 0;
  rec.markTableRefused = 0;
  rec.nextMark = 0;
}

void LineIndexAtStart(HandleRecord& rec) {
  // Boundaries are recorded in order from the first line; with some
  // recorded already, or with no table to be had, none is due here.
  rec.nextMark = rec.markCount == 0 && rec.markTableRefused == 0 ? 0 : -1;
}

void LineIndexRecord(HandleRecord& rec) {
  // Only a state that follows from the image's start, with nothing
  // recorded on the handle, is worth keeping.
  if (rec.lastError != IFF_OK) return;
  if (rec.curLine >= rec.height) {
    rec.nextMark = kNothingToRecord;
    return;
  }
  if (rec.marks == nullptr) {
    // Allocated on first use. Without it seeks restart at the first line,
    // as they would with no index at all.
    const auto capacity =
        static_cast<uint32_t>((rec.height + kLineMarkStep - 1) / kLineMarkStep);
    if (rec.markTableRefused == 0)
      rec.marks = static_cast<LineMark*>(MemAlloc(capacity * sizeof(LineMark)));
    if (rec.marks == nullptr) {
      rec.markTableRefused = 1;
      rec.nextMark = -1;
      return;
    }
    rec.markCapacity = capacity;
  }
  const int64_t pos = StreamTell(rec);
  const int64_t slot = rec.curLine / kLineMarkStep;
  // Positions the 32-bit seek cannot reach are not recorded, nor anything
  // after them. The slot is always the next one: boundaries are reached in
  // order from a recorded one; the check keeps the table safe regardless.
  if (pos < 0 || pos > INT32_MAX || slot != rec.markCount ||
      rec.markCount >= rec.markCapacity) {
    rec.nextMark = -1;
    return;
  }
  LineMark& m = rec.marks[rec.markCount++];
  m.pos = static_cast<uint32_t>(pos);
  m.skipLines = rec.rleSkipLines;
  m.startPos = rec.rleStartPos | (rec.rleStartPending != 0 ? kPendingBit : 0u);
  rec.nextMark = FirstUnrecorded(rec);
}

int32_t LineIndexJump(HandleRecord& rec, int64_t line) {
  if (rec.lastError != IFF_OK || rec.markCount == 0) return IFF_OK;
  int64_t slot = line / kLineMarkStep;
  if (slot >= rec.markCount) slot = rec.markCount - 1;
  const int64_t at = slot * kLineMarkStep;
  // Backwards always (the alternative is the first line); forwards only
  // past the current line, and only while the decoding state follows from
  // a recorded boundary, as the boundaries ahead of it would then be
  // reached in that very state.
  const bool back = line < rec.curLine;
  const bool ahead = rec.nextMark >= 0 && at > rec.curLine;
  if (!back && !ahead) return IFF_OK;
  const LineMark& m = rec.marks[slot];
  if (StreamSeekTo(rec, m.pos) != IFF_OK) return IFF_ERR_SEEK;
  rec.curLine = at;
  rec.rleSkipLines = m.skipLines;
  rec.rleStartPos = m.startPos & ~kPendingBit;
  rec.rleStartPending = (m.startPos & kPendingBit) != 0 ? 1u : 0u;
  rec.nextMark = FirstUnrecorded(rec);
  return IFF_OK;
}

}  // namespace bmpline
