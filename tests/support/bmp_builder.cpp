// Byte-level BMP builder for test fixtures.
#include "support/bmp_builder.h"

namespace testbmp {

// Assembles BMP files in memory, least significant byte first. Build makes a file of one bitmap
// and BuildArray a bitmap array; both pass each bitmap through AppendHeaders for its headers and
// palette. Values known only later, such as the file size in Build and the data offsets in
// BuildArray, are written as 0 and overwritten in place. Field values are not checked, so a test
// can describe a malformed file.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes already in the buffer without growing it, so at + 3 must lie inside b.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
         uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

namespace {

uint32_t EntryBytes(const Bitmap& bm) { return bm.infoSize == 12 ? 3 : 4; }

// File header + info header + palette, for a bitmap whose pixel data will
// sit at dataOffset. The file header's size field holds `sizeField`.
void AppendHeaders(Bytes& out, const Bitmap& bm, uint32_t sizeField,
                   uint32_t dataOffset) {
  out.push_back(static_cast<uint8_t>(bm.signature[0]));
  out.push_back(static_cast<uint8_t>(bm.signature[1]));
  Put32(out, sizeField);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, dataOffset);
  Put32(out, bm.infoSize);
  // This short form stores width and height in 16 bits, so higher bits are dropped.
  if (bm.infoSize == 12) {
    Put16(out, static_cast<uint32_t>(bm.width));
    Put16(out, static_cast<uint32_t>(bm.height));
    Put16(out, 1);
    Put16(out, bm.bits);
  } else {
    Put32(out, static_cast<uint32_t>(bm.width));
    Put32(out, static_cast<uint32_t>(bm.height));
    Put16(out, 1);
    Put16(out, bm.bits);
    Put32(out, bm.compression);
    Put32(out, static_cast<uint32_t>(bm.pixels.size()));
    Put32(out, static_cast<uint32_t>(bm.xppm));
    Put32(out, static_cast<uint32_t>(bm.yppm));
    Put32(out, bm.colorsUsed);
    Put32(out, 0);
    // A size below 40 other than 12 still gets the full 40 bytes of fields; HeadersSize counts on
    // that.
    for (uint32_t i = 40; i < bm.infoSize; ++i) out.push_back(0);
  }
  for (const auto& e : bm.palette) {
    out.push_back(e[0]);
    out.push_back(e[1]);
    out.push_back(e[2]);
    if (EntryBytes(bm) == 4) out.push_back(0);
  }
}

// Must agree with what AppendHeaders emits, since Build uses the sum as data offset: 14 + 40 + 256
// * 4 = 1078 for a 40-byte header with 256 entries.
uint32_t HeadersSize(const Bitmap& bm) {
  const uint32_t info =
      bm.infoSize == 12 ? 12 : (bm.infoSize < 40 ? 40 : bm.infoSize);
  return 14 + info + static_cast<uint32_t>(bm.palette.size()) * EntryBytes(bm);
}

}  // namespace

Bytes Build(const Bitmap& bm) {
  Bytes out;
  // An override smaller than the headers is stored as given, but the pixels then follow the
  // palette directly; a larger one is reached by zero fill.
  const uint32_t dataOffset = bm.dataOffsetOverride >= 0
                                  ? static_cast<uint32_t>(bm.dataOffsetOverride)
                                  : HeadersSize(bm);
  AppendHeaders(out, bm, 0, dataOffset);
  while (out.size() < dataOffset) out.push_back(0);
  out.insert(out.end(), bm.pixels.begin(), bm.pixels.end());
  Set32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

Bytes Lines(const std::vector<Bytes>& rows, uint32_t bits, uint32_t width) {
  // Rounds up to whole bytes, then to a multiple of four: 9 pixels of 1 bit need 2 bytes and take
  // 4.
  const size_t stride = ((uint64_t{bits} * width + 7) / 8 + 3) & ~size_t{3};
  Bytes out;
  for (const auto& r : rows) {
    Bytes line(stride, 0);
    for (size_t i = 0; i < r.size() && i < stride; ++i) line[i] = r[i];
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// Steps evenly from black to white: 2 bits give 0, 85, 170, 255. bits must be at least 1, because
// n - 1 is the divisor.
std::vector<std::array<uint8_t, 3>> GreyPalette(uint32_t bits) {
  const uint32_t n = 1u << bits;
  std::vector<std::array<uint8_t, 3>> p;
  for (uint32_t i = 0; i < n; ++i) {
    const auto g = static_cast<uint8_t>(i * 255 / (n - 1));
    p.push_back({g, g, g});
  }
  return p;
}

Bytes BuildArray(const std::vector<Element>& elements,
                 const std::vector<int64_t>& nextOverride) {
  // Lay out every element's headers first, then all pixel data.
  std::vector<size_t> starts;
  // Two "BM" elements with 40-byte headers and no palette take 68 bytes each, so they start at 0
  // and 68 and the first pixel data lands at 136.
  Bytes out;
  std::vector<size_t> dataFieldAt;  // where each bitmap's data offset goes
  std::vector<const Bytes*> dataOf;
  for (const auto& el : elements) {
    starts.push_back(out.size());
    const size_t start = out.size();
    out.push_back('B');
    out.push_back('A');
    const uint32_t info = el.color.infoSize == 12 ? 12 : el.color.infoSize;
    Put32(out, 14 + 14 + info);
    Put32(out, 0);  // next-offset, patched below
    Put16(out, 0);
    Put16(out, 0);
    const uint32_t fileHeaderSize = 14 + info;
    if (el.signature == "CI" || el.signature == "CP") {
      Bitmap mask = el.mask;
      mask.signature = el.signature;
      dataFieldAt.push_back(out.size() + 10);
      // Points into the caller's elements, not the local copy, which is gone before the pixels are
      // appended.
      dataOf.push_back(&el.mask.pixels);
      AppendHeaders(out, mask, fileHeaderSize, 0);
      Bitmap color = el.color;
      color.signature = el.signature;
      dataFieldAt.push_back(out.size() + 10);
      dataOf.push_back(&el.color.pixels);
      AppendHeaders(out, color, fileHeaderSize, 0);
    } else {
      Bitmap color = el.color;
      color.signature = el.signature;
      dataFieldAt.push_back(out.size() + 10);
      dataOf.push_back(&el.color.pixels);
      AppendHeaders(out, color, fileHeaderSize, 0);
    }
    (void)start;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    int64_t next =
        i + 1 < elements.size() ? static_cast<int64_t>(starts[i + 1]) : 0;
    // A negative or absent override keeps the computed link, which is 0 for the last element.
    if (i < nextOverride.size() && nextOverride[i] >= 0) next = nextOverride[i];
    Set32(out, starts[i] + 6, static_cast<uint32_t>(next));
  }
  for (size_t i = 0; i < dataOf.size(); ++i) {
    Set32(out, dataFieldAt[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), dataOf[i]->begin(), dataOf[i]->end());
  }
  return out;
}

}  // namespace testbmp
