// 16- and 32-bit pixels for the tool: the --masks option, and turning
// blue, green, red, alpha bytes into pixels laid out by masks.
#ifndef TOOLS_FILES_PIXEL_MASKS_H
#define TOOLS_FILES_PIXEL_MASKS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

// What --masks said: a named layout (555, 565, 1555, 4444 at 16 bits, x888,
// 8888 at 32) or four hexadecimal masks "RED,GREEN,BLUE,ALPHA".
struct MaskChoice {
  bool given = false;
  uint32_t masks[4] = {0, 0, 0, 0};
  int bits = 0;  // the depth a named layout has; 0 for four masks
};

// --masks VALUE; kParsed, or kExitUsage after a message naming `command`.
int MasksValue(const char* command, const std::string& value, MaskChoice* m);

// The masks a new file of `bits` (16 or 32) gets: the choice when given
// (false after a message about `what` when it does not fit the depth),
// else the depth's defaults, with alpha in the top byte at 32 bits when
// `alpha`.
bool MasksFor(const std::string& what, const MaskChoice& choice, int bits,
              bool alpha, uint32_t masks[4]);

// The depth --masks implies when --bits is not given: a named layout's, or
// 16 when four masks fit in 16 bits, else 32.
int BitsOfChoice(const MaskChoice& choice);

// `width` pixels of blue, green, red, alpha bytes -> stored pixels of
// `bits` bits, little-endian: each channel's top bits (or its bits
// repeated, for a channel wider than 8) where its mask says, every other
// bit 0.
void PackPixels(const uint8_t* bgra, size_t width, const uint32_t masks[4],
                int bits, uint8_t* out);

// convert and import write BMP files: an OUT named like another kind of
// picture (.png, .pnm, .ppm, .pgm, .pbm, .pam) is refused with a pointer to
// export, unless `to_bmp` (--to bmp). kParsed, or kExitUsage after a
// message.
int CheckBmpOutputName(const char* command, const std::string& out,
                       bool to_bmp);

// --to: only "bmp".
int ToValue(const char* command, const std::string& value);

// "565", "8888" or the four masks in hexadecimal, for messages.
std::string MasksText(const uint32_t masks[4], int bits);

}  // namespace tool

#endif  // TOOLS_FILES_PIXEL_MASKS_H
