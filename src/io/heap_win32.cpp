// Process heap on Windows: GetProcessHeap, HeapAlloc (flags 0), HeapFree.
#include <windows.h>

#include "io/heap.h"

namespace bmpline {

void* MemAlloc(uint32_t size) {
  if (!AllocAllowed(size)) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void MemFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace bmpline
