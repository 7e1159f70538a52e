// The benchmark's input images.
#include "images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bmpline.h"

namespace bench {

// Main fills this in before anything else uses it. Sizes and paths are worked out from it on each
// call, so dir and small must not change once the images are made.
Options g_opt;

// Indexed by FileId, so the place of a row matters. After the name come the source form, the
// library's type, its bits per sample, the compression, the bits a pixel takes in the file before
// compression, and whether WriteBitFields writes it instead of the library.
const ImageFile kFiles[kFileCount] = {
    {"rgb24", Kind::kRgb24, IFF_TYPE_RGB, 8, 0, 24, false},
    {"idx8", Kind::kIndex8, IFF_TYPE_GRAY, 8, 0, 8, false},
    {"idx4", Kind::kIndex4, IFF_TYPE_GRAY, 4, 0, 4, false},
    {"bw1", Kind::kBilevel, IFF_TYPE_BILEVEL, 1, 0, 1, false},
    {"rle8", Kind::kIndex8, IFF_TYPE_GRAY, 8, 1, 8, false},
    {"rle4", Kind::kIndex4, IFF_TYPE_GRAY, 4, 1, 4, false},
    {"rgb565", Kind::kRgb24, IFF_TYPE_RGB, 32, 0, 16, true},
    {"rgba32", Kind::kRgb24, IFF_TYPE_RGB, 32, 0, 32, true},
    {"bgra32", Kind::kBgra32, IFF_TYPE_RGB, 32, 0, 32, false},
    {"w565", Kind::kRgb565, IFF_TYPE_RGB, 16, 0, 16, false},
};

namespace {

// A cheap integer hash: the noise of the picture.
inline uint32_t Hash(uint32_t x) {
  // Each step can be undone (a shifted xor, or a multiplication by an odd number), so different
  // inputs give different results.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// The picture is a patchwork of 8 x 6 tiles of four kinds: smooth gradients
// (runs of a few to many pixels), noise (literals), flat areas (long runs)
// and a noisy texture (short runs and literals mixed).
enum Region { kGradient, kNoise, kFlat, kTexture };

inline Region RegionOf(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // tx runs from 0 to 7 and ty from 0 to 5. In an 8000 x 6000 image the pixel (2500, 3500) has tx
  // 2 and ty 3, and (2 + 9 + 6) % 4 = 1 makes it noise.
  const uint32_t tx = x * 8 / w, ty = y * 6 / h;
  return static_cast<Region>((tx + 3 * ty + tx * ty) % 4);
}

// Line y of the picture in the source form `kind`.
void MakeLineAs(FileId f, uint32_t y, uint8_t* out, Kind kind) {
  // A pixel depends only on the file, its place and the image size, so lines can be made in any
  // order and come out the same each time; WriteBitFields makes them last line first.
  const auto w = static_cast<uint32_t>(WidthOf(f));
  const auto h = static_cast<uint32_t>(HeightOf(f));
  for (uint32_t x = 0; x < w; ++x) {
    const Region r = RegionOf(x, y, w, h);
    // The pixel's number, moved by an amount that differs per file, so that the files do not share
    // their noise. The arithmetic wraps at 32 bits.
    const uint32_t n = Hash(y * w + x + static_cast<uint32_t>(f) * 0x9E3779B9U);
    // Constant within a tile, 0 to 12, which is what makes the flat areas flat.
    const uint32_t tile = x * 8 / w + y * 6 / h;
    switch (kind) {
      case Kind::kRgb24: {
        uint32_t rr, gg, bb;
        switch (r) {
          case kGradient:
            rr = x * 255 / w;
            gg = y * 255 / h;
            bb = ((x + y) / 32) & 255;
            break;
          case kNoise:
            rr = n & 255;
            gg = (n >> 8) & 255;
            bb = (n >> 16) & 255;
            break;
          case kFlat:
            rr = 40 + 30 * (tile % 5);
            // The remainder is at most 6, so green stays between 80 and 200 and does not go below
            // zero.
            gg = 200 - 20 * (tile % 7);
            bb = 90;
            break;
          default:
            rr = (x / 4 + (n & 7)) & 255;
            gg = (y / 4 + ((n >> 3) & 7)) & 255;
            bb = ((x + y) / 8 + ((n >> 6) & 7)) & 255;
            break;
        }
        out[3 * x] = static_cast<uint8_t>(rr);
        out[3 * x + 1] = static_cast<uint8_t>(gg);
        out[3 * x + 2] = static_cast<uint8_t>(bb);
        break;
      }
      case Kind::kIndex8: {
        uint32_t v;
        switch (r) {
          case kGradient:
            // Changes every 16 pixels, which gives runs of that length. The sum goes past 255 on
            // the full-size image and is cut to a byte when stored.
            v = x / 16 + y / 24;
            break;
          case kNoise:
            v = n;
            break;
          case kFlat:
            v = 32 + 48 * (tile % 4);
            break;
          default:
            // The ramp holds for 4 pixels while the noise bit may flip at each one, which mixes
            // short runs with single pixels.
            v = x / 4 + y / 4 + (n & 1);
            break;
        }
        out[x] = static_cast<uint8_t>(v);
        break;
      }
      case Kind::kIndex4: {
        uint32_t v;
        switch (r) {
          case kGradient:
            v = x / 48 + y / 64;
            break;
          case kNoise:
            v = n;
            break;
          case kFlat:
            v = tile;
            break;
          default:
            v = x / 6 + (n & 1);
            break;
        }
        // Keeps every region within the 16 indices: the gradient and the texture start again from
        // 0 after 15, and the noise keeps its low four bits.
        out[x] = static_cast<uint8_t>(v & 15);
        break;
      }
      case Kind::kBilevel: {
        // An ordered dither of a gradient, noise, flat black or white, and
        // a checker pattern.
        static const uint8_t kBayer[4][4] = {
            {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        uint32_t v;
        switch (r) {
          case kGradient:
            // The level rises from 0 at the left edge to 15 at the right, and a pixel is 1 where
            // the level is above its threshold. At level 8 the thresholds 0 to 7 pass, so 8 pixels
            // of each 4 x 4 block are set.
            v = (x * 16 / w) > kBayer[y & 3][x & 3] ? 1 : 0;
            break;
          case kNoise:
            v = n & 1;
            break;
          case kFlat:
            v = tile & 1;
            break;
          default:
            v = ((x >> 3) ^ (y >> 3)) & 1;
            break;
        }
        out[x] = static_cast<uint8_t>(v);
        break;
      }
      case Kind::kBgra32:
      case Kind::kRgb565:
        break;  // made from the colour picture by MakeLine
    }
  }
}

// Line y of the picture in the source form of the file's kind. The 32- and
// 16-bit forms are the colour picture, with an alpha that varies across
// the line, or cut to 5-6-5.
void MakeLine(FileId f, uint32_t y, uint8_t* out) {
  const Kind kind = kFiles[f].kind;
  if (kind != Kind::kBgra32 && kind != Kind::kRgb565) {
    MakeLineAs(f, y, out, kind);
    return;
  }
  const auto w = static_cast<size_t>(WidthOf(f));
  std::vector<uint8_t> rgb(3 * w);
  MakeLineAs(f, y, rgb.data(), Kind::kRgb24);
  for (size_t x = 0; x < w; ++x) {
    const uint8_t* p = &rgb[3 * x];
    if (kind == Kind::kBgra32) {
      out[4 * x] = p[2];
      out[4 * x + 1] = p[1];
      out[4 * x + 2] = p[0];
      out[4 * x + 3] = static_cast<uint8_t>(x * 7 + y);
    } else {
      // Keeps the upper 5, 6 and 5 bits of red, green and blue. The colour 255, 128, 8 gives 31 <<
      // 11 | 32 << 5 | 1 = 0xFC01, stored low byte first as 01 FC.
      const uint32_t v = uint32_t{p[0]} >> 3 << 11 | uint32_t{p[1]} >> 2 << 5 |
                         uint32_t{p[2]} >> 3;
      out[2 * x] = static_cast<uint8_t>(v);
      out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

IFFInfo InfoFor(FileId f) {
  IFFInfo info{};
  info.width = WidthOf(f);
  info.height = HeightOf(f);
  info.type = kFiles[f].type;
  info.bitsPerSample = kFiles[f].bits;
  info.compression = kFiles[f].compression;
  return info;
}

}  // namespace

// The small images are an eighth as wide and as high, so they have a 64th of the pixels: 1000 x
// 750, or 2000 x 1500 for bw1.
int32_t WidthOf(FileId f) {
  const int32_t w = f == kBw1 ? 16000 : 8000;
  return g_opt.small ? w / 8 : w;
}
int32_t HeightOf(FileId f) {
  const int32_t h = f == kBw1 ? 12000 : 6000;
  return g_opt.small ? h / 8 : h;
}
double UnitsOf(FileId f) {
  // The library-written 32- and 16-bit files count their stored bytes.
  const double per = f == kRgb24 ? 3 : f == kBgra32 ? 4 : f == kW565 ? 2 : 1;
  return double(WidthOf(f)) * HeightOf(f) * per;
}
std::string PathOf(FileId f) {
  return g_opt.dir + "/" + kFiles[f].name + ".bmp";
}
// The "out." in front keeps outputs apart from the input files, which PathOf names in the same
// directory.
std::string OutPathOf(const char* who, FileId f) {
  return g_opt.dir + "/out." + who + "." + kFiles[f].name + ".bmp";
}

// Rounds the bits up to whole bytes and those up to a multiple of 4, as BMP lines are stored. The
// small bw1 has 2000 bits, so 250 bytes, so 252. For the run-length files it is the size of a line
// before compression.
int32_t StoredStride(FileId f) {
  const uint64_t bits =
      uint64_t{kFiles[f].storedBits} * static_cast<uint64_t>(WidthOf(f));
  return static_cast<int32_t>(((bits + 7) / 8 + 3) & ~uint64_t{3});
}

// Source lines have no padding, so this can differ from StoredStride. rgb565 and rgba32 have a
// 24-bit source and take 3 bytes per pixel here.
size_t SourceRowBytes(FileId f) {
  const Kind k = kFiles[f].kind;
  const size_t per = k == Kind::kRgb24    ? 3
                     : k == Kind::kBgra32 ? 4
                     : k == Kind::kRgb565 ? 2
                                          : 1;
  return static_cast<size_t>(WidthOf(f)) * per;
}

std::vector<uint8_t> MakeImage(FileId f) {
  const size_t row = SourceRowBytes(f);
  std::vector<uint8_t> img(row * static_cast<size_t>(HeightOf(f)));
  for (int32_t y = 0; y < HeightOf(f); ++y)
    MakeLine(f, static_cast<uint32_t>(y),
             img.data() + row * static_cast<size_t>(y));
  return img;
}

// Writes the image one line a call and answers IFF_OK or the first error. A failed open comes back
// as a negative number and is turned positive, so callers see one kind of error value.
int32_t WriteWithLibrary(FileId f, const std::string& path,
                         const uint8_t* image) {
  IFFInfo info = InfoFor(f);
  // 16- and 32-bit files are written in the extended mode: 5-6-5, and
  // blue, green, red, alpha with the 124-byte header.
  const bool masked = kFiles[f].bits == 16 || kFiles[f].bits == 32;
  const int32_t h = IFFOpen(
      path.c_str(), IFF_MODE_CREATE | (masked ? IFF_OPEN_EXTENDED : 0u), &info);
  if (h < 0) return -h;
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (masked && err == IFF_OK) {
    // The order is red, green, blue, alpha. Blue is the first byte of a bgra32 pixel, so in a
    // little-endian 32-bit value it has the lowest mask and red the third.
    uint32_t m565[4] = {0xF800, 0x07E0, 0x001F, 0};
    uint32_t m8888[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    err =
        IFFControl(h, IFFC_BITMASKS, 0, 0, kFiles[f].bits == 16 ? m565 : m8888);
  }
  const size_t row = SourceRowBytes(f);
  for (int32_t y = 0; y < info.height && err == IFF_OK; ++y)
    err = IFFPutLine(h, 1, image + row * static_cast<size_t>(y));
  // Closed after an error as well; the earlier error is the one answered, and the close's result
  // counts only when all went well before it.
  const int32_t c = IFFClose(h);
  return err != IFF_OK ? err : c;
}

namespace {

// Stores the low bytes of v, lowest first: 138 in 4 bytes becomes 8A 00 00 00. The range must
// already lie within out.
void Le(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Builds the file byte by byte without the library. It is meant for the files marked bitFields:
// rgb565, and otherwise 32-bit pixels stored as red, green, blue, alpha.
bool WriteBitFields(FileId f, const std::string& path) {
  // A file header and a 124-byte header holding the masks at bytes 40 to
  // 55, sRGB colour space, no colour table; lines stored bottom-up.
  const bool rgb565 = f == kRgb565;
  const auto w = static_cast<uint32_t>(WidthOf(f));
  const auto h = static_cast<uint32_t>(HeightOf(f));
  const auto stride = static_cast<uint32_t>(StoredStride(f));
  constexpr uint32_t kHeaders = 14 + 124;
  std::vector<uint8_t> head(kHeaders, 0);
  head[0] = 'B';
  head[1] = 'M';
  Le(head, 2, kHeaders + stride * h, 4);
  Le(head, 10, kHeaders, 4);
  Le(head, 14, 124, 4);
  Le(head, 18, w, 4);
  // A positive height says that the last picture line is stored first, which the loop below must
  // keep to.
  Le(head, 22, h, 4);
  Le(head, 26, 1, 2);
  Le(head, 28, rgb565 ? 16 : 32, 2);
  Le(head, 30, 3, 4);  // BI_BITFIELDS
  Le(head, 34, stride * h, 4);
  Le(head, 38, 2835, 4);
  Le(head, 42, 2835, 4);
  const uint32_t masks[4] = {
      rgb565 ? 0xF800u : 0x000000FFu, rgb565 ? 0x07E0u : 0x0000FF00u,
      rgb565 ? 0x001Fu : 0x00FF0000u, rgb565 ? 0u : 0xFF000000u};
  // The masks' place is counted from the second header, which starts at byte 14, so 40 becomes 54
  // and the fourth mask ends at byte 69.
  for (size_t i = 0; i < 4; ++i) Le(head, 54 + 4 * i, masks[i], 4);
  Le(head, 70, 0x73524742u, 4);  // "sRGB"
  Le(head, 122, 4, 4);           // intent: pictures
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), fp) == head.size();
  const size_t row = SourceRowBytes(f);
  // line has the full stored stride and starts as zeros; the pixel loop does not write the padding
  // at its end, so that stays zero.
  std::vector<uint8_t> rgb(row), line(stride, 0);
  // y is compared before it is lowered, so the last line is 0 and the body does not see the
  // wrapped value.
  for (uint32_t y = h; ok && y-- > 0;) {
    MakeLine(f, y, rgb.data());
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[3 * size_t{x}];
      if (rgb565) {
        const uint32_t v = uint32_t{p[0]} >> 3 << 11 |
                           uint32_t{p[1]} >> 2 << 5 | uint32_t{p[2]} >> 3;
        line[2 * size_t{x}] = static_cast<uint8_t>(v);
        line[2 * size_t{x} + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        uint8_t* d = &line[4 * size_t{x}];
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
        d[3] = static_cast<uint8_t>(x * 7 + y);
      }
    }
    ok = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
  }
  // fclose comes first so that the file is closed after a failed write too. It also writes out
  // what is still buffered, so its failure counts.
  return std::fclose(fp) == 0 && ok;
}

// Writes the files one after another, holding at most one image in memory, and stops at the first
// failure. Files written by then stay, and existing ones are replaced.
bool Generate() {
  for (int i = 0; i < kFileCount; ++i) {
    const auto f = static_cast<FileId>(i);
    if (kFiles[f].bitFields) {
      if (!WriteBitFields(f, PathOf(f))) {
        std::fprintf(stderr, "writing %s failed\n", PathOf(f).c_str());
        return false;
      }
      continue;
    }
    const std::vector<uint8_t> img = MakeImage(f);
    const int32_t err = WriteWithLibrary(f, PathOf(f), img.data());
    if (err != IFF_OK) {
      std::fprintf(stderr, "writing %s failed: error %d\n", PathOf(f).c_str(),
                   err);
      return false;
    }
  }
  return true;
}

// Answers 0 for a file that cannot be looked up, the same as for an empty one.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> data(FileSize(path));
  const int fd = open(path.c_str(), O_RDONLY);
  size_t got = 0;
  // One read may bring less than asked, so it goes on until the size is reached, the data ends or
  // a read fails. A file that cannot be opened gives an empty vector.
  while (fd >= 0 && got < data.size()) {
    const ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  data.resize(got);
  return data;
}

bool FilesEqual(const std::string& a, const std::string& b) {
  return Slurp(a) == Slurp(b);
}

// The offset of the pixel data stands in bytes 10 to 13, lowest first; files from WriteBitFields
// have 138 there. A file that cannot be opened or is shorter than 14 bytes gives 0.
int64_t DataOffsetOf(const std::string& path) {
  uint8_t h[14] = {0};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, h, sizeof h);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof h)) return 0;
  return int64_t{h[10]} | int64_t{h[11]} << 8 | int64_t{h[12]} << 16 |
         int64_t{h[13]} << 24;
}

}  // namespace bench
