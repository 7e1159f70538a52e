// Opening and closing images, and the line entry points' handle checks.
#include "bmp/bmp.h"
#include "frame/bmp_file.h"
#include "frame/frame.h"
#include "io/heap.h"
#include "lines/lines.h"

namespace bmpline {

namespace {

constexpr uint32_t kAccessReadPlus = 3;  // read, with the palette settable

// Releases everything a failed open took, closing the file if it was opened.
int32_t AbandonOpen(int32_t slot, BmpFile& rec, int32_t err) {
  if (rec.fileHandle >= 0) {
    (void)rec.io.close(rec.fileHandle);
    rec.fileHandle = -1;
  }
  StreamFree(rec);
  MemFree(rec.palette);
  MemFree(rec.lineBuffer);
  rec.palette = nullptr;
  rec.lineBuffer = nullptr;
  HandleFree(slot);
  return -err;
}

}  // namespace

int32_t Open(const void* name, uint32_t mode, IFFInfo* info) {
  // Checked before a slot is taken, so even with every slot in use.
  if (info == nullptr) return -IFF_ERR_BADARG;
  const bool custom = (mode & IFF_OPEN_CUSTOMIO) != 0;
  if (custom && name == nullptr) return -IFF_ERR_BADARG;

  const int32_t slot = HandleAlloc();
  if (slot < 0) return slot;
  BmpFile& rec = *HandleLookup(slot);
  if (custom) {
    // The caller's table is copied: later changes to it have no effect.
    rec.io = *static_cast<const IFFFileIO*>(name);
    mode &= ~static_cast<uint32_t>(IFF_OPEN_CUSTOMIO);
  } else {
    rec.io = DefaultFileIO();
  }
  const uint32_t access = mode & 0x7FFF;
  info->filled = 0;
  rec.curLine = 0;
  rec.lastError = IFF_OK;
  rec.accessMode = access;
  rec.layout = IFF_LAYOUT_SCALED;
  rec.fileStride = -1;
  rec.bufCount = 0;
  rec.bufBase = nullptr;
  rec.info = info;
  rec.fileHandle = -1;

  if (access == IFF_MODE_CREATE || access == 2) {
    const int32_t err = AcceptInfo(info, rec);
    if (err != IFF_OK) {
      HandleFree(slot);
      return -err;
    }
    const int32_t cerr = BmpCreate(name, rec, access);
    if (cerr != IFF_OK) return AbandonOpen(slot, rec, cerr);
  } else if (access == IFF_MODE_READ || access == kAccessReadPlus) {
    const int32_t err = BmpOpenForRead(name, rec);
    if (err != IFF_OK) return AbandonOpen(slot, rec, err);
    FillInfo(info, rec);
  } else {
    // No other access mode opens anything.
    return AbandonOpen(slot, rec, IFF_ERR_UNSUPPORTED);
  }
  return slot;
}

int32_t Close(int32_t handle) {
  BmpFile* found = HandleLookup(handle);
  if (found == nullptr) return IFF_ERR_BADARG;
  BmpFile& rec = *found;
  int32_t result = IFF_OK;
  if (rec.accessMode == IFF_MODE_CREATE && rec.lastError == IFF_OK &&
      rec.dead == 0) {
    // A file closed before its first line still gets its headers and
    // palette, so it is a complete image with no lines.
    if (rec.headerPending != 0) {
      rec.headerPending = 0;
      if (BmpWriteHeaders(rec) != IFF_OK) result = IFF_ERR_WRITE;
    }
    if (result == IFF_OK) result = BmpFinish(rec);
  }
  MemFree(rec.palette);
  MemFree(rec.lineBuffer);
  rec.palette = nullptr;
  rec.lineBuffer = nullptr;
  if (result == IFF_OK) result = rec.lastError;
  StreamFree(rec);
  const int32_t status = rec.io.close(rec.fileHandle);
  HandleFree(handle);
  return status != 0 ? IFF_ERR_CLOSE : result;
}

int32_t GetLine(int32_t handle, uint32_t count, void* buffer) {
  BmpFile* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  if (rec->dead != 0) return rec->lastError;
  if (rec->accessMode == IFF_MODE_CREATE) return IFF_ERR_BADREQUEST;
  if (count == 0) return IFF_OK;
  return GetLines(*rec, count, static_cast<uint8_t*>(buffer));
}

int32_t Seek(int32_t handle, int32_t line) {
  BmpFile* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  if (rec->dead != 0) return rec->lastError;
  // Recorded, so the created file will not be completed at close.
  if (rec->accessMode == IFF_MODE_CREATE) return Fail(*rec, IFF_ERR_BADREQUEST);
  return SeekLine(*rec, line);
}

int32_t PutLine(int32_t handle, uint32_t count, const void* buffer) {
  BmpFile* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  if (rec->dead != 0) return rec->lastError;
  if (rec->accessMode != IFF_MODE_CREATE) return IFF_ERR_BADREQUEST;
  if (count > 0 && buffer == nullptr) return IFF_ERR_BADARG;
  return PutLines(*rec, count, static_cast<const uint8_t*>(buffer));
}

}  // namespace bmpline
