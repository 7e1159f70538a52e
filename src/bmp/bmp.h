// BMP file structure: reading headers and palettes, creating and completing
// files, exchanging the palette with the caller.
#ifndef BMP_BMP_H
#define BMP_BMP_H

#include <cstdint>

#include "frame/bmp_file.h"

namespace bmpline {

// Signatures, as 16-bit little-endian values.
constexpr uint16_t kSigBitmap = 0x4D42;        // "BM"
constexpr uint16_t kSigArray = 0x4142;         // "BA"
constexpr uint16_t kSigColorIcon = 0x4943;     // "CI"
constexpr uint16_t kSigColorPointer = 0x5043;  // "CP"

// Opens an existing file, recognises its variant, counts the images of an
// array and parses the first image. Errors are recorded in lastError.
int32_t BmpOpenForRead(const void* name, BmpFile& rec);

// Parses the headers of the image that starts at the stream's position and
// leaves the stream at its first stored line.
int32_t BmpReadHeaders(BmpFile& rec);

// Makes image `number` of an array current (the chain walk and the parse).
int32_t BmpSelectImage(BmpFile& rec, int32_t number);

// Ensures the line buffer holds max(8192, fileStride) bytes.
int32_t BmpEnsureLineBuffer(BmpFile& rec);

int32_t PpmToDpi(int32_t ppm);
int32_t DpiToPpm(int32_t dpi);

// Palette (the record holds 256 entries of blue, green, red).
int32_t PaletteRead(BmpFile& rec);
int32_t PaletteWrite(BmpFile& rec);
int32_t PaletteGet(BmpFile& rec, uint8_t* table);
int32_t PaletteSet(BmpFile& rec, const uint8_t* table);
uint16_t PaletteQuerySize(const BmpFile& rec);

// Creation and completion of a new file.
int32_t BmpCreate(const void* name, BmpFile& rec, uint32_t accessMode);
int32_t BmpWriteHeaders(BmpFile& rec);
int32_t BmpFinish(BmpFile& rec);

}  // namespace bmpline

#endif  // BMP_BMP_H
