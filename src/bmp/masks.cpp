// The channel masks of 16- and 32-bit pixels.
#include "bmp/masks.h"

namespace bmpline {

namespace {

// Where a mask's set bits start and how many there are; false unless they
// are one contiguous run (a zero mask has none).
bool MaskRun(uint32_t mask, uint32_t* shift, uint32_t* bits) {
  if (mask == 0) return false;
  uint32_t s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  uint32_t n = 0;
  while (s + n < 32 && ((mask >> (s + n)) & 1u) != 0) ++n;
  if (s + n < 32 && (mask >> (s + n)) != 0) return false;
  *shift = s;
  *bits = n;
  return true;
}

}  // namespace

bool MasksAcceptable(const uint32_t masks[4], uint32_t bits) {
  if (bits == 24)
    return masks[0] == 0xFF0000u && masks[1] == 0x00FF00u &&
           masks[2] == 0x0000FFu && masks[3] == 0;
  if (bits != 16 && bits != 32) return false;
  const uint64_t inside = (uint64_t{1} << bits) - 1;
  uint32_t seen = 0;
  for (int c = 0; c < 4; ++c) {
    uint32_t shift, n;
    if (masks[c] == 0 && c == 3) continue;  // no alpha
    if (!MaskRun(masks[c], &shift, &n)) return false;
    if ((masks[c] & ~inside) != 0 || (masks[c] & seen) != 0) return false;
    seen |= masks[c];
  }
  return true;
}

void DefaultMasks(uint32_t bits, uint32_t masks[4]) {
  masks[0] = masks[1] = masks[2] = masks[3] = 0;
  if (bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bits == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
}

bool MasksAreDefault(const uint32_t masks[4], uint32_t bits) {
  if (bits == 24) return true;  // the only masks accepted there
  uint32_t d[4];
  DefaultMasks(bits, d);
  // An alpha channel in the top byte is how a 32-bit pixel's fourth byte
  // is delivered anyway.
  const bool alpha = masks[3] == 0 || (bits == 32 && masks[3] == 0xFF000000u);
  return masks[0] == d[0] && masks[1] == d[1] && masks[2] == d[2] && alpha;
}

}  // namespace bmpline
