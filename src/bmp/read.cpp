// Recognising a BMP file, walking a bitmap array and parsing headers.
#include "bmp/bmp.h"
#include "bmp/format.h"
#include "bmp/masks.h"
#include "core/constants.h"
#include "core/le.h"

namespace bmpline {

namespace {

constexpr uint32_t kMaxArrayImages = 65535;

// Where a walk along a bitmap array's chain ended: the last next-offset read
// (0 at the last element, or before any step) and how many were read.
struct ChainEnd {
  uint32_t next;
  uint32_t steps;
};

// Follows the chain of next-offsets from the element at offset 0, one step
// per element, stopping at the last element (next-offset 0) or after
// `stop` steps (0: no such stop). Each next-offset is read on its own,
// past the stream: a buffer load per element would read the chain's bytes
// over and over. A chain longer than `cap` steps, or one that loops, is no
// bitmap array this library can read (IFF_ERR_NOTBMP); a first seek that
// does not answer 0 is IFF_ERR_SEEK; a next-offset that cannot be reached
// or read in full is IFF_ERR_READ. Errors are recorded. The stream's
// read-ahead is dropped: position it before reading through it again.
int32_t WalkChain(HandleRecord& rec, uint32_t stop, uint32_t cap,
                  ChainEnd* end) {
  end->next = 0;
  end->steps = 0;
  if (FileSeek(rec, 0, kSeekSet) != 0) return RecordError(rec, IFF_ERR_SEEK);
  // Brent's cycle check: compare against an offset saved at power-of-two
  // steps, so a loop is found without remembering every offset.
  uint32_t saved = 0;
  uint32_t power = 1;
  uint32_t run = 0;
  for (;;) {
    uint8_t raw[4];
    if (FileSeek(rec, array_header::kNext, kSeekCurrent) < 0 ||
        !FileReadFully(rec, raw, 4))
      return RecordError(rec, IFF_ERR_READ);
    end->next = GetU32(raw);
    if (++end->steps > cap) return RecordError(rec, IFF_ERR_NOTBMP);
    if (end->next == 0 || end->steps == stop) return IFF_OK;
    if (end->next == saved) return RecordError(rec, IFF_ERR_NOTBMP);
    if (++run == power) {
      saved = end->next;
      power *= 2;
      run = 0;
    }
    // An offset past what the handle's seek can carry cannot be reached.
    if (FileSeek(rec, end->next, kSeekSet) < 0)
      return RecordError(rec, IFF_ERR_READ);
  }
}

// Counts the elements of an array: one next-offset per element, the last
// one's 0 included.
int32_t CountArrayImages(HandleRecord& rec) {
  rec.image.imageCount = 0;
  ChainEnd end;
  const int32_t err = WalkChain(rec, 0, kMaxArrayImages, &end);
  if (err != IFF_OK) return err;
  rec.image.imageCount = static_cast<uint16_t>(end.steps);
  return IFF_OK;
}

}  // namespace

int32_t PpmToDpi(int32_t ppm) {
  // In 64 bits: exact for every stored value, and the result fits in 32.
  return static_cast<int32_t>((static_cast<int64_t>(ppm) * 254 + 5000) / 10000);
}

namespace {

// A 32-bit field of an info header of infoBytes bytes, or 0 unless the
// header holds all four of its bytes: OS/2 2.x headers may stop after any
// byte from the 16th on.
uint32_t WholeU32(const uint8_t* ih, uint32_t infoBytes, uint32_t at) {
  return InfoFieldHeld(infoBytes, at, 4) ? GetU32(ih + at) : 0;
}

// Classic reading: only uncompressed data, RLE8 at 8 bits and RLE4 at 4.
bool ClassicCompression(uint32_t comp, uint32_t bits) {
  return comp <= BI_RLE4 && (comp != BI_RLE8 || bits == 8) &&
         (comp != BI_RLE4 || bits == 4);
}

}  // namespace

int32_t BmpReadHeaders(HandleRecord& rec) {
  // Fields past the end of a short header read as 0.
  uint8_t work[kMaxHeaderBytes] = {};
  const uint32_t fh =
      rec.image.bmpFormat == BMPFMT_OS2ARRAY ? array_header::kBytes : 0;
  // Up to the info header's size field, which tells how much follows.
  const uint32_t lead = fh + file_header::kBytes + 4;
  int32_t err = StreamRead(rec, work, lead);
  if (err != IFF_OK) return err;
  uint32_t infoBytes = InfoBytesFor(rec.image.bmpFormat, rec.image.longHeader);
  if (rec.view.extended) {
    // Every element of an array says for itself what its header is.
    infoBytes = GetU32(work + fh + file_header::kBytes);
  }
  const HeaderKind* kind =
      HeaderKindBySize(infoBytes, rec.view.extended, false);
  if (kind == nullptr) return RecordError(rec, IFF_ERR_NOTBMP);
  rec.image.longHeader = kind->longHeader;
  err = StreamRead(rec, work + lead, infoBytes - 4);
  if (err != IFF_OK) return err;

  const uint16_t sig = GetU16(work + fh + file_header::kSignature);
  if (sig == kSigColorIcon || sig == kSigColorPointer) {
    // A colour icon or pointer holds a 1-bit mask bitmap and then the colour
    // bitmap. Skip the mask's two palette entries and read the colour
    // bitmap's file and info headers in place of the mask's.
    err = StreamSeek(rec, rec.image.longHeader ? 8 : 6, kSeekCurrent);
    if (err != IFF_OK) return err;
    err = StreamRead(rec, work + fh, file_header::kBytes + infoBytes);
    if (err != IFF_OK) return err;
  }

  rec.image.dataOffset = GetU32(work + fh + file_header::kDataOffset);
  const uint8_t* ih = work + fh + file_header::kBytes;
  rec.image.topDown = false;
  bool bitFields = false;
  if (rec.image.longHeader) {
    const int32_t w = GetS32(ih + info_header::kWidth);
    const int64_t h = GetS32(ih + info_header::kHeight);
    const uint16_t bits = GetU16(ih + info_header::kBitCount);
    uint32_t comp = WholeU32(ih, infoBytes, info_header::kCompression);
    const bool masked = rec.view.extended && kind->masks &&
                        (comp == kBiBitFields || comp == kBiAlphaBitFields);
    uint32_t* masks = rec.image.fields.masks;
    DefaultMasks(bits, masks);
    if (masked) {
      // The masks are in the header when it has room for them, else in the
      // 12 bytes (16 with alpha) after a 40-byte header.
      if (InfoFieldHeld(infoBytes, info_header::kBlueMask, 4)) {
        masks[0] = GetU32(ih + info_header::kRedMask);
        masks[1] = GetU32(ih + info_header::kGreenMask);
        masks[2] = GetU32(ih + info_header::kBlueMask);
        masks[3] = WholeU32(ih, infoBytes, info_header::kAlphaMask);
      } else {
        uint8_t raw[16] = {};
        err = StreamRead(rec, raw, comp == kBiAlphaBitFields ? 16 : 12);
        if (err != IFF_OK) return err;
        for (int c = 0; c < 4; ++c) masks[c] = GetU32(raw + 4 * c);
      }
    }
    // A negative width means nothing; a negative height is a bitmap stored
    // top row first. Dimensions are never taken modulo 65536.
    if (w < 0) return RecordError(rec, IFF_ERR_NOTBMP);
    // The extended mode takes what the 32-bit fields hold, INT32_MIN
    // (a height of 2^31) excepted.
    if (w > MaxDimensionOf(rec)) return RecordError(rec, IFF_ERR_TOOWIDE);
    const int64_t hmag = h < 0 ? -int64_t{h} : h;
    if (hmag > MaxDimensionOf(rec))
      return RecordError(rec, IFF_ERR_UNSUPPORTED);
    if (masked) {
      if (!MasksAcceptable(masks, bits))
        return RecordError(rec, IFF_ERR_UNSUPPORTED);
      // Default masks are the uncompressed image itself.
      bitFields = !MasksAreDefault(masks, bits);
      comp = BI_RGB;
    } else if (rec.view.extended && kind->os2 && comp == kBiOs2Rle24 &&
               bits == 24) {
      comp = kCompressionRle24;
    } else if (!ClassicCompression(comp, bits)) {
      // Also JPEG (4) and PNG (5) data in a Windows header, and OS/2's
      // Huffman coding (3).
      return RecordError(rec, IFF_ERR_UNSUPPORTED);
    }
    rec.image.width = w;
    rec.image.height = static_cast<int32_t>(hmag);
    rec.image.topDown = h < 0;
    rec.image.bitCount = bits;
    rec.image.compression = comp;
    rec.image.xDpi = PpmToDpi(static_cast<int32_t>(
        WholeU32(ih, infoBytes, info_header::kXPelsPerMeter)));
    rec.image.yDpi = PpmToDpi(static_cast<int32_t>(
        WholeU32(ih, infoBytes, info_header::kYPelsPerMeter)));
    rec.image.paletteCount = WholeU32(ih, infoBytes, info_header::kColorsUsed);
  } else {
    rec.image.width = GetU16(ih + core_header::kWidth);
    rec.image.height = GetU16(ih + core_header::kHeight);
    rec.image.bitCount = GetU16(ih + core_header::kBitCount);
    rec.image.compression = BI_RGB;
    rec.image.xDpi = 0;
    rec.image.yDpi = 0;
    rec.image.paletteCount = 0;
    DefaultMasks(rec.image.bitCount, rec.image.fields.masks);
  }
  if (rec.image.paletteCount == 0 && rec.image.bitCount < 32)
    rec.image.paletteCount = 1u << rec.image.bitCount;
  rec.image.lineForm = bitFields                  ? LineForm::kBitFields
                       : rec.image.bitCount == 24 ? LineForm::kSwapRgb
                                                  : LineForm::kUnpack;
  return IFF_OK;
}

int32_t BmpSeekLines(HandleRecord& rec) {
  // Offsets the handle's seek cannot carry (past 2^31 - 1 with a 32-bit
  // table) cannot be reached: the stream answers IFF_ERR_SEEK.
  return StreamSeek(rec, rec.image.dataOffset, kSeekSet);
}

int32_t BmpRecognise(HandleRecord& rec) {
  // The file header and the info header's size field, or an array header
  // and the size field of the first element's file header.
  uint8_t head[20];
  if (!FileReadFully(rec, head, sizeof head))
    return RecordError(rec, IFF_ERR_READ);
  const uint16_t sig = GetU16(head);
  const uint32_t infoBytes =
      GetU32(head + file_header::kBytes + info_header::kSize);
  // In the extended mode an OS/2 icon or pointer may stand alone, without
  // the array around it.
  const bool element = sig == kSigColorIcon || sig == kSigColorPointer ||
                       sig == kSigIcon || sig == kSigPointer;
  if (sig == kSigBitmap || (rec.view.extended && element)) {
    // Icons and pointers outside an array carry only OS/2 headers.
    const HeaderKind* kind =
        HeaderKindBySize(infoBytes, rec.view.extended, element);
    if (kind == nullptr) return RecordError(rec, IFF_ERR_NOTBMP);
    rec.image.bmpFormat = kind->bmpFormat;
    rec.image.longHeader = kind->longHeader;
    rec.image.imageCount = 1;
    rec.image.bareElement = sig != kSigBitmap;
    return IFF_OK;
  }
  if (sig == kSigArray) {
    // The first element's file header size tells the header kind of every
    // element: file header plus 64-byte info header, or the core header.
    rec.image.bmpFormat = BMPFMT_OS2ARRAY;
    rec.image.longHeader =
        GetU32(head + array_header::kBytes + file_header::kSize) ==
        file_header::kBytes + info_header::kOs2v2Bytes;
    return CountArrayImages(rec);
  }
  return RecordError(rec, IFF_ERR_NOTBMP);
}

int32_t BmpSeekImage(HandleRecord& rec, int32_t number) {
  // An error recorded earlier is the answer; nothing moves.
  if (rec.lastError != IFF_OK) return rec.lastError;
  // Follow the chain from the first element; an untested number that the
  // chain does not reach selects the first image. A bare icon or pointer
  // is a chain of one: its next-offset counts as 0, so every number
  // selects it. The chain was counted at opening; a longer one means the
  // file changed under the handle.
  ChainEnd end{0, 0};
  if (number != 0 && !rec.image.bareElement) {
    const int32_t err = WalkChain(rec, static_cast<uint32_t>(number),
                                  rec.image.imageCount, &end);
    if (err != IFF_OK) return err;
  }
  const int32_t err = StreamSeek(rec, end.next, kSeekSet);
  if (err != IFF_OK) return RecordError(rec, err);
  return IFF_OK;
}

}  // namespace bmpline
