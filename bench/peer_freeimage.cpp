// FreeImage as a benchmark peer. It keeps a BMP's stored form when loading
// (blue, green, red at 24 bits; packed indices at 1 and 4 bits) and writes
// 32-, 24-, 16- (5-6-5), 8- and 4-bit files, run-length coded at 8 bits
// only; its 32-bit files are 40-byte BI_RGB ones, alpha in the fourth byte.
#include <FreeImage.h>

#include <cstring>

#include "bench_peers.h"

namespace bench {

namespace {

struct Init {
  Init() { FreeImage_Initialise(FALSE); }
  ~Init() { FreeImage_DeInitialise(); }
};

// The static local is built on the first call and destroyed at process exit, so Decode and
// Prepare, which both call this first, share one start and stop of the library.
void EnsureInit() { static Init init; }

bool Decode(const char* path) {
  EnsureInit();
  FIBITMAP* dib = FreeImage_Load(FIF_BMP, path, 0);
  if (dib == nullptr) return false;
  FreeImage_Unload(dib);
  return true;
}

struct Prepared {
  FIBITMAP* dib;
  bool rle;
};

void* Prepare(const SourceImage& src, bool rle) {
  EnsureInit();
  if (rle && src.kind != Kind::kIndex8) return nullptr;
  if (src.kind == Kind::kBilevel) return nullptr;
  const int bpp = src.kind == Kind::kRgb24    ? 24
                  : src.kind == Kind::kBgra32 ? 32
                  : src.kind == Kind::kRgb565 ? 16
                  : src.kind == Kind::kIndex8 ? 8
                                              : 4;
  FIBITMAP* dib = bpp == 16 ? FreeImage_Allocate(
                                  src.width, src.height, 16, FI16_565_RED_MASK,
                                  FI16_565_GREEN_MASK, FI16_565_BLUE_MASK)
                            : FreeImage_Allocate(src.width, src.height, bpp);
  if (dib == nullptr) return nullptr;
  if (bpp <= 8) {
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    const int n = 1 << bpp;
    for (int i = 0; i < n; ++i) {
      const BYTE g = static_cast<BYTE>(i * 255 / (n - 1));
      pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = g;
      pal[i].rgbReserved = 0;
    }
  }
  // FreeImage's scan line 0 is the bottom row, as BMP stores it first.
  for (int32_t y = 0; y < src.height; ++y) {
    const uint8_t* s = src.pixels + static_cast<size_t>(y) * src.rowBytes;
    BYTE* d = FreeImage_GetScanLine(dib, y);
    if (bpp == 32 || bpp == 16) {
      // Both are the stored form already (FreeImage's 32-bit pixels are
      // blue, green, red, alpha on this host).
      std::memcpy(d, s, src.rowBytes);
    } else if (bpp == 24) {
      for (int32_t x = 0; x < src.width; ++x) {
        d[3 * x + FI_RGBA_RED] = s[3 * x];
        d[3 * x + FI_RGBA_GREEN] = s[3 * x + 1];
        d[3 * x + FI_RGBA_BLUE] = s[3 * x + 2];
      }
    } else if (bpp == 8) {
      std::memcpy(d, s, static_cast<size_t>(src.width));
    } else {
      for (int32_t x = 0; x + 1 < src.width; x += 2)
        d[x / 2] = static_cast<BYTE>(s[x] << 4 | s[x + 1]);
      if (src.width & 1)
        d[src.width / 2] = static_cast<BYTE>(s[src.width - 1] << 4);
    }
  }
  return new Prepared{dib, rle};
}

bool Encode(void* prepared, const char* path) {
  auto* p = static_cast<Prepared*>(prepared);
  return FreeImage_Save(FIF_BMP, p->dib, path,
                        p->rle ? BMP_SAVE_RLE : BMP_DEFAULT) != 0;
}

void Release(void* prepared) {
  auto* p = static_cast<Prepared*>(prepared);
  // The bitmap goes first, since its handle is read from the struct deleted next.
  FreeImage_Unload(p->dib);
  delete p;
}

const char* Describe(Kind kind, bool rle, bool writing) {
  if (writing && kind == Kind::kBgra32) return "40-byte BI_RGB, alpha byte";
  if (writing && kind == Kind::kRgb565) return "5-6-5 bit fields";
  if (writing)
    return rle ? "RLE8" : kind == Kind::kRgb24 ? "from BGR" : "8-bit";
  switch (kind) {
    case Kind::kRgb24:
      return "stored BGR";
    case Kind::kBilevel:
      return "stored packed";
    case Kind::kIndex4:
      return "stored packed";
    default:
      return "stored bytes";
  }
}

char g_version[64];

const Peer kPeer = {"freeimage", g_version, Decode,  Prepare,
                    Encode,      Release,   Describe};

}  // namespace

const Peer* FreeImagePeer() {
  if (g_version[0] == 0) {
    // kPeer already points at this buffer, so filling it once is enough. The prefix takes 10
    // characters and the append at most 64 - 12 = 52, which leaves room for the terminator.
    std::strncpy(g_version, "FreeImage ", sizeof g_version - 1);
    std::strncat(g_version, FreeImage_GetVersion(), sizeof g_version - 12);
  }
  return &kPeer;
}

}  // namespace bench
