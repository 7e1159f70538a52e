// In-memory file callbacks for tests: every file fault is reachable.
//
// A MemFile holds the bytes of one file. MemIO is an IFFFileIO table with a
// pointer to its MemFile right after it, so the open callback (which gets
// the table's address as its name under IFF_OPEN_CUSTOMIO) finds its file.
// Faults: make the N-th call of a callback fail (answer -1) or come up
// short, counted per callback from 1.
#ifndef TESTS_SUPPORT_MEM_IO_H
#define TESTS_SUPPORT_MEM_IO_H

#include <cstdint>
#include <vector>

#include "bmpline.h"

namespace testio {

struct Fault {
  uint32_t failAt = 0;   // 1-based call index that answers -1; 0: never
  uint32_t shortAt = 0;  // 1-based call index that moves only half the bytes
  bool failFromThenOn = false;  // failAt and every later call fail
};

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
