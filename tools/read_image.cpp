// Reading BMP images in the tool; see read_image.h.
#include "read_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messages.h"

namespace tool {

// Opens a BMP through the library and delivers its pixel lines in blocks. OpenImage opens the
// file, checks the requested image number against the count and selects that image. LineBlocks
// then reads through a LineSource's handle, top to bottom or in blocks from the bottom up. The
// handle keeps the read position between calls, so nothing else may move it while forward reading
// is under way.
uint32_t PixelBits(const IFFInfo& info) {
  return info.type == IFF_TYPE_RGB ? 24u : info.bitsPerSample;
}

// The range test relies on the numeric order of the type codes: each code up to IFF_TYPE_PALETTE
// qualifies, provided the depth is 1, 4 or 8.
bool HasPalette(const IFFInfo& info) {
  return info.type <= IFF_TYPE_PALETTE &&
         (info.bitsPerSample == 1 || info.bitsPerSample == 4 ||
          info.bitsPerSample == 8);
}

bool Writable(const IFFInfo& info) {
  return HasPalette(info) ||
         (info.type == IFF_TYPE_RGB && info.bitsPerSample == 8);
}

int32_t GetI16(int32_t h, uint32_t code, int16_t value, int16_t* out) {
  *out = 0;
  return IFFControl(h, code, value, 0, out);
}

// A missing resolution is not an error: the result is IFF_OK with *stored false, so check *stored
// before using dpi.
int32_t GetResolution(int32_t h, int32_t dpi[2], bool* stored) {
  const int32_t err = IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi);
  *stored = err == IFF_OK;
  return err == IFF_ERR_UNSUPPORTED ? IFF_OK : err;
}

int32_t OpenForReading(const std::string& path, IFFInfo* info,
                       int* saved_errno) {
  *info = IFFInfo{};
  info->type = kNoType;
  // Cleared first so that a nonzero value afterwards stems from the open, and copied at once
  // before another call can change it.
  errno = 0;
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, info);
  *saved_errno = errno;
  return h;
}

bool OpenImage(const std::string& path, int32_t image, Handle* h, IFFInfo* info,
               int16_t* format, int16_t* count) {
  int saved_errno = 0;
  h->reset(OpenForReading(path, info, &saved_errno));
  if (h->get() < 0) {
    // A negative handle is the negated error code.
    FailOpen(path, -h->get(), saved_errno);
    return false;
  }
  int32_t err = GetI16(h->get(), IFFC_IMAGECOUNT, 0, count);
  if (err == IFF_OK) err = GetI16(h->get(), IFFC_BMPFORMAT, 0, format);
  if (err != IFF_OK) {
    FailCode(path, err);
    return false;
  }
  if (image >= *count) {
    Fail(path, "there is no image " + std::to_string(image) +
                   " (the file holds " + std::to_string(*count) +
                   (*count == 1 ? " image, numbered from 0)"
                                : " images, numbered from 0)"));
    return false;
  }
  if (image > 0) {
    info->type = kNoType;
    err = IFFControl(h->get(), IFFC_SELECTIMAGE, 0, image, nullptr);
    if (err != IFF_OK) {
      FailCode(path + ", image " + std::to_string(image), err);
      return false;
    }
  }
  return true;
}

int32_t GetIndexPalette(int32_t h, uint8_t table[768]) {
  std::memset(table, 0, 768);
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK) err = IFFControl(h, IFFC_PALETTE, 0, 0, table);
  return err;
}

LineBlocks::LineBlocks(const LineSource& src, bool reverse)
    : src_(src), reverse_(reverse) {
  const size_t height = src.height;
  if (reverse) {
    // A seek in run-length data decodes from the start of the image, so
    // compressed images take large blocks (often the whole image in one
    // pass); uncompressed ones take smaller blocks, since their seek is
    // cheap.
    const size_t budget =
        src.compressed ? (size_t{64} << 20) : (size_t{4} << 20);
    block_ = src.line_size == 0 ? height : budget / src.line_size;
    block_ = std::max<size_t>(1, std::min(block_, height));
    next_ = height;
  } else {
    block_ = 1;
    next_ = 0;
  }
  buf_.assign(std::max<size_t>(block_ * src.line_size, 1), 0);
}

bool LineBlocks::Next() {
  if (failed_) return false;
  const size_t height = src_.height;
  if (reverse_) {
    if (next_ == 0) return false;
    // Testing before subtracting keeps the unsigned value from wrapping on the last, shorter
    // block.
    first_ = next_ > block_ ? next_ - block_ : 0;
    count_ = next_ - first_;
  } else {
    if (next_ >= height) return false;
    first_ = next_;
    count_ = std::min(block_, height - next_);
  }
  int32_t err = IFF_OK;
  // Forward reading continues where the last read ended; only a backward
  // block needs a seek.
  if (reverse_) err = IFFSeek(src_.handle, static_cast<int32_t>(first_));
  // Bytes the read leaves untouched are then zero, not remains of the previous block.
  std::fill(buf_.begin(),
            buf_.begin() + static_cast<std::ptrdiff_t>(count_ * src_.line_size),
            uint8_t{0});
  if (err == IFF_OK) {
    err = IFFGetLine(src_.handle, static_cast<uint32_t>(count_), buf_.data());
  }
  if (err != IFF_OK) {
    FailCode(src_.what + (count_ == 1
                              ? ", line " + std::to_string(first_)
                              : ", lines " + std::to_string(first_) + " to " +
                                    std::to_string(first_ + count_ - 1)),
             err);
    // Failure is final: later calls return false without reading or reporting again.
    failed_ = true;
    return false;
  }
  if (reverse_) {
    // In reverse, next_ is the exclusive end of the unread lines; forward, it is the first unread
    // line.
    next_ = first_;
  } else {
    next_ = first_ + count_;
  }
  return true;
}

}  // namespace tool
