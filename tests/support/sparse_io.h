// In-memory files of any size for tests of large images: only the bytes
// written or set are held, every other byte reads as 0, as in a sparse file.
// Open through a 32-bit table (SparseIO) or a 64-bit one (SparseIO64).
#ifndef TESTS_SUPPORT_SPARSE_IO_H
#define TESTS_SUPPORT_SPARSE_IO_H

#include <cstdint>
#include <utility>
#include <vector>

#include "bmpline.h"

namespace testsparse {

using Bytes = std::vector<uint8_t>;

struct SparseFile {
  int64_t size = 0;  // the file's length; bytes never set read as 0
  int64_t pos = 0;
  // Runs of bytes in the order they were set; a later run wins where runs
  // overlap.
  std::vector<std::pair<int64_t, Bytes>> runs;
  // Writes are kept only below keepBelow and from keepFrom on, so that a
  // file of gigabytes can be written without holding its middle.
  int64_t keepBelow = INT64_MAX;
  int64_t keepFrom = INT64_MAX;
  uint32_t seeks = 0;
  int64_t farthestSeek = 0;  // largest position a seek answered

  // Sets bytes at a position, growing the file to cover them.
  void Set(int64_t at, const Bytes& bytes);
  // The bytes of [at, at + n).
  Bytes Get(int64_t at, uint32_t n) const;
};

// The tables handed to IFFOpen with IFF_OPEN_CUSTOMIO (and, for the 64-bit
// one, IFF_OPEN_CUSTOMIO64); the file follows the table.
struct SparseIO {
  IFFFileIO io;
  SparseFile* file;
  explicit SparseIO(SparseFile* f);
};

struct SparseIO64 {
  IFFFileIO64 io;
  SparseFile* file;
  explicit SparseIO64(SparseFile* f);
};

constexpr uint32_t kOpen32 = IFF_OPEN_CUSTOMIO;
constexpr uint32_t kOpen64 = IFF_OPEN_CUSTOMIO | IFF_OPEN_CUSTOMIO64;

}  // namespace testsparse

#endif  // TESTS_SUPPORT_SPARSE_IO_H
