// Opening and closing images, reading an image's headers in order, and the
// line entry points' handle checks.
#include "bmp/bmp.h"
#include "core/arith.h"
#include "core/constants.h"
#include "frame/frame.h"
#include "frame/handles.h"
#include "io/heap.h"
#include "lines/lines.h"

namespace bmpline {

namespace {

// Releases everything a failed open took, closing the file if it was opened.
int32_t AbandonOpen(int32_t slot, HandleRecord& rec, int32_t err) {
  // The open has failed already; a failure to close adds nothing.
  if (rec.fileHandle >= 0) (void)FileClose(rec);
  LinesRelease(rec);
  ReleaseBuffers(rec);
  HandleFree(slot);
  return -err;
}

// Writes the headers and palette of a created file before its first line.
// Attempted once only, whatever its outcome.
int32_t WritePendingHeaders(HandleRecord& rec) {
  if (rec.state != HandleState::kCreatePending) return IFF_OK;
  rec.state = HandleState::kCreating;
  LinesBeginWrite(rec);
  const int32_t err = BmpWriteHeaders(rec);
  // The file's room is asked for at once (only where the library opened
  // the file itself): uncompressed data has its size now; run-length data
  // gets the room of the same pixels uncompressed, which it seldom passes,
  // and what it leaves is given back when the file is closed.
  if (err == IFF_OK)
    FileReserve(rec, int64_t{rec.image.dataOffset} +
                         int64_t{rec.image.fileStride} * rec.image.height);
  return err;
}

// Opens the file through the handle's open callback, with the open flags
// of reading or creating; IFF_ERR_OPEN, recorded.
int32_t OpenFile(const void* name, HandleRecord& rec, int32_t flags) {
  if (!FileOpen(rec, name, flags, kOpenPermissions))
    return RecordError(rec, IFF_ERR_OPEN);
  return IFF_OK;
}

int32_t OpenForRead(const void* name, HandleRecord& rec) {
  int32_t err = OpenFile(name, rec, kOpenReadFlags);
  if (err == IFF_OK) err = BmpRecognise(rec);
  if (err != IFF_OK) return err;
  if (StreamInit(rec, kStreamBufferSize) != IFF_OK)
    return RecordError(rec, IFF_ERR_NOMEM);
  err = StreamSeek(rec, 0, kSeekSet);
  if (err != IFF_OK) return err;
  return ReadImage(rec);
}

int32_t OpenForCreate(const void* name, HandleRecord& rec) {
  int32_t err = BmpCreate(rec);
  if (err == IFF_OK) err = OpenFile(name, rec, kOpenCreateFlags);
  if (err != IFF_OK) return err;
  rec.state = HandleState::kCreatePending;
  rec.image.fileStride = static_cast<int32_t>(
      StoredStride(rec.image.bitCount, static_cast<uint32_t>(rec.image.width)));
  // An extended handle allocates nothing sized by the image before its
  // first line.
  if (!rec.view.extendedLimits && EnsureLineBuffer(rec) != IFF_OK)
    return IFF_ERR_NOMEM;
  const uint32_t bufferSize =
      StreamOwnFile(rec) ? kOwnFileWriteBufferSize : kStreamBufferSize;
  if (StreamInit(rec, bufferSize) != IFF_OK)
    return RecordError(rec, IFF_ERR_NOMEM);
  if (UpdateLineSize(rec) != IFF_OK) return RecordError(rec, IFF_ERR_TOOWIDE);
  return IFF_OK;
}

}  // namespace

int32_t ReadImage(HandleRecord& rec) {
  int32_t err = BmpReadHeaders(rec);
  if (err == IFF_OK) err = PaletteRead(rec);
  if (err != IFF_OK) return err;
  // The descriptor is filled before the stride is tested, so an image too
  // wide to read still describes itself.
  FillInfo(rec.view.info, rec);
  rec.cursor.curLine = 0;
  const int64_t stride =
      StoredStride(rec.image.bitCount, static_cast<uint32_t>(rec.image.width));
  if (stride > MaxStrideOf(rec)) return RecordError(rec, IFF_ERR_TOOWIDE);
  rec.image.fileStride = static_cast<int32_t>(stride);
  if (UpdateLineSize(rec) != IFF_OK) return RecordError(rec, IFF_ERR_TOOWIDE);
  err = BmpSeekLines(rec);
  if (err != IFF_OK) return err;
  LinesBeginImage(rec);
  // An extended handle allocates its line buffer at the first line request,
  // so a host can read the descriptor and close before anything sized by
  // the image is allocated.
  if (rec.view.extendedLimits) return IFF_OK;
  return EnsureLineBuffer(rec);
}

int32_t Open(const void* name, uint32_t mode, IFFInfo* info) {
  // Checked before a slot is taken, so even with every slot in use.
  if (info == nullptr) return -IFF_ERR_BADARG;
  const bool custom = (mode & IFF_OPEN_CUSTOMIO) != 0;
  if (custom && name == nullptr) return -IFF_ERR_BADARG;

  // Extended opens, whatever the access mode, take slots of their own.
  const int32_t slot = HandleAlloc((mode & IFF_OPEN_EXTENDED) != 0);
  if (slot < 0) return slot;
  HandleRecord& rec = *HandleLookup(slot);
  if (custom) {
    // The caller's table is copied: later changes to it have no effect.
    // The 64-bit table's flag counts in both modes: read as the 32-bit
    // table, its seek would be called with the wrong arguments.
    if ((mode & IFF_OPEN_CUSTOMIO64) != 0)
      UseFileIO64(rec, *static_cast<const IFFFileIO64*>(name));
    else
      UseFileIO(rec, *static_cast<const IFFFileIO*>(name));
    mode &= ~static_cast<uint32_t>(IFF_OPEN_CUSTOMIO);
  } else {
    // The system's files: 64-bit positions in the extended mode; classic
    // opens keep the 32-bit table and its answers.
    UseSystemFileIO(rec, (mode & IFF_OPEN_EXTENDED) != 0);
  }
  const uint32_t access = mode & kAccessMask;
  info->filled = 0;
  rec.accessMode = access;
  rec.view.layout = DecodeLayout(IFF_LAYOUT_SCALED);
  rec.image.fileStride = -1;
  rec.view.info = info;
  // The extended mode: reading the files of later writers, or creating
  // 16- and 32-bit files (access mode 2 validates as a creation does).
  rec.view.extended =
      (mode & IFF_OPEN_EXTENDED) != 0 && access <= kAccessReadPlus;
  rec.view.extendedLimits = (mode & IFF_OPEN_EXTENDED) != 0;

  if (access == kAccessCreate || access == kAccessRefused) {
    const int32_t err = AcceptInfo(info, rec);
    if (err != IFF_OK) {
      HandleFree(slot);
      return -err;
    }
    // Access mode 2 passes the descriptor's checks and then opens nothing.
    if (access == kAccessRefused)
      return AbandonOpen(slot, rec, RecordError(rec, IFF_ERR_UNSUPPORTED));
    const int32_t cerr = OpenForCreate(name, rec);
    if (cerr != IFF_OK) return AbandonOpen(slot, rec, cerr);
  } else if (access == kAccessRead || access == kAccessReadPlus) {
    const int32_t err = OpenForRead(name, rec);
    if (err != IFF_OK) return AbandonOpen(slot, rec, err);
    rec.state = HandleState::kReading;
  } else {
    // No other access mode opens anything.
    return AbandonOpen(slot, rec, IFF_ERR_UNSUPPORTED);
  }
  return slot;
}

int32_t Close(int32_t handle) {
  HandleRecord* found = HandleLookup(handle);
  if (found == nullptr) return IFF_ERR_BADARG;
  HandleRecord& rec = *found;
  (void)HandleGate(rec, Entry::kClose);  // closing works in every state
  int32_t result = IFF_OK;
  const HandleState state = HandleStateOf(rec);
  if (state == HandleState::kCreatePending || state == HandleState::kCreating) {
    // A file closed before its first line still gets its headers and
    // palette, so it is a complete image with no lines. A failed or dead
    // handle's file is never completed.
    if (WritePendingHeaders(rec) != IFF_OK) result = IFF_ERR_WRITE;
    if (result == IFF_OK) result = BmpFinish(rec);
  }
  if (result == IFF_OK) result = rec.lastError;
  LinesRelease(rec);
  ReleaseBuffers(rec);
  const int32_t status = FileClose(rec);
  HandleFree(handle);
  return status != 0 ? IFF_ERR_CLOSE : result;
}

int32_t GetLine(int32_t handle, uint32_t count, void* buffer) {
  HandleRecord* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  const int32_t gate = HandleGate(*rec, Entry::kGetLine, count, buffer);
  if (gate != kGoOn) return gate;
  // The first line request of an extended handle allocates its line buffer.
  if (EnsureLineBuffer(*rec) != IFF_OK) return IFF_ERR_NOMEM;
  return LinesRead(*rec, count, static_cast<uint8_t*>(buffer));
}

int32_t Seek(int32_t handle, int32_t line) {
  HandleRecord* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  const int32_t gate = HandleGate(*rec, Entry::kSeek);
  if (gate != kGoOn) return gate;
  return LinesSeek(*rec, line);
}

int32_t PutLine(int32_t handle, uint32_t count, const void* buffer) {
  HandleRecord* rec = HandleLookup(handle);
  if (rec == nullptr) return IFF_ERR_BADARG;
  const int32_t gate = HandleGate(*rec, Entry::kPutLine, count, buffer);
  if (gate != kGoOn) return gate;
  if (WritePendingHeaders(*rec) != IFF_OK) return rec->lastError;
  // The first line request of an extended handle allocates its line buffer.
  if (count != 0 && EnsureLineBuffer(*rec) != IFF_OK) return IFF_ERR_NOMEM;
  return LinesWrite(*rec, count, static_cast<const uint8_t*>(buffer));
}

}  // namespace bmpline
