// A second, self-contained BMP reader used as an oracle by the corpus test.
#include "support/independent_bmp.h"

#include <set>

namespace indep {
namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const Bytes& b, uint64_t at, uint64_t n) {
  return at <= b.size() && n <= b.size() - at;
}

uint32_t U16(const Bytes& b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

uint32_t U32(const Bytes& b, uint64_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

int64_t I32(const Bytes& b, uint64_t at) {
  return static_cast<int64_t>(static_cast<int32_t>(U32(b, at)));
}

bool SignatureIs(const Bytes& b, uint64_t at, const char* sig) {
  return Has(b, at, 2) && b[at] == static_cast<uint8_t>(sig[0]) &&
         b[at + 1] == static_cast<uint8_t>(sig[1]);
}

// Pixels per metre to the nearest dot per inch (one inch is 0.0254 m).
int64_t Dpi(int64_t ppm) { return (ppm * 254 + 5000) / 10000; }

uint8_t Ramp(uint32_t i, uint32_t entries) {
  return static_cast<uint8_t>(i * 255 / (entries - 1));
}

// The header fields of one bitmap: a 14-byte file header ("BM", "CI", ...,
// size, two hotspot words, offset of the pixel data) followed by the info
// header, whose first 4 bytes give its own size.
bool ParseHeaders(const Bytes& b, uint64_t fileHeader, Image& img,
                  std::string& why) {
  const uint64_t info = fileHeader + 14;
  if (!Has(b, info, 4)) {
    why = "headers run past the end of the file";
    return false;
  }
  img.dataOffset = U32(b, fileHeader + 10);
  img.infoSize = U32(b, info);
  if (img.infoSize != 12 && img.infoSize != 40 && img.infoSize != 64) {
    why = "info header of " + std::to_string(img.infoSize) + " bytes";
    return false;
  }
  if (!Has(b, info, img.infoSize)) {
    why = "info header runs past the end of the file";
    return false;
  }
  if (img.infoSize == 12) {
    // OS/2 1.x core header: unsigned 16-bit width and height, always
    // bottom-up and uncompressed, no resolution.
    img.width = U16(b, info + 4);
    img.height = U16(b, info + 6);
    img.bits = static_cast<uint16_t>(U16(b, info + 10));
    img.compression = 0;
    return true;
  }
  const int64_t width = I32(b, info + 4);
  const int64_t height = I32(b, info + 8);
  if (width < 0 || width > 65535) {
    why = "width " + std::to_string(width);
    return false;
  }
  const int64_t lines = height < 0 ? -height : height;
  if (lines > 65535) {
    why = "height " + std::to_string(height);
    return false;
  }
  img.width = static_cast<uint32_t>(width);
  img.height = static_cast<uint32_t>(lines);
  img.topDown = height < 0;
  img.bits = static_cast<uint16_t>(U16(b, info + 14));
  img.compression = U32(b, info + 16);
  img.hasResolution = true;
  img.xDpi = Dpi(I32(b, info + 24));
  img.yDpi = Dpi(I32(b, info + 28));
  return true;
}

// The colour table right after the info header: 3-byte entries (blue,
// green, red) after a core header, 4-byte entries (blue, green, red, 0)
// after the longer headers. A core header always has 2^bits entries; the
// longer ones say how many in their colours-used field (0: 2^bits).
bool ParsePalette(const Bytes& b, uint64_t fileHeader, Image& img,
                  uint64_t* tableEnd, std::string& why) {
  const uint64_t at = fileHeader + 14 + img.infoSize;
  *tableEnd = at;
  if (img.bits != 1 && img.bits != 4 && img.bits != 8) return true;
  const uint32_t entries = 1u << img.bits;
  const uint32_t entrySize = img.infoSize == 12 ? 3 : 4;
  uint64_t stored = entries;
  if (img.infoSize != 12) {
    const uint32_t used = U32(b, fileHeader + 14 + 32);
    if (used != 0) stored = used;
  }
  if (stored > 256) stored = 256;  // no depth here has more colours
  if (!Has(b, at, stored * entrySize)) {
    why = "colour table runs past the end of the file";
    return false;
  }
  *tableEnd = at + stored * entrySize;
  img.palette.assign(entries, {0, 0, 0});
  img.grey = img.bits != 1;
  for (uint32_t i = 0; i < entries; ++i) {
    std::array<uint8_t, 3>& rgb = img.palette[i];
    if (i < stored) {
      const uint64_t e = at + uint64_t{i} * entrySize;
      rgb = {b[e + 2], b[e + 1], b[e]};
    } else {
      const uint8_t v = Ramp(i, entries);
      rgb = {v, v, v};
    }
    const uint8_t ramp = Ramp(i, entries);
    if (rgb[0] != ramp || rgb[1] != ramp || rgb[2] != ramp) img.grey = false;
  }
  return true;
}

bool CheckCoding(Image& img, std::string& why) {
  if (img.bits != 1 && img.bits != 4 && img.bits != 8 && img.bits != 24) {
    why = std::to_string(img.bits) + " bits per pixel not decoded here";
    return false;
  }
  const bool ok = img.compression == 0 ||
                  (img.compression == 1 && img.bits == 8) ||
                  (img.compression == 2 && img.bits == 4);
  if (!ok) {
    why = "compression " + std::to_string(img.compression) + " at " +
          std::to_string(img.bits) + " bits";
    return false;
  }
  return true;
}

// Uncompressed lines: each stored line is padded to a multiple of 4 bytes;
// pixels narrower than a byte fill it from the most significant bit down.
void DecodePlain(const Bytes& b, Image& img) {
  const uint64_t stride = (uint64_t{img.bits} * img.width + 31) / 32 * 4;
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint64_t at = img.dataOffset + uint64_t{y} * stride;
    if (!Has(b, at, stride)) {
      img.end = LinesEnd::kTruncated;
      return;
    }
    std::vector<uint8_t> line;
    if (img.bits == 24) {
      line.resize(uint64_t{img.width} * 3);
      for (uint32_t x = 0; x < img.width; ++x) {
        const uint64_t p = at + uint64_t{x} * 3;
        line[x * 3 + 0] = b[p + 2];
        line[x * 3 + 1] = b[p + 1];
        line[x * 3 + 2] = b[p];
      }
    } else {
      line.resize(img.width);
      const uint32_t perByte = 8u / img.bits;
      const uint32_t mask = (1u << img.bits) - 1;
      for (uint32_t x = 0; x < img.width; ++x) {
        const uint32_t byte = b[at + x / perByte];
        const uint32_t shift = 8 - img.bits * (x % perByte + 1);
        line[x] = static_cast<uint8_t>((byte >> shift) & mask);
      }
    }
    img.lines.push_back(std::move(line));
  }
}

// Run-length data, decoded onto a canvas of stored lines with a cursor
// (x, y) that starts at the first stored line:
//   n v        n pixels (RLE8: all v; RLE4: v's high and low nibble in turn)
//   00 00      end of line: next line, x = 0
//   00 01      end of bitmap: treated as an end of line, decoding reads on
//   00 02 dx dy  move right dx pixels and on dy lines
//   00 n ...   n literal pixels, padded to an even number of bytes
// Pixels at or beyond the width are dropped; an RLE4 literal that would
// pass the end of the line is an error. Lines up to the one in which the
// data ends (or breaks) are complete.
void DecodeRle(const Bytes& b, Image& img, uint8_t fill) {
  const bool rle8 = img.compression == 1;
  std::vector<std::vector<uint8_t>> canvas(
      img.height, std::vector<uint8_t>(img.width, fill));
  uint64_t pos = img.dataOffset;
  uint64_t x = 0;
  uint64_t y = 0;
  auto next = [&](uint8_t& v) {
    if (pos >= b.size()) return false;
    v = b[pos++];
    return true;
  };
  auto put = [&](uint64_t px, uint8_t v) {
    if (px < img.width) canvas[y][px] = v;
  };
  bool broken = false;
  while (y < img.height && !broken) {
    uint8_t count = 0;
    uint8_t value = 0;
    if (!next(count) || !next(value)) {
      broken = true;
      break;
    }
    if (count > 0) {
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t v =
            rle8 ? value
                 : static_cast<uint8_t>(k % 2 == 0 ? value >> 4 : value & 15);
        put(x + k, v);
      }
      x += count;
      continue;
    }
    if (value == 0 || value == 1) {
      ++y;
      x = 0;
      continue;
    }
    if (value == 2) {
      uint8_t dx = 0;
      uint8_t dy = 0;
      if (!next(dx) || !next(dy)) {
        broken = true;
        break;
      }
      x += dx;
      y += dy;
      continue;
    }
    const uint32_t n = value;
    if (rle8) {
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t v = 0;
        if (!next(v)) {
          broken = true;
          break;
        }
        put(x + k, v);
      }
      if (!broken && n % 2 == 1) {
        uint8_t pad = 0;
        if (!next(pad)) broken = true;
      }
    } else {
      if (x + n > img.width) {
        broken = true;
        break;
      }
      const uint32_t bytes = (n + 1) / 2;
      for (uint32_t k = 0; k < bytes && !broken; ++k) {
        uint8_t v = 0;
        if (!next(v)) {
          broken = true;
          break;
        }
        put(x + 2 * k, static_cast<uint8_t>(v >> 4));
        if (2 * k + 1 < n) put(x + 2 * k + 1, static_cast<uint8_t>(v & 15));
      }
      if (!broken && bytes % 2 == 1) {
        uint8_t pad = 0;
        if (!next(pad)) broken = true;
      }
    }
    x += n;
  }
  const uint64_t complete = broken ? y : img.height;
  for (uint64_t i = 0; i < complete; ++i) img.lines.push_back(canvas[i]);
  img.end = broken ? LinesEnd::kBadRle : LinesEnd::kComplete;
}

bool ReadBitmap(const Bytes& b, uint64_t fileHeader, uint8_t fill, Image& img,
                std::string& why) {
  uint64_t tableEnd = 0;
  if (!ParseHeaders(b, fileHeader, img, why)) return false;
  if (!ParsePalette(b, fileHeader, img, &tableEnd, why)) return false;
  if (!CheckCoding(img, why)) return false;
  if (img.compression == 0) {
    DecodePlain(b, img);
  } else {
    DecodeRle(b, img, fill);
  }
  return true;
}

// One element of a bitmap array: a 14-byte array header ("BA", size,
// offset of the next element or 0, display size) and then a bitmap. A
// colour icon or pointer ("CI"/"CP") holds two bitmaps: a 1-bit AND/XOR
// mask with its 2-entry colour table, then the colour bitmap with its own
// file header, info header and table. Every other signature ("BM", and
// the monochrome "IC" and "PT") is one bitmap.
bool ReadElement(const Bytes& b, uint64_t at, uint8_t fill, Image& img,
                 std::string& why) {
  const uint64_t fileHeader = at + 14;
  if (!SignatureIs(b, fileHeader, "CI") && !SignatureIs(b, fileHeader, "CP")) {
    return ReadBitmap(b, fileHeader, fill, img, why);
  }
  Image mask;
  uint64_t maskEnd = 0;
  if (!ParseHeaders(b, fileHeader, mask, why)) return false;
  if (mask.bits != 1) {
    why = "icon mask of " + std::to_string(mask.bits) + " bits";
    return false;
  }
  if (!ParsePalette(b, fileHeader, mask, &maskEnd, why)) return false;
  return ReadBitmap(b, maskEnd, fill, img, why);
}

}  // namespace

File Read(const std::vector<uint8_t>& bytes, uint8_t fill) {
  File file;
  if (SignatureIs(bytes, 0, "BM")) {
    Image img;
    if (ReadBitmap(bytes, 0, fill, img, file.refusal)) {
      file.images.push_back(std::move(img));
    }
    return file;
  }
  if (!SignatureIs(bytes, 0, "BA")) {
    file.refusal = "neither a bitmap nor a bitmap array";
    return file;
  }
  file.isArray = true;
  std::set<uint64_t> seen;
  uint64_t at = 0;
  for (;;) {
    if (!SignatureIs(bytes, at, "BA") || !Has(bytes, at, 14)) {
      file.refusal = "array element without its array header";
      break;
    }
    seen.insert(at);
    Image img;
    if (!ReadElement(bytes, at, fill, img, file.refusal)) break;
    file.images.push_back(std::move(img));
    const uint64_t nextAt = U32(bytes, at + 6);
    if (nextAt == 0) break;
    if (seen.count(nextAt) != 0) {
      file.refusal = "array chain comes back to an earlier element";
      break;
    }
    at = nextAt;
  }
  if (!file.refusal.empty()) file.images.clear();
  return file;
}

}  // namespace indep
