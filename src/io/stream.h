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

// Origins of the seek callback and of StreamSeek.
constexpr int32_t kSeekSet = 0;      // from the start of the file
constexpr int32_t kSeekCurrent = 1;  // from the current position
constexpr int32_t kSeekEnd = 2;      // from the end of the file

// The part of a handle's record that file access works on. It knows nothing
// of BMP: the record of an open image extends it.
struct FileStream {
  int32_t fileHandle = -1;  // from the open callback; -1 while none is open
  IFFFileIO io{};           // this handle's callbacks
  // The seek of a 64-bit table, used in place of io.seek; null for a 32-bit
  // table, whose positions end at 2^31 - 1 (PositionLimit).
  IFFSeek64Proc seek64 = nullptr;
  int32_t lastError = IFF_OK;
  uint8_t* bufBase = nullptr;  // none while there is no stream
  uint8_t* bufPos = nullptr;
  uint32_t bufCount = 0;  // reading: bytes read ahead; writing: bytes held
  uint32_t bufSize = 0;
  // Reading: the file position the next refill reads from, so the bytes in
  // the buffer are known to lie just before it. Writing: the file position
  // of the buffer's first byte. -1 while it is not known.
  int64_t fileAt = -1;
  // The file's size, once asked (reading through the library's own file
  // access only); -1 before.
  int64_t fileSize = -1;
  // The room FileReserve set aside for a created file; 0 when none.
  int64_t reserved = 0;
};

// The farthest file position the handle's seek can carry: 2^31 - 1 for a
// 32-bit table, any 64-bit position otherwise.
inline int64_t PositionLimit(const FileStream& s) {
  return s.seek64 != nullptr ? INT64_MAX : INT32_MAX;
}

// What FileSeek answers instead of a position: the callback failed, or the
// target or the answer lies beyond what a 32-bit table can carry (the
// callback is then not called).
constexpr int64_t kSeekFailed = -1;
constexpr int64_t kSeekBeyondTable = -2;

// Installs the callbacks: the caller's 32-bit or 64-bit table (copied), or
// the system's own, with 64-bit positions when `wide`, else through the
// classic 32-bit table.
void UseFileIO(FileStream& s, const IFFFileIO& table);
void UseFileIO64(FileStream& s, const IFFFileIO64& table);
void UseSystemFileIO(FileStream& s, bool wide);

// The error latch: records err as the handle's error and answers it. Every
// later stream operation answers it too, until the handle is closed.
inline int32_t RecordError(FileStream& s, int32_t err) {
  s.lastError = err;
  return err;
}

// Allocates the buffer. IFF_ERR_NOMEM leaves no stream and lastError as it was.
int32_t StreamInit(FileStream& s, uint32_t size);

// Releases the buffer, if any. Writes nothing.
void StreamFree(FileStream& s);

// First byte of a new buffer load, or -1 when there is none: at the end of
// the file nothing is recorded, a failed read callback records
// IFF_ERR_READ. Called only when the buffer is empty.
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

// The logical read position in the file (the file position less the bytes
// read ahead), or -1 when it is not known. Calls no callback.
inline int64_t StreamTell(const FileStream& s) {
  return s.fileAt < 0 ? -1 : s.fileAt - s.bufCount;
}

// The next n contiguous bytes, or none: when all n are in the buffer and
// no error is recorded, *at points at them, they count as read, and the
// answer is true; otherwise nothing moves. The fast path of reading whole
// stored lines where they lie.
inline bool StreamTake(FileStream& s, uint32_t n, const uint8_t** at) {
  if (s.bufCount < n || s.lastError != IFF_OK) return false;
  *at = s.bufPos;
  s.bufPos += n;
  s.bufCount -= n;
  return true;
}

// Room for n bytes at the end of a write buffer, or null when fewer are
// free. Bytes formed there count once StreamCommit says how many.
inline uint8_t* StreamReserve(FileStream& s, uint32_t n) {
  return n <= s.bufSize - s.bufCount ? s.bufPos : nullptr;
}

// Appends the first m bytes of the room StreamReserve gave (m at most n).
inline void StreamCommit(FileStream& s, uint32_t m) {
  s.bufPos += m;
  s.bufCount += m;
}

// Copies the next count bytes to dst. A short file records IFF_ERR_READ; the
// bytes that were there are copied.
int32_t StreamRead(FileStream& s, void* dst, uint32_t count);

// Writes the held bytes (the write callback is called even for 0 bytes) and
// empties the buffer; a short write records IFF_ERR_WRITE and drops them.
int32_t StreamFlush(FileStream& s);

// Makes room in a full write buffer. With the library's own file access
// it writes the held bytes up to the last file offset among them that is a
// multiple of the write unit (the largest power of two the buffer holds)
// and keeps the rest, so that every write but the last is whole units at
// such offsets; with custom callbacks it writes them all (StreamFlush), so
// those see the blocks they always see. A short write records
// IFF_ERR_WRITE.
int32_t StreamMakeRoom(FileStream& s);

// Appends one byte, making room in a full buffer first.
inline void StreamPutByte(FileStream& s, uint8_t byte) {
  if (s.bufCount == s.bufSize) (void)StreamMakeRoom(s);
  *s.bufPos++ = byte;
  ++s.bufCount;
}

// Appends count bytes.
int32_t StreamWrite(FileStream& s, const void* src, uint32_t count);

// True when the handle uses the library's own file access, whose calls no
// host sees, so that their sizes are free.
bool StreamOwnFile(const FileStream& s);

// The file bytes from the logical read position to the end of the file, or
// -1 when that is not known. The library's own file access only; asks the
// file's size once per handle (seek callbacks that leave the position as
// it was).
int64_t StreamBytesLeft(FileStream& s);

// Reading with the library's own file access: copies the next count bytes
// to dst, those the buffer holds first, the rest read straight into dst,
// past the buffer, which is empty afterwards. Only for bytes that
// StreamBytesLeft says are there; a read that fails or ends early records
// IFF_ERR_READ.
int32_t StreamReadDirect(FileStream& s, void* dst, uint64_t count);

// Writing with the library's own file access: appends count bytes, the
// buffer filled up to a page boundary of the file and written, then the
// whole pages of the rest written straight from src and what is left held
// (later flushes cut at the write unit again). A short write records
// IFF_ERR_WRITE. With a file position not known it is StreamWrite.
int32_t StreamWriteDirect(FileStream& s, const void* src, uint64_t count);

// Moves the logical position: origin kSeekSet from the start, kSeekCurrent
// from here, kSeekEnd from the end. A relative move inside the read-ahead calls
// no callback. A failed seek records IFF_ERR_SEEK. On a write handle only after
// StreamFlush.
int32_t StreamSeek(FileStream& s, int64_t offset, int32_t origin);

// Moves the logical read position to pos, a position StreamTell answered.
// When pos lies among the bytes of the last refill the buffer is reused and
// no callback is called; otherwise it seeks from the start of the file. A
// failed seek records IFF_ERR_SEEK.
int32_t StreamSeekTo(FileStream& s, int64_t pos);

// Moves the logical read position back to pos, where the caller will read
// span bytes (a line). Inside the last refill no callback is called. When
// pos lies less than a block before the last refill, the block loaded now
// is the one that ends at pos + span, so that reading on backwards finds
// the lines before pos in it: one seek and one read, as a seek to pos and
// its refill would take. Otherwise it seeks to pos. A failed seek records
// IFF_ERR_SEEK, a failed read IFF_ERR_READ; a file that ends before pos +
// span leaves the read to find that.
int32_t StreamSeekBack(FileStream& s, int64_t pos, uint32_t span);

// Direct file access, past the stream's buffer: the few steps of opening,
// walking a bitmap array and completing a created file that need the file
// itself. Nothing here records an error; the callers decide what a failure
// means.

// Opens the file through the open callback; false (fileHandle -1) when it
// answers a negative handle.
bool FileOpen(FileStream& s, const void* name, int32_t flags,
              int32_t permissions);

// Closes the file through the close callback and answers it (0 is
// success); fileHandle is -1 afterwards.
int32_t FileClose(FileStream& s);

// The seek callback itself: answers the new position counted from the
// start of the file, kSeekFailed, or kSeekBeyondTable. The stream's
// read-ahead is dropped; on a write handle call it only after StreamFlush.
int64_t FileSeek(FileStream& s, int64_t offset, int32_t origin);

// With the library's own file access, asks the system to set aside room
// for a created file's first `bytes` bytes without changing its size, so
// that the writes to come find their blocks allocated: on Linux, ext4 then
// takes an 8000 x 6000 24-bit image about a third faster than when it
// allocates as the pages arrive. A system or file that cannot do so (or a
// disk without the room) is left as it is: the writes find out as always.
// Nothing is recorded, and errno is as it was. FileClose gives back what a
// file closed short of that length did not take.
void FileReserve(FileStream& s, int64_t bytes);

// The system's part of FileReserve and of giving back room a file did not
// take, beside the default callbacks; errno is as it was. SystemReserve
// answers whether the room was set aside.
bool SystemReserve(int32_t fileHandle, int64_t bytes);
void SystemTrim(int32_t fileHandle, int64_t reserved);

// Writes n bytes at the absolute offset, after StreamFlush: the seek must
// answer offset and the write n, else false.
bool FilePatch(FileStream& s, int64_t offset, const void* src, uint32_t n);

// Reads exactly n bytes through the read callback, past the stream, asking
// again after every short answer; false (nothing recorded) when the file
// ends or the callback fails first. The stream's idea of the file position
// is dropped: seek it before reading through it again.
bool FileReadFully(FileStream& s, void* dst, uint32_t n);

// The read position held in locals while a per-byte decoder runs: bytes
// come straight from the buffer, and the position goes back to the stream
// only around a refill or a call that moves the stream itself (Sync before
// such a call, Load after it).
class StreamCursor {
 public:
  explicit StreamCursor(FileStream& s)
      : s_(s), pos_(s.bufPos), left_(s.bufCount) {}
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;
  ~StreamCursor() { Sync(); }

  // Next byte 0..255, or -1 at the end of the data.
  int Get() {
    if (left_ != 0) {
      --left_;
      return *pos_++;
    }
    Sync();
    const int c = StreamFill(s_);
    Load();
    return c;
  }
  // Bytes available without a refill, and where they are.
  uint32_t Left() const { return left_; }
  const uint8_t* Pos() const { return pos_; }
  // Passes over n bytes that are in the buffer.
  void Skip(uint32_t n) {
    pos_ += n;
    left_ -= n;
  }
  void Sync() {
    s_.bufPos = pos_;
    s_.bufCount = left_;
  }
  void Load() {
    pos_ = s_.bufPos;
    left_ = s_.bufCount;
  }

 private:
  FileStream& s_;
  uint8_t* pos_;
  uint32_t left_;
};

// The five callbacks that sit on the system's own file calls (the classic
// table, positions up to 2^31 - 1), and the seek of 64-bit positions that
// the extended mode uses in place of its seek.
const IFFFileIO& DefaultFileIO();
IFFSeek64Proc DefaultSeek64();

}  // namespace bmpline

#endif  // IO_STREAM_H
