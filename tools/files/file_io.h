// The tool's own file callbacks for the library: over an open descriptor or
// over bytes in memory, keeping the errno of the last failing call so that
// messages can name the system's reason. Also the input side: a file or
// standard input made ready for reading with seeks.
#ifndef TOOLS_FILES_FILE_IO_H
#define TOOLS_FILES_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmpline.h"

namespace tool {

// The byte count one read or write call takes: unsigned int on Windows,
// size_t elsewhere. Larger requests go in pieces of 1 GiB, so callers loop.
#if defined(_WIN32)
using IoCount = unsigned int;
#else
using IoCount = size_t;
#endif
inline IoCount IoChunk(size_t n) {
  constexpr size_t kMost = size_t{1} << 30;
  return static_cast<IoCount>(n < kMost ? n : kMost);
}

// A file the library works on through IFF_OPEN_CUSTOMIO. The callback table
// comes first, so that the address the library hands to the open callback
// is that of the whole record.
struct ToolFile {
  IFFFileIO64 io;  // the 64-bit table: files past 2 GiB are sought
  int fd = -1;     // the descriptor, or -1 for memory
  const uint8_t* mem = nullptr;  // memory: the bytes and their count
  size_t mem_size = 0;
  size_t mem_pos = 0;
  int saved_errno = 0;  // errno of the last failing call, 0 when none failed
  // A regular input opened by name, or a regular file being written, may
  // be opened by the library itself, whose own file access reads straight
  // into long requests and writes in large aligned pieces: the name it
  // opens then (see ReopenName), empty when only the callbacks serve; and
  // whether the handle open now took that way (see Open).
  std::string library_name;
  bool library_open = false;

  ToolFile();
  ToolFile(const ToolFile&) = delete;
  ToolFile& operator=(const ToolFile&) = delete;
  // The value to pass to IFFOpen as its name with the callbacks.
  const void* name() const { return &io; }
  // IFFOpen of this file: by the library itself in own_mode where the file
  // has a library name and own_mode is not 0, else (and when the library
  // cannot open that name) through the callbacks in mode. Sets
  // library_open to the way taken; no reason is kept yet.
  int32_t Open(uint32_t mode, uint32_t own_mode, IFFInfo* info);
  // With the library's own file access the system's reason for a failure
  // is errno right after the failing call: BeforeCall clears it before
  // each call that may fail so, and Reason keeps the first one. The
  // callbacks keep their own.
  void BeforeCall() const;
  // The system's reason for a failure the library answered with `code`,
  // 0 when it was none of the system's (the end of the file among them).
  int Reason(int32_t code);
};

// A name under which the file open on `fd` can be opened again, as that
// very file however its names have changed (an unnamed temporary file has
// none): its entry in /proc/self/fd, when it is a regular file and the
// system has such entries; empty otherwise.
std::string ReopenName(int fd);

// Where a BMP input comes from: a file opened by name, or standard input
// ("-") or another stream that cannot seek (a pipe, a device), held in
// memory up to 64 MiB and beyond that in an unnamed temporary file, up to
// the limit of SetMaxInput. While it is open the input is known to the
// output side (IsInputFile), so that no output lands on it.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path`; answers false after a message naming the cause (missing
  // file, a directory, an empty file, the system's reason).
  bool Open(const std::string& path);
  ToolFile* file() { return &file_; }
  // A stdio stream over the same bytes from their start (for the PNG and PNM
  // readers); null after a message. The caller closes it.
  std::FILE* Stdio();
  const std::string& name() const { return name_; }
  bool is_stdin() const { return name_ == "-"; }
  // Why Open failed ("is a directory", "empty file", the system's message)
  // and the errno behind it, 0 when none.
  const std::string& failure() const { return failure_; }
  int failure_errno() const { return failure_errno_; }
  // Strict reading opens only the files of the classic variants (without
  // IFF_OPEN_EXTENDED).
  bool strict() const { return strict_; }
  void set_strict(bool strict) { strict_ = strict; }

 private:
  bool Slurp(int fd);
  void Note(int fd);
  bool Refuse(const std::string& why, int err);

  std::string name_;
  ToolFile file_;
  bool own_fd_ = false;
  bool strict_ = false;
  std::vector<uint8_t> bytes_;
  std::string failure_;
  int failure_errno_ = 0;
  bool noted_ = false;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
};

// The most bytes read from a stream that cannot seek (standard input, a
// pipe, a device) before the tool gives up on it: 4 GiB unless
// --max-input says otherwise. /dev/zero would otherwise fill the disk.
constexpr uint64_t kDefaultMaxInput = uint64_t{4} << 30;
void SetMaxInput(uint64_t bytes);
uint64_t MaxInput();

// --max-pixels N: pictures of more pixels (width times height) are refused
// before a line is read, so an untrusted file cannot make the tool work
// through gigapixels. 0, the default, is no limit.
void SetMaxPixels(uint64_t pixels);
uint64_t MaxPixels();
// "" when width x height is within --max-pixels, else the refusal's text.
std::string PixelLimitProblem(uint64_t width, uint64_t height);

// True when the regular file with this device and inode is an input the
// tool has open.
bool IsInputFile(uint64_t dev, uint64_t ino);

// Writes all of [p, p + n) to fd, going on after short writes and
// interruptions; false with errno set (ENOSPC when the system took
// nothing and named no reason).
bool WriteAll(int fd, const uint8_t* p, size_t n);

// An unnamed temporary file (it goes when closed) in $TMPDIR or /tmp, open
// for reading and writing; -1 with errno set.
int UnnamedTemp();

// Reads n bytes at `offset` of the file, whatever library handle there is
// not open on it; false when it holds fewer.
bool ReadAt(ToolFile* f, uint64_t offset, void* buffer, size_t n);

// The number of bytes the file holds.
uint64_t FileSize(const ToolFile* f);

// The system's message for an errno value.
std::string SystemMessage(int err);

// A byte count for messages: "4 GiB", "1536 KiB", "1000 bytes".
std::string SizeText(uint64_t bytes);

}  // namespace tool

#endif  // TOOLS_FILES_FILE_IO_H
