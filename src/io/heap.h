// Heap access for every block the library owns: the process heap.
#ifndef IO_HEAP_H
#define IO_HEAP_H

#include <cstddef>
#include <cstdint>

namespace bmpline {

// One block from the process heap, contents not set; null when the heap
// refuses.
void* MemAlloc(uint32_t size);

// Returns a block to the process heap; null is ignored.
void MemFree(void* block);

// Test seam: when set, consulted before every allocation; answering false
// makes that allocation fail. Hidden from the shared library's exports and
// null unless a test installs it, so the shipped behaviour is unchanged.
using AllocGate = bool (*)(uint32_t size);
void SetAllocGate(AllocGate gate);

// True unless a test gate refuses this allocation.
bool AllocAllowed(uint32_t size);

}  // namespace bmpline

#endif  // IO_HEAP_H
