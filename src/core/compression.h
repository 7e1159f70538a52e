// Compression values, the one place for every value beyond the public
// header's BI_RGB, BI_RLE8 and BI_RLE4: those info headers store, which
// reading accepts or names when it refuses them, and the one the
// decoders use for OS/2's 24-bit run lengths.
#ifndef CORE_COMPRESSION_H
#define CORE_COMPRESSION_H

#include <cstdint>

namespace bmpline {

// As stored. 3 and 4 mean one thing in a Windows header and another in an
// OS/2 one; 3 in an OS/2 header (Huffman 1-D), 4 in a Windows one (JPEG)
// and 5 (PNG) are refused.
constexpr uint32_t kBiBitFields = 3;       // Windows: masks give the channels
constexpr uint32_t kBiOs2Rle24 = 4;        // OS/2 2.x: 24-bit run lengths
constexpr uint32_t kBiAlphaBitFields = 6;  // Windows: masks with alpha

// The record's compression of an OS/2 RLE24 image, apart from every stored
// value so that no Windows meaning of 4 can be taken for it.
constexpr uint32_t kCompressionRle24 = 0x100;

}  // namespace bmpline

#endif  // CORE_COMPRESSION_H
