// The on-disk structures of BMP files: offsets of every field this library
// reads or writes, the signatures, and the one table of info-header kinds.
// All numbers are little-endian (core/le.h); nothing is laid over file bytes.
#ifndef BMP_FORMAT_H
#define BMP_FORMAT_H

#include <cstdint>

#include "bmpline.h"

namespace bmpline {

// Signatures, as 16-bit little-endian values.
constexpr uint16_t kSigBitmap = 0x4D42;        // "BM"
constexpr uint16_t kSigArray = 0x4142;         // "BA"
constexpr uint16_t kSigColorIcon = 0x4943;     // "CI"
constexpr uint16_t kSigColorPointer = 0x5043;  // "CP"
constexpr uint16_t kSigIcon = 0x4349;          // "IC"
constexpr uint16_t kSigPointer = 0x5450;       // "PT"

// File header, 14 bytes, in front of every bitmap. Colour icon and pointer
// elements start with the same layout under their own signature, the two
// reserved words holding the hot spot.
//   +0  u16 signature        +2  u32 size of the file (or of the headers)
//   +6  u16 reserved / hot spot x
//   +8  u16 reserved / hot spot y
//   +10 u32 offset of the pixel data from the start of the file
namespace file_header {
constexpr uint32_t kSignature = 0;
constexpr uint32_t kSize = 2;
constexpr uint32_t kDataOffset = 10;
constexpr uint32_t kBytes = 14;
}  // namespace file_header

// Bitmap-array header, 14 bytes, in front of each element of an array.
//   +0  u16 "BA"             +2  u32 size of this header and the element's
//   +6  u32 offset of the next array header, 0 for the last
//   +10 u16 display width    +12 u16 display height
namespace array_header {
constexpr uint32_t kSignature = 0;
constexpr uint32_t kSize = 2;
constexpr uint32_t kNext = 6;
constexpr uint32_t kBytes = 14;
}  // namespace array_header

// OS/2 1.x core header, 12 bytes: 16-bit unsigned dimensions, no
// compression, no resolution.
//   +0 u32 size (12)  +4 u16 width  +6 u16 height  +8 u16 planes
//   +10 u16 bits per pixel
namespace core_header {
constexpr uint32_t kSize = 0;
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 6;
constexpr uint32_t kPlanes = 8;
constexpr uint32_t kBitCount = 10;
constexpr uint32_t kBytes = 12;
}  // namespace core_header

// Windows 3.x info header, 40 bytes; the OS/2 2.x header is 64 bytes whose
// first 40 mean the same (the rest, units, rendering and colour encoding,
// is neither read nor written here).
//   +0  u32 size        +4  s32 width          +8  s32 height (< 0: top down)
//   +12 u16 planes      +14 u16 bits per pixel +16 u32 compression
//   +20 u32 image bytes +24 s32 x pixels/metre +28 s32 y pixels/metre
//   +32 u32 colours used                       +36 u32 colours important
namespace info_header {
constexpr uint32_t kSize = 0;
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 8;
constexpr uint32_t kPlanes = 12;
constexpr uint32_t kBitCount = 14;
constexpr uint32_t kCompression = 16;
constexpr uint32_t kImageBytes = 20;
constexpr uint32_t kXPelsPerMeter = 24;
constexpr uint32_t kYPelsPerMeter = 28;
constexpr uint32_t kColorsUsed = 32;
constexpr uint32_t kColorsImportant = 36;
constexpr uint32_t kWin3Bytes = 40;
constexpr uint32_t kOs2v2Bytes = 64;
// Later Windows headers keep the first 40 bytes and add the channel masks
// (52 bytes: red, green, blue; 56: and alpha), then colour space, end
// points and gamma (108 bytes), then intent and an ICC profile (124 bytes).
//   +40 u32 red mask   +44 u32 green mask   +48 u32 blue mask
//   +52 u32 alpha mask
constexpr uint32_t kRedMask = 40;
constexpr uint32_t kGreenMask = 44;
constexpr uint32_t kBlueMask = 48;
constexpr uint32_t kAlphaMask = 52;
// The 124-byte header then holds the colour space (+56), its end points and
// gammas (+60 .. +107, zero for sRGB), the rendering intent (+108) and the
// profile's offset and size (+112, +116).
//   +56 u32 colour-space type   +108 u32 intent
constexpr uint32_t kColorSpace = 56;
constexpr uint32_t kIntent = 108;
constexpr uint32_t kRgbMasksBytes = 52;
constexpr uint32_t kAlphaMaskBytes = 56;
constexpr uint32_t kV4Bytes = 108;
constexpr uint32_t kV5Bytes = 124;
// Colour-space type "sRGB" (stored as the bytes 'B' 'G' 'R' 's') and the
// intent LCS_GM_IMAGES, the one meant for photographs and pictures.
constexpr uint32_t kLcsSrgb = 0x73524742;
constexpr uint32_t kIntentImages = 4;
// The shortest OS/2 2.x header: size, width, height, planes, bit count.
constexpr uint32_t kOs2v2MinBytes = 16;
}  // namespace info_header

// What an info header of a given size is: one row per kind, the one table
// that reading (recognising a "BM" file, an array element or a bare icon)
// and writing (the size and field width of the chosen variant) consult.
// Which fields a header holds follows from its size alone: a field counts
// when the header holds all of its bytes (InfoFieldHeld), so the 12-byte
// core header and the short OS/2 2.x headers hold no compression or
// resolution simply by being short.
struct HeaderKind {
  uint32_t minBytes;  // sizes of this kind: minBytes .. maxBytes
  uint32_t maxBytes;
  uint32_t bmpFormat;  // BMPFMT_* of a plain "BM" file with this header
  bool longHeader;     // 32-bit fields and 4-byte palette entries
  bool extendedOnly;   // read only in the extended reading mode
  bool os2;    // an OS/2 header: may head a bare icon or pointer, and its
               // compression 4 is RLE24
  bool masks;  // a Windows header: compression 3 or 6 gives channel masks,
               // in the header from 52 bytes on, else after it
};

constexpr HeaderKind kHeaderKinds[] = {
    {core_header::kBytes, core_header::kBytes, BMPFMT_OS2V1, false, false, true,
     false},
    {info_header::kWin3Bytes, info_header::kWin3Bytes, BMPFMT_WIN3, true, false,
     false, true},
    {info_header::kOs2v2Bytes, info_header::kOs2v2Bytes, BMPFMT_OS2V2, true,
     false, true, false},
    // The later Windows headers.
    {info_header::kRgbMasksBytes, info_header::kRgbMasksBytes, BMPFMT_WIN3,
     true, true, false, true},
    {info_header::kAlphaMaskBytes, info_header::kAlphaMaskBytes, BMPFMT_WIN3,
     true, true, false, true},
    {info_header::kV4Bytes, info_header::kV4Bytes, BMPFMT_WIN3, true, true,
     false, true},
    {info_header::kV5Bytes, info_header::kV5Bytes, BMPFMT_WIN3, true, true,
     false, true},
    // OS/2 2.x headers cut short anywhere from 16 bytes on; the sizes of
    // the rows above are theirs.
    {info_header::kOs2v2MinBytes, info_header::kOs2v2Bytes, BMPFMT_OS2V2, true,
     true, true, false},
};

// The kind of an info header of this size, or null: the first row that
// holds the size, among the classic rows alone unless `extended`, and
// among OS/2 rows alone when `os2Only`.
inline const HeaderKind* HeaderKindBySize(uint32_t infoBytes, bool extended,
                                          bool os2Only) {
  for (const HeaderKind& k : kHeaderKinds) {
    if (infoBytes < k.minBytes || infoBytes > k.maxBytes) continue;
    if ((k.extendedOnly && !extended) || (os2Only && !k.os2)) return nullptr;
    return &k;
  }
  return nullptr;
}

// True when an info header of infoBytes bytes holds all `bytes` bytes of
// the field at offset `at`; a field it cuts through reads as 0.
constexpr bool InfoFieldHeld(uint32_t infoBytes, uint32_t at, uint32_t bytes) {
  return at + bytes <= infoBytes;
}

// The info-header size of a variant: the classic row of a plain variant;
// an array's elements carry the OS/2 2.x header when longHeader is set,
// else the core header.
inline uint32_t InfoBytesFor(uint32_t bmpFormat, bool longHeader) {
  for (const HeaderKind& k : kHeaderKinds)
    if (!k.extendedOnly && k.bmpFormat == bmpFormat) return k.minBytes;
  return longHeader ? info_header::kOs2v2Bytes : core_header::kBytes;
}

// Bytes of headers in front of the palette: the array header of an array
// element, the file header, the info header.
inline uint32_t HeaderBytesFor(uint32_t bmpFormat, bool longHeader) {
  const uint32_t array =
      bmpFormat == BMPFMT_OS2ARRAY ? array_header::kBytes : 0;
  return array + file_header::kBytes + InfoBytesFor(bmpFormat, longHeader);
}

// The largest run of headers read: array header, file header and the
// 124-byte info header.
constexpr uint32_t kMaxHeaderBytes =
    array_header::kBytes + file_header::kBytes + info_header::kV5Bytes;

}  // namespace bmpline

#endif  // BMP_FORMAT_H
