// The library frame: the work behind the six entry points.
#ifndef FRAME_FRAME_H
#define FRAME_FRAME_H

#include <cstdint>

#include "bmpline.h"

namespace bmpline {

int32_t Open(const void* name, uint32_t mode, IFFInfo* info);
int32_t Close(int32_t handle);
int32_t GetLine(int32_t handle, uint32_t count, void* buffer);
int32_t PutLine(int32_t handle, uint32_t count, const void* buffer);
int32_t Seek(int32_t handle, int32_t line);
int32_t Control(int32_t handle, uint32_t code, int16_t value, int32_t index,
                void* data);

}  // namespace bmpline

#endif  // FRAME_FRAME_H
