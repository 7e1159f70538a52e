// A new BMP file made by the tool; see bmp_io.h.
#include "files/bmp_io.h"

#include "files/messages.h"
#include "files/read_image.h"

namespace tool {

bool BmpOutput::Create(const std::string& name, IFFInfo* info,
                       int32_t* open_error, const uint32_t* masks) {
  if (open_error != nullptr) *open_error = 0;
  if (!file_.Begin(name, true)) return false;
  // The extended mode always: its limits (lines and sides to 2^31 - 1) and
  // its 16- and 32-bit files; an 8-bit file is written as without it.
  // A regular file is opened by the library itself where the system lets
  // it reopen the tool's descriptor; through the callbacks otherwise.
  const int32_t h = file_.file()->Open(kCreateMode, kOwnCreateMode, info);
  if (h < 0) {
    FailOpen(file_.name(), -h, SystemReason(-h));
    if (open_error != nullptr) *open_error = -h;
    return false;
  }
  h_ = h;
  if (masks != nullptr) {
    uint32_t m[4] = {masks[0], masks[1], masks[2], masks[3]};
    BeforeCall();
    const int32_t err = IFFControl(h_, IFFC_BITMASKS, 0, 0, m);
    if (err != IFF_OK) {
      FailOpen(file_.name(), err, SystemReason(err));
      return false;
    }
  }
  return true;
}

bool BmpOutput::Setup(int16_t format, uint8_t* palette, int32_t* dpi,
                      uint32_t* line_size) {
  int32_t err = IFF_OK;
  if (format != BMPFMT_WIN3) {
    err = IFFControl(h_, IFFC_BMPFORMAT, format, 0, nullptr);
  }
  if (err == IFF_OK) {
    err = IFFControl(h_, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  }
  if (err == IFF_OK && palette != nullptr) {
    err = IFFControl(h_, IFFC_PALETTE, 0, 0, palette);
  }
  if (err == IFF_OK && dpi != nullptr && format != BMPFMT_OS2V1) {
    err = IFFControl(h_, IFFC_RESOLUTION, 3, 0, dpi);
  }
  uint32_t size = 0;
  BeforeCall();
  if (err == IFF_OK) err = GetLineSize(h_, &size);
  if (err != IFF_OK) {
    FailOpen(name(), err, SystemReason(err));
    return false;
  }
  *line_size = size;
  return true;
}

bool BmpOutput::PutLine(const uint8_t* line, Progress* progress) {
  BeforeCall();
  const int32_t err = IFFPutLine(h_, 1, line);
  if (err != IFF_OK) {
    const int reason = SystemReason(err);
    if (progress != nullptr) progress->Done();
    FailOpen(name(), err, reason);
    return false;
  }
  return true;
}

bool BmpOutput::Close() {
  const int32_t h = h_;
  h_ = -1;
  BeforeCall();
  const int32_t err = IFFClose(h);
  if (err != IFF_OK) {
    FailOpen(name(), err, SystemReason(err));
    return false;
  }
  return true;
}

void BmpOutput::Abandon() {
  // The file is closed before its temporary name goes.
  CloseHandle();
  file_.Drop();
}

}  // namespace tool
