// The process-wide table of handle slots, shared by every thread.
#ifndef FRAME_HANDLES_H
#define FRAME_HANDLES_H

#include <cstdint>

#include "core/record.h"

namespace bmpline {

// Lowest free slot with a zeroed record in it; -1 when all are taken, -5
// when the record cannot be allocated.
int32_t HandleAlloc();

// The record of an open handle, or null.
BmpFile* HandleLookup(int32_t handle);

// Releases the slot's record and frees the slot.
void HandleFree(int32_t handle);

}  // namespace bmpline

#endif  // FRAME_HANDLES_H
