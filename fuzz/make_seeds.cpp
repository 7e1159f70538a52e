// Writes the starting corpus of the two fuzz targets:
//   fuzz_make_seeds OUT [FILE.bmp ...]
// makes OUT/read (a 16-byte steering prefix followed by a file) and
// OUT/write (a 24-byte plan followed by content bytes). The files come from
// the library's own writer (every variant, depth and compression), from the
// byte-level builder of the tests (rare depths, top-down, short palettes,
// run-length deltas, bitmap arrays with colour icons and pointers, hostile
// headers) and from any BMP files named after OUT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"

namespace {

using testbmp::Bytes;

std::string g_out;
int g_count = 0;

void Save(const std::string& dir, const std::string& name, const Bytes& b) {
  const std::string path = g_out + "/" + dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  ++g_count;
}

// Steering prefixes for the read target (see fuzz_read.cpp).
const uint8_t kReadPrefixes[][16] = {
    // scaled, read everything, palette, resolution, every other request
    {3, 0, 0, 255, 0, 7, 7, 0, 8, 3, 9, 2, 3, 0, 11, 0},
    // index layout, skip, seek back, select tested 1 and untested -1
    {1, 0, 0, 40, 1, 3, 3, 1, 4, 1, 5, 0xFF, 0, 3, 2, 5},
    // packed + invert, mode 3 palette set, seek forward, negative seek
    {4, 0, 1, 20, 7, 1, 2, 9, 10, 0, 0, 0x85, 6, 13, 0, 2},
    // high bits, odd layout change, select 2, read rest
    {2, 0, 0, 10, 6, 8, 4, 2, 0, 7, 11, 0, 9, 33, 8, 0x43},
};

void SaveRead(const std::string& name, const Bytes& file, int variants = 1) {
  for (int v = 0; v < variants && v < 4; ++v) {
    Bytes b(kReadPrefixes[v], kReadPrefixes[v] + 16);
    b.insert(b.end(), file.begin(), file.end());
    Save("read", name + (v == 0 ? "" : "-" + std::to_string(v)), b);
  }
}

// In-memory sink for the library's writer.
struct Sink {
  IFFFileIO io;
  Bytes* data;
  int64_t pos;
};
Sink* g_sink = nullptr;

int32_t IFF_CALL SOpen(const void* name, int32_t, int32_t) {
  g_sink = static_cast<Sink*>(const_cast<void*>(name));
  g_sink->data->clear();
  g_sink->pos = 0;
  return 1;
}
int32_t IFF_CALL SClose(int32_t) { return 0; }
int32_t IFF_CALL SRead(int32_t, void*, uint32_t) { return -1; }
int32_t IFF_CALL SWrite(int32_t, const void* buf, uint32_t n) {
  Bytes& d = *g_sink->data;
  if (d.size() < static_cast<size_t>(g_sink->pos) + n)
    d.resize(static_cast<size_t>(g_sink->pos) + n);
  if (n != 0) std::memcpy(d.data() + g_sink->pos, buf, n);
  g_sink->pos += n;
  return static_cast<int32_t>(n);
}
int32_t IFF_CALL SSeek(int32_t, int32_t off, int32_t origin) {
  const int64_t base = origin == 0 ? 0
                       : origin == 1
                           ? g_sink->pos
                           : static_cast<int64_t>(g_sink->data->size());
  g_sink->pos = base + off;
  return static_cast<int32_t>(g_sink->pos);
}

// A file written by the library: every pixel a function of x and y.
Bytes Written(uint32_t type, uint32_t bits, uint32_t comp, int16_t variant,
              int32_t w, int32_t h, bool colourPalette) {
  Bytes out;
  Sink sink{{SOpen, SClose, SRead, SWrite, SSeek}, &out, 0};
  IFFInfo info{0, w, h, type, bits, comp, 0};
  const int32_t hd = IFFOpen(&sink, IFF_MODE_CREATE | IFF_OPEN_CUSTOMIO, &info);
  if (hd < 0) {
    std::fprintf(stderr, "create failed: %d\n", hd);
    std::exit(1);
  }
  if (variant != BMPFMT_WIN3)
    IFFControl(hd, IFFC_BMPFORMAT, variant, 0, nullptr);
  IFFControl(hd, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  if (colourPalette && type != IFF_TYPE_RGB) {
    uint8_t table[768];
    for (int i = 0; i < 768; ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
    IFFControl(hd, IFFC_PALETTE, 0, 0, table);
  }
  uint32_t dpi[2] = {72, 300};
  IFFControl(hd, IFFC_RESOLUTION, 3, 0, dpi);
  int16_t ls = 0;
  IFFControl(hd, IFFC_LINESIZE, 0, 0, &ls);
  std::vector<uint8_t> line(static_cast<uint16_t>(ls) + 1u);
  const uint32_t mask = type == IFF_TYPE_RGB ? 0xFF : (1u << bits) - 1;
  for (int32_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < line.size(); ++x)
      line[x] = static_cast<uint8_t>(
          ((x / 3) < 4 ? y : x + static_cast<size_t>(y) * 3) & mask);
    IFFPutLine(hd, 1, line.data());
  }
  IFFClose(hd);
  return out;
}

testbmp::Bitmap Plain(uint16_t bits, int32_t w, int32_t h,
                      uint32_t infoSize = 40) {
  testbmp::Bitmap bm;
  bm.infoSize = infoSize;
  bm.bits = bits;
  bm.width = w;
  bm.height = h;
  bm.xppm = 2835;
  bm.yppm = 3780;
  if (bits == 1 || bits == 4 || bits == 8)
    bm.palette = testbmp::GreyPalette(bits);
  std::vector<Bytes> rows;
  const int32_t lines = h < 0 ? -h : h;
  const uint32_t cw = w < 0 ? 4u : static_cast<uint32_t>(w);
  const size_t bytes = (size_t{bits} * cw + 7) / 8;
  for (int32_t y = 0; y < lines; ++y) {
    Bytes r(bytes);
    for (size_t i = 0; i < bytes; ++i)
      r[i] = static_cast<uint8_t>(i * 29 + static_cast<size_t>(y) * 7);
    rows.push_back(r);
  }
  bm.pixels = testbmp::Lines(rows, bits, cw);
  return bm;
}

// The extended mode's large dimensions, declared by headers whose pixel
// data is a few lines or none: widths and lines past the classic limits, up
// to 2^31 - 1, for which the target's allocation cap answers IFF_ERR_NOMEM
// rather than the gigabytes. The first prefix with the extended bit.
void SaveExtended(const std::string& name, const Bytes& file) {
  Bytes b(kReadPrefixes[0], kReadPrefixes[0] + 16);
  b[2] = 2;  // IFF_OPEN_EXTENDED
  b.insert(b.end(), file.begin(), file.end());
  Save("read", name, b);
}

Bytes Declared(uint16_t bits, int32_t w, int32_t h, uint32_t compression,
               int32_t lines) {
  testbmp::Bitmap bm = Plain(bits, w < 64 ? w : 64, lines);
  bm.compression = compression;
  Bytes file = testbmp::Build(bm);
  testbmp::Set32(file, 18, static_cast<uint32_t>(w));
  testbmp::Set32(file, 22, static_cast<uint32_t>(h));
  return file;
}

void LargeSeeds() {
  SaveExtended("x-rgb24-20000-wide", testbmp::Build(Plain(24, 20000, 2)));
  SaveExtended("x-grey8-70000-tall", Declared(8, 16, 70000, 0, 3));
  SaveExtended("x-bilevel-widest", Declared(1, 0x7FFFFFF8, 3, 0, 1));
  SaveExtended("x-rgb24-tallest", Declared(24, 0x10000000, -0x7FFFFFFF, 0, 0));
  Bytes rle = Declared(8, 300, 100000, 1, 0);
  for (uint8_t code : {255, 7, 45, 7, 0, 0, 0, 2, 0, 255, 10, 9, 0, 1})
    rle.push_back(code);
  SaveExtended("x-rle8-100000-tall", rle);
}

void ReadSeeds() {
  // Every variant, depth and compression the writer makes.
  const int16_t variants[] = {BMPFMT_WIN3, BMPFMT_OS2V1, BMPFMT_OS2V2,
                              BMPFMT_OS2ARRAY};
  const char* vname[] = {"win3", "os2v1", "os2v2", "array"};
  struct Depth {
    uint32_t type, bits;
    const char* name;
  };
  const Depth depths[] = {{IFF_TYPE_BILEVEL, 1, "1"},
                          {IFF_TYPE_PALETTE, 4, "4"},
                          {IFF_TYPE_GRAY, 8, "8"},
                          {IFF_TYPE_RGB, 8, "24"}};
  for (int v = 0; v < 4; ++v) {
    for (const Depth& d : depths) {
      for (uint32_t comp = 0; comp <= 1; ++comp) {
        if (comp == 1 &&
            (d.bits != 4 && !(d.bits == 8 && d.type != IFF_TYPE_RGB)))
          continue;
        if (comp == 1 && variants[v] == BMPFMT_OS2V1) continue;
        const std::string name = std::string("w-") + vname[v] + "-" + d.name +
                                 (comp != 0 ? "-rle" : "");
        SaveRead(name,
                 Written(d.type, d.bits, comp, variants[v], 13, 5, d.bits == 4),
                 v == 0 ? 4 : 1);
      }
    }
  }

  // Rare depths, top-down, short and long palettes.
  const uint16_t rare[] = {2, 6, 12, 16, 32, 0, 3};
  for (uint16_t bits : rare)
    SaveRead("b-depth" + std::to_string(bits),
             testbmp::Build(Plain(bits, 7, 3)), 2);
  SaveRead("b-topdown", testbmp::Build(Plain(8, 5, -4)), 2);
  SaveRead("b-os2v2-topdown", testbmp::Build(Plain(4, 9, -3, 64)));
  testbmp::Bitmap shortPal = Plain(8, 4, 2);
  shortPal.palette.resize(3);
  shortPal.colorsUsed = 3;
  SaveRead("b-short-palette", testbmp::Build(shortPal));
  testbmp::Bitmap longPal = Plain(4, 4, 2);
  longPal.colorsUsed = 300;
  longPal.palette = testbmp::GreyPalette(8);
  SaveRead("b-colours-used-300", testbmp::Build(longPal));
  SaveRead("b-core-8", testbmp::Build(Plain(8, 6, 3, 12)), 2);

  // Run-length data with every code: runs, literals (odd and even), deltas
  // across lines, end of line, end of bitmap.
  testbmp::Bitmap rle8 = Plain(8, 8, 6);
  rle8.compression = BI_RLE8;
  rle8.pixels = {
      3,   5, 0,  3,  1,  2,  3,  0, 0, 0,  // line 0
      6,   7, 0,  2,  2,  0,  2,  9, 0, 0,  // line 1, delta right
      0,   5, 10, 11, 12, 13, 14, 0, 0, 0,  // line 2, clipped literal
      1,   1, 0,  2,  3,  2,  4,  4, 0, 0,  // delta down two lines
      255, 8, 0,  1};                       // huge run, end of bitmap
  SaveRead("b-rle8-codes", testbmp::Build(rle8), 4);
  testbmp::Bitmap rle4 = Plain(4, 10, 5);
  rle4.compression = BI_RLE4;
  rle4.pixels = {
      6, 0x11, 6,    0x23, 0,    0,                  // clipped run
      0, 3,    0xAB, 0xC0, 0,    0,                  // literal of three
      0, 5,    0x12, 0x34, 0x50, 0,    0, 0,         // literal of five + pad
      0, 2,    1,    1,    4,    0x77, 0, 0,         // delta
      0, 12,   1,    2,    3,    4,    5, 6, 0, 1};  // literal past the width
  SaveRead("b-rle4-codes", testbmp::Build(rle4), 4);

  // Bitmap arrays: a colour icon, a colour pointer and a plain bitmap, with
  // 64-byte and with 12-byte headers; a chain that loops.
  for (uint32_t infoSize : {64u, 12u}) {
    std::vector<testbmp::Element> els(3);
    els[0].signature = "CI";
    els[1].signature = "CP";
    els[2].signature = "BM";
    for (int i = 0; i < 3; ++i) {
      els[i].color = Plain(i == 2 ? 24 : 4, 5 + i, 3, infoSize);
      els[i].mask = Plain(1, 5 + i, 6, infoSize);
    }
    const std::string n = infoSize == 64 ? "b-array-ci-cp-bm" : "b-array-core";
    SaveRead(n, testbmp::BuildArray(els), 4);
    if (infoSize == 64)
      SaveRead("b-array-loop", testbmp::BuildArray(els, {-1, 0}));
  }

  // Headers the reader refuses, and a file cut short.
  Bytes v4 = testbmp::Build(Plain(8, 4, 4, 108));
  SaveRead("b-header-108", v4);
  testbmp::Bitmap bf = Plain(16, 4, 4);
  bf.compression = 3;
  SaveRead("b-bitfields", testbmp::Build(bf));
  SaveRead("b-negative-width", testbmp::Build(Plain(8, -4, 4)));
  testbmp::Bitmap wide = Plain(24, 10922, 0);
  SaveRead("b-too-wide", testbmp::Build(wide));
  testbmp::Bitmap tall = Plain(1, 65535, 0);
  Bytes tallFile = testbmp::Build(tall);
  testbmp::Set32(tallFile, 22, 65535);
  SaveRead("b-huge-declared", tallFile);
  Bytes cut = testbmp::Build(Plain(8, 30, 20));
  cut.resize(cut.size() / 2);
  SaveRead("b-truncated", cut, 2);
  LargeSeeds();
  SaveRead("b-empty", Bytes{});
  SaveRead("b-signature-only", Bytes{'B', 'M'});
}

// Plans for the write target (see fuzz_write.cpp): type, bits, compression,
// width, mode, height, variant, layout, flags, lines, per call, fault.
void WriteSeed(const std::string& name, uint8_t type, uint8_t bits,
               uint8_t comp, uint16_t w, uint8_t mode, uint16_t h,
               uint8_t variant, uint8_t layout, uint8_t flags, uint8_t lines,
               uint8_t perCall, uint8_t faultKind = 0, uint8_t faultAt = 0,
               uint8_t more = 0, uint8_t masks = 0) {
  Bytes b(24, 0);
  b[0] = type;
  b[1] = bits;
  b[2] = comp;
  b[3] = static_cast<uint8_t>(w);
  b[4] = static_cast<uint8_t>(w >> 8);
  b[5] = mode;
  b[6] = static_cast<uint8_t>(h);
  b[7] = static_cast<uint8_t>(h >> 8);
  b[8] = variant;
  b[9] = layout;
  b[10] = flags;
  b[11] = lines;
  b[12] = perCall;
  b[13] = faultKind;
  b[14] = faultAt;
  b[15] = 72;
  b[17] = 44;
  b[18] = 1;
  b[19] = 3;
  b[20] = 3;
  b[21] = more;
  b[22] = masks;
  for (int i = 0; i < 64; ++i)
    b.push_back(static_cast<uint8_t>(i < 20 ? 7 : i * 13));
  Save("write", name, b);
}

void WriteSeeds() {
  // type index: 0 bilevel, 1 grey, 2 palette, 3 rgb; bits byte picks among
  // the allowed depths; comp index: 0 none, 1 and 2 run-length.
  int n = 0;
  for (uint8_t type = 0; type < 4; ++type) {
    for (uint8_t bitsSel = 0; bitsSel < 3; ++bitsSel) {
      for (uint8_t comp = 0; comp < 2; ++comp) {
        for (uint8_t variant = 1; variant < 5; ++variant) {
          const uint8_t layout = static_cast<uint8_t>((n * 5) % 12);
          WriteSeed("plan-" + std::to_string(n), type, bitsSel, comp,
                    static_cast<uint16_t>(5 + n % 11), 0, 4, variant, layout,
                    static_cast<uint8_t>((n % 8) | 4), 6, 2);
          ++n;
        }
        if (type == 0 || type == 3) break;
      }
      if (type == 0 || type == 3) break;
    }
  }
  // Palette after lines, layout change, refused requests.
  WriteSeed("palette-after", 2, 1, 1, 9, 0, 5, 1, 1, 0x0B, 5, 1, 0, 0, 0x0F);
  WriteSeed("seek-refused", 1, 0, 1, 9, 0, 5, 3, 3, 0x20, 3, 1);
  WriteSeed("variant-after", 2, 2, 0, 9, 0, 5, 2, 3, 0x40 | 0x80 | 0x10, 2, 1);
  WriteSeed("no-lines", 2, 2, 0, 9, 0, 5, 1, 3, 0x11, 0, 1);
  // Write faults: fail, short, fail from then on.
  for (uint8_t kind = 1; kind < 4; ++kind)
    for (uint8_t at = 0; at < 4; ++at)
      WriteSeed("fault-" + std::to_string(kind) + "-" + std::to_string(at), 2,
                1, static_cast<uint8_t>(at % 2), 11, 0, 3,
                static_cast<uint8_t>(1 + at), 1, 0x02, 3, 1, kind, at);
  // Limits and invalid descriptors.
  for (uint8_t lim = 0; lim < 22; lim += 3)
    WriteSeed("limit-" + std::to_string(lim), 2, 2, 0, lim, 5, 1, 1, 1, 0, 1,
              1);
  WriteSeed("bad-type", 4, 0x80, 0, 5, 0, 5, 1, 1, 0, 1, 1);
  WriteSeed("bad-bits", 1, 0x85, 0, 5, 0, 5, 1, 1, 0, 1, 1);
  WriteSeed("bad-compression", 2, 2, 6, 5, 0, 5, 1, 1, 0, 1, 1);
  WriteSeed("bad-height", 2, 2, 0, 5, 0x18, 4, 1, 1, 0, 1, 1);
  // The extended mode: 16 bits (bits byte 0x88) and 32 bits (0x81), every
  // masks request (none, each layout of the table, raw content bytes), a
  // variant the masks refuse, run-length coding refused.
  for (uint8_t pick = 0; pick < 15; ++pick) {
    const uint8_t bits = pick % 2 == 0 ? 0x88 : 0x81;
    WriteSeed("masks-" + std::to_string(pick), 3, bits, 0,
              static_cast<uint16_t>(1 + pick), 0, 3,
              static_cast<uint8_t>(pick % 5), static_cast<uint8_t>(pick % 12),
              static_cast<uint8_t>(pick % 4 == 0 ? 0x45 : 0x04), 4, 2, 0, 0,
              static_cast<uint8_t>(pick % 3 == 0 ? 0x0F : 0),
              static_cast<uint8_t>(pick << 1 | 1));
  }
  WriteSeed("masks-rle-refused", 3, 0x88, 1, 7, 0, 2, 1, 3, 0, 2, 1, 0, 0, 0,
            5);
  WriteSeed("masks-classic-mode", 3, 0x81, 0, 7, 0, 2, 1, 3, 0, 2, 1, 0, 0, 0,
            4);
  WriteSeed("masks-at-8-bits", 2, 2, 0, 7, 0, 2, 1, 3, 0, 2, 1, 0, 0, 0, 7);
  WriteSeed("masks-write-fault", 3, 0x81, 0, 9, 0, 3, 1, 3, 0, 3, 1, 1, 1, 0,
            13);
}

Bytes ReadAll(const char* path) {
  Bytes b;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  uint8_t buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) != 0)
    b.insert(b.end(), buf, buf + got);
  std::fclose(f);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [FILE.bmp ...]\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  ReadSeeds();
  WriteSeeds();
  for (int i = 2; i < argc; ++i) {
    std::string base = argv[i];
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    SaveRead("f-" + base, ReadAll(argv[i]), 2);
  }
  std::printf("wrote %d seeds under %s\n", g_count, g_out.c_str());
  return 0;
}
