// The raw structures of a BMP file as stored, for `info --verbose`: read
// byte by byte here, since the library's interface does not show them.
#ifndef TOOLS_FILES_RAW_STRUCTURES_H
#define TOOLS_FILES_RAW_STRUCTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_io.h"

namespace tool {

// Little-endian fields of the file, as stored.
inline uint32_t U16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
inline uint32_t U32(const uint8_t* p) {
  return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16;
}

// What the headers of one image say, read byte by byte.
struct RawHeader {
  bool complete = false;   // the file holds the signature and header fields
  char signature[3] = {};  // "BM", or an OS/2 icon or pointer's "CI" ...
  bool bare = false;       // an OS/2 icon or pointer without an array
  uint32_t size = 0;       // info header bytes
  uint32_t bits = 0;
  uint32_t compression = 0;
  bool has_compression = false;  // the header holds the field
};

// "Windows V5, 124-byte header", "OS/2 1.x, 12-byte header", ...
std::string HeaderKindName(uint32_t size);

// The stored compression value by the header kind that gives it meaning:
// "4 (JPEG)" in a Windows header, "4 (RLE24)" in an OS/2 2.x one.
std::string CompressionValueName(uint32_t compression, uint32_t header_size);

// The headers of every image of `in` in the order the library numbers them
// (the elements of a bitmap array along its chain, else the one image). No
// library handle may be open on `in` meanwhile.
std::vector<RawHeader> RawHeaders(InputFile* in);

// What a file the library refuses holds, for the message: "signature BM,
// Windows V5, 124-byte header, 32 bits per pixel, compression 4 (JPEG)"; or
// "signature \"th\" (74 68): not a BMP signature".
std::string FoundText(const RawHeader& h);

// Text lines (each indented two spaces) describing the file header, info
// header, masks and palette of each image, and the chain of a bitmap
// array with the offset of every structure. No library handle may be open
// on `in` meanwhile.
std::string RawStructures(InputFile* in);

}  // namespace tool

#endif  // TOOLS_FILES_RAW_STRUCTURES_H
