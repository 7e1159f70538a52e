// The other BMP codecs the benchmark measures beside bmpline, behind one
// small table each. Every peer is optional: a build without its development
// package leaves its table out.
#ifndef BENCH_BENCH_PEERS_H
#define BENCH_BENCH_PEERS_H

#include <cstddef>
#include <cstdint>

namespace bench {

// What a source image holds per pixel, one pixel a unit.
enum class Kind {
  kRgb24,
  kIndex8,
  kIndex4,
  kBilevel,
  kBgra32,  // blue, green, red, alpha bytes, as a 32-bit BMP stores them
  kRgb565,  // 16-bit 5-6-5 pixels, little-endian
};

// A whole image in memory, stored line 0 first: three bytes per pixel (red,
// green, blue) for kRgb24, four for kBgra32, two for kRgb565, one byte per
// pixel (the index) otherwise.
struct SourceImage {
  int32_t width = 0;
  int32_t height = 0;
  Kind kind = Kind::kIndex8;
  const uint8_t* pixels = nullptr;
  size_t rowBytes = 0;
};

struct Peer {
  const char* name;     // short name used in case names
  const char* version;  // as the library reports it, or a header's
  // Decodes the whole file into the peer's nearest output form and frees
  // it again; false when the peer cannot read the file.
  bool (*decode)(const char* path);
  // Brings the source into the peer's own image form, ready to encode;
  // null when the peer cannot write it (rle: run-length coded).
  void* (*prepare)(const SourceImage& src, bool rle);
  // Writes the prepared image as a BMP file; false on failure.
  bool (*encode)(void* prepared, const char* path);
  void (*release)(void* prepared);
  // A word on what the peer's output form is, for the results' notes.
  const char* (*describe)(Kind kind, bool rle, bool writing);
};

// Each answers its table, or null when the build has no such peer.
const Peer* StbPeer();
const Peer* OpenCvPeer();
const Peer* FreeImagePeer();

}  // namespace bench

#endif  // BENCH_BENCH_PEERS_H
