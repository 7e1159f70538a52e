// The channel masks of 16- and 32-bit pixels: which masks an image may
// have, the depth's defaults, and the header a created file gets for them.
#ifndef BMP_MASKS_H
#define BMP_MASKS_H

#include <cstdint>

namespace bmpline {

// Masks a bit-field image may have: red, green and blue set, every mask one
// run of bits (alpha too when it is set), no two overlapping, all inside
// the pixel; at 24 bits only the layout of an uncompressed 24-bit pixel.
bool MasksAcceptable(const uint32_t masks[4], uint32_t bits);

// The masks an uncompressed image of this depth has: 5-5-5 at 16 bits,
// 8-8-8 in the low three bytes at 32, no alpha; all zero at other depths.
void DefaultMasks(uint32_t bits, uint32_t masks[4]);

// True when the masks deliver the stored pixels unchanged: the depth's
// defaults, at 32 bits also with alpha in the top byte.
bool MasksAreDefault(const uint32_t masks[4], uint32_t bits);

}  // namespace bmpline

#endif  // BMP_MASKS_H
