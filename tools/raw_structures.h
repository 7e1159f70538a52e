// The raw structures of a BMP file as stored, for `info --verbose`: read
// byte by byte here, since the library's interface does not show them.
#ifndef TOOLS_RAW_STRUCTURES_H
#define TOOLS_RAW_STRUCTURES_H

#include <string>

#include "file_io.h"

namespace tool {

// Text lines (each indented two spaces) describing the file header, info
// header, masks and palette of each image, and the chain of a bitmap
// array with the offset of every structure. No library handle may be open
// on `in` meanwhile.
std::string RawStructures(InputFile* in);

}  // namespace tool

#endif  // TOOLS_RAW_STRUCTURES_H
