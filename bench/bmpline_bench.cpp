// Throughput and added memory of reading and writing whole BMP images line
// by line, beside the I/O floors and the peer codecs that are built in.
//
//   bmpline_bench [--dir DIR] [--reps N] [--rounds R] [--small] [--keep]
//       generates the images in DIR (default: a new folder under $TMPDIR or
//       /tmp), runs every case in a child process of its own, R rounds over
//       all cases (default 3), and prints one line per case, then the
//       targets and a table for the chart.
//   bmpline_bench --generate --dir DIR [--small]
//       only writes the input images.
//   bmpline_bench --case NAME --dir DIR [--reps N] [--small]
//       runs one case in this process (what each child does; also what
//       scripts/bench_instructions.sh runs under callgrind).
//   bmpline_bench --list
//       names every case.
//   bmpline_bench --pixels NAME [--small]
//       the number of pixels of the case's image.
//
// MB/s counts the image's pixels at one byte each, three at 24 bits, whatever
// form the output takes; MB is 10^6 bytes. Each case is timed as the best of
// N runs in each of R rounds; its added memory is the largest rise of the
// process's peak resident set over the set it had just before its first run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "bmpline.h"
#include "seek_cases.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_HAVE_CALLGRIND 1
#endif
#endif
#ifndef BENCH_HAVE_CALLGRIND
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace bench {

namespace {

// ---- Options shared by the parent and its children. ----

struct Options {
  std::string dir;
  int reps = 5;
  int rounds = 3;
  bool small = false;
  bool keep = false;
};

Options g_opt;

// ---- The images. ----

enum FileId { kRgb24, kIdx8, kIdx4, kBw1, kRle8, kRle4, kFileCount };

struct ImageFile {
  const char* name;  // also the stem of the file
  Kind kind;
  uint32_t type;         // IFF_TYPE_*
  uint32_t bits;         // descriptor's bitsPerSample
  uint32_t compression;  // descriptor's compression on creation
  uint32_t storedBits;   // bits per stored pixel
};

const ImageFile kFiles[kFileCount] = {
    {"rgb24", Kind::kRgb24, IFF_TYPE_RGB, 8, 0, 24},
    {"idx8", Kind::kIndex8, IFF_TYPE_GRAY, 8, 0, 8},
    {"idx4", Kind::kIndex4, IFF_TYPE_GRAY, 4, 0, 4},
    {"bw1", Kind::kBilevel, IFF_TYPE_BILEVEL, 1, 0, 1},
    {"rle8", Kind::kIndex8, IFF_TYPE_GRAY, 8, 1, 8},
    {"rle4", Kind::kIndex4, IFF_TYPE_GRAY, 4, 1, 4},
};

int32_t WidthOf(FileId f) {
  const int32_t w = f == kBw1 ? 16000 : 8000;
  return g_opt.small ? w / 8 : w;
}
int32_t HeightOf(FileId f) {
  const int32_t h = f == kBw1 ? 12000 : 6000;
  return g_opt.small ? h / 8 : h;
}
// The unit MB/s counts: one byte per pixel, three at 24 bits.
double UnitsOf(FileId f) {
  return double(WidthOf(f)) * HeightOf(f) * (f == kRgb24 ? 3 : 1);
}
std::string PathOf(FileId f) { return g_opt.dir + "/" + kFiles[f].name + ".bmp"; }
std::string OutPathOf(const char* who, FileId f) {
  return g_opt.dir + "/out." + who + "." + kFiles[f].name + ".bmp";
}

// A cheap integer hash: the noise of the picture.
inline uint32_t Hash(uint32_t x) {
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
  const uint32_t tx = x * 8 / w, ty = y * 6 / h;
  return static_cast<Region>((tx + 3 * ty + tx * ty) % 4);
}

// Line y of the picture in the source form of the file's kind.
void MakeLine(FileId f, uint32_t y, uint8_t* out) {
  const auto w = static_cast<uint32_t>(WidthOf(f));
  const auto h = static_cast<uint32_t>(HeightOf(f));
  const Kind kind = kFiles[f].kind;
  for (uint32_t x = 0; x < w; ++x) {
    const Region r = RegionOf(x, y, w, h);
    const uint32_t n = Hash(y * w + x + static_cast<uint32_t>(f) * 0x9E3779B9U);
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
          case kGradient: v = x / 16 + y / 24; break;
          case kNoise: v = n; break;
          case kFlat: v = 32 + 48 * (tile % 4); break;
          default: v = x / 4 + y / 4 + (n & 1); break;
        }
        out[x] = static_cast<uint8_t>(v);
        break;
      }
      case Kind::kIndex4: {
        uint32_t v;
        switch (r) {
          case kGradient: v = x / 48 + y / 64; break;
          case kNoise: v = n; break;
          case kFlat: v = tile; break;
          default: v = x / 6 + (n & 1); break;
        }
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
          case kGradient: v = (x * 16 / w) > kBayer[y & 3][x & 3] ? 1 : 0; break;
          case kNoise: v = n & 1; break;
          case kFlat: v = tile & 1; break;
          default: v = ((x >> 3) ^ (y >> 3)) & 1; break;
        }
        out[x] = static_cast<uint8_t>(v);
        break;
      }
    }
  }
}

size_t SourceRowBytes(FileId f) {
  return static_cast<size_t>(WidthOf(f)) * (f == kRgb24 ? 3 : 1);
}

// The whole picture in its source form, line 0 first.
std::vector<uint8_t> MakeImage(FileId f) {
  const size_t row = SourceRowBytes(f);
  std::vector<uint8_t> img(row * static_cast<size_t>(HeightOf(f)));
  for (int32_t y = 0; y < HeightOf(f); ++y)
    MakeLine(f, static_cast<uint32_t>(y), img.data() + row * static_cast<size_t>(y));
  return img;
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

// Writes the picture with the library; lines in the index layout (24 bits:
// red, green, blue). Answers the library's code.
int32_t WriteWithLibrary(FileId f, const std::string& path, const uint8_t* image) {
  IFFInfo info = InfoFor(f);
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_CREATE, &info);
  if (h < 0) return -h;
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  const size_t row = SourceRowBytes(f);
  for (int32_t y = 0; y < info.height && err == IFF_OK; ++y)
    err = IFFPutLine(h, 1, image + row * static_cast<size_t>(y));
  const int32_t c = IFFClose(h);
  return err != IFF_OK ? err : c;
}

bool Generate() {
  for (int i = 0; i < kFileCount; ++i) {
    const auto f = static_cast<FileId>(i);
    const std::vector<uint8_t> img = MakeImage(f);
    const int32_t err = WriteWithLibrary(f, PathOf(f), img.data());
    if (err != IFF_OK) {
      std::fprintf(stderr, "writing %s failed: error %d\n", PathOf(f).c_str(), err);
      return false;
    }
  }
  return true;
}

// ---- Measuring. ----

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

long StatusKiB(const char* key) {
  FILE* fp = std::fopen("/proc/self/status", "r");
  if (fp == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      v = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(fp);
  return v;
}

// Resets the peak resident set to the current one and answers it.
long ResetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd >= 0) {
    if (write(fd, "5", 1) != 1) { /* the peak then counts from the start */ }
    close(fd);
  }
  return StatusKiB("VmRSS");
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> data(FileSize(path));
  const int fd = open(path.c_str(), O_RDONLY);
  size_t got = 0;
  while (fd >= 0 && got < data.size()) {
    const ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  data.resize(got);
  return data;
}

// ---- The cases. ----

enum class Op {
  kFloorRead,      // read() in 256 KiB blocks
  kFloorReadLine,  // read() in 262140-byte blocks, each stored line copied out
  kFloorWrite,     // write() of the file's bytes in 256 KiB blocks
  kFloorWriteBlock,  // the same in the library's 262140-byte blocks
  kFloorMemcpy,    // memcpy of the decoded size
  kFloorSeek,      // lseek to a random line and one 262140-byte read
  kLibRead,
  kLibWrite,
  kLibSeek,
  kPeerRead,
  kPeerWrite,
};

// Seek patterns: random lines; a few lines back (a new buffer load of data
// just read, still in the processor's caches); a few lines ahead (mostly
// inside the buffer); just past the buffer ahead and a third of the image
// or more away (both a new buffer load of data not read before).
enum class Seek { kRandom, kBack, kAhead, kPast, kFar };

struct Case {
  std::string name;
  Op op;
  FileId file;
  int32_t layout = IFF_LAYOUT_INDEX;
  const Peer* peer = nullptr;
  Seek seek = Seek::kRandom;
  double memcpyBytes = 0;
  std::string group;  // cases compared with each other ("read.rgb24")
};

std::vector<const Peer*> Peers() {
  std::vector<const Peer*> v;
#ifdef BENCH_HAVE_STB
  v.push_back(StbPeer());
#endif
#ifdef BENCH_HAVE_OPENCV
  v.push_back(OpenCvPeer());
#endif
#ifdef BENCH_HAVE_FREEIMAGE
  v.push_back(FreeImagePeer());
#endif
  return v;
}

std::vector<Case> AllCases() {
  std::vector<Case> c;
  auto add = [&c](std::string name, Op op, FileId f, std::string group) -> Case& {
    Case k;
    k.name = std::move(name);
    k.op = op;
    k.file = f;
    k.group = std::move(group);
    c.push_back(k);
    return c.back();
  };
  const FileId readFiles[] = {kRgb24, kIdx8, kIdx4, kBw1, kRle8, kRle4};
  const FileId writeFiles[] = {kRgb24, kIdx8, kRle8, kRle4};
  for (FileId f : readFiles) {
    add(std::string("floor.read256k.") + kFiles[f].name, Op::kFloorRead, f, "");
    add(std::string("floor.read262140+line.") + kFiles[f].name, Op::kFloorReadLine, f, "");
  }
  for (FileId f : writeFiles) {
    add(std::string("floor.write256k.") + kFiles[f].name, Op::kFloorWrite, f, "");
    add(std::string("floor.write262140.") + kFiles[f].name, Op::kFloorWriteBlock, f, "");
  }
  add("floor.memcpy.rgb24", Op::kFloorMemcpy, kRgb24, "").memcpyBytes = UnitsOf(kRgb24);
  add("floor.memcpy.idx8", Op::kFloorMemcpy, kIdx8, "").memcpyBytes = UnitsOf(kIdx8);
  add("floor.memcpy.bw1", Op::kFloorMemcpy, kBw1, "").memcpyBytes = UnitsOf(kBw1);
  add("floor.seek+read.rgb24", Op::kFloorSeek, kRgb24, "");

  add("bmpline.read.rgb24", Op::kLibRead, kRgb24, "read.rgb24");
  add("bmpline.read.idx8", Op::kLibRead, kIdx8, "read.idx8");
  add("bmpline.read.idx4", Op::kLibRead, kIdx4, "read.idx4");
  add("bmpline.read.bw1.packed", Op::kLibRead, kBw1, "read.bw1").layout = IFF_LAYOUT_PACKED;
  add("bmpline.read.bw1.index", Op::kLibRead, kBw1, "read.bw1");
  add("bmpline.read.rle8", Op::kLibRead, kRle8, "read.rle8");
  add("bmpline.read.rle4", Op::kLibRead, kRle4, "read.rle4");
  for (FileId f : writeFiles)
    add(std::string("bmpline.write.") + kFiles[f].name, Op::kLibWrite, f,
        std::string("write.") + kFiles[f].name);
  add("bmpline.seek.rgb24.random", Op::kLibSeek, kRgb24, "").seek = Seek::kRandom;
  add("bmpline.seek.rgb24.back", Op::kLibSeek, kRgb24, "").seek = Seek::kBack;
  add("bmpline.seek.rgb24.ahead", Op::kLibSeek, kRgb24, "").seek = Seek::kAhead;
  add("bmpline.seek.rgb24.past", Op::kLibSeek, kRgb24, "").seek = Seek::kPast;
  add("bmpline.seek.rgb24.far", Op::kLibSeek, kRgb24, "").seek = Seek::kFar;
  add("bmpline.seek.rle8.random", Op::kLibSeek, kRle8, "").seek = Seek::kRandom;

  for (const Peer* p : Peers()) {
    for (FileId f : readFiles)
      add(std::string(p->name) + ".read." + kFiles[f].name, Op::kPeerRead, f,
          std::string("read.") + kFiles[f].name).peer = p;
    for (FileId f : writeFiles)
      add(std::string(p->name) + ".write." + kFiles[f].name, Op::kPeerWrite, f,
          std::string("write.") + kFiles[f].name).peer = p;
  }
  return c;
}

// What one run of a case measured.
struct Result {
  bool ok = false;
  double ms = 0;      // best run
  long memKiB = -1;   // added peak resident set
  double perOpUs = 0; // seek cases: microseconds per seek and line
  std::string note;
};

// Random line targets for a seek case, from a fixed seed.
std::vector<int32_t> SeekTargets(Seek kind, int32_t height, int32_t stride, size_t count) {
  // Lines one buffer load holds.
  const int32_t perLoad = static_cast<int32_t>(262140 / static_cast<uint32_t>(stride));
  std::vector<int32_t> t;
  uint32_t s = 12345;
  auto next = [&s]() {
    s = s * 1103515245U + 12345U;
    return s >> 8;
  };
  int32_t cur = height / 2;
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case Seek::kRandom:
        cur = static_cast<int32_t>(next() % static_cast<uint32_t>(height));
        break;
      case Seek::kBack:
        cur -= static_cast<int32_t>(next() % 8) + 2;  // the line read moved on one
        if (cur < 0) cur = height - 1;
        break;
      case Seek::kAhead:
        cur += static_cast<int32_t>(next() % 8) + 1;
        if (cur >= height) cur = 0;
        break;
      case Seek::kPast:
        cur += perLoad + 1 + static_cast<int32_t>(next() % static_cast<uint32_t>(perLoad));
        if (cur >= height) cur = static_cast<int32_t>(next() % 16);
        break;
      case Seek::kFar:
        cur = static_cast<int32_t>(
            (static_cast<uint32_t>(cur) + static_cast<uint32_t>(height / 3) +
             next() % static_cast<uint32_t>(height / 3 + 1)) %
            static_cast<uint32_t>(height));
        break;
    }
    t.push_back(cur);
  }
  return t;
}

// One run of a library read: every line into one caller line.
bool LibReadOnce(const Case& c) {
  IFFInfo info{};
  const std::string path = PathOf(c.file);
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, &info);
  if (h < 0) return false;
  int32_t err = IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(c.layout), 0, nullptr);
  uint16_t lineSize = 0;
  if (err == IFF_OK) err = IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize);
  auto* line = static_cast<uint8_t*>(std::malloc(lineSize + 1u));
  for (int32_t y = 0; y < info.height && err == IFF_OK; ++y)
    err = IFFGetLine(h, 1, line);
  std::free(line);
  const int32_t cl = IFFClose(h);
  return err == IFF_OK && cl == IFF_OK;
}

bool LibSeekOnce(const Case& c, const std::vector<int32_t>& targets) {
  IFFInfo info{};
  const std::string path = PathOf(c.file);
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, &info);
  if (h < 0) return false;
  int32_t err = IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  uint16_t lineSize = 0;
  if (err == IFF_OK) err = IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize);
  auto* line = static_cast<uint8_t*>(std::malloc(lineSize + 1u));
  for (size_t i = 0; i < targets.size() && err == IFF_OK; ++i) {
    err = IFFSeek(h, targets[i]);
    if (err == IFF_OK) err = IFFGetLine(h, 1, line);
  }
  std::free(line);
  const int32_t cl = IFFClose(h);
  return err == IFF_OK && cl == IFF_OK;
}

bool FloorReadOnce(const std::string& path, size_t block, uint32_t lineCopy,
                   uint8_t* buf, uint8_t* line) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  if (lineCopy == 0) {
    while (read(fd, buf, block) > 0) {
    }
  } else {
    // Every stored line copied out of the block, as a line reader does.
    size_t have = 0, at = 0;
    uint32_t need = lineCopy, filled = 0;
    for (;;) {
      if (have == 0) {
        const ssize_t n = read(fd, buf, block);
        if (n <= 0) break;
        have = static_cast<size_t>(n);
        at = 0;
      }
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(need, have));
      std::memcpy(line + filled, buf + at, take);
      at += take;
      have -= take;
      need -= take;
      filled += take;
      if (need == 0) {
        need = lineCopy;
        filled = 0;
      }
    }
  }
  close(fd);
  return true;
}

bool FloorWriteOnce(const std::string& path, const std::vector<uint8_t>& bytes, size_t block) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t at = 0;
  bool ok = true;
  while (at < bytes.size()) {
    const size_t n = std::min<size_t>(block, bytes.size() - at);
    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
      ok = false;
      break;
    }
    at += n;
  }
  close(fd);
  return ok;
}

// Where the file's first stored line begins, from its file header.
int64_t DataOffsetOf(const std::string& path) {
  uint8_t h[14] = {0};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, h, sizeof h);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof h)) return 0;
  return int64_t{h[10]} | int64_t{h[11]} << 8 | int64_t{h[12]} << 16 | int64_t{h[13]} << 24;
}

int32_t StoredStride(FileId f) {
  const uint64_t bits = uint64_t{kFiles[f].storedBits} * static_cast<uint64_t>(WidthOf(f));
  return static_cast<int32_t>(((bits + 7) / 8 + 3) & ~uint64_t{3});
}

// A zero-filled buffer that starts on a page.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { std::free(p_); }
  void Assign(size_t n, uint8_t v) {
    std::free(p_);
    p_ = static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096));
    n_ = p_ != nullptr ? n : 0;
    if (p_ != nullptr) std::memset(p_, v, n_);
  }
  uint8_t* data() { return p_; }
  size_t size() const { return n_; }

 private:
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

// Runs the case reps times in this process. The timed and instrumented part
// of each run is the operation alone; setup (source images, prepared peer
// images, removing the previous output) comes before it.
Result RunCase(const Case& c) {
  Result r;
  const int reps = std::max(1, g_opt.reps);
  std::vector<uint8_t> source, fileBytes, bufB;
  // Block buffers start on a page, as a careful reader's would: some
  // processors copy from the page cache much slower into a buffer that sits
  // a little way into a page.
  PageBuffer bufA;
  std::vector<int32_t> targets;
  SourceImage src;
  void* prepared = nullptr;
  std::string out;

  switch (c.op) {
    case Op::kLibWrite:
    case Op::kPeerWrite:
      source = MakeImage(c.file);
      src.width = WidthOf(c.file);
      src.height = HeightOf(c.file);
      src.kind = kFiles[c.file].kind;
      src.pixels = source.data();
      src.rowBytes = SourceRowBytes(c.file);
      out = OutPathOf(c.op == Op::kLibWrite ? "bmpline" : c.peer->name, c.file);
      if (c.op == Op::kPeerWrite) {
        prepared = c.peer->prepare(src, kFiles[c.file].compression != 0);
        if (prepared == nullptr) {
          r.note = "cannot write this";
          return r;
        }
      }
      break;
    case Op::kFloorWrite:
    case Op::kFloorWriteBlock:
      fileBytes = Slurp(PathOf(c.file));
      out = OutPathOf("floor", c.file);
      break;
    case Op::kFloorMemcpy:
      bufA.Assign(static_cast<size_t>(c.memcpyBytes), 1);
      bufB.assign(static_cast<size_t>(c.memcpyBytes), 2);
      break;
    case Op::kFloorRead:
    case Op::kFloorReadLine:
    case Op::kFloorSeek:
      bufA.Assign(262144, 0);
      bufB.assign(static_cast<size_t>(StoredStride(c.file)), 0);
      if (c.op == Op::kFloorSeek) targets = SeekTargets(Seek::kRandom, HeightOf(c.file), StoredStride(c.file), 4000);
      break;
    case Op::kLibSeek:
      targets = SeekTargets(c.seek, HeightOf(c.file), StoredStride(c.file),
                           c.file == kRle8 ? 64 : 4000);
      break;
    default:
      break;
  }

  const long base = ResetPeak();
  double best = 1e300;
  bool ok = true;
  for (int i = 0; i < reps && ok; ++i) {
    if (!out.empty()) unlink(out.c_str());
    const double t0 = NowMs();
    CALLGRIND_START_INSTRUMENTATION;
    switch (c.op) {
      case Op::kFloorRead:
        ok = FloorReadOnce(PathOf(c.file), 262144, 0, bufA.data(), nullptr);
        break;
      case Op::kFloorReadLine:
        ok = FloorReadOnce(PathOf(c.file), 262140, static_cast<uint32_t>(StoredStride(c.file)),
                           bufA.data(), bufB.data());
        break;
      case Op::kFloorWrite:
        ok = FloorWriteOnce(out, fileBytes, 262144);
        break;
      case Op::kFloorWriteBlock:
        ok = FloorWriteOnce(out, fileBytes, 262140);
        break;
      case Op::kFloorMemcpy:
        std::memcpy(bufB.data(), bufA.data(), bufA.size());
        break;
      case Op::kFloorSeek: {
        const int fd = open(PathOf(c.file).c_str(), O_RDONLY);
        ok = fd >= 0;
        const int64_t stride = StoredStride(c.file);
        const int64_t first = DataOffsetOf(PathOf(c.file));
        for (size_t k = 0; k < targets.size() && ok; ++k) {
          ok = lseek(fd, static_cast<off_t>(first + targets[k] * stride), SEEK_SET) >= 0 &&
               read(fd, bufA.data(), 262140) > 0;
        }
        if (fd >= 0) close(fd);
        break;
      }
      case Op::kLibRead:
        ok = LibReadOnce(c);
        break;
      case Op::kLibWrite:
        ok = WriteWithLibrary(c.file, out, source.data()) == IFF_OK;
        break;
      case Op::kLibSeek:
        ok = LibSeekOnce(c, targets);
        break;
      case Op::kPeerRead:
        ok = c.peer->decode(PathOf(c.file).c_str());
        if (!ok) r.note = "cannot read this";
        break;
      case Op::kPeerWrite:
        ok = c.peer->encode(prepared, out.c_str());
        break;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    const double t = NowMs() - t0;
    if (t < best) best = t;
  }
  const long peak = StatusKiB("VmHWM");
  if (prepared != nullptr) c.peer->release(prepared);
  if (!g_opt.keep && !out.empty() && c.op != Op::kLibWrite) unlink(out.c_str());
  if (!ok) return r;
  r.ok = true;
  r.ms = best;
  r.memKiB = base >= 0 && peak >= 0 ? std::max(0L, peak - base) : -1;
  if (!targets.empty()) r.perOpUs = best * 1000.0 / double(targets.size());
  if (c.op == Op::kPeerRead || c.op == Op::kPeerWrite)
    r.note = c.peer->describe(kFiles[c.file].kind, kFiles[c.file].compression != 0,
                              c.op == Op::kPeerWrite);
  return r;
}

// ---- The parent: one child per case. ----

std::string g_self;

Result RunChild(const Case& c) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const std::string reps = std::to_string(g_opt.reps);
    std::vector<const char*> argv = {g_self.c_str(), "--case", c.name.c_str(), "--dir",
                                     g_opt.dir.c_str(), "--reps", reps.c_str()};
    if (g_opt.small) argv.push_back("--small");
    if (g_opt.keep) argv.push_back("--keep");
    argv.push_back(nullptr);
    execv(g_self.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = text.find("RESULT ");
  if (at == std::string::npos) {
    r.note = "child failed";
    return r;
  }
  int okFlag = 0;
  char note[256] = {0};
  std::sscanf(text.c_str() + at, "RESULT %d %lf %ld %lf %255[^\n]", &okFlag, &r.ms, &r.memKiB,
              &r.perOpUs, note);
  r.ok = okFlag != 0;
  r.note = note;
  if (r.note == "-") r.note.clear();
  return r;
}

bool FilesEqual(const std::string& a, const std::string& b) {
  return Slurp(a) == Slurp(b);
}

const Case* Find(const std::vector<Case>& cases, const std::string& name) {
  for (const Case& c : cases)
    if (c.name == name) return &c;
  return nullptr;
}

int RunAll() {
  const std::vector<Case> cases = AllCases();
  std::printf("# bmpline benchmark: %d x %d pixels (1-bit %d x %d), best of %d rounds of %d runs\n",
              WidthOf(kRgb24), HeightOf(kRgb24), WidthOf(kBw1), HeightOf(kBw1),
              std::max(1, g_opt.rounds), g_opt.reps);
  std::printf("# MB/s: the image's pixels at one byte each (three at 24 bits) per second,"
              " MB = 10^6 bytes\n");
  std::printf("# x_peer: time of the fastest peer / this time; x_floor: time of the read()"
              " or write() floor / this time\n");
  std::printf("# mem_KiB: peak resident memory added while the case ran\n");
  std::printf("# files in %s\n", g_opt.dir.c_str());
  for (const Peer* p : Peers()) std::printf("# peer: %s\n", p->version);
  {
    FILE* fp = std::fopen("/proc/cpuinfo", "r");
    char line[256];
    while (fp != nullptr && std::fgets(line, sizeof line, fp) != nullptr) {
      if (std::strncmp(line, "model name", 10) == 0) {
        std::printf("# cpu:%s", std::strchr(line, ':') + 1);
        break;
      }
    }
    if (fp != nullptr) std::fclose(fp);
  }
  std::printf("%-30s %9s %9s %7s %7s %9s  %s\n", "case", "MB/s", "ms", "x_peer", "x_floor",
              "mem_KiB", "note");
  std::fflush(stdout);

  // Every case once per round, the rounds one after another, so that a busy
  // moment of a shared machine spoils one round of a case, not all of it.
  std::vector<Result> res(cases.size());
  for (int round = 0; round < std::max(1, g_opt.rounds); ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Result r = RunChild(cases[i]);
      Result& best = res[i];
      if (!r.ok) {
        if (round == 0) best = r;
        continue;
      }
      const long mem = best.ok ? std::max(best.memKiB, r.memKiB) : r.memKiB;
      if (!best.ok || r.ms < best.ms) best = r;
      best.memKiB = mem;
    }
  }

  auto resultOf = [&](const std::string& name) -> const Result* {
    for (size_t i = 0; i < cases.size(); ++i)
      if (cases[i].name == name && res[i].ok) return &res[i];
    return nullptr;
  };
  // The fastest peer of a group, by time.
  auto fastestPeer = [&](const std::string& group, std::string* who) -> double {
    double best = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].peer == nullptr || cases[i].group != group || !res[i].ok) continue;
      if (best == 0 || res[i].ms < best) {
        best = res[i].ms;
        if (who != nullptr) *who = cases[i].peer->name;
      }
    }
    return best;
  };
  auto floorOf = [&](const Case& c) -> double {
    std::string name;
    if (c.op == Op::kLibRead || c.op == Op::kPeerRead) name = "floor.read256k.";
    else if (c.op == Op::kLibWrite || c.op == Op::kPeerWrite) name = "floor.write256k.";
    else return 0;
    const Result* f = resultOf(name + kFiles[c.file].name);
    return f != nullptr ? f->ms : 0;
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Result& r = res[i];
    if (!r.ok) {
      std::printf("%-30s %9s %9s %7s %7s %9s  %s\n", c.name.c_str(), "-", "-", "-", "-", "-",
                  r.note.empty() ? "failed" : r.note.c_str());
      continue;
    }
    const double units = c.op == Op::kFloorMemcpy ? c.memcpyBytes : UnitsOf(c.file);
    char mbs[32], xp[32], xf[32];
    std::string note = r.note;
    if (c.op == Op::kLibSeek || c.op == Op::kFloorSeek) {
      std::snprintf(mbs, sizeof mbs, "-");
      char b[64];
      std::snprintf(b, sizeof b, "%.2f us per seek and line", r.perOpUs);
      note = b;
    } else {
      std::snprintf(mbs, sizeof mbs, "%.1f", units / 1e6 / (r.ms / 1000.0));
    }
    std::snprintf(xp, sizeof xp, "-");
    std::snprintf(xf, sizeof xf, "-");
    if (c.op == Op::kLibRead || c.op == Op::kLibWrite) {
      std::string who;
      const double p = fastestPeer(c.group, &who);
      if (p > 0) {
        std::snprintf(xp, sizeof xp, "%.2f", p / r.ms);
        note += (note.empty() ? "" : "; ") + std::string("fastest peer ") + who;
      }
    }
    if (c.op == Op::kLibRead || c.op == Op::kLibWrite || c.op == Op::kPeerRead ||
        c.op == Op::kPeerWrite) {
      const double f = floorOf(c);
      if (f > 0) std::snprintf(xf, sizeof xf, "%.2f", f / r.ms);
    }
    if (c.op == Op::kFloorRead || c.op == Op::kFloorWrite || c.op == Op::kFloorWriteBlock) {
      char b[64];
      std::snprintf(b, sizeof b, "file %.1f MB", double(FileSize(PathOf(c.file))) / 1e6);
      note = b;
    }
    if (c.op == Op::kLibWrite) {
      // The same lines written twice make the same file.
      if (!FilesEqual(OutPathOf("bmpline", c.file), PathOf(c.file)))
        note += "; OUTPUT DIFFERS FROM THE INPUT FILE";
      if (!g_opt.keep) unlink(OutPathOf("bmpline", c.file).c_str());
    }
    std::printf("%-30s %9s %9.2f %7s %7s %9ld  %s\n", c.name.c_str(), mbs, r.ms, xp, xf,
                r.memKiB, note.c_str());
    std::fflush(stdout);
  }

  // Targets.
  std::printf("\n# targets (measured in this run)\n");
  auto lib = [&](const char* name) { return resultOf(name); };
  auto ratioPeer = [&](const char* name, const char* group) -> double {
    const Result* r = lib(name);
    const double p = fastestPeer(group, nullptr);
    return r != nullptr && p > 0 ? p / r->ms : 0;
  };
  auto ratioPeerNamed = [&](const char* name, const char* peerCase) -> double {
    const Result* r = lib(name);
    const Result* p = resultOf(peerCase);
    return r != nullptr && p != nullptr ? p->ms / r->ms : 0;
  };
  auto ratioFloor = [&](const char* name) -> double {
    const Case* c = Find(cases, name);
    const Result* r = lib(name);
    if (c == nullptr || r == nullptr) return 0;
    const double f = floorOf(*c);
    return f > 0 ? f / r->ms : 0;
  };
  auto mbs = [&](const char* name) -> double {
    const Case* c = Find(cases, name);
    const Result* r = lib(name);
    return c != nullptr && r != nullptr ? UnitsOf(c->file) / 1e6 / (r->ms / 1000.0) : 0;
  };
  auto line = [](const char* what, double v, double goal, const char* unit) {
    if (v <= 0)
      std::printf("target %-44s %8s   goal >= %-6g %s  n/a\n", what, "-", goal, unit);
    else
      std::printf("target %-44s %8.2f   goal >= %-6g %s  %s\n", what, v, goal, unit,
                  v >= goal ? "met" : "NOT MET");
  };
  line("read 24-bit -> RGB vs fastest peer", ratioPeer("bmpline.read.rgb24", "read.rgb24"), 3, "x");
  line("read 24-bit -> RGB vs read() floor", ratioFloor("bmpline.read.rgb24"), 0.4, "x");
  line("read 8-bit -> index vs fastest peer", ratioPeer("bmpline.read.idx8", "read.idx8"), 4, "x");
  line("read 8-bit -> index vs read() floor", ratioFloor("bmpline.read.idx8"), 0.5, "x");
  line("read 4-bit -> index vs FreeImage", ratioPeerNamed("bmpline.read.idx4", "freeimage.read.idx4"), 2, "x");
  line("read 1-bit packed vs FreeImage", ratioPeerNamed("bmpline.read.bw1.packed", "freeimage.read.bw1"), 0.8, "x");
  line("read 1-bit -> index vs FreeImage", ratioPeerNamed("bmpline.read.bw1.index", "freeimage.read.bw1"), 0.5, "x");
  line("RLE8 decode vs fastest peer", ratioPeer("bmpline.read.rle8", "read.rle8"), 3, "x");
  line("RLE4 decode vs fastest peer", ratioPeer("bmpline.read.rle4", "read.rle4"), 3, "x");
  line("write 24-bit vs write() floor", ratioFloor("bmpline.write.rgb24"), 0.8, "x");
  line("write 8-bit vs write() floor", ratioFloor("bmpline.write.idx8"), 0.8, "x");
  line("RLE8 encode vs FreeImage", ratioPeerNamed("bmpline.write.rle8", "freeimage.write.rle8"), 2, "x");
  line("RLE4 encode, source pixels", mbs("bmpline.write.rle4") / 1000.0, 1, "GB/s");
  {
    const Result* far = lib("bmpline.seek.rgb24.far");
    const Result* rnd = lib("bmpline.seek.rgb24.random");
    const Result* past = lib("bmpline.seek.rgb24.past");
    if (far != nullptr && rnd != nullptr && past != nullptr)
      std::printf("target %-44s %8.2f   goal <= 1.5    x  %s  (just past the buffer %.2f,"
                  " random %.2f, a third of the image or more %.2f us)\n",
                  "IFFSeek uncompressed: far / short seek", far->perOpUs / past->perOpUs,
                  far->perOpUs <= 1.5 * past->perOpUs ? "met" : "NOT MET", past->perOpUs,
                  rnd->perOpUs, far->perOpUs);
  }
  {
    long worst = 0;
    std::string who;
    for (size_t i = 0; i < cases.size(); ++i)
      if (cases[i].op >= Op::kLibRead && cases[i].op <= Op::kLibSeek && res[i].ok &&
          res[i].memKiB > worst) {
        worst = res[i].memKiB;
        who = cases[i].name;
      }
    std::printf("target %-44s %8ld   goal <= 1024   KiB %s  (%s)\n",
                "peak memory added, every library case", worst,
                worst <= 1024 ? "met" : "NOT MET", who.c_str());
  }

  // The chart's table: MB/s of the library, each peer and the floor per
  // operation; "?" where there is no figure.
  std::printf("\n# chart: op bmpline");
  const std::vector<const Peer*> peers = Peers();
  for (const Peer* p : peers) std::printf(" %s", p->name);
  std::printf(" floor\n");
  struct Row {
    const char* label;
    const char* libCase;
    FileId file;
    bool write;
  };
  const Row rows[] = {
      {"read-24bit", "bmpline.read.rgb24", kRgb24, false},
      {"read-8bit", "bmpline.read.idx8", kIdx8, false},
      {"read-4bit", "bmpline.read.idx4", kIdx4, false},
      {"read-1bit-packed", "bmpline.read.bw1.packed", kBw1, false},
      {"read-1bit-index", "bmpline.read.bw1.index", kBw1, false},
      {"read-RLE8", "bmpline.read.rle8", kRle8, false},
      {"read-RLE4", "bmpline.read.rle4", kRle4, false},
      {"write-24bit", "bmpline.write.rgb24", kRgb24, true},
      {"write-8bit", "bmpline.write.idx8", kIdx8, true},
      {"write-RLE8", "bmpline.write.rle8", kRle8, true},
      {"write-RLE4", "bmpline.write.rle4", kRle4, true},
  };
  auto fig = [&](const Result* r, FileId f) -> std::string {
    if (r == nullptr) return "?";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", UnitsOf(f) / 1e6 / (r->ms / 1000.0));
    return b;
  };
  for (const Row& row : rows) {
    std::printf("chart %s %s", row.label, fig(resultOf(row.libCase), row.file).c_str());
    for (const Peer* p : peers)
      std::printf(" %s", fig(resultOf(std::string(p->name) + (row.write ? ".write." : ".read.") +
                                      kFiles[row.file].name),
                             row.file)
                             .c_str());
    std::printf(" %s\n", fig(resultOf(std::string(row.write ? "floor.write256k." : "floor.read256k.") +
                                      kFiles[row.file].name),
                             row.file)
                             .c_str());
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bmpline_bench [--dir DIR] [--reps N] [--rounds R] [--small] [--keep]\n"
               "       bmpline_bench --generate --dir DIR [--small]\n"
               "       bmpline_bench --rle-seeks [--dir DIR] [--reps N] [--small]\n"
               "       bmpline_bench --case NAME --dir DIR [--reps N] [--small]\n"
               "       bmpline_bench --list\n");
  return 2;
}

int Main(int argc, char** argv) {
  std::string caseName, pixelsOf;
  bool generateOnly = false, list = false, rleSeeksOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) g_opt.dir = argv[++i];
    else if (a == "--reps" && i + 1 < argc) g_opt.reps = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) g_opt.rounds = std::atoi(argv[++i]);
    else if (a == "--small") g_opt.small = true;
    else if (a == "--keep") g_opt.keep = true;
    else if (a == "--generate") generateOnly = true;
    else if (a == "--rle-seeks") rleSeeksOnly = true;
    else if (a == "--list") list = true;
    else if (a == "--case" && i + 1 < argc) caseName = argv[++i];
    else if (a == "--pixels" && i + 1 < argc) pixelsOf = argv[++i];
    else return Usage();
  }
  if (list) {
    for (const Case& c : AllCases()) std::printf("%s\n", c.name.c_str());
    return 0;
  }
  if (!pixelsOf.empty()) {
    // The pixels of the case's image, for figures per pixel.
    const std::vector<Case> cases = AllCases();
    const Case* c = Find(cases, pixelsOf);
    if (c == nullptr) return 2;
    std::printf("%lld\n", static_cast<long long>(WidthOf(c->file)) * HeightOf(c->file));
    return 0;
  }
  if (!caseName.empty()) {
    if (g_opt.dir.empty()) return Usage();
    const std::vector<Case> cases = AllCases();
    const Case* c = Find(cases, caseName);
    if (c == nullptr) {
      std::fprintf(stderr, "no case %s\n", caseName.c_str());
      return 2;
    }
    const Result r = RunCase(*c);
    std::printf("RESULT %d %.4f %ld %.4f %s\n", r.ok ? 1 : 0, r.ms, r.memKiB, r.perOpUs,
                r.note.empty() ? "-" : r.note.c_str());
    return r.ok ? 0 : 1;
  }

  bool madeDir = false;
  if (g_opt.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/bmpline-bench-XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    if (mkdtemp(t.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    g_opt.dir = t.data();
    madeDir = true;
  } else {
    mkdir(g_opt.dir.c_str(), 0755);
  }
  if (!Generate()) return 1;
  if (generateOnly) return 0;

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  g_self = self;
  // Random access on run-length data, beside a sequential decode.
  int rc = rleSeeksOnly ? 0 : RunAll();
  if (!RunRleSeekCases(PathOf(kRle8), PathOf(kRle4), g_opt.reps)) rc = 1;
  if (madeDir && !g_opt.keep) {
    for (int i = 0; i < kFileCount; ++i) unlink(PathOf(static_cast<FileId>(i)).c_str());
    rmdir(g_opt.dir.c_str());
  }
  return rc;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
