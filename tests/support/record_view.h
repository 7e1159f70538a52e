// The one place the tests look inside a handle: what a handle opened with
// access mode 3 takes into memory (resolution, colour table) that no request
// hands back, and the size of the record a handle allocates.
#ifndef TESTS_SUPPORT_RECORD_VIEW_H
#define TESTS_SUPPORT_RECORD_VIEW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/record.h"
#include "frame/handles.h"

namespace recordview {

struct Resolution {
  int32_t x = -1;
  int32_t y = -1;
};

// The resolution the handle holds, in dots per inch; -1 when h is not open.
inline Resolution HeldResolution(int32_t h) {
  const bmpline::HandleRecord* rec = bmpline::HandleLookup(h);
  if (rec == nullptr) return {};
  return {rec->image.xDpi, rec->image.yDpi};
}

// The first `bytes` bytes of the colour table the handle holds (blue, green,
// red per entry); empty when it holds none.
inline std::vector<uint8_t> HeldPalette(int32_t h, size_t bytes = 768) {
  const bmpline::HandleRecord* rec = bmpline::HandleLookup(h);
  if (rec == nullptr || rec->image.palette == nullptr) return {};
  return std::vector<uint8_t>(rec->image.palette, rec->image.palette + bytes);
}

// Bytes of the record (with the lines' part beside it) each open handle
// allocates.
constexpr uint32_t kRecordBytes = sizeof(bmpline::HandleSlot);

}  // namespace recordview

#endif  // TESTS_SUPPORT_RECORD_VIEW_H
