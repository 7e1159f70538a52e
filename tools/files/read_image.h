// Reading BMP images in the tool: opening one image of a file, its
// facts, and its lines in either order.
#ifndef TOOLS_FILES_READ_IMAGE_H
#define TOOLS_FILES_READ_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bmpline.h"
#include "files/file_io.h"
#include "files/progress.h"

namespace tool {

// The library leaves the descriptor's type as it was for depths it does not
// classify; this value marks "not classified".
constexpr uint32_t kNoType = 0xFFFFFFFFu;

// Bits per delivered pixel: the descriptor says 8 for 24-bit colour, and 32
// for the blue, green, red, alpha pixels of bit-field images.
uint32_t PixelBits(const IFFInfo& info);

// Lines of four bytes per pixel: blue, green, red and a fourth byte (alpha
// when the alpha mask is set). Uncompressed 32-bit images and bit-field
// images that the library widens to 8 bits per channel.
bool FourBytePixels(const IFFInfo& info);

// Images that carry a palette the library hands out (1, 4 and 8 bits).
bool HasPalette(const IFFInfo& info);

// The depths a new file can hold: 1, 4 and 8 bits with a palette, 24-bit
// colour.
bool Writable(const IFFInfo& info);

int32_t GetI16(int32_t h, uint32_t code, int16_t value, int16_t* out);

// The bytes of one line in the handle's layout, as 32 bits: lines of the
// extended mode may pass the 65535 that IFFC_LINESIZE answers.
int32_t GetLineSize(int32_t h, uint32_t* out);

// The red, green, blue and alpha masks of a 16- or 32-bit image (the
// defaults when the file stores none); `has` is false for other depths.
int32_t GetMasks(int32_t h, uint32_t masks[4], bool* has);

// The resolution of the current image into dpi (x, y). `stored` tells whether
// the file holds one; a variant without the field (os2v1) answers IFF_OK.
int32_t GetResolution(int32_t h, int32_t dpi[2], bool* stored);

// Closes a read handle on every path; close() reports the answer.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int32_t h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ >= 0) (void)IFFClose(h_);
  }
  int32_t get() const { return h_; }
  void reset(int32_t h) {
    if (h_ >= 0) (void)IFFClose(h_);
    h_ = h;
  }
  int32_t close() {
    const int32_t h = h_;
    h_ = -1;
    return h >= 0 ? IFFClose(h) : IFF_OK;
  }

 private:
  int32_t h_ = -1;
};

// The modes read handles of the tool open with: the one place to change
// them. By default the tool also reads the files of later writers (version
// 4 and 5 headers, bit fields, OS/2 RLE24, bare OS/2 icons); --strict keeps
// to the classic variants.
// The tool's callbacks are the 64-bit table in both modes.
constexpr uint32_t kStrictReadMode =
    IFF_MODE_READ | IFF_OPEN_CUSTOMIO | IFF_OPEN_CUSTOMIO64;
constexpr uint32_t kReadMode = kStrictReadMode | IFF_OPEN_EXTENDED;
// Created files: the extended mode's limits (widths, heights and lines up
// to 2^31 - 1); the file written is the same as without them.
constexpr uint32_t kCreateMode = IFF_MODE_CREATE | IFF_OPEN_CUSTOMIO |
                                 IFF_OPEN_CUSTOMIO64 | IFF_OPEN_EXTENDED;
// The same modes where the library opens a regular file itself (its own
// file access has 64-bit positions in the extended mode). Strict reading
// keeps the callbacks, whose positions are 64-bit without that mode too.
constexpr uint32_t kOwnReadMode = IFF_MODE_READ | IFF_OPEN_EXTENDED;
constexpr uint32_t kOwnCreateMode = IFF_MODE_CREATE | IFF_OPEN_EXTENDED;

// IFFOpen of `in` for reading (kReadMode, or kStrictReadMode when `in` is
// strict) with a descriptor marked "not classified"; the file's callbacks
// keep the errno of a failing call.
int32_t OpenForReading(InputFile* in, IFFInfo* info);

// What the tool's own look at the headers finds when image `image` of `in`
// failed to open with `code`: the field the reader refuses and its value
// (see HeaderProblem), and for a refused file what it holds ("found
// signature BM, Windows 3.x, 40-byte header, ..."); empty when there is
// nothing to add. No handle may be open on `in` meanwhile.
std::string RefusalDetail(InputFile* in, int32_t image, int32_t code);

// The message for a failed open or image selection of image `image` of
// `in`: the library's code, the system's reason when there is one, and for
// a file the library refuses the detail above, with a hint when only
// --strict refused it. No handle may be open on `in` meanwhile.
void FailRead(InputFile* in, const std::string& what, int32_t image,
              int32_t code);

// Opens IN and makes image `image` current, with messages for every failure.
// `format` receives the file's variant and `count` its number of images.
bool OpenImage(InputFile* in, int32_t image, Handle* h, IFFInfo* info,
               int16_t* format, int16_t* count);

// A read that failed because the file ended (IFF_ERR_READ with no system
// error behind it), not because of a damaged or unreadable file.
bool EndedEarly(int32_t err, ToolFile& file);

// How many stored lines of image `image` of `in` decode, reading from the
// first in a handle of its own; the height when all do.
uint32_t ReadableLines(InputFile* in, int32_t image);

// "truncated: N of M lines".
std::string TruncatedText(uint32_t readable, uint32_t height);

// The 768-byte palette of the current image in IFF_LAYOUT_INDEX: 2^bits
// entries of red, green, blue. The handle is left in IFF_LAYOUT_INDEX.
int32_t GetIndexPalette(int32_t h, uint8_t table[768]);

// How the lines of the current image are handed to a caller.
struct LineSource {
  int32_t handle = -1;
  std::string what;          // for messages
  uint32_t height = 0;       // stored lines
  size_t line_size = 0;      // bytes per line in the handle's layout
  ToolFile* file = nullptr;  // for the system's reason of a failure
  // Lines from this one on are handed out as zeros without being read (the
  // lines a truncated file does not hold).
  size_t readable = SIZE_MAX;
  // A file that ends early fails without a message, so that the caller can
  // say how much of it there is.
  bool quiet_on_end = false;
};

// Calls sink(line, stored_index) for every stored line, last stored line
// first when `reverse`, else in stored order. `ended_early` (when given)
// tells whether a failure was the end of the file. Each line is cleared to zero
// before it is read, so pixels that run-length data leaves untouched are
// colour 0. Backwards reading goes in blocks from the end, each one seek and
// one forward read, in a fixed memory budget whatever the image's size or
// compression. Answers false after a message.
template <typename Sink>
bool ReadLines(const LineSource& src, bool reverse, Progress* progress,
               Sink&& sink, bool* ended_early = nullptr);

// Non-template core of ReadLines.
class LineBlocks {
 public:
  LineBlocks(const LineSource& src, bool reverse);
  // The next block: lines [first, first + count) in stored order, or false at
  // the end or on failure (failed() tells).
  bool Next();
  const uint8_t* line(size_t k) const {
    return buf_.data() + k * src_.line_size;
  }
  size_t first() const { return first_; }
  size_t count() const { return count_; }
  bool failed() const { return failed_; }
  // The failure was the end of the file (see EndedEarly).
  bool ended_early() const { return ended_early_; }

 private:
  const LineSource& src_;
  bool reverse_;
  size_t block_ = 1;
  size_t next_ =
      0;  // forward: next line to read; backward: end of the next block
  size_t first_ = 0;
  size_t count_ = 0;
  bool failed_ = false;
  bool ended_early_ = false;
  std::vector<uint8_t> buf_;
};

template <typename Sink>
bool ReadLines(const LineSource& src, bool reverse, Progress* progress,
               Sink&& sink, bool* ended_early) {
  LineBlocks blocks(src, reverse);
  uint64_t done = 0;
  while (blocks.Next()) {
    for (size_t i = 0; i < blocks.count(); ++i) {
      const size_t k = reverse ? blocks.count() - 1 - i : i;
      if (!sink(blocks.line(k), blocks.first() + k)) return false;
      if (progress != nullptr) progress->Update(++done);
    }
  }
  if (ended_early != nullptr) *ended_early = blocks.ended_early();
  return !blocks.failed();
}

}  // namespace tool

#endif  // TOOLS_FILES_READ_IMAGE_H
