// The process-wide table of handle slots.
#include "frame/handles.h"

#include <new>

#include "core/limits.h"
#include "io/heap.h"

namespace bmpline {

namespace {
// Empty at load time; no call is needed to set it up. Not locked: the
// library is entered by one thread at a time.
BmpFile* g_slots[kMaxHandles] = {};
}  // namespace

int32_t HandleAlloc() {
  for (int32_t i = 0; i < kMaxHandles; ++i) {
    if (g_slots[i] != nullptr) continue;
    void* mem = MemAlloc(sizeof(BmpFile));
    if (mem == nullptr) return -IFF_ERR_NOMEM;
    // Value-initialisation zeroes every field of the record.
    g_slots[i] = new (mem) BmpFile();
    return i;
  }
  return -IFF_ERR_NOHANDLE;
}

BmpFile* HandleLookup(int32_t handle) {
  if (handle < 0 || handle >= kMaxHandles) return nullptr;
  return g_slots[handle];
}

void HandleFree(int32_t handle) {
  BmpFile* rec = HandleLookup(handle);
  if (rec == nullptr) return;
  rec->~BmpFile();
  MemFree(rec);
  g_slots[handle] = nullptr;
}

}  // namespace bmpline
