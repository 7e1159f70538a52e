// The kinds of 16- and 32-bit files the library writes in the extended
// mode, the lines a test writes into them, and what a faithful reader
// shows: each channel's bits repeated from the top to fill 8, a missing
// alpha channel 255. The model is written from the format alone.
#ifndef TESTS_SUPPORT_MASKED_KINDS_H
#define TESTS_SUPPORT_MASKED_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/mem_io.h"

namespace testmasks {

struct MaskedKind {
  const char* name;
  uint32_t bits;      // 16 or 32
  uint32_t masks[4];  // red, green, blue, alpha
  bool defaults;      // the depth's defaults: no IFFC_BITMASKS is sent
};

// Every kind: 5-5-5 and X8R8G8B8 are the defaults; 5-6-5 and X8B8G8R8 take
// the three masks after a 40-byte header; alpha takes the 124-byte header.
inline const std::vector<MaskedKind>& Kinds() {
  static const std::vector<MaskedKind> kinds = {
      {"rgb555", 16, {0x7C00, 0x03E0, 0x001F, 0}, true},
      {"rgb565", 16, {0xF800, 0x07E0, 0x001F, 0}, false},
      {"argb1555", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, false},
      {"argb4444", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
      {"xrgb8888", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, true},
      {"argb8888", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false},
      {"xbgr8888", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, false},
      {"abgr8888", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, false},
  };
  return kinds;
}

// n bits of v (1 to 8 of them) repeated from the top to fill 8.
inline uint8_t Repeat(uint32_t v, uint32_t n) {
  uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = (out << n) | v;
    filled += static_cast<int>(n);
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}

// The channel's top 8 bits (or all of them) of a pixel in *v, and how many
// in *n; mask is not 0.
inline void ChannelBits(uint32_t px, uint32_t mask, uint32_t* v, uint32_t* n) {
  uint32_t shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  *n = 0;
  while (shift + *n < 32 && ((mask >> (shift + *n)) & 1u) != 0) ++*n;
  *v = (px & mask) >> shift;
  if (*n > 8) {
    *v >>= *n - 8;
    *n = 8;
  }
}

// The channel widened to 8 bits by repeating its bits; `absent` when no
// mask.
inline uint8_t Channel(uint32_t px, uint32_t mask, uint8_t absent) {
  if (mask == 0) return absent;
  uint32_t v = 0, n = 0;
  ChannelBits(px, mask, &v, &n);
  return Repeat(v, n);
}

// A pixel as a faithful reader shows it: red, green, blue, alpha.
struct Rgba {
  uint8_t r, g, b, a;
};

inline Rgba Shown(const MaskedKind& k, uint32_t px) {
  return {Channel(px, k.masks[0], 0), Channel(px, k.masks[1], 0),
          Channel(px, k.masks[2], 0), Channel(px, k.masks[3], 255)};
}

// Stored line i of a test image, in the caller's form (the stored pixels,
// little-endian), with every bit set somewhere, the uncovered ones too.
inline std::vector<uint8_t> Line(const MaskedKind& k, int32_t width,
                                 int32_t line) {
  const uint32_t bytes = k.bits / 8;
  std::vector<uint8_t> out(static_cast<size_t>(width) * bytes);
  uint32_t s = 0x9E3779B9u * static_cast<uint32_t>(line + 1);
  for (size_t i = 0; i < out.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(s >> 24);
  }
  // A few fixed pixels at the start, a different one first on each line:
  // all ones, all zeros, red full, green full, alpha full.
  const uint32_t fixed[] = {0xFFFFFFFFu, 0, k.masks[0], k.masks[1], k.masks[3]};
  for (size_t p = 0; p < 5 && p < static_cast<size_t>(width); ++p) {
    const uint32_t v = fixed[(p + static_cast<size_t>(line)) % 5];
    for (uint32_t b = 0; b < bytes; ++b)
      out[p * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return out;
}

inline uint32_t PixelAt(const std::vector<uint8_t>& line, uint32_t bits,
                        int32_t x) {
  const uint32_t bytes = bits / 8;
  uint32_t px = 0;
  for (uint32_t b = 0; b < bytes; ++b)
    px |= uint32_t{line[static_cast<size_t>(x) * bytes + b]} << (8 * b);
  return px;
}

// The image of width x height in stored order, each line as the caller
// gives it.
inline std::vector<uint8_t> Image(const MaskedKind& k, int32_t width,
                                  int32_t height) {
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < height; ++y) {
    const std::vector<uint8_t> l = Line(k, width, y);
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

// The picture as a faithful reader shows it, top row first, 4 bytes a pixel
// red, green, blue, alpha.
inline std::vector<uint8_t> ShownTopDown(const MaskedKind& k, int32_t width,
                                         int32_t height) {
  std::vector<uint8_t> out;
  for (int32_t row = 0; row < height; ++row) {
    const std::vector<uint8_t> l = Line(k, width, height - 1 - row);
    for (int32_t x = 0; x < width; ++x) {
      const Rgba c = Shown(k, PixelAt(l, k.bits, x));
      out.insert(out.end(), {c.r, c.g, c.b, c.a});
    }
  }
  return out;
}

// Writes the kind through the library in the extended mode into `sink`.
// Answers IFF_OK or the first failing answer.
inline int32_t WriteKind(testio::MemSink& sink, const MaskedKind& k,
                         int32_t width, int32_t height) {
  IFFInfo info{0, width, height, IFF_TYPE_RGB, k.bits, 0, 0};
  const int32_t h =
      testio::OpenMem(sink.mem, IFF_MODE_CREATE | IFF_OPEN_EXTENDED, &info);
  if (h < 0) return h;
  int32_t r = IFF_OK;
  if (!k.defaults) {
    uint32_t m[4] = {k.masks[0], k.masks[1], k.masks[2], k.masks[3]};
    r = IFFControl(h, IFFC_BITMASKS, 0, 0, m);
  }
  const std::vector<uint8_t> lines = Image(k, width, height);
  if (r == IFF_OK && height > 0)
    r = IFFPutLine(h, static_cast<uint32_t>(height), lines.data());
  const int32_t c = IFFClose(h);
  return r != IFF_OK ? r : c;
}

}  // namespace testmasks

#endif  // TESTS_SUPPORT_MASKED_KINDS_H
