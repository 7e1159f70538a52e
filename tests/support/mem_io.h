// In-memory file callbacks for tests: every file fault is reachable.
//
// A MemFile holds the bytes of one file. MemIO is an IFFFileIO table with a
// pointer to its MemFile right after it, so the open callback (which gets
// the table's address as its name under IFF_OPEN_CUSTOMIO) finds its file.
// Faults: make the N-th call of a callback (counted per callback from 1)
// fail by answering -1, fail with every later call too, or come up short.
#ifndef TESTS_SUPPORT_MEM_IO_H
#define TESTS_SUPPORT_MEM_IO_H

#include <cstdint>
#include <vector>

#include "bmpline.h"

namespace testio {

// The library's stream buffer: reading fills it and writing empties it
// through the callbacks in blocks of this many bytes (4 less than 256 KiB).
constexpr uint32_t kStreamBytes = 262140;

// What a callback call does wrong.
enum class FaultKind : uint8_t {
  kNone,        // nothing: the call does its work
  kFail,        // the call answers -1
  kFailOnward,  // the call and every later one answer -1
  kShort,       // the call moves only half the bytes
};

// One fault of one callback: its kind and the call it hits (0: none).
struct Fault {
  FaultKind kind = FaultKind::kNone;
  uint32_t at = 0;

  bool Armed() const { return kind != FaultKind::kNone && at != 0; }
  // What the call-th call (from 1) does: kNone, kFail or kShort.
  FaultKind At(uint32_t call) const;
};

inline Fault FailAt(uint32_t call) { return {FaultKind::kFail, call}; }
inline Fault FailFrom(uint32_t call) { return {FaultKind::kFailOnward, call}; }
inline Fault ShortAt(uint32_t call) { return {FaultKind::kShort, call}; }

struct MemFile {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  bool isOpen = false;
  int32_t lastOflag = -1;
  int32_t lastPmode = -1;
  // Calls made so far, per callback.
  uint32_t opens = 0, closes = 0, reads = 0, writes = 0, seeks = 0;
  uint64_t bytesRequested = 0;  // sum of read counts asked for
  uint32_t maxRead = 0;         // most bytes one read call moves; 0: no limit
  // The first read call that starts at or past this file position answers
  // -1, once (then this goes back to -1); -1: no such fault. Puts a failure
  // at a place in the file rather than at a call count.
  int64_t failReadFrom = -1;
  Fault openFault, closeFault, readFault, writeFault, seekFault;
  // Log of seek calls (offset, origin) and write sizes, for exact checks.
  std::vector<std::pair<int32_t, int32_t>> seekLog;
  std::vector<uint32_t> writeLog;
  std::vector<uint32_t> readLog;
};

// The table handed to IFFOpen with IFF_OPEN_CUSTOMIO. Keep it alive (and at
// the same address) while the handle is open.
struct MemIO {
  IFFFileIO io;
  MemFile* file;
  explicit MemIO(MemFile* f);
};

// Opens a MemFile through the library: IFFOpen(&mem.io, mode | CUSTOMIO, info).
int32_t OpenMem(MemIO& mem, uint32_t mode, IFFInfo* info);

// A MemIO whose file is made fresh for writing.
struct MemSink {
  MemFile file;
  MemIO mem{&file};
};

}  // namespace testio

#endif  // TESTS_SUPPORT_MEM_IO_H
