// Default file callbacks on POSIX: open, close, read, write and lseek.
// off_t is 64 bits wide in 32-bit processes too, so files past 2 GiB can be
// sought where the extended mode asks for it.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif

#include <cerrno>
#include <climits>

#include "io/stream.h"

namespace bmpline {

namespace {

// oflag comes in the Windows runtime's _open values. 0x2 (_O_RDWR) asks for
// read and write; with 0x100 (_O_CREAT) as well, the file is created or cut
// to length 0. Without 0x2 the file opens read-only, whatever else is set.
int32_t IFF_CALL PosixOpen(const void* name, int32_t oflag, int32_t /*pmode*/) {
  if (name == nullptr) return -1;
  int flags = O_RDONLY;
  if ((oflag & 0x2) != 0) {
    flags = O_RDWR;
    if ((oflag & 0x100) != 0) flags |= O_CREAT | O_TRUNC;
  }
  int fd = ::open(static_cast<const char*>(name), flags | O_CLOEXEC, 0666);
  return fd < 0 ? -1 : fd;
}

int32_t IFF_CALL PosixClose(int32_t fd) { return ::close(fd) == 0 ? 0 : -1; }

int32_t IFF_CALL PosixRead(int32_t fd, void* buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t n;
  do {
    n = ::read(fd, buf, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t IFF_CALL PosixWrite(int32_t fd, const void* buf, uint32_t count) {
  if (count > INT32_MAX) return -1;
  // A write may store part of the block; keep going until all of it is out,
  // so that only a real failure reaches the caller as a short write.
  const auto* p = static_cast<const char*>(buf);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done == count || done > 0 ? static_cast<int32_t>(done) : -1;
}

int32_t IFF_CALL PosixSeek(int32_t fd, int32_t offset, int32_t origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  if (origin < 0 || origin > 2) return -1;
  off_t r = ::lseek(fd, offset, whence);
  // Positions beyond what a 32-bit answer can carry are failures here.
  if (r < 0 || r > INT32_MAX) return -1;
  return static_cast<int32_t>(r);
}

int64_t IFF_CALL PosixSeek64(int32_t fd, int64_t offset, int32_t origin) {
  if (origin < 0 || origin > 2) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  static_assert(sizeof(off_t) == 8, "file positions must be 64 bits");
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

const IFFFileIO kPosixIO = {PosixOpen, PosixClose, PosixRead, PosixWrite,
                            PosixSeek};

}  // namespace

const IFFFileIO& DefaultFileIO() { return kPosixIO; }

bool SystemReserve(int32_t fileHandle, int64_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // Not posix_fallocate: where the file system cannot reserve, it would
  // write the blocks itself, one byte each.
  const int saved = errno;
  const bool done = ::fallocate(fileHandle, FALLOC_FL_KEEP_SIZE, 0,
                                static_cast<off_t>(bytes)) == 0;
  errno = saved;
  return done;
#else
  (void)fileHandle;
  (void)bytes;
  return false;
#endif
}

void SystemTrim(int32_t fileHandle, int64_t reserved) {
  // Blocks set aside past the end stay with the file until it is cut;
  // cutting it to its own length gives them back.
  const int saved = errno;
  const off_t end = ::lseek(fileHandle, 0, SEEK_END);
  if (end >= 0 && end < reserved) (void)::ftruncate(fileHandle, end);
  errno = saved;
}

IFFSeek64Proc DefaultSeek64() { return PosixSeek64; }

}  // namespace bmpline
