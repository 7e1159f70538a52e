// The allocation gate that tests use to make a chosen allocation fail.
#include "io/heap.h"

namespace bmpline {

namespace {
AllocGate g_gate = nullptr;
}  // namespace

void SetAllocGate(AllocGate gate) { g_gate = gate; }

bool AllocAllowed(uint32_t size) { return g_gate == nullptr || g_gate(size); }

}  // namespace bmpline
