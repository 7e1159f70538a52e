// The process-wide table of handle slots, shared by every thread.
#ifndef FRAME_HANDLES_H
#define FRAME_HANDLES_H

#include <cstdint>

#include "core/record.h"
#include "lines/line_state.h"

namespace bmpline {

// What one handle allocates: its record and, beside it, the part only
// lines/ knows, at which the record points.
struct HandleSlot {
  HandleRecord rec;
  LineState lines;
};

// Lowest free slot of the classic range (0 to 3) or, for an extended open,
// of the extended range (4 to 1027), with a zeroed record in it; -1 when
// all slots of the range are taken, -5 when the record cannot be allocated.
int32_t HandleAlloc(bool extended);

// The record of an open handle, or null.
HandleRecord* HandleLookup(int32_t handle);

// Releases the slot's record and frees the slot.
void HandleFree(int32_t handle);

// The entry points that work on an open handle.
enum class Entry : uint8_t { kGetLine, kPutLine, kSeek, kControl, kClose };

// What HandleGate answers when the request goes on.
constexpr int32_t kGoOn = -1;

// The one check at the top of every entry point after HandleLookup: from
// the handle's state (HandleStateOf) alone, kGoOn, or the code the request
// answers at once. `lines` and `buffer` are a line request's count and
// buffer, whose checks come in their place among the state's.
int32_t HandleGate(HandleRecord& rec, Entry entry, uint32_t lines = 0,
                   const void* buffer = nullptr);

}  // namespace bmpline

#endif  // FRAME_HANDLES_H
