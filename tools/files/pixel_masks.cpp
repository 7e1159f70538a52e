// 16- and 32-bit pixels for the tool; see pixel_masks.h.
#include "files/pixel_masks.h"

#include <cstdio>
#include <cstdlib>

#include "files/common.h"
#include "files/header_check.h"
#include "files/options.h"
#include "files/output_file.h"

namespace tool {

namespace {

// Reads a --masks value into four channel masks, checks them against a pixel depth, and packs
// blue, green, red, alpha bytes into pixels by such masks. MasksValue fills a MaskChoice, from
// which BitsOfChoice derives a depth and MasksFor the masks for a given depth, in the form
// PackPixels takes. One table of named layouts serves the parsing, the defaults and the text for
// messages. Masks stand in the order red, green, blue, alpha throughout.
struct Named {
  const char* name;
  int bits;
  uint32_t masks[4];
};

// MasksFor picks its defaults by position, entry 0 (555) and entry 4 (x888), so a new layout
// belongs at the end.
constexpr Named kNamed[] = {
    {"555", 16, {0x7C00, 0x03E0, 0x001F, 0}},
    {"565", 16, {0xF800, 0x07E0, 0x001F, 0}},
    {"1555", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {"4444", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {"x888", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
    {"8888", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
};

bool ParseHex(const std::string& s, uint32_t* out) {
  std::string digits = s;
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  // Eight digits fill 32 bits, so the shift below pushes none out. Leading zeros count as digits.
  // A bare "0x" keeps its prefix and then fails at the x.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

// Where a mask's bits start and how many there are (0 for a zero mask).
void Run(uint32_t mask, int* shift, int* n) {
  *shift = 0;
  *n = 0;
  // Without this return the search for the lowest set bit would not end within the 32 bits. For
  // 0x07E0 the loops below give shift 5 and 6 bits; a gap in the mask ends the count.
  if (mask == 0) return;
  while (((mask >> *shift) & 1u) == 0) ++*shift;
  while (*shift + *n < 32 && ((mask >> (*shift + *n)) & 1u) != 0) ++*n;
}

}  // namespace

int MasksValue(const char* command, const std::string& value, MaskChoice* m) {
  for (const Named& n : kNamed) {
    if (value == n.name) {
      m->given = true;
      m->bits = n.bits;
      for (int c = 0; c < 4; ++c) m->masks[c] = n.masks[c];
      return kParsed;
    }
  }
  // Parsed into a local array first, so that a refused value leaves *m untouched.
  uint32_t masks[4];
  size_t from = 0;
  int c = 0;
  for (; c < 4; ++c) {
    const size_t comma = value.find(',', from);
    const std::string part = value.substr(
        from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!ParseHex(part, &masks[c])) break;
    if (comma == std::string::npos) {
      // The break skips the loop's own increment, so a last mask without a comma after it is
      // counted here.
      ++c;
      break;
    }
    from = comma + 1;
  }
  if (c != 4 || value.find(',', from) != std::string::npos || value.empty()) {
    return BadUsage(std::string(command) +
                    ": --masks takes 555, 565, 1555, 4444, x888, 8888 or four "
                    "hexadecimal masks RED,GREEN,BLUE,ALPHA, not '" +
                    value + "'");
  }
  m->given = true;
  // Depth 0 marks masks that name no depth: MasksFor then skips its depth comparison and
  // BitsOfChoice works one out.
  m->bits = 0;
  for (int k = 0; k < 4; ++k) m->masks[k] = masks[k];
  return kParsed;
}

int BitsOfChoice(const MaskChoice& choice) {
  if (choice.bits != 0) return choice.bits;
  // The union exceeds 0xFFFF as soon as one mask does: F800, 7E0, 1F and 0 join to FFFF, hence 16
  // bits, while a red mask of FF0000 gives 32.
  const uint32_t all =
      choice.masks[0] | choice.masks[1] | choice.masks[2] | choice.masks[3];
  return all <= 0xFFFFu ? 16 : 32;
}

bool MasksFor(const std::string& what, const MaskChoice& choice, int bits,
              bool alpha, uint32_t masks[4]) {
  if (choice.given) {
    const std::string problem =
        MaskProblem(choice.masks, static_cast<uint32_t>(bits));
    // Tested before the mask problem, so that a named layout at the wrong depth, such as 8888 at
    // 16 bits, gets the message with both depths.
    if (choice.bits != 0 && choice.bits != bits) {
      Fail(what, "--masks " + MasksText(choice.masks, choice.bits) + " is a " +
                     std::to_string(choice.bits) +
                     "-bit layout, and the file has " + std::to_string(bits) +
                     " bits per pixel");
      return false;
    }
    if (!problem.empty()) {
      Fail(what, "--masks cannot be used at " + std::to_string(bits) +
                     " bits: " + problem);
      return false;
    }
    for (int c = 0; c < 4; ++c) masks[c] = choice.masks[c];
    return true;
  }
  const Named& d = bits == 16 ? kNamed[0] : kNamed[4];
  for (int c = 0; c < 4; ++c) masks[c] = d.masks[c];
  // Only the 32-bit default has room for alpha beside three full bytes; at 16 bits `alpha` changes
  // nothing.
  if (bits == 32 && alpha) masks[3] = 0xFF000000u;
  return true;
}

void PackPixels(const uint8_t* bgra, size_t width, const uint32_t masks[4],
                int bits, uint8_t* out) {
  // Output channel order red, green, blue, alpha; input blue, green, red,
  // alpha.
  static const int kByteOf[4] = {2, 1, 0, 3};
  int shift[4], n[4];
  // The masks hold for the whole row, so their positions are worked out once, before the pixel
  // loop.
  for (int c = 0; c < 4; ++c) Run(masks[c], &shift[c], &n[c]);
  const size_t bytes = static_cast<size_t>(bits) / 8;
  for (size_t x = 0; x < width; ++x, bgra += 4, out += bytes) {
    uint32_t px = 0;
    for (int c = 0; c < 4; ++c) {
      if (n[c] == 0) continue;
      const uint32_t v = bgra[kByteOf[c]];
      uint32_t field;
      if (n[c] <= 8) {
        // Keeps the top bits without rounding: 200 in a 5-bit channel becomes 200 >> 3 = 25.
        field = v >> (8 - n[c]);
      } else {
        // Wider than a byte: the byte repeated from the top.
        uint64_t wide = 0;
        int filled = 0;
        // For 10 bits and the byte 0xAB, two rounds give 0xABAB with 16 bits filled, and dropping
        // the lowest 6 leaves 0x2AE. A byte of 255 thus fills the channel with ones.
        while (filled < n[c]) {
          wide = wide << 8 | v;
          filled += 8;
        }
        field = static_cast<uint32_t>(wide >> (filled - n[c]));
      }
      px |= (field << shift[c]) & masks[c];
    }
    for (size_t b = 0; b < bytes; ++b)
      out[b] = static_cast<uint8_t>(px >> (8 * b));
  }
}

int CheckBmpOutputName(const char* command, const std::string& out,
                       bool to_bmp) {
  // Standard output has no extension to judge by.
  if (to_bmp || out == "-") return kParsed;
  const std::string ext = Extension(out);
  static const char* const kOthers[] = {"png", "pnm", "ppm",
                                        "pgm", "pbm", "pam"};
  for (const char* other : kOthers) {
    if (ext == other) {
      return BadUsage(std::string(command) + ": '" + out +
                      "' is named like a ." + ext + " file, and " + command +
                      " writes BMP files (bmpline export writes ." + ext +
                      "; --to bmp writes BMP data under this name)");
    }
  }
  return kParsed;
}

int ToValue(const char* command, const std::string& value) {
  if (value == "bmp") return kParsed;
  return BadUsage(std::string(command) + ": --to takes bmp, not '" + value +
                  "' (bmpline export writes PNG and PNM files)");
}

std::string MasksText(const uint32_t masks[4], int bits) {
  for (const Named& n : kNamed) {
    // The depth must match too: the masks of 555 at 32 bits, or with the depth 0 of a four-mask
    // choice, come out in hexadecimal.
    if (n.bits == bits && n.masks[0] == masks[0] && n.masks[1] == masks[1] &&
        n.masks[2] == masks[2] && n.masks[3] == masks[3]) {
      return n.name;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%X,%X,%X,%X", masks[0], masks[1], masks[2],
                masks[3]);
  return buf;
}

}  // namespace tool
