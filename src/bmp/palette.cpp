// The colour table: reading it from a file, writing it into one, and
// exchanging it with the caller.
//
// The record keeps 256 entries of blue, green, red, as files store them. The
// caller's table is red, green, blue. In the packed and index layouts it has
// one entry per colour (2, 16 or 256); in every other layout 256 entries, so
// that a sample value delivered in the high-bits or scaled form finds its
// colour at that entry.
#include <cstring>

#include "bmp/bmp.h"
#include "core/constants.h"
#include "io/heap.h"

namespace bmpline {

namespace {

// Entry i of a grey ramp of n entries (n is 2, 16 or 256): i * 255 / (n - 1)
// in each channel, black to white.
uint8_t GreyLevel(uint32_t i, uint32_t n) {
  return static_cast<uint8_t>(i * 255 / (n - 1));
}

// Layouts whose caller table has one entry per colour. The whole layout
// value is compared on purpose: inverted forms take the 256-entry table.
bool OneEntryPerColour(const Layout& layout) {
  return layout.value == IFF_LAYOUT_PACKED || layout.value == IFF_LAYOUT_INDEX;
}

}  // namespace

void PaletteGreyRamp(uint8_t* palette, uint32_t from, uint32_t n) {
  for (uint32_t i = from; i < n; ++i)
    std::memset(palette + 3 * i, GreyLevel(i, n), 3);
}

bool PaletteIsGreyRamp(const HandleRecord& rec) {
  if (rec.image.palette == nullptr) return false;
  const uint32_t n = 1u << rec.image.bitCount;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t g = GreyLevel(i, n);
    const uint8_t* e = rec.image.palette + 3 * i;
    if (e[0] != g || e[1] != g || e[2] != g) return false;
  }
  return true;
}

int32_t PaletteRead(HandleRecord& rec) {
  if (rec.image.bitCount != 1 && rec.image.bitCount != 4 &&
      rec.image.bitCount != 8) {
    // No table of its own: nothing an earlier image left is handed out.
    MemFree(rec.image.palette);
    rec.image.palette = nullptr;
    return IFF_OK;
  }
  const uint32_t n = 1u << rec.image.bitCount;
  const uint32_t count =
      rec.image.paletteCount > 256 ? 256 : rec.image.paletteCount;
  MemFree(rec.image.palette);
  rec.image.palette = static_cast<uint8_t*>(MemAlloc(kPaletteBytes));
  if (rec.image.palette == nullptr) return RecordError(rec, IFF_ERR_NOMEM);
  std::memset(rec.image.palette, 0, kPaletteBytes);

  int32_t err = IFF_OK;
  if (!rec.image.longHeader) {
    err = StreamRead(rec, rec.image.palette, count * 3);
  } else {
    // 4-byte entries: blue, green, red and a byte that carries nothing.
    for (uint32_t i = 0; i < count && err == IFF_OK; ++i) {
      err = StreamRead(rec, rec.image.palette + 3 * i, 3);
      if (err == IFF_OK) err = StreamSeek(rec, 1, 1);
    }
  }
  if (err != IFF_OK) {
    MemFree(rec.image.palette);
    rec.image.palette = nullptr;
    return err;
  }
  // A short table is completed with the grey ramp.
  PaletteGreyRamp(rec.image.palette, count, n);
  return IFF_OK;
}

int32_t PaletteWrite(HandleRecord& rec) {
  if (rec.image.imageType > IFF_TYPE_PALETTE || rec.image.palette == nullptr)
    return IFF_OK;
  const uint32_t n = 1u << rec.image.bitCount;
  if (!rec.image.longHeader) return StreamWrite(rec, rec.image.palette, n * 3);
  int32_t err = IFF_OK;
  for (uint32_t i = 0; i < n; ++i) {
    err = StreamWrite(rec, rec.image.palette + 3 * i, 3);
    if (err != IFF_OK) return err;
    StreamPutByte(rec, 0);
  }
  return rec.lastError;
}

uint16_t PaletteQuerySize(const HandleRecord& rec) {
  return rec.image.bitCount == 4 && OneEntryPerColour(rec.view.layout) ? 48
                                                                       : 768;
}

int32_t PaletteGet(HandleRecord& rec, uint8_t* table) {
  if (!HasPalette(rec)) return IFF_ERR_BADREQUEST;
  const uint32_t n = 1u << rec.image.bitCount;
  const uint32_t repeat = OneEntryPerColour(rec.view.layout) ? 1 : 256 / n;
  uint8_t* out = table;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* e = rec.image.palette + 3 * k;
    for (uint32_t r = 0; r < repeat; ++r) {
      out[0] = e[2];
      out[1] = e[1];
      out[2] = e[0];
      out += 3;
    }
  }
  return IFF_OK;
}

int32_t PaletteSet(HandleRecord& rec, const uint8_t* table) {
  if (!HasPalette(rec)) return IFF_ERR_BADREQUEST;
  // The same form PaletteGet hands out, so a table read in a layout can be
  // given back in that layout unchanged.
  const uint32_t count = 1u << rec.image.bitCount;
  const uint32_t step = OneEntryPerColour(rec.view.layout) ? 1 : 256 / count;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* in = table + 3 * k * step;
    uint8_t* e = rec.image.palette + 3 * k;
    e[0] = in[2];
    e[1] = in[1];
    e[2] = in[0];
  }
  if (rec.state != HandleState::kCreating) return IFF_OK;

  // The headers are in the file already: rewrite the table in place and
  // come back to where the next line goes.
  (void)StreamFlush(rec);  // its failure is recorded and tested here
  if (rec.lastError != IFF_OK) return IFF_OK;
  const int64_t here = FileSeek(rec, 0, kSeekCurrent);
  if (here < 0) {
    (void)RecordError(rec, IFF_ERR_SEEK);
    return IFF_OK;
  }
  // A failure in these steps stays recorded and is answered by the next
  // line and by close, not here.
  (void)StreamSeek(rec, rec.write.paletteOffset, kSeekSet);
  (void)PaletteWrite(rec);
  (void)StreamFlush(rec);
  (void)StreamSeek(rec, here, kSeekSet);
  return IFF_OK;
}

}  // namespace bmpline
