// stb_image and stb_image_write as a benchmark peer. It decodes paletted
// images to red, green, blue and writes 24-bit files only.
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
  unsigned char* owned;  // grey expanded for 8-bit input, else null
};

void* Prepare(const SourceImage& src, bool rle) {
  if (rle) return nullptr;
  if (src.kind != Kind::kRgb24 && src.kind != Kind::kIndex8) return nullptr;
  auto* p = new Prepared{src, nullptr};
  return p;
}

bool Encode(void* prepared, const char* path) {
  auto* p = static_cast<Prepared*>(prepared);
  const int comp = p->src.kind == Kind::kRgb24 ? 3 : 1;
  return stbi_write_bmp(path, p->src.width, p->src.height, comp,
                        p->src.pixels) != 0;
}

void Release(void* prepared) {
  auto* p = static_cast<Prepared*>(prepared);
  std::free(p->owned);
  delete p;
}

const char* Describe(Kind kind, bool rle, bool writing) {
  (void)rle;
  if (writing) return kind == Kind::kRgb24 ? "24-bit" : "stores 24-bit";
  return kind == Kind::kRgb24 ? "to RGB" : "palette expanded to RGB";
}

const Peer kPeer = {"stb",  "stb_image 2.27", Decode,  Prepare,
                    Encode, Release,          Describe};

}  // namespace

const Peer* StbPeer() { return &kPeer; }

}  // namespace bench
