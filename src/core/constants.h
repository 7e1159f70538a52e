// Fixed sizes, access modes and the open callback's flags. They are part
// of the library's behaviour and not configurable.
#ifndef CORE_CONSTANTS_H
#define CORE_CONSTANTS_H

#include <cstdint>

#include "bmpline.h"

namespace bmpline {

// Handles: opens without IFF_OPEN_EXTENDED take slots 0 to 3, exactly as
// many as a host written for four slots expects; extended opens take slots
// of their own, 4 to 1027, so they never crowd the classic ones out.
constexpr int32_t kMaxHandles = 4;  // classic images open at once
constexpr int32_t kFirstExtendedHandle = kMaxHandles;
constexpr int32_t kMaxExtendedHandles = 1024;  // extended images open at once
constexpr int32_t kHandleSlots = kMaxHandles + kMaxExtendedHandles;
constexpr uint32_t kStreamBufferSize = 0x3FFFC;  // 262140: 4 less than 256 KiB
// A created file that the library opens by name itself, whose calls no
// host sees, writes from a buffer of 512 KiB in whole 512 KiB pieces at
// file offsets that are multiples of it: the page cache takes those in
// large blocks, faster than one write of the whole image.
constexpr uint32_t kOwnFileWriteBufferSize = 0x80000;
constexpr uint32_t kPaletteBytes = 768;    // 256 entries of blue, green, red
constexpr uint32_t kMinLineBuffer = 8192;  // smallest line buffer
constexpr int64_t kMaxStride = 32767;      // longest stored line, bytes
constexpr int32_t kMaxDimension = 65535;   // widest and tallest image
// The extended mode's limits: stored lines, caller lines, width and height
// up to 2^31 - 1, what every 32-bit header field and size can carry.
constexpr int64_t kMaxExtendedStride = INT32_MAX;
constexpr int64_t kMaxExtendedLine = INT32_MAX;
constexpr int32_t kMaxExtendedDimension = INT32_MAX;
// Run-length data: a line boundary is recorded every kLineMarkStep lines,
// or more for tall images, so that the index never passes 48 KiB (4096
// marks of 12 bytes, what the tallest classic image takes).
constexpr int32_t kLineMarkStep = 16;
constexpr int32_t kMaxLineMarks = 4096;

// The access mode is the mode word's bits below bit 15, once the custom-I/O
// flag is taken out; bit 15 and above are ignored.
constexpr uint32_t kAccessMask = 0x7FFF;
constexpr uint32_t kAccessRead = IFF_MODE_READ;
constexpr uint32_t kAccessCreate = IFF_MODE_CREATE;
constexpr uint32_t kAccessRefused = 2;  // validated like a create, then refused
constexpr uint32_t kAccessReadPlus = IFF_MODE_READ_PALETTE;  // palette settable

// Open flags handed to the open callback, in the Windows runtime's values.
constexpr int32_t kOpenReadFlags = 0x8000;  // _O_BINARY | _O_RDONLY
constexpr int32_t kOpenCreateFlags =
    0x8302;  // _O_BINARY|_O_TRUNC|_O_CREAT|_O_RDWR
constexpr int32_t kOpenPermissions = 0x1B6;  // octal 666

}  // namespace bmpline

#endif  // CORE_CONSTANTS_H
