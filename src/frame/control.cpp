// Control requests: line size, palette, layout, resolution, images of an
// array, file variant and orientation.
#include <cstring>

#include "bmp/bmp.h"
#include "core/constants.h"
#include "frame/frame.h"
#include "frame/handles.h"

namespace bmpline {

namespace {

void PutI16(void* data, int32_t v) {
  const auto w = static_cast<int16_t>(v);
  std::memcpy(data, &w, sizeof w);
}

void PutI32(void* data, int32_t v) { std::memcpy(data, &v, sizeof v); }

int32_t Resolution(HandleRecord& rec, int16_t value, void* data) {
  if (!BmpHasResolution(rec)) return IFF_ERR_UNSUPPORTED;
  const bool wantX = (value & 1) != 0;
  const bool wantY = (value & 2) != 0;
  if (!wantX && !wantY) return IFF_OK;
  if (data == nullptr) return IFF_ERR_BADARG;
  auto* slot = static_cast<uint8_t*>(data);
  if (rec.accessMode == kAccessRead) {
    if (wantX) {
      std::memcpy(slot, &rec.image.xDpi, 4);
      slot += 4;
    }
    if (wantY) std::memcpy(slot, &rec.image.yDpi, 4);
    return IFF_OK;
  }
  // Setting: each 32-bit slot contributes its low 16 bits, unsigned.
  if (wantX) {
    uint32_t v;
    std::memcpy(&v, slot, 4);
    rec.image.xDpi = static_cast<int32_t>(v & 0xFFFF);
    slot += 4;
  }
  if (wantY) {
    uint32_t v;
    std::memcpy(&v, slot, 4);
    rec.image.yDpi = static_cast<int32_t>(v & 0xFFFF);
  }
  return IFF_OK;
}

int32_t SelectImage(HandleRecord& rec, int16_t value, int32_t index) {
  if (rec.accessMode == kAccessCreate) return IFF_ERR_BADREQUEST;
  if (rec.image.bmpFormat == BMPFMT_WIN3) return IFF_ERR_BADREQUEST;
  const int low = value & 0xFF;
  if (low == 0) {
    if (index < 0 || index >= rec.image.imageCount) return IFF_ERR_BADARG;
  } else if (low != 1) {
    return IFF_ERR_BADREQUEST;
  }
  int32_t err = BmpSeekImage(rec, index);
  if (err == IFF_OK) err = ReadImage(rec);
  if (err != IFF_OK) {
    // Part of the old image's state may be gone: the handle can only be
    // closed from now on.
    rec.state = HandleState::kDead;
    return RecordError(rec, err);
  }
  return IFF_OK;
}

int32_t BmpFormat(HandleRecord& rec, int16_t value, void* data) {
  if (rec.accessMode != kAccessCreate) {
    if (data == nullptr) return IFF_ERR_BADARG;
    PutI16(data, static_cast<int32_t>(rec.image.bmpFormat));
    return IFF_OK;
  }
  // The headers already in the file fix the variant.
  if (rec.state != HandleState::kCreatePending) return IFF_ERR_BADREQUEST;
  return BmpChooseVariant(rec, value);
}

// A handle creating a file sets its masks, in the extended mode only and
// before the headers are written; there is no get form there.
int32_t SetBitMasks(HandleRecord& rec, const void* data) {
  if (!rec.view.extended) return IFF_ERR_BADREQUEST;
  if (rec.image.bitCount != 16 && rec.image.bitCount != 32)
    return IFF_ERR_BADREQUEST;
  if (rec.state != HandleState::kCreatePending) return IFF_ERR_BADREQUEST;
  if (data == nullptr) return IFF_ERR_BADARG;
  uint32_t masks[4];
  std::memcpy(masks, data, sizeof masks);
  return BmpSetMasks(rec, masks);
}

int32_t BitMasks(HandleRecord& rec, void* data) {
  if (rec.accessMode == kAccessCreate) return SetBitMasks(rec, data);
  // 16- and 32-bit pixels have masks, their defaults when the file gives
  // none; 24-bit ones only when the file gives the layout of plain 24 bits.
  const bool masked =
      rec.image.bitCount == 16 || rec.image.bitCount == 32 ||
      (rec.image.bitCount == 24 && rec.image.fields.masks[0] != 0);
  if (!masked) return IFF_ERR_BADREQUEST;
  if (data == nullptr) return IFF_ERR_BADARG;
  std::memcpy(data, rec.image.fields.masks, sizeof rec.image.fields.masks);
  return IFF_OK;
}

int32_t Palette(HandleRecord& rec, bool query, void* data) {
  // A 16- or 32-bit file being created has no colour table to ask about.
  const bool masked = rec.image.bitCount == 16 || rec.image.bitCount == 32;
  if (rec.accessMode == kAccessCreate && masked) return IFF_ERR_BADREQUEST;
  if (query) {
    if (data == nullptr) return IFF_ERR_BADARG;
    PutI16(data, PaletteQuerySize(rec));
    return IFF_OK;
  }
  const bool get = rec.accessMode == kAccessRead;
  if (!HasPalette(rec)) return IFF_ERR_BADREQUEST;
  if (data == nullptr) return IFF_ERR_BADARG;
  return get ? PaletteGet(rec, static_cast<uint8_t*>(data))
             : PaletteSet(rec, static_cast<const uint8_t*>(data));
}

}  // namespace

int32_t Control(int32_t handle, uint32_t code, int16_t value, int32_t index,
                void* data) {
  HandleRecord* found = HandleLookup(handle);
  if (found == nullptr) return IFF_ERR_BADARG;
  HandleRecord& rec = *found;
  const int32_t gate = HandleGate(rec, Entry::kControl);
  if (gate != kGoOn) return gate;
  const bool query = (code & IFFC_QUERYSIZE) != 0;
  const auto request = static_cast<int32_t>(code & ~uint32_t{IFFC_QUERYSIZE});
  switch (request) {
    case IFFC_LINESIZE:
      if (data == nullptr) return IFF_ERR_BADARG;
      // The 16-bit answer carries up to 65535 bytes, as it always has; a
      // longer line (extended handles only) needs IFFC_LINESIZE32.
      if (rec.view.lineSize > 0xFFFF) return IFF_ERR_TOOWIDE;
      PutI16(data, static_cast<int32_t>(rec.view.lineSize));
      return IFF_OK;
    case IFFC_LINESIZE32:
      if (data == nullptr) return IFF_ERR_BADARG;
      PutI32(data, static_cast<int32_t>(rec.view.lineSize));
      return IFF_OK;
    case IFFC_PALETTE:
      return Palette(rec, query, data);
    case IFFC_LAYOUT: {
      const Layout before = rec.view.layout;
      rec.view.layout =
          DecodeLayout(value);  // sign-extended; every value is kept
      // A caller's line past 2^31 - 1 bytes in the new layout (extended
      // handles only) is refused, and the layout stays.
      if (UpdateLineSize(rec) != IFF_OK) {
        rec.view.layout = before;
        return IFF_ERR_TOOWIDE;
      }
      return IFF_OK;
    }
    case IFFC_RESOLUTION:
      return Resolution(rec, value, data);
    case IFFC_IMAGECOUNT:
      if (data == nullptr) return IFF_ERR_BADARG;
      PutI16(data, value == 0 ? rec.image.imageCount : 0);
      return IFF_OK;
    case IFFC_SELECTIMAGE:
      return SelectImage(rec, value, index);
    case IFFC_BMPFORMAT:
      return BmpFormat(rec, value, data);
    case IFFC_ORIENTATION:
      if (data == nullptr) return IFF_ERR_BADARG;
      PutI16(data,
             rec.accessMode == kAccessCreate ? 0 : (rec.image.topDown ? 1 : 0));
      return IFF_OK;
    case IFFC_BITMASKS:
      return BitMasks(rec, data);
    default:
      return IFF_ERR_UNSUPPORTED;
  }
}

}  // namespace bmpline
