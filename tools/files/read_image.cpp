// Reading BMP images in the tool; see read_image.h.
#include "files/read_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/header_check.h"
#include "files/messages.h"
#include "files/raw_structures.h"

namespace tool {

// Three channels of 8 bits make 24; other types and depths give bitsPerSample unchanged.
uint32_t PixelBits(const IFFInfo& info) {
  return info.type == IFF_TYPE_RGB && info.bitsPerSample == 8
             ? 24u
             : info.bitsPerSample;
}

bool FourBytePixels(const IFFInfo& info) {
  // The palette test keeps indexed images out, so 32 bits here means one whole pixel and not an
  // index.
  return !HasPalette(info) && info.bitsPerSample == 32;
}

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
  // The zero stored first is what the caller sees if the request fails without writing an answer.
  return IFFControl(h, code, value, 0, out);
}

int32_t GetLineSize(int32_t h, uint32_t* out) {
  // The library answers in a signed 32-bit value. It is passed on only when the call succeeded and
  // the size is positive, so a caller that ignores the error sees 0 and not a huge unsigned
  // number.
  int32_t size = 0;
  const int32_t err = IFFControl(h, IFFC_LINESIZE32, 0, 0, &size);
  *out = err == IFF_OK && size > 0 ? static_cast<uint32_t>(size) : 0;
  return err;
}

int32_t GetMasks(int32_t h, uint32_t masks[4], bool* has) {
  for (int i = 0; i < 4; ++i) masks[i] = 0;
  const int32_t err = IFFControl(h, IFFC_BITMASKS, 0, 0, masks);
  *has = err == IFF_OK;
  // A refused request means only that this image has no masks: the caller gets IFF_OK with `has`
  // false and four zeros. Other errors pass through.
  return err == IFF_ERR_BADREQUEST ? IFF_OK : err;
}

int32_t GetResolution(int32_t h, int32_t dpi[2], bool* stored) {
  const int32_t err = IFFControl(h, IFFC_RESOLUTION, 3, 0, dpi);
  *stored = err == IFF_OK;
  // Unlike the masks above, dpi is not cleared beforehand, so its values count only when `stored`
  // is true.
  return err == IFF_ERR_UNSUPPORTED ? IFF_OK : err;
}

namespace {

// IFFOpen of `in` in `mode` (kReadMode or kStrictReadMode); only the
// extended mode lets the library open the file itself.
int32_t OpenInput(InputFile* in, uint32_t mode, IFFInfo* info) {
  return in->file()->Open(mode, mode == kReadMode ? kOwnReadMode : 0, info);
}

}  // namespace

int32_t OpenForReading(InputFile* in, IFFInfo* info) {
  *info = IFFInfo{};
  // Set before the open, because the library may leave the type alone; the zero from the reset
  // above could then pass for a real type in HasPalette.
  info->type = kNoType;
  const int32_t h =
      OpenInput(in, in->strict() ? kStrictReadMode : kReadMode, info);
  // A picture above --max-pixels is refused before a line is read (the
  // library has allocated nothing sized by it yet); FailRead names why.
  if (h >= 0 && !PixelLimitProblem(static_cast<uint32_t>(info->width),
                                   static_cast<uint32_t>(info->height))
                     .empty()) {
    (void)IFFClose(h);
    // Negative like a failing IFFOpen, so callers get the code back with -h in both cases.
    return -IFF_ERR_UNSUPPORTED;
  }
  return h;
}

std::string RefusalDetail(InputFile* in, int32_t image, int32_t code) {
  // The picture is refused by --max-pixels: its descriptor says why.
  if (code == IFF_ERR_UNSUPPORTED) {
    IFFInfo info{};
    // Opened through OpenInput, since OpenForReading would refuse the picture again and the size
    // needed for the text would be lost.
    const int32_t h =
        OpenInput(in, in->strict() ? kStrictReadMode : kReadMode, &info);
    if (h >= 0) {
      (void)IFFClose(h);
      const std::string pixels =
          PixelLimitProblem(static_cast<uint32_t>(info.width),
                            static_cast<uint32_t>(info.height));
      if (!pixels.empty()) return pixels;
    }
  }
  const bool headers_refused =
      code == IFF_ERR_NOTBMP || code == IFF_ERR_UNSUPPORTED;
  // A read that ended without a system error ended at the file's end.
  const bool ended = code == IFF_ERR_READ && in->file()->Reason(code) == 0;
  // Other codes say nothing about the headers, so FailRead falls back on the library's code and
  // the system's reason.
  if (!headers_refused && !ended && code != IFF_ERR_TOOWIDE) return "";
  std::string detail = HeaderProblem(in, image < 0 ? 0 : image, !in->strict());
  if (!headers_refused) return detail;
  const std::vector<RawHeader> headers = RawHeaders(in);
  // The headers found byte by byte may be fewer than the image number asks for, so the index is
  // checked before use.
  if (image >= 0 && static_cast<size_t>(image) < headers.size()) {
    detail += (detail.empty() ? "found " : "; found ") +
              FoundText(headers[static_cast<size_t>(image)]);
  }
  return detail;
}

void FailRead(InputFile* in, const std::string& what, int32_t image,
              int32_t code) {
  const std::string detail = RefusalDetail(in, image, code);
  // A refused file takes the longer path below even without a detail; other codes come here when
  // there is nothing to add.
  if (detail.empty() &&
      (code != IFF_ERR_NOTBMP && code != IFF_ERR_UNSUPPORTED)) {
    FailOpen(what, code, in->file()->Reason(code));
    return;
  }
  std::string message = ErrorString(code);
  if (!detail.empty()) message += "; " + detail;
  if (in->strict()) {
    // Said only when the file opens without --strict.
    IFFInfo info{};
    const int32_t h = OpenInput(in, kReadMode, &info);
    if (h >= 0) {
      (void)IFFClose(h);
      message += " (bmpline reads it without --strict)";
    }
  }
  Fail(what, message);
}

bool OpenImage(InputFile* in, int32_t image, Handle* h, IFFInfo* info,
               int16_t* format, int16_t* count) {
  const std::string& path = in->name();
  h->reset(OpenForReading(in, info));
  if (h->get() < 0) {
    // No image is selected yet at this point, so the headers of image 0 explain the failure.
    FailRead(in, path, 0, -h->get());
    return false;
  }
  in->file()->BeforeCall();
  int32_t err = GetI16(h->get(), IFFC_IMAGECOUNT, 0, count);
  if (err == IFF_OK) err = GetI16(h->get(), IFFC_BMPFORMAT, 0, format);
  if (err != IFF_OK) {
    FailOpen(path, err, in->file()->Reason(err));
    return false;
  }
  // Images count from 0: with a count of 3, image 2 is the last one accepted.
  if (image >= *count) {
    Fail(path, "there is no image " + std::to_string(image) +
                   " (the file holds " + std::to_string(*count) +
                   (*count == 1 ? " image, numbered from 0)"
                                : " images, numbered from 0)"));
    return false;
  }
  if (image > 0) {
    // Marked again, or the type of the first image could remain when the library does not classify
    // the selected one.
    info->type = kNoType;
    in->file()->BeforeCall();
    err = IFFControl(h->get(), IFFC_SELECTIMAGE, 0, image, nullptr);
    if (err != IFF_OK) {
      // Closed before FailRead, which reads the headers and may open the file again while no other
      // handle may be open on it.
      h->reset(-1);
      FailRead(in, path + ", image " + std::to_string(image), image, err);
      return false;
    }
  }
  return true;
}

bool EndedEarly(int32_t err, ToolFile& file) {
  return err == IFF_ERR_READ && file.Reason(err) == 0;
}

uint32_t ReadableLines(InputFile* in, int32_t image) {
  IFFInfo info{};
  Handle h(OpenForReading(in, &info));
  // A failure to open, select or size the image counts as no readable lines; no message is given
  // here.
  if (h.get() < 0) return 0;
  if (image > 0 &&
      IFFControl(h.get(), IFFC_SELECTIMAGE, 0, image, nullptr) != IFF_OK) {
    return 0;
  }
  uint32_t size = 0;
  if (GetLineSize(h.get(), &size) != IFF_OK) return 0;
  std::vector<uint8_t> line(std::max<size_t>(1, size));
  const auto height = static_cast<uint32_t>(info.height);
  uint32_t y = 0;
  while (y < height && IFFGetLine(h.get(), 1, line.data()) == IFF_OK) ++y;
  return y;
}

std::string TruncatedText(uint32_t readable, uint32_t height) {
  return "truncated: " + std::to_string(readable) + " of " +
         std::to_string(height) + " lines";
}

int32_t GetIndexPalette(int32_t h, uint8_t table[768]) {
  std::memset(table, 0, 768);
  // The layout is set first because it decides the order of the palette bytes. A 4-bit image fills
  // 16 entries, 48 bytes, and the rest of the table stays zero.
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (err == IFF_OK) err = IFFControl(h, IFFC_PALETTE, 0, 0, table);
  return err;
}

// Only a reference to `src` is kept, so the LineSource must outlive this object.
LineBlocks::LineBlocks(const LineSource& src, bool reverse)
    : src_(src), reverse_(reverse) {
  const size_t height = src.height;
  if (reverse) {
    // Blocks of a fixed budget, for run-length data as for uncompressed
    // data: each block is one seek back (the library finds its way into
    // run-length data) and one forward read, so memory stays flat in the
    // size of the image.
    constexpr size_t kBudget = size_t{4} << 20;
    // With 3000-byte lines the budget holds 4194304 / 3000 = 1398 lines. A line longer than the
    // budget gives 0, which the next step raises to 1; a line size of 0 must not reach the
    // division.
    block_ = src.line_size == 0 ? height : kBudget / src.line_size;
    block_ = std::max<size_t>(1, std::min(block_, height));
    next_ = height;
  } else {
    block_ = 1;
    next_ = 0;
  }
  buf_.assign(std::max<size_t>(block_ * src.line_size, 1), 0);
}

bool LineBlocks::Next() {
  // A failure is final: later calls neither read again nor repeat the message.
  if (failed_) return false;
  const size_t height = src_.height;
  if (reverse_) {
    if (next_ == 0) return false;
    first_ = next_ > block_ ? next_ - block_ : 0;
    count_ = next_ - first_;
  } else {
    if (next_ >= height) return false;
    first_ = next_;
    count_ = std::min(block_, height - next_);
  }
  std::fill(buf_.begin(),
            buf_.begin() + static_cast<std::ptrdiff_t>(count_ * src_.line_size),
            uint8_t{0});
  // Lines past the readable ones stay zero.
  const size_t wanted =
      first_ >= src_.readable ? 0 : std::min(count_, src_.readable - first_);
  // A block wholly past the readable lines has `wanted` 0: it is neither sought nor read, and
  // still succeeds as zeros.
  int32_t err = IFF_OK;
  if (src_.file != nullptr) src_.file->BeforeCall();
  // Forward reading continues where the last read ended; only a backward
  // block needs a seek.
  if (reverse_ && wanted > 0) {
    err = IFFSeek(src_.handle, static_cast<int32_t>(first_));
  }
  if (err == IFF_OK && wanted > 0) {
    err = IFFGetLine(src_.handle, static_cast<uint32_t>(wanted), buf_.data());
  }
  if (err != IFF_OK) {
    failed_ = true;
    // Without a file there is no system reason to consult, so the failure is then reported as an
    // ordinary one.
    ended_early_ = src_.file != nullptr && EndedEarly(err, *src_.file);
    if (ended_early_ && src_.quiet_on_end) return false;
    FailOpen(src_.what + (wanted == 1
                              ? ", line " + std::to_string(first_)
                              : ", lines " + std::to_string(first_) + " to " +
                                    std::to_string(first_ + wanted - 1)),
             err, src_.file != nullptr ? src_.file->Reason(err) : 0);
    return false;
  }
  if (reverse_) {
    // The start of this block is the end of the one before it in the file, so backward blocks meet
    // without gap or overlap.
    next_ = first_;
  } else {
    next_ = first_ + count_;
  }
  return true;
}

}  // namespace tool
