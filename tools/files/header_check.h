// The tool's own look at the headers of a file the library refuses, so
// that the message names the field and its value ("height 104857700 is
// above 65535") rather than only the library's code.
#ifndef TOOLS_FILES_HEADER_CHECK_H
#define TOOLS_FILES_HEADER_CHECK_H

#include <cstdint>
#include <string>

#include "files/file_io.h"

namespace tool {

// What the reader accepts in one of its modes: the classic one, or the
// extended one the tool opens with unless --strict. Kept apart per mode so
// that a limit the extended mode raises changes only its own messages.
struct ReadLimits {
  int64_t width;       // pixels per line
  int64_t height;      // lines, either sign
  int64_t line_bytes;  // one stored line with its padding
};
ReadLimits LimitsFor(bool extended);

// The first thing in the headers of image `image` of `in` that the reader
// refuses in that mode, with its value: "width -127 is negative",
// "bit-field masks red 0x0000f800 and green 0x00000fe0 overlap", "6 bytes:
// too short for a BMP header". Empty when the headers hold nothing the
// tool knows to be refused. No library handle may be open on `in`.
std::string HeaderProblem(InputFile* in, int32_t image, bool extended);

// What a reader refuses in these channel masks (red, green, blue, alpha)
// of a pixel of `bits` bits: "bit-field mask red is 0", "... overlap".
// Empty when they are masks a reader takes.
std::string MaskProblem(const uint32_t masks[4], uint32_t bits);

}  // namespace tool

#endif  // TOOLS_FILES_HEADER_CHECK_H
