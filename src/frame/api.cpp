// The six exported entry points: thin C functions over the frame.
#include "bmpline.h"
#include "frame/frame.h"

extern "C" {

// Keep info alive until the handle is closed: the record has a pointer to it, and selecting
// another image fills the caller's descriptor again.
IFF_API int32_t IFF_CALL IFFOpen(const void* name, uint32_t mode,
                                 IFFInfo* info) {
  return bmpline::Open(name, mode, info);
}

// Handles are slot numbers from 0 to 3, so 0 is a real handle.
IFF_API int32_t IFF_CALL IFFClose(int32_t handle) {
  return bmpline::Close(handle);
}

IFF_API int32_t IFF_CALL IFFGetLine(int32_t handle, uint32_t count,
                                    void* buffer) {
  return bmpline::GetLine(handle, count, buffer);
}

IFF_API int32_t IFF_CALL IFFPutLine(int32_t handle, uint32_t count,
                                    const void* buffer) {
  return bmpline::PutLine(handle, count, buffer);
}

IFF_API int32_t IFF_CALL IFFSeek(int32_t handle, int32_t line) {
  return bmpline::Seek(handle, line);
}

// The IFFC_QUERYSIZE bit is stripped from code before dispatch and affects only the palette
// request, which then stores a 16-bit size in data.
IFF_API int32_t IFF_CALL IFFControl(int32_t handle, uint32_t code,
                                    int16_t value, int32_t index, void* data) {
  return bmpline::Control(handle, code, value, index, data);
}

}  // extern "C"
