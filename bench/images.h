// The benchmark's input images: one synthetic picture stored as eight kinds
// of BMP file (two of them bit-field files that the extended mode reads), their
// sizes and paths, writing them with the library, and reading files back whole.
#ifndef BENCH_IMAGES_H
#define BENCH_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_peers.h"

namespace bench {

// Options shared by the parent and its children.
struct Options {
  std::string dir;
  int reps = 5;
  int rounds = 3;
  bool small = false;
  bool keep = false;
};

extern Options g_opt;

enum FileId {
  kRgb24,
  kIdx8,
  kIdx4,
  kBw1,
  kRle8,
  kRle4,
  kRgb565,  // 16-bit 5-6-5 bit fields, 124-byte header
  kRgba32,  // 32-bit, bytes red, green, blue, alpha; 124-byte header
  kBgra32,  // 32-bit with alpha, written by the library (124-byte header)
  kW565,    // 16-bit 5-6-5, written by the library (40 bytes + masks)
  kFileCount
};

struct ImageFile {
  const char* name;  // also the stem of the file
  Kind kind;
  uint32_t type;         // IFF_TYPE_*
  uint32_t bits;         // descriptor's bitsPerSample
  uint32_t compression;  // descriptor's compression on creation
  uint32_t storedBits;   // bits per stored pixel
  bool bitFields;        // written here byte by byte, read in extended mode
};

extern const ImageFile kFiles[kFileCount];

// The picture's size in the file's kind (an eighth of it each way under
// --small).
int32_t WidthOf(FileId f);
int32_t HeightOf(FileId f);
// The unit MB/s counts: one byte per pixel, three at 24 bits; one per pixel
// for the bit-field files too, whose figures are millions of pixels per
// second.
double UnitsOf(FileId f);
// Bytes of one stored line, padded to four.
int32_t StoredStride(FileId f);
// Bytes of one line of the picture in its source form.
size_t SourceRowBytes(FileId f);

// The input file of a kind, and the output of a writer ("bmpline", "floor",
// a peer's name) for it; both in g_opt.dir.
std::string PathOf(FileId f);
std::string OutPathOf(const char* who, FileId f);

// The whole picture in its source form, line 0 first.
std::vector<uint8_t> MakeImage(FileId f);
// Writes the picture with the library; lines in the index layout (24 bits:
// red, green, blue). Answers the library's code.
int32_t WriteWithLibrary(FileId f, const std::string& path,
                         const uint8_t* image);
// Writes a bit-field file of the picture byte by byte (the library writes
// none); false when the file cannot be written.
bool WriteBitFields(FileId f, const std::string& path);
// Writes every input file; false (and a message) when one fails.
bool Generate();

// A file's size (0 when it cannot be read), its bytes, whether two files
// hold the same bytes, and where a BMP file's first stored line begins.
uint64_t FileSize(const std::string& path);
std::vector<uint8_t> Slurp(const std::string& path);
bool FilesEqual(const std::string& a, const std::string& b);
int64_t DataOffsetOf(const std::string& path);

}  // namespace bench

#endif  // BENCH_IMAGES_H
