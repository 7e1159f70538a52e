// In-memory sparse files behind 32-bit and 64-bit callback tables.
#include "support/sparse_io.h"

#include <algorithm>
#include <cstring>

namespace testsparse {

namespace {

// A test holds a few files open at once; handles index this table.
constexpr int kMaxOpen = 16;
// The index of an entry is the handle handed to the library, and a null entry is free. The table
// only borrows the pointers, so a SparseFile must outlive every handle open on it.
SparseFile* g_open[kMaxOpen] = {};

SparseFile* FileOf(int32_t h) {
  return h >= 0 && h < kMaxOpen ? g_open[h] : nullptr;
}

int32_t OpenFile(SparseFile* f, int32_t oflag) {
  for (int i = 0; i < kMaxOpen; ++i) {
    if (g_open[i] == nullptr) {
      g_open[i] = f;
      f->pos = 0;
      // Truncation drops the content only; keepBelow, keepFrom and the seek counters stay as the
      // test set them before the create.
      if ((oflag & 0x100) != 0) {  // create truncates
        f->runs.clear();
        f->size = 0;
      }
      return i;
    }
  }
  return -1;
}

// The name argument is the address of the SparseIO itself, which is how the callback finds its
// file.
int32_t IFF_CALL Open32(const void* name, int32_t oflag, int32_t) {
  return OpenFile(static_cast<const SparseIO*>(name)->file, oflag);
}

int32_t IFF_CALL Open64(const void* name, int32_t oflag, int32_t) {
  return OpenFile(static_cast<const SparseIO64*>(name)->file, oflag);
}

int32_t IFF_CALL Close(int32_t h) {
  if (FileOf(h) == nullptr) return -1;
  g_open[h] = nullptr;
  return 0;
}

int32_t IFF_CALL Read(int32_t h, void* buf, uint32_t count) {
  SparseFile* f = FileOf(h);
  if (f == nullptr) return -1;
  // With size 100 and pos 90, a request for 20 bytes gives 10. A position past the end makes the
  // difference negative, which the outer max turns into a read of 0.
  const int64_t n =
      std::max<int64_t>(0, std::min<int64_t>(count, f->size - f->pos));
  const Bytes got = f->Get(f->pos, static_cast<uint32_t>(n));
  if (n != 0) std::memcpy(buf, got.data(), static_cast<size_t>(n));
  f->pos += n;
  return static_cast<int32_t>(n);
}

// Bytes between keepBelow and keepFrom are dropped, yet pos and size advance by the full count.
// With keepBelow 100 and keepFrom 1000, writing 1000 bytes at 80 keeps 80 to 99 and 1000 to 1079
// and leaves size at 1080.
int32_t IFF_CALL Write(int32_t h, const void* buf, uint32_t count) {
  SparseFile* f = FileOf(h);
  if (f == nullptr) return -1;
  const auto* p = static_cast<const uint8_t*>(buf);
  const int64_t from = f->pos, to = f->pos + count;
  // The kept parts: below keepBelow, and from keepFrom on.
  const int64_t lowEnd = std::min(to, f->keepBelow);
  if (lowEnd > from) f->Set(from, Bytes(p, p + (lowEnd - from)));
  const int64_t highStart = std::max(from, f->keepFrom);
  if (to > highStart)
    f->Set(highStart, Bytes(p + (highStart - from), p + count));
  f->pos = to;
  f->size = std::max(f->size, to);
  return static_cast<int32_t>(count);
}

// A refused seek still counts in seeks but leaves pos where it was.
int64_t Seek(SparseFile* f, int64_t offset, int32_t origin) {
  ++f->seeks;
  const int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : f->size;
  if (origin < 0 || origin > 2 || base + offset < 0) return -1;
  f->pos = base + offset;
  f->farthestSeek = std::max(f->farthestSeek, f->pos);
  return f->pos;
}

int32_t IFF_CALL Seek32(int32_t h, int32_t offset, int32_t origin) {
  SparseFile* f = FileOf(h);
  if (f == nullptr) return -1;
  const int64_t r = Seek(f, offset, origin);
  // A 32-bit seek cannot answer a position past 2^31 - 1.
  return r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

int64_t IFF_CALL Seek64(int32_t h, int64_t offset, int32_t origin) {
  SparseFile* f = FileOf(h);
  return f == nullptr ? -1 : Seek(f, offset, origin);
}

}  // namespace

void SparseFile::Set(int64_t at, const Bytes& bytes) {
  runs.emplace_back(at, bytes);
  size = std::max(size, at + static_cast<int64_t>(bytes.size()));
}

// Starts from zeros and copies the overlap of each run in insertion order, which is what lets a
// later run win. For a run of 4 bytes at 10, Get(8, 4) copies two bytes to out + 2.
Bytes SparseFile::Get(int64_t at, uint32_t n) const {
  Bytes out(n, 0);
  const int64_t end = at + n;
  for (const auto& run : runs) {
    const int64_t from = std::max(at, run.first);
    const int64_t to =
        std::min(end, run.first + static_cast<int64_t>(run.second.size()));
    if (from < to)
      std::memcpy(out.data() + (from - at),
                  run.second.data() + (from - run.first),
                  static_cast<size_t>(to - from));
  }
  return out;
}

SparseIO::SparseIO(SparseFile* f)
    : io{Open32, Close, Read, Write, Seek32}, file(f) {}

SparseIO64::SparseIO64(SparseFile* f)
    : io{Open64, Close, Read, Write, Seek64}, file(f) {}

}  // namespace testsparse
