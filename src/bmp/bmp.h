// BMP file structure: recognising files and parsing their headers, the
// palette, creating files and completing them. Each step works on the
// record alone; the frame calls them in order.
#ifndef BMP_BMP_H
#define BMP_BMP_H

#include <cstdint>

#include "core/record.h"

namespace bmpline {

// Reads the first bytes of the open file and recognises its variant
// (bmpFormat, longHeader), counting the images of a bitmap array.
// IFF_ERR_READ, IFF_ERR_SEEK or IFF_ERR_NOTBMP, recorded.
int32_t BmpRecognise(HandleRecord& rec);

// Parses the headers of the image that starts at the stream's position:
// dimensions, depth, compression, resolution, data offset, palette count.
// Leaves the stream at the image's palette. Errors are recorded.
int32_t BmpReadHeaders(HandleRecord& rec);

// Moves the stream to the first stored line of the parsed image.
// IFF_ERR_SEEK, recorded.
int32_t BmpSeekLines(HandleRecord& rec);

// Follows a bitmap array's chain to element `number` and leaves the stream
// at its array header; an untested number that the chain does not reach
// leaves it at the first element. Errors are recorded.
int32_t BmpSeekImage(HandleRecord& rec, int32_t number);

int32_t PpmToDpi(int32_t ppm);
int32_t DpiToPpm(int32_t dpi);

// Palette (the record holds 256 entries of blue, green, red).
int32_t PaletteRead(HandleRecord& rec);
int32_t PaletteWrite(HandleRecord& rec);
int32_t PaletteGet(HandleRecord& rec, uint8_t* table);
int32_t PaletteSet(HandleRecord& rec, const uint8_t* table);
uint16_t PaletteQuerySize(const HandleRecord& rec);

// The grey ramp, black to white, with which a short table is completed and
// a created file's default table is made: entries from .. n - 1 of a table
// of n (2, 16 or 256) entries.
void PaletteGreyRamp(uint8_t* palette, uint32_t from, uint32_t n);

// True when the image's first 2^bitCount entries are exactly that ramp: a
// grey image, as a grey image written here reads back.
bool PaletteIsGreyRamp(const HandleRecord& rec);

// Creation: the variant of a new file, its default palette (1, 4 and 8
// bits) or its default masks (16 and 32 bits).
// IFF_ERR_NOMEM, recorded.
int32_t BmpCreate(HandleRecord& rec);

// Sets the channel masks (red, green, blue, alpha) of a 16- or 32-bit file
// being created. IFF_ERR_BADARG, changing nothing, unless the masks are
// ones a reader accepts: red, green and blue set, each one run of bits, no
// two overlapping, all inside the pixel.
int32_t BmpSetMasks(HandleRecord& rec, const uint32_t masks[4]);

// The OS/2 1.x rules, in one place: its 12-byte core header has 16-bit
// fields and 3-byte palette entries, and no field for a compression or a
// resolution.

// True when the image's headers hold a resolution (every header but the
// core header).
inline bool BmpHasResolution(const HandleRecord& rec) {
  return rec.image.longHeader;
}

// Sets the variant of a file being created: BMPFMT_WIN3, BMPFMT_OS2V2 and
// BMPFMT_OS2ARRAY with 32-bit header fields, BMPFMT_OS2V1 with the core
// header, which makes the file uncompressed. IFF_ERR_BADREQUEST for any
// other value, and for any but BMPFMT_WIN3 at 16 and 32 bits, changing
// nothing.
int32_t BmpChooseVariant(HandleRecord& rec, int32_t value);

// Writes the headers and the palette of a created file in its variant.
int32_t BmpWriteHeaders(HandleRecord& rec);

// Completes a created file: the end of run-length data, the last buffered
// bytes and the size fields. IFF_ERR_WRITE when any of it failed.
int32_t BmpFinish(HandleRecord& rec);

}  // namespace bmpline

#endif  // BMP_BMP_H
