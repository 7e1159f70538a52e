// The process-wide table of handle slots, shared by every thread.
#include "frame/handles.h"

#include <atomic>
#include <new>

#include "core/constants.h"
#include "io/heap.h"

namespace bmpline {

namespace {
// Empty at load time; no call is needed to set it up. A slot is claimed by
// swapping its null for a new record and given back by storing null, so
// threads opening and closing at the same time never share a slot and no
// lock is taken. Slots 0 to 3 serve classic opens, the rest extended ones.
std::atomic<HandleSlot*> g_slots[kHandleSlots] = {};

struct SlotRange {
  int32_t first;
  int32_t end;
};

SlotRange RangeFor(bool extended) {
  return extended ? SlotRange{kFirstExtendedHandle, kHandleSlots}
                  : SlotRange{0, kMaxHandles};
}

bool AnySlotFree(SlotRange range) {
  for (int32_t i = range.first; i < range.end; ++i)
    if (g_slots[i].load(std::memory_order_acquire) == nullptr) return true;
  return false;
}
}  // namespace

int32_t HandleAlloc(bool extended) {
  const SlotRange range = RangeFor(extended);
  // With every slot of the range taken the answer is "no handle", never a
  // failed allocation.
  if (!AnySlotFree(range)) return -IFF_ERR_NOHANDLE;
  void* mem = MemAlloc(sizeof(HandleSlot));
  if (mem == nullptr) return -IFF_ERR_NOMEM;
  // Value-initialisation zeroes every field of the record and of the
  // lines' part.
  HandleSlot* slot = new (mem) HandleSlot();
  slot->rec.lines = &slot->lines;
  for (int32_t i = range.first; i < range.end; ++i) {
    HandleSlot* expected = nullptr;
    if (g_slots[i].compare_exchange_strong(expected, slot,
                                           std::memory_order_acq_rel))
      return i;
  }
  // Other threads took the last free slots meanwhile.
  slot->~HandleSlot();
  MemFree(slot);
  return -IFF_ERR_NOHANDLE;
}

HandleRecord* HandleLookup(int32_t handle) {
  if (handle < 0 || handle >= kHandleSlots) return nullptr;
  HandleSlot* slot = g_slots[handle].load(std::memory_order_acquire);
  return slot != nullptr ? &slot->rec : nullptr;
}

void HandleFree(int32_t handle) {
  if (handle < 0 || handle >= kHandleSlots) return;
  HandleSlot* slot =
      g_slots[handle].exchange(nullptr, std::memory_order_acq_rel);
  if (slot == nullptr) return;
  slot->~HandleSlot();
  MemFree(slot);
}

}  // namespace bmpline
