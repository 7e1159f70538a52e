// BmpFile, the record of one open image, and the handle table around it.
#ifndef FRAME_BMP_FILE_H
#define FRAME_BMP_FILE_H

#include <cstdint>

#include "bmpline.h"
#include "io/stream.h"

namespace bmpline {

// One per open handle. The stream part (file handle, callbacks, buffer and
// the sticky lastError) comes from FileStream. HandleAlloc zeroes the record.
struct BmpFile : FileStream {
  uint32_t accessMode;
  uint32_t imageType;      // IFF_TYPE_*
  uint32_t sampleBits;     // descriptor's bitsPerSample at creation
  int32_t width;           // 0..65535
  int32_t height;          // stored lines, 0..65535
  int32_t layout;          // IFF_LAYOUT_*, optionally + IFF_LAYOUT_INVERT
  int32_t curLine;         // next line to read or write, in stored order
  int32_t fileStride;      // bytes of one stored uncompressed line; -1 unknown
  IFFInfo* info;           // the caller's descriptor
  uint16_t bitCount;       // bits per pixel as stored
  uint32_t compression;    // BI_RGB, BI_RLE8 or BI_RLE4
  uint32_t dataOffset;     // file offset of the first stored line
  uint32_t paletteOffset;  // file offset of a created file's palette
  int32_t xDpi;
  int32_t yDpi;
  uint32_t bmpFormat;     // BMPFMT_*
  uint8_t* palette;       // 256 entries of blue, green, red; 1, 4 and 8 bits
  uint32_t paletteCount;  // entries stored in the file being read
  uint16_t lineSize;      // bytes of one line in the caller's layout
  uint8_t* lineBuffer;    // one stored line: max(8192, fileStride) bytes
  uint32_t lineBufferSize;
  uint32_t headerPending;  // created file: headers not yet written
  uint32_t longHeader;     // 1: 32-bit fields, 4-byte palette entries
  uint16_t imageCount;     // images in the file; 0 for a created file
  uint16_t headerSize;     // header bytes in front of the palette

  uint32_t topDown;  // the current image is stored top row first
  // Run-length deltas that move down: lines still to be passed over with no
  // pixel written, and where the line after them starts decoding.
  uint32_t rleSkipLines;
  uint32_t rleStartPos;
  uint32_t rleStartPending;
  // Set when selecting another image failed part-way: the handle can then
  // only be closed, and every other request answers lastError.
  uint32_t dead;
};

// Lowest free slot with a zeroed record in it; -1 when all are taken, -5
// when the record cannot be allocated.
int32_t HandleAlloc();

// The record of an open handle, or null.
BmpFile* HandleLookup(int32_t handle);

// Releases the slot's record and frees the slot.
void HandleFree(int32_t handle);

// Descriptor <-> record.
void FillInfo(IFFInfo* info, BmpFile& rec);
int32_t AcceptInfo(IFFInfo* info, BmpFile& rec);
void UpdateLineSize(BmpFile& rec);

// Stored length of one uncompressed line, with its fill up to 4 bytes,
// computed without overflow.
inline int64_t StoredStride(uint32_t bits, uint32_t width) {
  return ((static_cast<int64_t>(bits) * width + 7) / 8 + 3) & ~int64_t{3};
}

// Records err in the handle and answers it.
inline int32_t Fail(BmpFile& rec, int32_t err) { return RecordError(rec, err); }

}  // namespace bmpline

#endif  // FRAME_BMP_FILE_H
