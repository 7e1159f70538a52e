// stb_image and stb_image_write as a benchmark peer. It decodes paletted
// images to red, green, blue and writes 24-bit files, and 32-bit ones with
// alpha (a 108-byte header whose colour-space type is 0).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>

#include "bench_peers.h"

namespace bench {

namespace {

bool Decode(const char* path) {
  int w = 0, h = 0, n = 0;
  unsigned char* p = stbi_load(path, &w, &h, &n, 0);
  if (p == nullptr) return false;
  stbi_image_free(p);
  return w > 0 && h > 0;
}

struct Prepared {
  SourceImage src;
  unsigned char* owned;  // red, green, blue, alpha for 32-bit input
};

void* Prepare(const SourceImage& src, bool rle) {
  if (rle) return nullptr;
  if (src.kind != Kind::kRgb24 && src.kind != Kind::kIndex8 &&
      src.kind != Kind::kBgra32)
    return nullptr;
  auto* p = new Prepared{src, nullptr};
  if (src.kind == Kind::kBgra32) {
    // stb_image_write takes red, green, blue, alpha, top row first; the
    // order of the rows does not change the time.
    const size_t n =
        static_cast<size_t>(src.width) * static_cast<size_t>(src.height) * 4;
    p->owned = static_cast<unsigned char*>(std::malloc(n));
    if (p->owned == nullptr) {
      delete p;
      return nullptr;
    }
    for (size_t i = 0; i < n; i += 4) {
      p->owned[i] = src.pixels[i + 2];
      p->owned[i + 1] = src.pixels[i + 1];
      p->owned[i + 2] = src.pixels[i];
      p->owned[i + 3] = src.pixels[i + 3];
    }
  }
  return p;
}

bool Encode(void* prepared, const char* path) {
  auto* p = static_cast<Prepared*>(prepared);
  const int comp = p->src.kind == Kind::kRgb24    ? 3
                   : p->src.kind == Kind::kBgra32 ? 4
                                                  : 1;
  return stbi_write_bmp(path, p->src.width, p->src.height, comp,
                        p->owned != nullptr ? p->owned : p->src.pixels) != 0;
}

void Release(void* prepared) {
  auto* p = static_cast<Prepared*>(prepared);
  std::free(p->owned);
  delete p;
}

const char* Describe(Kind kind, bool rle, bool writing) {
  (void)rle;
  if (writing && kind == Kind::kBgra32) return "108-byte header, CS type 0";
  if (writing) return kind == Kind::kRgb24 ? "24-bit" : "stores 24-bit";
  return kind == Kind::kRgb24 ? "to RGB" : "palette expanded to RGB";
}

const Peer kPeer = {"stb",  "stb_image 2.27", Decode,  Prepare,
                    Encode, Release,          Describe};

}  // namespace

const Peer* StbPeer() { return &kPeer; }

}  // namespace bench
