// Buffered byte stream over the five file callbacks, one per open handle.
//
// A handle uses its stream in one direction. Reading: the stream reads ahead
// in blocks of bufSize bytes; the file position lies bufCount bytes past the
// logical position. Writing: bytes are gathered and written a block at a
// time; the held bytes belong at the file position. Every operation that
// answers an error code answers lastError, so an error recorded once is
// answered by every later call on that handle.
#ifndef IO_STREAM_H
#define IO_STREAM_H

#include <cstdint>

#include "bmpline.h"

namespace bmpline {

// The part of a handle's record that file access works on. It knows nothing
// of BMP: the record of an open image extends it.
struct FileStream {
  int32_t fileHandle = -1;  // from the open callback; -1 while none is open
  IFFFileIO io{};           // this handle's callbacks
  int32_t lastError = IFF_OK;
  uint8_t* bufBase = nullptr;  // none while there is no stream
  uint8_t* bufPos = nullptr;
  uint32_t bufCount = 0;  // reading: bytes read ahead; writing: bytes held
  uint32_t bufSize = 0;
};

// Records err as the handle's error and answers it.
inline int32_t RecordError(FileStream& s, int32_t err) {
  s.lastError = err;
  return err;
}

// Allocates the buffer. IFF_ERR_NOMEM leaves no stream and lastError as it was.
int32_t StreamInit(FileStream& s, uint32_t size);

// Releases the buffer, if any. Writes nothing.
void StreamFree(FileStream& s);

// First byte of a new buffer load, or -1 at the end of the data (nothing is
// recorded). Called only when the buffer is empty.
int StreamFill(FileStream& s);

// Next byte 0..255, or -1 when no byte can be read. Inlined into the
// per-byte loops; it leaves them only to refill.
inline int StreamGetByte(FileStream& s) {
  if (s.bufCount != 0) {
    --s.bufCount;
    return *s.bufPos++;
  }
  return StreamFill(s);
}

// Copies the next count bytes to dst. A short file records IFF_ERR_READ; the
// bytes that were there are copied.
int32_t StreamRead(FileStream& s, void* dst, uint32_t count);

// Writes the held bytes (the write callback is called even for 0 bytes) and
// empties the buffer; a short write records IFF_ERR_WRITE and drops them.
int32_t StreamFlush(FileStream& s);

// Appends one byte, flushing a full buffer first.
inline void StreamPutByte(FileStream& s, uint8_t byte) {
  if (s.bufCount == s.bufSize) (void)StreamFlush(s);
  *s.bufPos++ = byte;
  ++s.bufCount;
}

// Appends count bytes.
int32_t StreamWrite(FileStream& s, const void* src, uint32_t count);

// Moves the logical position: origin 0 from the start, 1 from here, 2 from
// the end. A relative move inside the read-ahead calls no callback. A failed
// seek records IFF_ERR_SEEK. On a write handle only after StreamFlush.
int32_t StreamSeek(FileStream& s, int32_t offset, int32_t origin);

// The five callbacks that sit on the system's own file calls.
const IFFFileIO& DefaultFileIO();

}  // namespace bmpline

#endif  // IO_STREAM_H
