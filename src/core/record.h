// HandleRecord, the record of one open image, which every layer above io works
// on, and the small facts derived from it.
#ifndef CORE_RECORD_H
#define CORE_RECORD_H

#include <cstdint>

#include "bmpline.h"
#include "core/compression.h"
#include "core/constants.h"
#include "io/stream.h"

namespace bmpline {

// The caller's sample layout, decoded once when it is set. `value` is the
// whole word as given (sign-extended from 16 bits, every value kept);
// `inverted` says IFF_LAYOUT_INVERT was added and `base` is what is left.
// Conversions on reading use base and inverted; the places that compare the
// whole value do so on purpose and say why.
struct Layout {
  int32_t value;
  int32_t base;
  bool inverted;
};

constexpr Layout DecodeLayout(int32_t value) {
  return value >= IFF_LAYOUT_INVERT
             ? Layout{value, value - IFF_LAYOUT_INVERT, true}
             : Layout{value, value, false};
}

// How the pixels of a bit-field image become 4 bytes blue, green, red,
// alpha: for each channel the shift and width of the bits that count (at
// most the top 8 of the mask) and the 8-bit unit of every value of them.
struct BitFields {
  uint32_t masks[4];      // red, green, blue, alpha as the file stores them
  uint8_t shift[4];       // blue, green, red, alpha: where the used bits start
  uint8_t width[4];       // how many bits are used, 0 to 8 (0: constant)
  uint8_t units[4][256];  // used bits -> 8-bit unit, repeated from the top
};

// The line reader's and writer's own part, declared by lines/
// (lines/line_state.h); the handle's slot holds it.
struct LineState;

// How a stored uncompressed line becomes the caller's, decided once per
// image: unpacked into the layout, 24-bit pixels turned to red, green,
// blue, or bit-field pixels turned to blue, green, red, alpha.
enum class LineForm : uint8_t { kUnpack, kSwapRgb, kBitFields };

// Where a handle is in its life. A record just allocated (all zero) is
// kInvalid until its opening succeeds. kFailed is never stored: the error
// latch is the stream's lastError, which io/ sets for its own failures, so
// a handle has failed exactly when lastError holds a code (HandleStateOf).
enum class HandleState : uint8_t {
  kInvalid = 0,
  kReading,        // open for reading (access mode 0 or 3)
  kCreatePending,  // creating, headers not written yet
  kCreating,       // creating, headers written (or their writing tried)
  kFailed,         // an error is recorded: lastError
  kDead,           // selecting another image failed part-way: only close
};

// The image's facts, as its headers give them (reading) or the caller's
// descriptor chose them (creating).
struct ImageFacts {
  uint32_t imageType;    // IFF_TYPE_*
  int32_t width;         // 0..65535; to 2^31 - 1 with the extended limits
  int32_t height;        // stored lines, as width
  uint16_t bitCount;     // bits per pixel as stored
  uint32_t compression;  // BI_RGB, BI_RLE8, BI_RLE4 or kCompressionRle24
  bool topDown;          // stored top row first
  uint32_t dataOffset;   // file offset of the first stored line
  int32_t fileStride;    // bytes of one stored uncompressed line; -1 unknown
  int32_t xDpi;
  int32_t yDpi;
  uint32_t bmpFormat;   // BMPFMT_*
  bool longHeader;      // 32-bit fields, 4-byte palette entries
  uint16_t imageCount;  // images in the file; 0 for a created file
  // An OS/2 icon or pointer standing alone, outside an array: a chain of
  // one element, whose header bytes 6 to 9 hold a hot spot, not a
  // next-offset.
  bool bareElement;
  uint8_t* palette;       // 256 entries of blue, green, red; 1, 4 and 8 bits
  uint32_t paletteCount;  // entries stored in the file being read
  // How a stored uncompressed line becomes the caller's, and the masks of
  // the pixels (read bit-field pixels with masks other than the depth's
  // defaults have the line form kBitFields; a created 16- or 32-bit file's
  // masks choose its header).
  LineForm lineForm;
  BitFields fields;
};

// What the caller asked for: the descriptor, the layout and the line size
// that follows from it, the extended mode.
struct CallerView {
  IFFInfo* info;        // the caller's descriptor
  Layout layout;        // IFF_LAYOUT_*, optionally + IFF_LAYOUT_INVERT
  uint32_t lineSize;    // bytes of one line in the caller's layout
  uint32_t sampleBits;  // the descriptor's bitsPerSample at creation
  bool extended;        // IFF_OPEN_EXTENDED: reading, or 16/32-bit creating
  // IFF_OPEN_EXTENDED in any access mode: widths, heights and lines up to
  // 2^31 - 1, and the line buffer allocated at the first line request, so
  // that nothing sized by the image is allocated at opening.
  bool extendedLimits;
};

// The line cursor and the buffer one stored line passes through.
struct LineCursor {
  int64_t curLine;      // next line to read or write, in stored order
  uint8_t* lineBuffer;  // one stored line: max(8192, fileStride) bytes
  uint32_t lineBufferSize;
};

// What only writing keeps: where the palette of the headers went, for a
// rewrite in place, and how many header bytes lie in front of it.
struct WriteState {
  uint32_t paletteOffset;
  uint16_t headerSize;
};

// One per open handle, in parts by owner. The stream part (file handle,
// callbacks, buffer and the sticky lastError) comes from FileStream; what
// only lines/ keeps is declared there and held beside the record.
// HandleAlloc zeroes it all.
struct HandleRecord : FileStream {
  HandleState state;  // kInvalid .. kCreating, or kDead; see HandleStateOf
  uint32_t accessMode;
  ImageFacts image;
  CallerView view;
  LineCursor cursor;
  WriteState write;
  LineState* lines;  // run-length state, line index, sample tables, write form
};

// The handle's state with its recorded error folded in: kDead as stored,
// else kFailed while an error is recorded, else the stored state.
inline HandleState HandleStateOf(const HandleRecord& rec) {
  if (rec.state == HandleState::kDead) return rec.state;
  return rec.lastError != IFF_OK ? HandleState::kFailed : rec.state;
}

// The error latch is the stream's: RecordError(rec, err) records err in
// lastError and answers it (io/stream.h), for every layer alike.

// True when the image has a colour table the caller can exchange: 1, 4 and
// 8 bits, a palette or grey type, and the table in memory.
inline bool HasPalette(const HandleRecord& rec) {
  return rec.image.imageType <= IFF_TYPE_PALETTE &&
         (rec.image.bitCount == 1 || rec.image.bitCount == 4 ||
          rec.image.bitCount == 8) &&
         rec.image.palette != nullptr;
}

// Recomputes lineSize from the depth, width and layout. With the extended
// limits a line past 2^31 - 1 bytes answers IFF_ERR_TOOWIDE (not
// recorded) and leaves lineSize as it was; classic lines always fit.
int32_t UpdateLineSize(HandleRecord& rec);

// The longest stored line and the widest or tallest image the handle
// takes: the classic limits, or the extended ones.
inline int64_t MaxStrideOf(const HandleRecord& rec) {
  return rec.view.extendedLimits ? kMaxExtendedStride : kMaxStride;
}
inline int64_t MaxDimensionOf(const HandleRecord& rec) {
  return rec.view.extendedLimits ? kMaxExtendedDimension : kMaxDimension;
}

// Bytes the line buffer needs: max(8192, fileStride).
inline uint32_t LineBufferBytes(const HandleRecord& rec) {
  return rec.image.fileStride > 0 &&
                 static_cast<uint32_t>(rec.image.fileStride) > kMinLineBuffer
             ? static_cast<uint32_t>(rec.image.fileStride)
             : kMinLineBuffer;
}

// Allocates the line buffer at LineBufferBytes; IFF_ERR_NOMEM (recorded)
// keeps the old buffer.
int32_t GrowLineBuffer(HandleRecord& rec);

// Ensures the line buffer holds LineBufferBytes. Called before every line
// request, so the test that it does is inline.
inline int32_t EnsureLineBuffer(HandleRecord& rec) {
  if (rec.cursor.lineBuffer != nullptr &&
      rec.cursor.lineBufferSize >= LineBufferBytes(rec))
    return IFF_OK;
  return GrowLineBuffer(rec);
}

// Frees the palette, the line buffer and the stream's buffer (the line
// index is lines/'s: LinesRelease). Touches neither the file nor
// lastError.
void ReleaseBuffers(HandleRecord& rec);

}  // namespace bmpline

#endif  // CORE_RECORD_H
