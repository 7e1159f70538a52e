// Buffered byte stream: refill, flush, seek and the sticky error.
#include "io/stream.h"

#include <cstdint>
#include <cstring>

#include "io/heap.h"

// Keeps a function out of its callers, where only the compiler's hint can
// say so; without one the code is the same, only laid out otherwise.
#if defined(__GNUC__) || defined(__clang__)
#define BMPLINE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define BMPLINE_NOINLINE __declspec(noinline)
#else
#define BMPLINE_NOINLINE
#endif

namespace bmpline {

int32_t StreamInit(FileStream& s, uint32_t size) {
  auto* buf = static_cast<uint8_t*>(MemAlloc(size));
  if (buf == nullptr) return IFF_ERR_NOMEM;
  s.bufBase = buf;
  s.bufPos = buf;
  s.bufCount = 0;
  s.bufSize = size;
  return IFF_OK;
}

void StreamFree(FileStream& s) {
  if (s.bufBase != nullptr) MemFree(s.bufBase);
  s.bufBase = nullptr;
  s.bufPos = nullptr;
  s.bufCount = 0;
}

namespace {

// Reads the next block into the empty buffer; false when no byte came (the
// buffer then stays empty). The read callback answers 0 at the end of the
// file, which is only the end of the data; a negative answer is a failure,
// recorded as IFF_ERR_READ here, for byte-wise refills and block reads
// alike. A callback that claims more than it was asked for is held to the
// buffer's size.
bool Refill(FileStream& s) {
  s.bufPos = s.bufBase;
  const int32_t n = s.io.read(s.fileHandle, s.bufBase, s.bufSize);
  if (n < 1) {
    s.bufCount = 0;
    if (n < 0) RecordError(s, IFF_ERR_READ);
    return false;
  }
  if (static_cast<uint32_t>(n) > s.bufSize) {
    // Where such a callback left the file is anyone's guess.
    s.bufCount = s.bufSize;
    s.fileAt = -1;
    return true;
  }
  s.bufCount = static_cast<uint32_t>(n);
  if (s.fileAt >= 0) s.fileAt += n;
  return true;
}

}  // namespace

int StreamFill(FileStream& s) {
  if (!Refill(s)) return -1;
  --s.bufCount;
  return *s.bufPos++;
}

int32_t StreamRead(FileStream& s, void* dst, uint32_t count) {
  auto* out = static_cast<uint8_t*>(dst);
  for (;;) {
    if (s.bufCount >= count) {
      if (count != 0) std::memcpy(out, s.bufPos, count);
      s.bufPos += count;
      s.bufCount -= count;
      return s.lastError;
    }
    if (s.bufCount != 0) {
      std::memcpy(out, s.bufPos, s.bufCount);
      out += s.bufCount;
      count -= s.bufCount;
      s.bufCount = 0;
    }
    if (!Refill(s)) return RecordError(s, IFF_ERR_READ);
  }
}

int32_t StreamFlush(FileStream& s) {
  auto held = static_cast<uint32_t>(s.bufPos - s.bufBase);
  int32_t m = s.io.write(s.fileHandle, s.bufBase, held);
  if (m < 0 || static_cast<uint32_t>(m) != held) {
    RecordError(s, IFF_ERR_WRITE);
    s.fileAt = -1;
  } else if (s.fileAt >= 0) {
    s.fileAt += held;
  }
  s.bufPos = s.bufBase;
  s.bufCount = 0;
  return s.lastError;
}

namespace {

constexpr uint32_t kPage = 4096;

// Writes the first n held bytes and keeps the rest at the buffer's start;
// a short write records IFF_ERR_WRITE and drops them all.
int32_t WriteHead(FileStream& s, uint32_t n) {
  const int32_t m = s.io.write(s.fileHandle, s.bufBase, n);
  if (m < 0 || static_cast<uint32_t>(m) != n) {
    RecordError(s, IFF_ERR_WRITE);
    s.bufPos = s.bufBase;
    s.bufCount = 0;
    s.fileAt = -1;
    return s.lastError;
  }
  const uint32_t rest = s.bufCount - n;
  if (rest != 0) std::memmove(s.bufBase, s.bufBase + n, rest);
  s.bufPos = s.bufBase + rest;
  s.bufCount = rest;
  if (s.fileAt >= 0) s.fileAt += n;
  return s.lastError;
}

// The unit the library's own file access writes in: the largest power of
// two the buffer holds, a page at least. Writes of whole units at offsets
// that are multiples of it let the page cache take the bytes in large
// blocks of memory (with ext4 on Linux, a write of 63 pages costs about a
// fifth more than one of 64 at a 64-page offset).
uint32_t FlushUnit(const FileStream& s) {
  uint32_t unit = kPage;
  while (unit <= s.bufSize / 2) unit *= 2;
  return unit;
}

// The held bytes that end on the last unit boundary of the file among
// them; 0 when none does.
uint32_t WholeUnits(const FileStream& s) {
  const int64_t unit = FlushUnit(s);
  const int64_t end = s.fileAt + s.bufCount;
  const int64_t cut = end / unit * unit;
  return cut > s.fileAt ? static_cast<uint32_t>(cut - s.fileAt) : 0;
}

}  // namespace

bool StreamOwnFile(const FileStream& s) {
  return s.io.read == DefaultFileIO().read &&
         s.io.write == DefaultFileIO().write;
}

int32_t StreamMakeRoom(FileStream& s) {
  if (s.fileAt >= 0 && s.lastError == IFF_OK && StreamOwnFile(s)) {
    const uint32_t n = WholeUnits(s);
    if (n != 0) return WriteHead(s, n);
  }
  return StreamFlush(s);
}

int32_t StreamWrite(FileStream& s, const void* src, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(src);
  while (count > s.bufSize - s.bufCount) {
    uint32_t room = s.bufSize - s.bufCount;
    if (room != 0) std::memcpy(s.bufPos, in, room);
    s.bufPos += room;
    s.bufCount += room;
    in += room;
    count -= room;
    (void)StreamMakeRoom(s);  // a failure stays recorded and is answered below
  }
  if (count != 0) std::memcpy(s.bufPos, in, count);
  s.bufPos += count;
  s.bufCount += count;
  return s.lastError;
}

namespace {

// The seek callback of either table. A 32-bit table is never handed a
// position it cannot carry: a target past 2^31 - 1 (known from the offset,
// or from the file position the stream keeps), or an answer that would be
// (the end of a file already written past it), is refused here, so no
// position is ever cut to 32 bits and wrapped.
int64_t CallSeek(FileStream& s, int64_t offset, int32_t origin) {
  if (s.seek64 != nullptr) {
    const int64_t r = s.seek64(s.fileHandle, offset, origin);
    return r < 0 ? kSeekFailed : r;
  }
  if (offset < INT32_MIN || offset > INT32_MAX) return kSeekBeyondTable;
  if (origin == kSeekCurrent && s.fileAt >= 0 && s.fileAt + offset > INT32_MAX)
    return kSeekBeyondTable;
  if (origin == kSeekEnd && s.fileAt > INT32_MAX) return kSeekBeyondTable;
  const int32_t r =
      s.io.seek(s.fileHandle, static_cast<int32_t>(offset), origin);
  return r < 0 ? kSeekFailed : r;
}

// The moves that go to the file through the seek callback. Kept apart from
// the short steps inside the read-ahead, which palettes and run-length pads
// take often, so that those cost a compare and no more.
BMPLINE_NOINLINE int32_t SeekFile(FileStream& s, int64_t offset,
                                  int32_t origin) {
  int64_t r;
  if (origin == kSeekCurrent) {
    // The file position lies bufCount bytes ahead of the logical position.
    const int64_t rel = offset - s.bufCount;
    r = CallSeek(s, rel, kSeekCurrent);
    if (s.fileAt >= 0) s.fileAt += rel;
  } else if (origin == kSeekSet || origin == kSeekEnd) {
    r = CallSeek(s, offset, origin);
    s.fileAt = origin == kSeekSet ? offset : r;
  } else {
    return s.lastError;
  }
  if (r < 0) {
    RecordError(s, IFF_ERR_SEEK);
    s.fileAt = -1;
  }
  s.bufCount = 0;
  s.bufPos = s.bufBase;
  return s.lastError;
}

}  // namespace

int32_t StreamSeek(FileStream& s, int64_t offset, int32_t origin) {
  // The library never seeks backwards relative to here; a negative offset
  // is not a move inside the read-ahead.
  if (origin == kSeekCurrent && offset >= 0 && offset <= s.bufCount) {
    s.bufPos += offset;
    s.bufCount -= static_cast<uint32_t>(offset);
    return s.lastError;
  }
  return SeekFile(s, offset, origin);
}

int32_t StreamSeekTo(FileStream& s, int64_t pos) {
  if (s.fileAt >= 0) {
    // The last refill's bytes span [first, fileAt).
    const int64_t first =
        s.fileAt - s.bufCount - static_cast<int64_t>(s.bufPos - s.bufBase);
    if (pos >= first && pos <= s.fileAt) {
      s.bufPos = s.bufBase + (pos - first);
      s.bufCount = static_cast<uint32_t>(s.fileAt - pos);
      return s.lastError;
    }
  }
  if (pos < 0) return RecordError(s, IFF_ERR_SEEK);
  return StreamSeek(s, pos, kSeekSet);
}

void UseFileIO(FileStream& s, const IFFFileIO& table) {
  s.io = table;
  s.seek64 = nullptr;
}

void UseFileIO64(FileStream& s, const IFFFileIO64& table) {
  s.io = IFFFileIO{table.open, table.close, table.read, table.write, nullptr};
  s.seek64 = table.seek;
}

void UseSystemFileIO(FileStream& s, bool wide) {
  s.io = DefaultFileIO();
  s.seek64 = wide ? DefaultSeek64() : nullptr;
}

int32_t StreamSeekBack(FileStream& s, int64_t pos, uint32_t span) {
  if (s.fileAt >= 0) {
    const int64_t first =
        s.fileAt - s.bufCount - static_cast<int64_t>(s.bufPos - s.bufBase);
    if (pos >= first && pos <= s.fileAt) return StreamSeekTo(s, pos);
    const int64_t end = pos + span;
    if (pos >= 0 && pos < first && first - pos <= s.bufSize &&
        end <= PositionLimit(s) && span <= s.bufSize) {
      const int64_t start = end > s.bufSize ? end - s.bufSize : 0;
      s.bufPos = s.bufBase;
      s.bufCount = 0;
      if (CallSeek(s, start, kSeekSet) != start) {
        s.fileAt = -1;
        return RecordError(s, IFF_ERR_SEEK);
      }
      s.fileAt = start;
      if (!Refill(s)) return s.lastError;
      // A file that ends before the line: the read of the line finds it.
      if (s.fileAt >= 0 && s.fileAt - start > pos - start) {
        const auto skip = static_cast<uint32_t>(pos - start);
        s.bufPos += skip;
        s.bufCount -= skip;
        return s.lastError;
      }
    }
  }
  if (pos < 0) return RecordError(s, IFF_ERR_SEEK);
  return StreamSeek(s, pos, kSeekSet);
}

int64_t StreamBytesLeft(FileStream& s) {
  if (s.fileAt < 0 || !StreamOwnFile(s)) return -1;
  if (s.fileSize < 0) {
    // The file position is fileAt, the refills' end: learn the size and
    // come back.
    const int64_t at = s.fileAt;
    const int64_t end = CallSeek(s, 0, kSeekEnd);
    const int64_t back = CallSeek(s, at, kSeekSet);
    if (back != at) {
      s.fileAt = -1;
      s.bufCount = 0;
      s.bufPos = s.bufBase;
      RecordError(s, IFF_ERR_SEEK);
      return -1;
    }
    if (end < 0) return -1;
    s.fileSize = end;
  }
  return s.fileSize - StreamTell(s);
}

int32_t StreamReadDirect(FileStream& s, void* dst, uint64_t count) {
  auto* out = static_cast<uint8_t*>(dst);
  const uint32_t held =
      count < s.bufCount ? static_cast<uint32_t>(count) : s.bufCount;
  if (held != 0) std::memcpy(out, s.bufPos, held);
  s.bufPos += held;
  s.bufCount -= held;
  out += held;
  count -= held;
  if (count == 0) return s.lastError;
  s.bufPos = s.bufBase;
  while (count != 0) {
    // The callback's count is 32-bit; large pieces, whole pages of memory.
    const uint32_t ask = count > (uint32_t{1} << 30)
                             ? uint32_t{1} << 30
                             : static_cast<uint32_t>(count);
    const int32_t got = s.io.read(s.fileHandle, out, ask);
    if (got < 1 || static_cast<uint32_t>(got) > ask) {
      s.fileAt = -1;
      return RecordError(s, IFF_ERR_READ);
    }
    out += got;
    count -= static_cast<uint32_t>(got);
    if (s.fileAt >= 0) s.fileAt += got;
  }
  return s.lastError;
}

int32_t StreamWriteDirect(FileStream& s, const void* src, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(src);
  // Through the stream's buffer, a buffer's worth at a time, until the
  // bytes end or a write fails.
  const auto throughBuffer = [&] {
    for (; count != 0 && s.lastError == IFF_OK;) {
      const uint32_t n =
          count > s.bufSize ? s.bufSize : static_cast<uint32_t>(count);
      (void)StreamWrite(s, in, n);
      in += n;
      count -= n;
    }
    return s.lastError;
  };
  if (s.fileAt < 0 || s.lastError != IFF_OK || !StreamOwnFile(s))
    return throughBuffer();
  // The buffer up to the next page boundary of the file, written. (One
  // long write from the caller's bytes need not start on a unit: only
  // repeated short writes at unaligned offsets cost more.)
  const int64_t end = s.fileAt + s.bufCount;
  const auto toPage = static_cast<uint32_t>((kPage - end % kPage) % kPage);
  // Too little for a whole page past the buffer: through it.
  if (count < toPage + uint64_t{kPage} || toPage > s.bufSize - s.bufCount)
    return throughBuffer();
  std::memcpy(s.bufPos, in, toPage);
  s.bufPos += toPage;
  s.bufCount += toPage;
  in += toPage;
  count -= toPage;
  if (s.bufCount != 0 && StreamFlush(s) != IFF_OK) return s.lastError;
  // Whole pages straight from the caller's bytes, in writes of at most
  // 1 GiB.
  uint64_t whole = count / kPage * kPage;
  while (whole != 0) {
    const uint32_t n = whole > (uint32_t{1} << 30)
                           ? uint32_t{1} << 30
                           : static_cast<uint32_t>(whole);
    const int32_t m = s.io.write(s.fileHandle, in, n);
    if (m < 0 || static_cast<uint32_t>(m) != n) {
      s.fileAt = -1;
      return RecordError(s, IFF_ERR_WRITE);
    }
    s.fileAt += n;
    in += n;
    count -= n;
    whole -= n;
  }
  // The rest, less than a page, held.
  if (count != 0) {
    std::memcpy(s.bufPos, in, static_cast<size_t>(count));
    s.bufPos += count;
    s.bufCount += static_cast<uint32_t>(count);
  }
  return s.lastError;
}

void FileReserve(FileStream& s, int64_t bytes) {
  if (s.fileHandle >= 0 && bytes > 0 && StreamOwnFile(s) &&
      SystemReserve(s.fileHandle, bytes))
    s.reserved = bytes;
}

bool FileOpen(FileStream& s, const void* name, int32_t flags,
              int32_t permissions) {
  s.fileHandle = s.io.open(name, flags, permissions);
  // A file is at its start once opened.
  s.fileAt = 0;
  s.fileSize = -1;
  if (s.fileHandle >= 0) return true;
  s.fileHandle = -1;
  s.fileAt = -1;
  return false;
}

int32_t FileClose(FileStream& s) {
  if (s.reserved != 0) SystemTrim(s.fileHandle, s.reserved);
  s.reserved = 0;
  const int32_t status = s.io.close(s.fileHandle);
  s.fileHandle = -1;
  s.fileAt = -1;
  return status;
}

int64_t FileSeek(FileStream& s, int64_t offset, int32_t origin) {
  s.bufPos = s.bufBase;
  s.bufCount = 0;
  const int64_t r = CallSeek(s, offset, origin);
  s.fileAt = r >= 0 ? r : -1;
  return r;
}

bool FilePatch(FileStream& s, int64_t offset, const void* src, uint32_t n) {
  if (FileSeek(s, offset, kSeekSet) != offset) return false;
  const int32_t m = s.io.write(s.fileHandle, src, n);
  if (m < 0 || static_cast<uint32_t>(m) != n) {
    s.fileAt = -1;
    return false;
  }
  s.fileAt += n;
  return true;
}

bool FileReadFully(FileStream& s, void* dst, uint32_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  s.fileAt = -1;
  while (n != 0) {
    const int32_t got = s.io.read(s.fileHandle, out, n);
    // A callback that claims more than it was asked for has given it all.
    if (got < 1) return false;
    if (static_cast<uint32_t>(got) >= n) return true;
    out += got;
    n -= static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace bmpline
