// The library frame: the work behind the six entry points, and the steps
// it shares between them.
#ifndef FRAME_FRAME_H
#define FRAME_FRAME_H

#include <cstdint>

#include "bmpline.h"
#include "core/record.h"

namespace bmpline {

int32_t Open(const void* name, uint32_t mode, IFFInfo* info);
int32_t Close(int32_t handle);
int32_t GetLine(int32_t handle, uint32_t count, void* buffer);
int32_t PutLine(int32_t handle, uint32_t count, const void* buffer);
int32_t Seek(int32_t handle, int32_t line);
int32_t Control(int32_t handle, uint32_t code, int16_t value, int32_t index,
                void* data);

// Reads the image whose headers start at the stream's position: headers,
// palette, the caller's descriptor, the line geometry, and leaves the stream
// at its first stored line with a line buffer that holds one. Errors are
// recorded.
int32_t ReadImage(HandleRecord& rec);

// Descriptor <-> record.
void FillInfo(IFFInfo* info, HandleRecord& rec);
int32_t AcceptInfo(IFFInfo* info, HandleRecord& rec);

}  // namespace bmpline

#endif  // FRAME_FRAME_H
