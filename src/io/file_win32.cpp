// Default file callbacks on Windows: CreateFileA, ReadFile, WriteFile,
// SetFilePointerEx and CloseHandle. CreateFileA takes paths up to MAX_PATH
// (and longer ones with the \\?\ prefix), unlike the 128-character limit of
// the older OpenFile call.
#include <windows.h>

#include <climits>

#include "io/stream.h"

namespace bmpline {

namespace {

// Kernel handles fit in 32 bits, also in 64-bit processes.
int32_t ToHandleValue(HANDLE h) {
  return static_cast<int32_t>(HandleToLong(h));
}
HANDLE FromHandleValue(int32_t v) { return LongToHandle(v); }

// oflag comes in the Windows runtime's _open values. 0x2 (_O_RDWR) asks for
// read and write; with 0x100 (_O_CREAT) as well, the file is created or cut
// to length 0. Without 0x2 the file opens read-only, whatever else is set.
int32_t IFF_CALL WinOpen(const void* name, int32_t oflag, int32_t /*pmode*/) {
  if (name == nullptr) return -1;
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((oflag & 0x2) != 0) {
    access |= GENERIC_WRITE;
    if ((oflag & 0x100) != 0) disposition = CREATE_ALWAYS;
  }
  HANDLE h =
      CreateFileA(static_cast<const char*>(name), access, FILE_SHARE_READ,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int32_t v = ToHandleValue(h);
  if (v < 0) {
    CloseHandle(h);
    return -1;
  }
  return v;
}

int32_t IFF_CALL WinClose(int32_t fd) {
  return CloseHandle(FromHandleValue(fd)) ? 0 : -1;
}

int32_t IFF_CALL WinRead(int32_t fd, void* buf, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  DWORD got = 0;
  if (!ReadFile(FromHandleValue(fd), buf, count, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

int32_t IFF_CALL WinWrite(int32_t fd, const void* buf, uint32_t count) {
  if (count > INT32_MAX) return -1;
  DWORD put = 0;
  if (!WriteFile(FromHandleValue(fd), buf, count, &put, nullptr)) return -1;
  return static_cast<int32_t>(put);
}

// The file position after a move from the start (0), here (1) or the end
// (2); -1 when the system refuses it.
int64_t MoveTo(int32_t fd, int64_t offset, int32_t origin) {
  static const DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (origin < 0 || origin > 2) return -1;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(FromHandleValue(fd), distance, &now, kMethods[origin]))
    return -1;
  return now.QuadPart < 0 ? -1 : static_cast<int64_t>(now.QuadPart);
}

int32_t IFF_CALL WinSeek(int32_t fd, int32_t offset, int32_t origin) {
  const int64_t now = MoveTo(fd, offset, origin);
  // Positions beyond what a 32-bit answer can carry are failures here.
  return now > INT32_MAX ? -1 : static_cast<int32_t>(now);
}

int64_t IFF_CALL WinSeek64(int32_t fd, int64_t offset, int32_t origin) {
  return MoveTo(fd, offset, origin);
}

const IFFFileIO kWinIO = {WinOpen, WinClose, WinRead, WinWrite, WinSeek};

}  // namespace

const IFFFileIO& DefaultFileIO() { return kWinIO; }

// Windows allocates as the writes come; nothing is reserved ahead.
bool SystemReserve(int32_t /*fileHandle*/, int64_t /*bytes*/) { return false; }
void SystemTrim(int32_t /*fileHandle*/, int64_t /*reserved*/) {}

IFFSeek64Proc DefaultSeek64() { return WinSeek64; }

}  // namespace bmpline
