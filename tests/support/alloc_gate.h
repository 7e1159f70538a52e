// A guard that stands before every allocation the library makes while it
// lives: it counts the blocks asked for and can refuse one kind of them.
// The library's seam takes a plain function, so one guard is active at a
// time; its figures are kept without touching the heap, so a test that
// measures the heap is not disturbed by them.
#ifndef TESTS_SUPPORT_ALLOC_GATE_H
#define TESTS_SUPPORT_ALLOC_GATE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "io/heap.h"

namespace testheap {

class AllocGate {
 public:
  // What the gate refuses; a field left 0 refuses nothing.
  struct Refusal {
    uint32_t size = 0;  // every block of this many bytes
    uint32_t call = 0;  // the call-th block asked for, counted from 1
  };
  static Refusal RefuseSize(uint32_t size) { return {size, 0}; }
  static Refusal RefuseCall(uint32_t call) { return {0, call}; }

  // Refuses nothing.
  AllocGate() : AllocGate(Refusal{}) {}
  explicit AllocGate(Refusal refuse) {
    if (State().active) ADD_FAILURE() << "an allocation gate is already set";
    State() = Figures{};
    State().refuse = refuse;
    State().active = true;
    bmpline::SetAllocGate(Consult);
  }
  ~AllocGate() { Remove(); }
  AllocGate(const AllocGate&) = delete;
  AllocGate& operator=(const AllocGate&) = delete;

  // Lets every allocation through again before the guard goes; the figures
  // stay readable.
  void Remove() {
    bmpline::SetAllocGate(nullptr);
    State().active = false;
  }

  // Blocks asked for, refused ones included.
  uint32_t Count() const { return State().count; }
  uint64_t Total() const { return State().total; }
  uint32_t Largest() const { return State().largest; }
  // A block was refused, and its size.
  bool Refused() const { return State().refused; }
  uint32_t RefusedSize() const { return State().refusedSize; }

 private:
  struct Figures {
    Refusal refuse;
    bool active = false;
    uint32_t count = 0;
    uint64_t total = 0;
    uint32_t largest = 0;
    bool refused = false;
    uint32_t refusedSize = 0;
  };
  static Figures& State() {
    static Figures figures;
    return figures;
  }
  static bool Consult(uint32_t size) {
    Figures& f = State();
    ++f.count;
    f.total += size;
    if (size > f.largest) f.largest = size;
    const bool refuse = (f.refuse.size != 0 && size == f.refuse.size) ||
                        (f.refuse.call != 0 && f.count == f.refuse.call);
    if (refuse) {
      f.refused = true;
      f.refusedSize = size;
    }
    return !refuse;
  }
};

}  // namespace testheap

#endif  // TESTS_SUPPORT_ALLOC_GATE_H
