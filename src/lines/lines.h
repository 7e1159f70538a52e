// Pixel lines: reading, seeking and writing, run-length coding, and the
// conversions between stored samples and the caller's sample layout.
#ifndef LINES_LINES_H
#define LINES_LINES_H

#include <cstdint>

#include "core/record.h"
#include "lines/line_state.h"

namespace bmpline {

// Stored uncompressed line -> the caller's layout, for the handle's width,
// depth and layout, through its sample tables. Writes at most the line size
// that UpdateLineSize gives. One record argument keeps the per-line call
// short.
void UnpackLine(uint8_t* dst, const uint8_t* src, HandleRecord& rec);

// Starts reading the image whose headers were just read, with the stream
// at its first stored line: forgets the previous image's line boundaries
// and any run-length delta still pending, and works out how the masks of
// a bit-field image become bytes.
void LinesBeginImage(HandleRecord& rec);

// Works out how the masks of a bit-field image become bytes.
void PrepareBitFields(BitFields& fields);

// A stored line of 16- or 32-bit bit-field pixels -> 4 bytes per pixel,
// blue, green, red, alpha.
void UnpackBitFields(uint8_t* dst, const uint8_t* src, int32_t width,
                     uint16_t bits, const BitFields& fields);

// Three bytes per pixel, reversed: blue, green, red <-> red, green, blue.
// The buffers do not overlap.
void SwapRgb(uint8_t* dst, const uint8_t* src, int32_t width);

// The caller's line -> stored packed samples, (width * bits + 7) / 8 bytes.
// Writing knows no polarity: the layout's whole value is what counts.
void PackLine(uint8_t* dst, const uint8_t* src, int32_t width, uint32_t bits,
              int32_t layout);

// The caller's 16- or 32-bit pixels -> stored ones, little-endian as
// given, with every bit outside `keep` cleared: width * bits / 8 bytes.
void PackMasked(uint8_t* dst, const uint8_t* src, int32_t width, uint32_t bits,
                uint32_t keep);

// Decodes one line of RLE8 or RLE4 codes into dst (or consumes it when dst
// is null). Answers IFF_OK for a complete line, IFF_ERR_BADDATA when the
// data ended first or an RLE4 literal passes the end of the line (neither
// is recorded: the next line may still be read). A read that fails inside
// the line is recorded by the stream; the caller looks at lastError.
int32_t RleDecodeLine(HandleRecord& rec, uint8_t* dst);

// Forgets any vertical step of a run-length delta still pending.
inline void RleResetState(HandleRecord& rec) {
  rec.lines->rle.skipLines = 0;
  rec.lines->rle.startPos = 0;
  rec.lines->rle.startPending = false;
}

// The line index of run-length data (line_index.cpp). LineIndexReset
// forgets the previous image's boundaries; LineIndexNote records the
// boundary of the line about to be decoded when it is the next one due;
// LineIndexLost says a line failed, so the decoding state no longer follows
// from a recorded boundary and nothing more is recorded until a seek goes
// back to one. LineIndexJump moves to the recorded boundary at or before
// line when it is nearer than the current line (or the current line is past
// line); IFF_ERR_SEEK when that seek fails. LineIndexAtStart says decoding
// starts over at the first line.
void LineIndexReset(HandleRecord& rec);
// Frees what lines/ holds for the handle (the line index), at close or
// when an opening fails.
inline void LinesRelease(HandleRecord& rec) { LineIndexReset(rec); }
void LineIndexAtStart(HandleRecord& rec);
void LineIndexRecord(HandleRecord& rec);
inline void LineIndexNote(HandleRecord& rec) {
  if (rec.cursor.curLine == rec.lines->index.nextMark) LineIndexRecord(rec);
}
inline void LineIndexLost(HandleRecord& rec) { rec.lines->index.nextMark = -1; }
int32_t LineIndexJump(HandleRecord& rec, int64_t line);

// Encodes one line and appends its codes to the stream, with the end-of-line
// code unless this is the image's last line.
void RleEncodeLine(HandleRecord& rec, const uint8_t* line);

// Chooses how the caller's lines become stored ones, once the headers of a
// created file fix its depth and compression.
void LinesBeginWrite(HandleRecord& rec);

// Line operations behind the entry points.
int32_t LinesRead(HandleRecord& rec, uint32_t count, uint8_t* buffer);
int32_t LinesSeek(HandleRecord& rec, int32_t line);
int32_t LinesWrite(HandleRecord& rec, uint32_t count, const uint8_t* buffer);

}  // namespace bmpline

#endif  // LINES_LINES_H
