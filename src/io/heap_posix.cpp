// Process heap on POSIX systems: the C library's malloc and free.
#include <cstdlib>

#include "io/heap.h"

namespace bmpline {

void* MemAlloc(uint32_t size) {
  if (!AllocAllowed(size)) return nullptr;
  // malloc(0) may answer null; the library never asks for 0 bytes, but a
  // non-null answer keeps "null means failure" true regardless.
  return std::malloc(size == 0 ? 1 : size);
}

void MemFree(void* block) { std::free(block); }

}  // namespace bmpline
