// Process heap on Windows: GetProcessHeap, HeapAlloc (flags 0), HeapFree.
#include <windows.h>

#include "io/heap.h"

namespace bmpline {

namespace {
AllocGate g_gate = nullptr;
}

void SetAllocGate(AllocGate gate) { g_gate = gate; }

void* MemAlloc(uint32_t size) {
  if (g_gate != nullptr && !g_gate(size)) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void MemFree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace bmpline
