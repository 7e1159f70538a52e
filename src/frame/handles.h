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
// the handle's state alone (its stored state and its recorded error, which
// HandleStateOf folds into one), kGoOn, or the code the request answers at
// once. `lines` and `buffer` are a line request's count and
// buffer, whose checks come in their place among the state's. Inline, as
// it runs for every line request: with the entry known where it is
// called, only that entry's checks remain.
inline int32_t HandleGate(HandleRecord& rec, Entry entry, uint32_t lines = 0,
                          const void* buffer = nullptr) {
  // Each entry tests its usual state first, so that a live handle costs a
  // compare or two; a dead handle's image is partly gone, and every
  // request but close answers the error that killed it, touching nothing.
  switch (entry) {
    case Entry::kGetLine:
      if (rec.state != HandleState::kReading)
        return rec.state == HandleState::kDead ? rec.lastError
                                               : IFF_ERR_BADREQUEST;
      if (lines == 0) return IFF_OK;  // nothing asked, nothing to fail
      // A recorded error is answered by every line request, which then
      // delivers nothing and reads nothing.
      return rec.lastError != IFF_OK ? rec.lastError : kGoOn;
    case Entry::kPutLine:
      if (rec.state != HandleState::kCreating &&
          rec.state != HandleState::kCreatePending)
        return rec.state == HandleState::kDead ? rec.lastError
                                               : IFF_ERR_BADREQUEST;
      if (lines > 0 && buffer == nullptr) return IFF_ERR_BADARG;
      return rec.lastError != IFF_OK ? rec.lastError : kGoOn;
    case Entry::kSeek:
      if (rec.state == HandleState::kDead) return rec.lastError;
      // Recorded, so the created file will not be completed at close. A
      // read handle with an error recorded answers as its seek decides.
      if (rec.state != HandleState::kReading)
        return RecordError(rec, IFF_ERR_BADREQUEST);
      return kGoOn;
    case Entry::kControl:  // each request decides for itself
      return rec.state == HandleState::kDead ? rec.lastError : kGoOn;
    case Entry::kClose:  // closing works in every state
      return kGoOn;
  }
  return kGoOn;
}

}  // namespace bmpline

#endif  // FRAME_HANDLES_H
