// Whole images read in the extended mode, as red, green, blue, alpha.
#include "support/extended_read.h"

#include <sstream>

#include "bmpline.h"
#include "support/names.h"

namespace extread {

namespace {

// Reads an image through the library and converts it to top-down RGBA for comparison with a peer.
// ReadRgba queries the open handle, picks one of four pixel decodings, collects the lines in
// delivery order, closes the handle and only then converts. Failures travel as text in the image,
// which then has no pixels. This constant is put in info.type before opening, so a type the
// library leaves unset can be recognised.
constexpr uint32_t kTypeUntouched = 0xA5A5A5A5u;

uint32_t Width(uint32_t mask) {
  uint32_t n = 0;
  for (; mask != 0; mask >>= 1) n += mask & 1u;
  return n;
}

std::string Failure(const char* what, int32_t rc) {
  return std::string(what) + " answered " + names::ErrorName(rc);
}

}  // namespace

// Repeats the value until at least 8 bits are filled, then drops the surplus low bits: the 5-bit
// value 22 becomes 22 << 5 | 22 = 726, and 726 >> 2 = 181. The zero mask must be answered first,
// since the search for the lowest set bit would not end.
uint8_t Channel(uint32_t px, uint32_t mask) {
  if (mask == 0) return 255;
  uint32_t shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  uint32_t n = 0;
  while (shift + n < 32 && ((mask >> (shift + n)) & 1u) != 0) ++n;
  uint32_t v = (px & mask) >> shift;
  if (n > 8) return static_cast<uint8_t>(v >> (n - 8));
  uint32_t out = 0;
  uint32_t filled = 0;
  for (; filled < 8; filled += n) out = out << n | v;
  return static_cast<uint8_t>(out >> (filled - 8));
}

RgbaImage ReadRgba(const fs::path& file, uint32_t mode) {
  RgbaImage img;
  IFFInfo info{};
  info.type = kTypeUntouched;
  const std::string name = file.string();
  const int32_t h = IFFOpen(name.c_str(), mode, &info);
  if (h < 0) {
    // A negative handle carries the error code, so it is negated to name it.
    img.failure = Failure("IFFOpen", -h);
    return img;
  }
  int16_t topDown = 0;
  int16_t lineSize = 0;
  std::array<uint8_t, 768> table{};
  uint32_t masks[4] = {};
  IFFControl(h, IFFC_ORIENTATION, 0, 0, &topDown);
  IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize);
  const bool rgb24 = info.type == IFF_TYPE_RGB && info.bitsPerSample == 8;
  // 24-bit pixels also report 8 bits per sample, so they are ruled out before the palette is asked
  // for. The successful call also fills table.
  const bool paletted =
      info.bitsPerSample <= 8 && !rgb24 &&
      IFFControl(h, IFFC_PALETTE, 0, 0, table.data()) == IFF_OK;
  const bool bgra = info.type == IFF_TYPE_RGB && info.bitsPerSample == 32;
  const bool raw = info.type == kTypeUntouched &&
                   (info.bitsPerSample == 16 || info.bitsPerSample == 32);
  if (!paletted && !rgb24 && !bgra && !raw) {
    img.colourless =
        std::to_string(info.bitsPerSample) + "-bit samples without colours";
  } else if (!paletted && !rgb24) {
    // For bgra the masks only supply the channel widths; raw pixels are also decoded with them. A
    // failure here keeps the line loop from starting.
    const int32_t rc = IFFControl(h, IFFC_BITMASKS, 0, 0, masks);
    if (rc != IFF_OK) img.failure = Failure("IFFC_BITMASKS", rc);
  }
  img.width = static_cast<uint32_t>(info.width);
  img.height = static_cast<uint32_t>(info.height);
  if (paletted || rgb24) {
    img.bits = {8, 8, 8, 0};
  } else {
    img.bits = {Width(masks[0]), Width(masks[1]), Width(masks[2]),
                Width(masks[3])};
  }
  std::vector<std::vector<uint8_t>> lines;
  for (uint32_t y = 0; y < img.height && img.failure.empty(); ++y) {
    // The unsigned cast recovers sizes above 32767: an int16_t of -25536 stands for 40000 bytes.
    std::vector<uint8_t> line(static_cast<uint16_t>(lineSize), 0);
    const int32_t rc = IFFGetLine(h, 1, line.data());
    if (rc != IFF_OK)
      img.failure = Failure("IFFGetLine", rc) + " at line " + std::to_string(y);
    lines.push_back(std::move(line));
  }
  IFFClose(h);
  if (!img.failure.empty() || !img.colourless.empty()) return img;
  const size_t w = img.width;
  img.rgba.reserve(w * img.height * 4);
  for (uint32_t row = 0; row < img.height; ++row) {
    // Bottom-up images deliver the lowest row first, so with height 3 the top row is lines[2].
    const std::vector<uint8_t>& l =
        lines[topDown == 1 ? row : img.height - 1 - row];
    for (size_t x = 0; x < w; ++x) {
      std::array<uint8_t, 4> px{};
      if (paletted) {
        // The table holds 256 entries of three bytes, so no index byte can run past it.
        const uint8_t* e = &table[size_t{l[x]} * 3];
        px = {e[0], e[1], e[2], 255};
      } else if (rgb24) {
        px = {l[3 * x], l[3 * x + 1], l[3 * x + 2], 255};
      } else if (bgra) {
        px = {l[4 * x + 2], l[4 * x + 1], l[4 * x], l[4 * x + 3]};
      } else {
        const size_t bytes = info.bitsPerSample / 8;
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
          v |= uint32_t{l[bytes * x + i]} << (8 * i);
        px = {Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2]),
              Channel(v, masks[3])};
      }
      img.rgba.insert(img.rgba.end(), px.begin(), px.end());
    }
  }
  return img;
}

peers::RgbImage Rgb(const RgbaImage& img) {
  peers::RgbImage out;
  out.width = img.width;
  out.height = img.height;
  out.rgb.reserve(img.rgba.size() / 4 * 3);
  for (size_t p = 0; p + 3 < img.rgba.size(); p += 4)
    out.rgb.insert(out.rgb.end(), img.rgba.begin() + static_cast<long>(p),
                   img.rgba.begin() + static_cast<long>(p + 3));
  return out;
}

std::string CompareWithPeer(const RgbaImage& ours,
                            const peers::RgbImage& theirs, bool slack) {
  const peers::RgbImage mine = Rgb(ours);
  // Equal sizes are required before the tolerant loop, which indexes both buffers with the same i.
  if (mine.width != theirs.width || mine.height != theirs.height ||
      mine.rgb.size() != theirs.rgb.size() || !slack)
    return peers::Difference(theirs, mine);
  size_t differing = 0;
  std::ostringstream first;
  for (size_t i = 0; i < mine.rgb.size(); ++i) {
    const int d = int{mine.rgb[i]} - int{theirs.rgb[i]};
    // Only channels stored in fewer than 8 bits get the tolerance: 22 of 31 is 181 by bit
    // repetition but 180 when 22 * 255 / 31 is rounded down.
    const bool narrow = ours.bits[i % 3] < 8;
    if (d == 0 || (narrow && (d == 1 || d == -1))) continue;
    // The index splits into pixel and channel: at width 4, i = 17 is pixel 5, reported as x 1, row
    // 1, channel 2.
    if (differing++ == 0)
      first << "first at x " << i / 3 % mine.width << ", row "
            << i / 3 / mine.width << ", channel " << i % 3 << ": ours "
            << int{mine.rgb[i]} << ", the peer's " << int{theirs.rgb[i]};
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " channel values differ by more than 1; " +
         first.str();
}

}  // namespace extread
