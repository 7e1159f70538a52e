// In-memory files for the fuzz targets: a read-only view of the input and a
// growable file for writing, each served through the five file callbacks,
// with a write callback that can fail or store short at a chosen call.
//
// Only header-only parts of the C++ library are used here, so the targets
// also build under MemorySanitizer without an instrumented C++ library.
#ifndef FUZZ_FUZZ_IO_H
#define FUZZ_FUZZ_IO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bmpline.h"

namespace fuzzio {

// Stops the run: a broken invariant is a finding.
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

struct File {
  // Reading: a view of bytes that belong to the caller. Writing: data.
  const uint8_t* view = nullptr;
  size_t viewSize = 0;
  std::vector<uint8_t> data;
  bool writable = false;
  int64_t pos = 0;
  bool isOpen = false;
  uint32_t opens = 0, closes = 0, reads = 0, writes = 0, seeks = 0;
  // Write faults, counted from 1: the call failAt answers -1 (and every
  // later one too with failFromThenOn); the call shortAt stores half.
  uint32_t failAt = 0, shortAt = 0;
  bool failFromThenOn = false;
  // The first write call that failed or stored fewer bytes than asked (0:
  // none).
  uint32_t firstBadWrite = 0;

  size_t Size() const { return writable ? data.size() : viewSize; }
  const uint8_t* Bytes() const { return writable ? data.data() : view; }
};

struct Io {
  IFFFileIO io;
  File* file;
};

namespace detail {

constexpr int kSlots = 8;
inline File*& Slot(int i) {
  static File* slots[kSlots] = {};
  return slots[i];
}

inline File* Lookup(int32_t h) {
  if (h < 0 || h >= kSlots) return nullptr;
  return Slot(h);
}

inline int32_t IFF_CALL Open(const void* name, int32_t oflag, int32_t pmode) {
  File* f = static_cast<const Io*>(name)->file;
  ++f->opens;
  FUZZ_CHECK(pmode == 0x1B6);
  FUZZ_CHECK(oflag == (f->writable ? 0x8302 : 0x8000));
  for (int i = 0; i < kSlots; ++i) {
    if (Slot(i) == nullptr) {
      Slot(i) = f;
      f->isOpen = true;
      f->pos = 0;
      if (f->writable) f->data.clear();
      return i;
    }
  }
  return -1;
}

inline int32_t IFF_CALL Close(int32_t h) {
  File* f = Lookup(h);
  if (f == nullptr) return -1;
  ++f->closes;
  f->isOpen = false;
  Slot(h) = nullptr;
  return 0;
}

inline int32_t IFF_CALL Read(int32_t h, void* buf, uint32_t count) {
  File* f = Lookup(h);
  if (f == nullptr) return -1;
  ++f->reads;
  const int64_t size = static_cast<int64_t>(f->Size());
  int64_t avail = size - f->pos;
  if (avail < 0) avail = 0;
  const int64_t n = avail < count ? avail : count;
  if (n > 0) std::memcpy(buf, f->Bytes() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return static_cast<int32_t>(n);
}

inline int32_t IFF_CALL Write(int32_t h, const void* buf, uint32_t count) {
  File* f = Lookup(h);
  if (f == nullptr || !f->writable) return -1;
  const uint32_t call = ++f->writes;
  uint32_t n = count;
  if (f->failAt != 0 &&
      (call == f->failAt || (f->failFromThenOn && call > f->failAt))) {
    // -1 is a failure even for a write of nothing.
    if (f->firstBadWrite == 0) f->firstBadWrite = call;
    return -1;
  }
  if (f->shortAt != 0 && call == f->shortAt) {
    n = count / 2;
    if (n != count && f->firstBadWrite == 0) f->firstBadWrite = call;
  }
  const size_t end = static_cast<size_t>(f->pos) + n;
  if (end > f->data.size()) f->data.resize(end);
  if (n != 0) std::memcpy(f->data.data() + f->pos, buf, n);
  f->pos += n;
  return static_cast<int32_t>(n);
}

inline int32_t IFF_CALL Seek(int32_t h, int32_t offset, int32_t origin) {
  File* f = Lookup(h);
  if (f == nullptr) return -1;
  ++f->seeks;
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = f->pos;
      break;
    case 2:
      base = static_cast<int64_t>(f->Size());
      break;
    default:
      return -1;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  f->pos = target;
  return static_cast<int32_t>(target);
}

}  // namespace detail

inline Io MakeIo(File* f) {
  return Io{
      {detail::Open, detail::Close, detail::Read, detail::Write, detail::Seek},
      f};
}

inline int32_t OpenThrough(Io& io, uint32_t mode, IFFInfo* info) {
  return IFFOpen(&io, mode | IFF_OPEN_CUSTOMIO, info);
}

// Every slot free: a handle left open is a finding.
// Classic handles 0 to 3 and extended ones 4 to 1027.
inline void CheckAllSlotsFree() {
  for (int32_t i = 0; i < 4 + 1024; ++i)
    FUZZ_CHECK(IFFClose(i) == IFF_ERR_BADARG);
}

inline bool IsErrorCode(int32_t e) {
  return (e >= IFF_ERR_NOHANDLE && e <= IFF_ERR_SEEK) || e == IFF_ERR_TOOWIDE;
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Bytes of one line in the caller's buffer, for a stored depth and a layout.
inline uint32_t ExpectedLineSize(uint32_t bits, uint32_t width,
                                 int32_t layout) {
  const uint64_t packed = (uint64_t{bits} * width + 7) / 8;
  uint64_t size;
  if (layout == IFF_LAYOUT_PACKED) {
    size = packed;
  } else {
    switch (bits) {
      case 24:
        size = 3ull * width;
        break;
      case 12:
      case 16:
        size = 2ull * width;
        break;
      case 32:
        size = 4ull * width;
        break;
      default:
        size = width;
        break;
    }
    if (layout == IFF_LAYOUT_PACKED + IFF_LAYOUT_INVERT && packed > size)
      size = packed;
  }
  // Classic lines never pass 65535 bytes; extended ones go to 2^31 - 1.
  return static_cast<uint32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
}

inline uint64_t StoredStride(uint32_t bits, uint32_t width) {
  return ((uint64_t{bits} * width + 7) / 8 + 3) & ~uint64_t{3};
}

}  // namespace fuzzio

#endif  // FUZZ_FUZZ_IO_H
