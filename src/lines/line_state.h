// The line reader's and writer's own part of a handle: what no layer but
// lines/ reads or writes. The handle's slot holds it beside the record,
// which points at it (HandleRecord::lines).
#ifndef LINES_LINE_STATE_H
#define LINES_LINE_STATE_H

#include <cstdint>

namespace bmpline {

// What a run-length delta that moves down leaves for the lines after it:
// lines still to be passed over with no pixel written, and where the line
// after them starts decoding.
struct RleState {
  uint32_t skipLines;
  uint32_t startPos;
  bool startPending;
};

// One recorded line boundary of run-length data: the stream position of the
// line's first code and the delta state pending there, which is all that
// decoding the line depends on. 12 bytes: the position's low 32 bits, then
// its bits 32 to 55 beside the lines a delta still passes over (one delta
// passes at most 254), then the start position.
struct LineMark {
  uint32_t posLow;
  uint32_t posHighSkip;  // bits 8 to 31: position bits 32 to 55; 0 to 7: skip
  uint32_t startPos;     // bit 31: a start position is pending
};
static_assert(sizeof(LineMark) == 12, "the index's bound counts 12 bytes");

// The run-length line index: marks[i] is line i * the image's mark step
// (kLineMarkStep, more for images taller than 4096 steps), and the
// first count are recorded. nextMark is the line whose boundary is recorded
// next when decoding reaches it; -1 while none is (no table, all recorded,
// or the decoding state no longer follows from a recorded boundary since a
// line failed).
struct LineIndex {
  LineMark* marks;
  uint32_t count;
  uint32_t capacity;
  bool refused;  // the table could not be allocated
  int64_t nextMark;
};

// The tables that map stored samples of 1 to 8 bits to the caller's units,
// kept for the depth, layout and polarity they were built for; bits 0 (a
// zeroed part) matches no request.
struct SampleTables {
  uint32_t bits;
  int32_t layout;
  bool inverted;
  uint8_t unit[256];          // stored value -> unit
  uint8_t expanded[256 * 8];  // stored byte -> its units, 1, 2 and 4 bits
};

// How a caller's line becomes a stored one, decided once per image when
// the headers are written: packed into the stored depth, 24-bit pixels
// turned to blue, green, red, 16- and 32-bit pixels taken as they are with
// the bits no mask covers cleared, or run-length coded (4-bit lines are
// packed first). A new depth is a row of the choice and a pack function.
enum class WriteForm : uint8_t { kPack, kSwapRgb, kMasked, kRle8, kRle4 };

struct LineState {
  RleState rle;
  LineIndex index;
  SampleTables samples;
  WriteForm writeForm;
  uint32_t writeKeep;  // kMasked: the bits of a pixel the masks cover
  // The run-length line decoder's copy, chosen when an image starts: the
  // one whose runs and literals are AVX-512 masked stores, or the plain
  // one (also while no image has started).
  bool wideRle;
};

}  // namespace bmpline

#endif  // LINES_LINE_STATE_H
