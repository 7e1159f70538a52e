// In-memory file callbacks for tests.
#include "support/mem_io.h"

#include <algorithm>
#include <cstring>

namespace testio {

namespace {

// At most a few files are open at once in a test; handles index this table.
constexpr int kMaxOpen = 64;
// A slot's index is the handle, and a null slot is free. MemClose empties the slot, so handle
// numbers get reused. The pointers are borrowed and nothing here deletes a MemFile.
MemFile* g_open[kMaxOpen] = {};

MemFile* FileOf(int32_t h) {
  if (h < 0 || h >= kMaxOpen) return nullptr;
  return g_open[h];
}

int32_t IFF_CALL MemOpen(const void* name, int32_t oflag, int32_t pmode) {
  const auto* mem = static_cast<const MemIO*>(name);
  MemFile* f = mem->file;
  ++f->opens;
  f->lastOflag = oflag;
  f->lastPmode = pmode;
  // An open has no half-done form, so kShort fails it too. The call is already counted and takes
  // no slot.
  if (f->openFault.At(f->opens) != FaultKind::kNone) return -1;
  for (int i = 0; i < kMaxOpen; ++i) {
    if (g_open[i] == nullptr) {
      g_open[i] = f;
      f->isOpen = true;
      f->pos = 0;
      if ((oflag & 0x100) != 0) f->data.clear();  // create truncates
      return i;
    }
  }
  return -1;
}

int32_t IFF_CALL MemClose(int32_t h) {
  MemFile* f = FileOf(h);
  if (f == nullptr) return -1;
  ++f->closes;
  // The slot is freed before the fault is looked at, so a close that answers -1 still ends the
  // handle.
  g_open[h] = nullptr;
  f->isOpen = false;
  if (f->closeFault.At(f->closes) != FaultKind::kNone) return -1;
  return 0;
}

int32_t IFF_CALL MemRead(int32_t h, void* buf, uint32_t count) {
  MemFile* f = FileOf(h);
  if (f == nullptr) return -1;
  ++f->reads;
  f->bytesRequested += count;
  f->readLog.push_back(count);
  const FaultKind fault = f->readFault.At(f->reads);
  if (fault == FaultKind::kFail) return -1;
  // What counts is where the read starts: one that starts earlier and runs across this position
  // goes through.
  if (f->failReadFrom >= 0 && f->pos >= f->failReadFrom) {
    f->failReadFrom = -1;
    return -1;
  }
  int64_t avail = static_cast<int64_t>(f->data.size()) - f->pos;
  // MemSeek may leave pos past the end; such a read answers 0, as at end of file.
  if (avail < 0) avail = 0;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(avail, count));
  // Half of what is available, not of what was asked: with 10 bytes left and 100 asked for, 5
  // move.
  if (fault == FaultKind::kShort) n /= 2;
  if (f->maxRead != 0 && n > f->maxRead) n = f->maxRead;
  if (n != 0) std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<int32_t>(n);
}

int32_t IFF_CALL MemWrite(int32_t h, const void* buf, uint32_t count) {
  MemFile* f = FileOf(h);
  if (f == nullptr) return -1;
  ++f->writes;
  f->writeLog.push_back(count);
  const FaultKind fault = f->writeFault.At(f->writes);
  if (fault == FaultKind::kFail) return -1;
  uint32_t n = fault == FaultKind::kShort ? count / 2 : count;
  // When pos lies past the end, resize fills the gap with zeros.
  if (f->pos + n > static_cast<int64_t>(f->data.size()))
    f->data.resize(static_cast<size_t>(f->pos + n));
  if (n != 0) std::memcpy(f->data.data() + f->pos, buf, n);
  f->pos += n;
  return static_cast<int32_t>(n);
}

int32_t IFF_CALL MemSeek(int32_t h, int32_t offset, int32_t origin) {
  MemFile* f = FileOf(h);
  if (f == nullptr) return -1;
  ++f->seeks;
  f->seekLog.emplace_back(offset, origin);
  if (f->seekFault.At(f->seeks) != FaultKind::kNone) return -1;
  int64_t base = origin == 0   ? 0
                 : origin == 1 ? f->pos
                 : origin == 2 ? static_cast<int64_t>(f->data.size())
                               : -1;
  if (base < 0) return -1;
  const int64_t target = base + offset;
  // Going past the end is allowed; the upper bound is there because the position is answered as
  // int32_t.
  if (target < 0 || target > INT32_MAX) return -1;
  f->pos = target;
  return static_cast<int32_t>(target);
}

}  // namespace

FaultKind Fault::At(uint32_t call) const {
  // With at = 3, kFail and kShort hit call 3 alone, while kFailOnward answers kFail for calls 3, 4
  // and so on.
  if (!Armed() || call < at) return FaultKind::kNone;
  if (kind == FaultKind::kFailOnward) return FaultKind::kFail;
  return call == at ? kind : FaultKind::kNone;
}

MemIO::MemIO(MemFile* f)
    : io{MemOpen, MemClose, MemRead, MemWrite, MemSeek}, file(f) {}

int32_t OpenMem(MemIO& mem, uint32_t mode, IFFInfo* info) {
  return IFFOpen(&mem.io, mode | IFF_OPEN_CUSTOMIO, info);
}

}  // namespace testio
