// The cases and running them.
#include "cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmpline.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// With the header present, its own start and stop requests are used; otherwise both are defined
// below as nothing, so RunCase compiles the same either way.
#define BENCH_HAVE_CALLGRIND 1
#endif
#endif
#ifndef BENCH_HAVE_CALLGRIND
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace bench {

namespace {

// Only the difference of two readings means anything. The steady clock does not jump when the
// system time is set, so a run cannot come out negative.
double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch())
      .count();
}

// Answers the number after "key:" in this process's status file, or -1 when the file cannot be
// opened or has no such line. strtol skips the blanks before the number and stops at the unit
// after it.
long StatusKiB(const char* key) {
  FILE* fp = std::fopen("/proc/self/status", "r");
  if (fp == nullptr) return -1;
  char line[256];
  long v = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    // The colon has to follow at once, so a key that is only the beginning of a longer one does
    // not match.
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
    if (write(fd, "5", 1) != 1) { /* the peak then counts from the start */
    }
    close(fd);
  }
  // The resident set at this moment is the base that RunCase subtracts from the later peak, so
  // whatever the setup has already touched is not charged to the case.
  return StatusKiB("VmRSS");
}

// Random line targets for a seek case, from a fixed seed.
std::vector<int32_t> SeekTargets(Seek kind, int32_t height, int32_t stride,
                                 size_t count) {
  // Lines one buffer load holds.
  const int32_t perLoad =
      static_cast<int32_t>(kLibraryBlock / static_cast<uint32_t>(stride));
  std::vector<int32_t> t;
  // The seed is fixed, so two calls with the same arguments give the same lines in the same order,
  // in whichever process they run.
  uint32_t s = 12345;
  auto next = [&s]() {
    s = s * 1103515245U + 12345U;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before callers take a remainder.
    return s >> 8;
  };
  int32_t cur = height / 2;
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case Seek::kRandom:
        cur = static_cast<int32_t>(next() % static_cast<uint32_t>(height));
        break;
      case Seek::kBack:
        cur -=
            static_cast<int32_t>(next() % 8) + 2;  // the line read moved on one
        if (cur < 0) cur = height - 1;
        break;
      case Seek::kAhead:
        // The new target lies 1 to 8 lines after the previous one; a step of 1 is the line the
        // reader already stands at.
        cur += static_cast<int32_t>(next() % 8) + 1;
        if (cur >= height) cur = 0;
        break;
      case Seek::kPast:
        // Steps perLoad + 1 to 2 * perLoad lines on, beyond what a load starting at the previous
        // target can hold. With a stride of 24000 bytes perLoad is 262140 / 24000 = 10, so the
        // step is 11 to 20 lines. Past the end it restarts within the first 16 lines.
        cur += perLoad + 1 +
               static_cast<int32_t>(next() % static_cast<uint32_t>(perLoad));
        if (cur >= height) cur = static_cast<int32_t>(next() % 16);
        break;
      case Seek::kFar:
        // Adds one to two thirds of the height and wraps round. At 6000 lines the step is 2000 to
        // 4000, so a target that wraps lands 2000 to 4000 lines back, and the distance stays at
        // least a third of the image either way.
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

// One run of a library read: every line into one caller line, or all of
// them in one call into the caller's image (whole, which holds them all).
bool LibReadOnce(const Case& c, uint8_t* whole) {
  IFFInfo info{};
  const std::string path = PathOf(c.file);
  // Files with bit masks of their own are opened in the extended mode, the others in the plain
  // one.
  const uint32_t mode = kFiles[c.file].bitFields
                            ? IFF_MODE_READ | IFF_OPEN_EXTENDED
                            : IFF_MODE_READ;
  const int32_t h = IFFOpen(path.c_str(), mode, &info);
  if (h < 0) return false;
  // The layout is set before the line size is asked for, so that the size and the buffer made from
  // it belong to the layout the lines are read in.
  int32_t err =
      IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(c.layout), 0, nullptr);
  uint16_t lineSize = 0;
  if (err == IFF_OK) err = IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize);
  // The extra byte keeps the request above zero when an earlier error has left lineSize at 0. The
  // buffer is made and freed within the timed run.
  auto* line = static_cast<uint8_t*>(std::malloc(lineSize + 1u));
  // The three shapes exclude each other: each loop below tests the shape in its condition and is
  // passed over when it is not its own. Here whole must hold info.height lines, which RunCase
  // provides for.
  if (c.shape == Shape::kWhole && err == IFF_OK)
    err = IFFGetLine(h, static_cast<uint32_t>(info.height), whole);
  for (int32_t y = 0;
       c.shape == Shape::kLines && y < info.height && err == IFF_OK; ++y)
    err = IFFGetLine(h, 1, line);
  // y is tested and then lowered, so the body sees height - 1 down to 0. The seek is needed for
  // each line because a read leaves the reader at the following line, not the one before.
  for (int32_t y = info.height;
       c.shape == Shape::kBackward && y-- > 0 && err == IFF_OK;) {
    err = IFFSeek(h, y);
    if (err == IFF_OK) err = IFFGetLine(h, 1, line);
  }
  std::free(line);
  // The file is closed after an error too, and a failing close makes the run fail even when every
  // line was read.
  const int32_t cl = IFFClose(h);
  return err == IFF_OK && cl == IFF_OK;
}

// Opens the file once and reads one line at each target, stopping at the first error. Opening and
// closing are part of the timed run and so are spread over the targets. The mode is the plain one,
// so the case's file must not need the extended mode.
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

// Reads the file to its end in blocks. With lineCopy 0 the bytes are only read; otherwise they are
// also copied out in pieces of lineCopy bytes into line, which must hold that many. The pieces are
// counted from the first byte of the file, headers included, as only the cost of the copying
// matters.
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
    // need and filled add up to lineCopy throughout, also when a line runs over the end of a
    // block.
    uint32_t need = lineCopy, filled = 0;
    for (;;) {
      if (have == 0) {
        const ssize_t n = read(fd, buf, block);
        if (n <= 0) break;
        have = static_cast<size_t>(n);
        at = 0;
      }
      // Takes the rest of the line or the rest of the block, whichever is smaller. With lines of
      // 24000 bytes a block of 262140 gives ten lines and 22140 bytes of the eleventh; the missing
      // 1860 come from the next block.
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

// The file read on into one buffer of its size, a block a call.
bool FloorReadImageOnce(const std::string& path, size_t block, uint8_t* image,
                        size_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < size) {
    // The last read asks only for what still fits, so it cannot run past the image. A read may
    // also bring less than asked; at then moves on by what came.
    const ssize_t n = read(fd, image + at, std::min(block, size - at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  // An early end or a read error leaves at below size and makes the run fail.
  return at == size;
}

bool FloorWriteOnce(const std::string& path, const std::vector<uint8_t>& bytes,
                    size_t block) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t at = 0;
  bool ok = true;
  while (at < bytes.size()) {
    const size_t n = std::min<size_t>(block, bytes.size() - at);
    // A write that takes fewer bytes than asked counts as a failure and is not continued.
    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
      ok = false;
      break;
    }
    at += n;
  }
  close(fd);
  return ok;
}

// A zero-filled buffer that starts on a page.
class PageBuffer {
 public:
  PageBuffer() = default;
  // The destructor frees p_, so a copy sharing the pointer would free it twice.
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { std::free(p_); }
  // Drops the old block and makes one of n bytes filled with v. aligned_alloc wants a multiple of
  // the alignment, so 262140 bytes become 262144, while size() still answers n. The memset also
  // touches each page, which brings the memory in before the peak is reset. If the allocation
  // fails, data() is null and size() is 0.
  void Assign(size_t n, uint8_t v) {
    std::free(p_);
    p_ = static_cast<uint8_t*>(
        std::aligned_alloc(4096, (n + 4095) / 4096 * 4096));
    n_ = p_ != nullptr ? n : 0;
    if (p_ != nullptr) std::memset(p_, v, n_);
  }
  uint8_t* data() { return p_; }
  size_t size() const { return n_; }

 private:
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace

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

// A child process builds this list again and looks its case up by name, so names must be unique
// and must come out the same in parent and child. Floors and seek cases have an empty group.
std::vector<Case> AllCases() {
  std::vector<Case> c;
  // The reference answered is good only until the next add, which may move the vector's elements.
  // The calls below use it at once, to set one more field in the same statement.
  auto add = [&c](std::string name, Op op, FileId f,
                  std::string group) -> Case& {
    Case k;
    k.name = std::move(name);
    k.op = op;
    k.file = f;
    k.group = std::move(group);
    c.push_back(k);
    return c.back();
  };
  const FileId readFiles[] = {kRgb24, kIdx8,   kIdx4,   kBw1,      kRle8,
                              kRle4,  kRgb565, kRgba32, kRle4Pairs};
  const FileId writeFiles[] = {kRgb24, kIdx8,   kBw1, kRle8,
                               kRle4,  kBgra32, kW565};
  for (FileId f : readFiles) {
    add(std::string("floor.read256k.") + kFiles[f].name, Op::kFloorRead, f, "");
    add("floor.read" + std::to_string(kLibraryBlock) + "+line." +
            kFiles[f].name,
        Op::kFloorReadLine, f, "");
  }
  for (FileId f : writeFiles) {
    add(std::string("floor.write256k.") + kFiles[f].name, Op::kFloorWrite, f,
        "");
    add("floor.write" + std::to_string(kLibraryBlock) + "." + kFiles[f].name,
        Op::kFloorWriteBlock, f, "");
  }
  add("floor.readimage.rgb24", Op::kFloorReadImage, kRgb24, "");
  add("floor.readimage.idx8", Op::kFloorReadImage, kIdx8, "");
  add("floor.memcpy.rgb24", Op::kFloorMemcpy, kRgb24, "").memcpyBytes =
      UnitsOf(kRgb24);
  add("floor.memcpy.idx8", Op::kFloorMemcpy, kIdx8, "").memcpyBytes =
      UnitsOf(kIdx8);
  add("floor.memcpy.bw1", Op::kFloorMemcpy, kBw1, "").memcpyBytes =
      UnitsOf(kBw1);
  add("floor.seek+read.rgb24", Op::kFloorSeek, kRgb24, "");

  add("bmpline.read.rgb24", Op::kLibRead, kRgb24, "read.rgb24");
  add("bmpline.read.idx8", Op::kLibRead, kIdx8, "read.idx8");
  add("bmpline.read.idx4", Op::kLibRead, kIdx4, "read.idx4");
  add("bmpline.read.bw1.packed", Op::kLibRead, kBw1, "read.bw1").layout =
      IFF_LAYOUT_PACKED;
  add("bmpline.read.bw1.index", Op::kLibRead, kBw1, "read.bw1");
  add("bmpline.read.rle8", Op::kLibRead, kRle8, "read.rle8");
  add("bmpline.read.rle4", Op::kLibRead, kRle4, "read.rle4");
  add("bmpline.read.rgb565", Op::kLibRead, kRgb565, "read.rgb565");
  add("bmpline.read.rgba32", Op::kLibRead, kRgba32, "read.rgba32");
  add("bmpline.read.rle4pairs", Op::kLibRead, kRle4Pairs, "read.rle4pairs");
  add("bmpline.read.rgb24.whole", Op::kLibRead, kRgb24, "read.rgb24").shape =
      Shape::kWhole;
  add("bmpline.read.idx8.whole", Op::kLibRead, kIdx8, "read.idx8").shape =
      Shape::kWhole;
  add("bmpline.read.idx8.backward", Op::kLibRead, kIdx8, "read.idx8").shape =
      Shape::kBackward;
  for (FileId f : writeFiles)
    add(std::string("bmpline.write.") + kFiles[f].name, Op::kLibWrite, f,
        std::string("write.") + kFiles[f].name);
  add("bmpline.write.bw1.packed", Op::kLibWrite, kBw1, "write.bw1").layout =
      IFF_LAYOUT_PACKED;
  add("bmpline.write.rgb24.whole", Op::kLibWrite, kRgb24, "write.rgb24").shape =
      Shape::kWhole;
  add("bmpline.write.idx8.whole", Op::kLibWrite, kIdx8, "write.idx8").shape =
      Shape::kWhole;
  add("bmpline.write.bgra32.whole", Op::kLibWrite, kBgra32, "write.bgra32")
      .shape = Shape::kWhole;
  add("bmpline.write.w565.whole", Op::kLibWrite, kW565, "write.w565").shape =
      Shape::kWhole;
  add("bmpline.seek.rgb24.random", Op::kLibSeek, kRgb24, "").seek =
      Seek::kRandom;
  add("bmpline.seek.rgb24.back", Op::kLibSeek, kRgb24, "").seek = Seek::kBack;
  add("bmpline.seek.rgb24.ahead", Op::kLibSeek, kRgb24, "").seek = Seek::kAhead;
  add("bmpline.seek.rgb24.past", Op::kLibSeek, kRgb24, "").seek = Seek::kPast;
  add("bmpline.seek.rgb24.far", Op::kLibSeek, kRgb24, "").seek = Seek::kFar;
  add("bmpline.seek.rle8.random", Op::kLibSeek, kRle8, "").seek = Seek::kRandom;

  // Each peer gets a case for each file, whether it can handle the file or not. One that cannot
  // fails in decode or prepare, and its result carries a note saying so.
  for (const Peer* p : Peers()) {
    for (FileId f : readFiles)
      add(std::string(p->name) + ".read." + kFiles[f].name, Op::kPeerRead, f,
          std::string("read.") + kFiles[f].name)
          .peer = p;
    for (FileId f : writeFiles)
      add(std::string(p->name) + ".write." + kFiles[f].name, Op::kPeerWrite, f,
          std::string("write.") + kFiles[f].name)
          .peer = p;
  }
  return c;
}

// Whole and packed writes get names of their own, such as out.bmpline-whole.rgb24.bmp, so they do
// not overwrite the line-by-line output of the same image. The whole shape is looked at first.
std::string LibOutPath(const Case& c) {
  return OutPathOf(c.shape == Shape::kWhole        ? "bmpline-whole"
                   : c.layout == IFF_LAYOUT_PACKED ? "bmpline-packed"
                                                   : "bmpline",
                   c.file);
}

// The pointer leads into cases, so it is good only while that vector lives and is not changed.
const Case* Find(const std::vector<Case>& cases, const std::string& name) {
  for (const Case& c : cases)
    if (c.name == name) return &c;
  return nullptr;
}

Result RunCase(const Case& c) {
  Result r;
  // At least one run is made, so a successful case always has a time.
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

  // Setup for the operation. What is allocated and filled here is in memory before ResetPeak, so
  // neither its time nor its size is counted.
  switch (c.op) {
    case Op::kLibWrite:
    case Op::kPeerWrite:
      source = c.op == Op::kLibWrite && c.layout == IFF_LAYOUT_PACKED
                   ? PackedImage(c.file)
                   : MakeImage(c.file);
      src.width = WidthOf(c.file);
      src.height = HeightOf(c.file);
      src.kind = kFiles[c.file].kind;
      // src only points at the pixels. source lives until the function returns, past the release
      // of the prepared image, so a peer's image may go on referring to them.
      src.pixels = source.data();
      src.rowBytes = SourceRowBytes(c.file);
      out = c.op == Op::kLibWrite ? LibOutPath(c)
                                  : OutPathOf(c.peer->name, c.file);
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
      // Both buffers are written in full beforehand, so the timed copy does not pay for the first
      // touch of their pages.
      bufA.Assign(static_cast<size_t>(c.memcpyBytes), 1);
      bufB.assign(static_cast<size_t>(c.memcpyBytes), 2);
      break;
    case Op::kFloorReadImage:
      bufA.Assign(static_cast<size_t>(FileSize(PathOf(c.file))), 0);
      break;
    case Op::kFloorRead:
    case Op::kFloorReadLine:
    case Op::kFloorSeek:
      // kFloorBlock is 4 bytes larger than kLibraryBlock, so this one buffer serves the reads of
      // either size.
      bufA.Assign(kFloorBlock, 0);
      bufB.assign(static_cast<size_t>(StoredStride(c.file)), 0);
      if (c.op == Op::kFloorSeek)
        targets = SeekTargets(Seek::kRandom, HeightOf(c.file),
                              StoredStride(c.file), 4000);
      break;
    case Op::kLibRead:
      // The caller's image, touched before the timing like a peer's own.
      if (c.shape == Shape::kWhole)
        bufA.Assign(
            SourceRowBytes(c.file) * static_cast<size_t>(HeightOf(c.file)), 0);
      break;
    case Op::kLibSeek:
      // For rgb24 in the random pattern these are the same arguments as the seek floor's, so both
      // visit the same 4000 lines in the same order. The run-length file gets 64 targets.
      targets = SeekTargets(c.seek, HeightOf(c.file), StoredStride(c.file),
                            c.file == kRle8 ? 64 : 4000);
      break;
    default:
      break;
  }

  // Must come after the setup and before the first run; any later, and memory the operation itself
  // takes would be in the base.
  const long base = ResetPeak();
  double best = 1e300;
  bool ok = true;
  for (int i = 0; i < reps && ok; ++i) {
    // The previous output is removed before the clock starts, so each run creates a new file and
    // the time to delete the old one is not counted.
    if (!out.empty()) unlink(out.c_str());
    const double t0 = NowMs();
    CALLGRIND_START_INSTRUMENTATION;
    switch (c.op) {
      case Op::kFloorRead:
        ok =
            FloorReadOnce(PathOf(c.file), kFloorBlock, 0, bufA.data(), nullptr);
        break;
      case Op::kFloorReadImage:
        ok = FloorReadImageOnce(PathOf(c.file), kFloorBlock, bufA.data(),
                                bufA.size());
        break;
      case Op::kFloorReadLine:
        ok = FloorReadOnce(PathOf(c.file), kLibraryBlock,
                           static_cast<uint32_t>(StoredStride(c.file)),
                           bufA.data(), bufB.data());
        break;
      case Op::kFloorWrite:
        ok = FloorWriteOnce(out, fileBytes, kFloorBlock);
        break;
      case Op::kFloorWriteBlock:
        ok = FloorWriteOnce(out, fileBytes, kLibraryBlock);
        break;
      case Op::kFloorMemcpy:
        std::memcpy(bufB.data(), bufA.data(), bufA.size());
        break;
      case Op::kFloorSeek: {
        const int fd = open(PathOf(c.file).c_str(), O_RDONLY);
        ok = fd >= 0;
        const int64_t stride = StoredStride(c.file);
        // Opening the file and reading its data offset are inside the timing here, as LibSeekOnce
        // has its open inside too.
        const int64_t first = DataOffsetOf(PathOf(c.file));
        for (size_t k = 0; k < targets.size() && ok; ++k) {
          // A read near the end of the file may bring less than a block; any byte at all counts as
          // success.
          ok = lseek(fd, static_cast<off_t>(first + targets[k] * stride),
                     SEEK_SET) >= 0 &&
               read(fd, bufA.data(), kLibraryBlock) > 0;
        }
        if (fd >= 0) close(fd);
        break;
      }
      case Op::kLibRead:
        ok = LibReadOnce(c, bufA.data());
        break;
      case Op::kLibWrite:
        ok = WriteWithLibrary(c.file, out, source.data(),
                              c.shape == Shape::kWhole, c.layout) == IFF_OK;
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
  // Read before the prepared image is released. It is the peak over all the runs, not that of the
  // best one.
  const long peak = StatusKiB("VmHWM");
  if (prepared != nullptr) c.peer->release(prepared);
  // The library's outputs stay in the directory, where LibOutPath finds them; those of the peers
  // and floors go unless --keep is given.
  if (!g_opt.keep && !out.empty() && c.op != Op::kLibWrite) unlink(out.c_str());
  if (!ok) return r;
  r.ok = true;
  r.ms = best;
  // A peak below the base is reported as 0; -1 says that one of the two could not be read.
  r.memKiB = base >= 0 && peak >= 0 ? std::max(0L, peak - base) : -1;
  // Milliseconds for all targets become microseconds for one: 80 ms over 4000 targets is 80 * 1000
  // / 4000 = 20.
  if (!targets.empty()) r.perOpUs = best * 1000.0 / double(targets.size());
  if (c.op == Op::kPeerRead || c.op == Op::kPeerWrite)
    r.note =
        c.peer->describe(kFiles[c.file].kind, kFiles[c.file].compression != 0,
                         c.op == Op::kPeerWrite);
  return r;
}

// Starts this program again for one case, so that its heap and peak resident set owe nothing to
// the cases before it. Without a RESULT line the result is not ok and its note says that the child
// failed.
Result RunChild(const Case& c, const std::string& self) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, which is how its RESULT line gets here; its
    // error output still goes where the parent's does.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const std::string reps = std::to_string(g_opt.reps);
    std::vector<const char*> argv = {
        self.c_str(),      "--case", c.name.c_str(), "--dir",
        g_opt.dir.c_str(), "--reps", reps.c_str()};
    // --small has to be passed on, as the child works out the image sizes for itself and they must
    // match the files in the directory.
    if (g_opt.small) argv.push_back("--small");
    if (g_opt.keep) argv.push_back("--keep");
    argv.push_back(nullptr);
    execv(self.c_str(), const_cast<char* const*>(argv.data()));
    // Reached only when execv fails. _exit leaves alone the output buffers copied from the parent
    // by fork, which exit would write out a second time.
    _exit(127);
  }
  // As long as the parent held this end open, the loop below would not see the end of the data.
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  // The pipe is emptied before waitpid; waiting first could hang on a child blocked by a full
  // pipe.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Searched for rather than expected at the start, since other text may be printed ahead of it.
  const size_t at = text.find("RESULT ");
  if (at == std::string::npos) {
    r.note = "child failed";
    return r;
  }
  int okFlag = 0;
  char note[256] = {0};
  // The width of 255 leaves room for the closing null, and the set takes blanks too, so "cannot
  // read this" arrives in one piece. Main prints "-" for an empty note, which is turned back
  // below.
  std::sscanf(text.c_str() + at, "RESULT %d %lf %ld %lf %255[^\n]", &okFlag,
              &r.ms, &r.memKiB, &r.perOpUs, note);
  r.ok = okFlag != 0;
  r.note = note;
  if (r.note == "-") r.note.clear();
  return r;
}

}  // namespace bench
