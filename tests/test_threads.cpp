// Handles on different threads: four threads open, read, seek, write and
// close their own images at once, over and over, while a fifth keeps
// opening and closing; everything they read and write is what one thread
// alone reads and writes, and the fifth gets handles or IFF_ERR_NOHANDLE.
// Extended opens have 1024 slots of their own: 32 threads never run out,
// and the four classic slots stay exactly four beside them.
// The callbacks here keep no shared state but an atomic table, so that the
// ThreadSanitizer build sees only the library's own sharing. No test here
// installs the allocation gate, which is process-wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/slots_free.h"

namespace {

using testbmp::Bytes;

// ---- Thread-safe in-memory files ----

struct File {
  Bytes data;
  int64_t pos = 0;
};

// The name handed to IFFOpen: the callback table, then the file.
struct Io {
  IFFFileIO io;
  File* file;
};

// Enough for every extended handle at once, and the classic ones.
constexpr int32_t kMaxFiles = 1100;
std::atomic<File*> g_files[kMaxFiles];

File* FileOf(int32_t h) {
  return h >= 0 && h < kMaxFiles ? g_files[h].load() : nullptr;
}

int32_t IFF_CALL TOpen(const void* name, int32_t oflag, int32_t) {
  File* f = static_cast<const Io*>(name)->file;
  for (int32_t i = 0; i < kMaxFiles; ++i) {
    File* none = nullptr;
    if (g_files[i].compare_exchange_strong(none, f)) {
      f->pos = 0;
      if ((oflag & 0x100) != 0) f->data.clear();  // create truncates
      return i;
    }
  }
  return -1;
}

int32_t IFF_CALL TClose(int32_t h) {
  if (FileOf(h) == nullptr) return -1;
  g_files[h].store(nullptr);
  return 0;
}

int32_t IFF_CALL TRead(int32_t h, void* buf, uint32_t count) {
  File* f = FileOf(h);
  if (f == nullptr) return -1;
  const int64_t avail =
      std::max<int64_t>(0, static_cast<int64_t>(f->data.size()) - f->pos);
  const auto n = static_cast<uint32_t>(std::min<int64_t>(avail, count));
  if (n != 0) std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<int32_t>(n);
}

int32_t IFF_CALL TWrite(int32_t h, const void* buf, uint32_t count) {
  File* f = FileOf(h);
  if (f == nullptr) return -1;
  const auto end = static_cast<size_t>(f->pos) + count;
  if (f->data.size() < end) f->data.resize(end);
  if (count != 0) std::memcpy(f->data.data() + f->pos, buf, count);
  f->pos += count;
  return static_cast<int32_t>(count);
}

int32_t IFF_CALL TSeek(int32_t h, int32_t offset, int32_t origin) {
  File* f = FileOf(h);
  if (f == nullptr) return -1;
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? f->pos
                                     : static_cast<int64_t>(f->data.size());
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return static_cast<int32_t>(f->pos);
}

// Opens, retrying while all four handles are taken by other threads.
int32_t OpenRetrying(Io& io, uint32_t mode, IFFInfo* info) {
  for (;;) {
    const int32_t h = IFFOpen(&io, mode | IFF_OPEN_CUSTOMIO, info);
    if (h != -IFF_ERR_NOHANDLE) return h;
    std::this_thread::yield();
  }
}

// ---- The work of one thread ----

// An input image and how it is read: its layout, and the lines visited by
// seeking after the sequential pass.
struct Job {
  const char* name;
  Bytes file;
  int32_t layout;
};

Bytes Grey(uint16_t bits, int32_t w, int32_t h, uint32_t compression) {
  testbmp::Bitmap bm;
  bm.width = w;
  bm.height = h;
  bm.bits = bits;
  bm.compression = compression;
  bm.palette = testbmp::GreyPalette(bits);
  if (compression == 0) {
    std::vector<Bytes> rows;
    const size_t packed = (static_cast<size_t>(w) * bits + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
      Bytes r(packed);
      for (size_t x = 0; x < packed; ++x)
        r[x] = static_cast<uint8_t>(x * 7 + static_cast<size_t>(y) * 13);
      rows.push_back(r);
    }
    bm.pixels = testbmp::Lines(rows, bits, static_cast<uint32_t>(w));
  } else {
    // Per line: a run, a literal of four pixels, a run, end of line; every
    // tenth line a delta passes over three lines.
    for (int32_t y = 0; y < h;) {
      const auto v = static_cast<uint8_t>(y * 3);
      bm.pixels.insert(bm.pixels.end(), {5, v, 0, 4});
      if (bits == 8)
        bm.pixels.insert(bm.pixels.end(), {1, 2, 3, v});
      else
        bm.pixels.insert(bm.pixels.end(), {0x12, v, 0, 0});
      bm.pixels.insert(bm.pixels.end(), {9, static_cast<uint8_t>(v + 1)});
      if (y % 10 == 9) {
        bm.pixels.insert(bm.pixels.end(), {0, 2, 1, 4});
        y += 4;
      } else {
        bm.pixels.insert(bm.pixels.end(), {0, 0});
        ++y;
      }
    }
    bm.pixels.insert(bm.pixels.end(), {0, 1});
  }
  return testbmp::Build(bm);
}

std::vector<Job> Jobs() {
  return {{"rle8", Grey(8, 40, 300, 1), IFF_LAYOUT_INDEX},
          {"rle4", Grey(4, 40, 300, 2), IFF_LAYOUT_HIGHBITS},
          {"bits4", Grey(4, 45, 120, 0), IFF_LAYOUT_SCALED},
          {"bits1", Grey(1, 200, 90, 0), IFF_LAYOUT_INDEX}};
}

// What one pass over a job gives: every line read sequentially, the lines
// found by seeking back and forth, and the file written from them. Empty
// when a call failed.
struct Outcome {
  Bytes lines;
  Bytes seeks;
  Bytes written;
  std::string failure;
  bool operator==(const Outcome& o) const {
    return lines == o.lines && seeks == o.seeks && written == o.written &&
           failure == o.failure;
  }
};

Outcome RunJob(const Job& job) {
  Outcome out;
  File in{job.file, 0};
  Io rio{{TOpen, TClose, TRead, TWrite, TSeek}, &in};
  IFFInfo info{};
  const int32_t h = OpenRetrying(rio, IFF_MODE_READ, &info);
  if (h < 0) {
    out.failure = "open " + std::to_string(h);
    return out;
  }
  (void)IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(job.layout), 0,
                   nullptr);
  int16_t ls = 0;
  (void)IFFControl(h, IFFC_LINESIZE, 0, 0, &ls);
  const auto size = static_cast<size_t>(ls);
  out.lines.assign(size * static_cast<size_t>(info.height), 0);
  if (IFFGetLine(h, static_cast<uint32_t>(info.height), out.lines.data()) !=
      IFF_OK)
    out.failure = "read";
  Bytes line(size);
  for (int32_t n = info.height - 1; n >= 0; n -= 7) {
    if (IFFSeek(h, n) != IFF_OK || IFFGetLine(h, 1, line.data()) != IFF_OK)
      out.failure = "seek " + std::to_string(n);
    out.seeks.insert(out.seeks.end(), line.begin(), line.end());
  }
  if (IFFClose(h) != IFF_OK) out.failure = "close";

  File dst;
  Io wio{{TOpen, TClose, TRead, TWrite, TSeek}, &dst};
  IFFInfo winfo = info;
  winfo.compression = 0;
  const int32_t w = OpenRetrying(wio, IFF_MODE_CREATE, &winfo);
  if (w < 0) {
    out.failure = "create " + std::to_string(w);
    return out;
  }
  (void)IFFControl(w, IFFC_LAYOUT, static_cast<int16_t>(job.layout), 0,
                   nullptr);
  if (IFFPutLine(w, static_cast<uint32_t>(info.height), out.lines.data()) !=
      IFF_OK)
    out.failure = "put";
  if (IFFClose(w) != IFF_OK) out.failure = "close created";
  out.written = dst.data;
  return out;
}

class Threads : public testslots::SlotsFree {};

TEST_F(Threads, FourWorkersAndAnOpenerGetWhatOneThreadAloneGets) {
  const std::vector<Job> jobs = Jobs();
  std::vector<Outcome> alone;
  for (const Job& j : jobs) {
    alone.push_back(RunJob(j));
    ASSERT_EQ(alone.back().failure, "") << j.name;
    ASSERT_FALSE(alone.back().written.empty()) << j.name;
  }

  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::vector<std::vector<Outcome>> got(jobs.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < jobs.size(); ++i) {
    workers.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) got[i].push_back(RunJob(jobs[i]));
    });
  }
  // The fifth thread: opens and closes a small image as fast as it can.
  std::vector<int32_t> strange;
  uint32_t opened = 0, refused = 0;
  std::thread opener([&] {
    const Bytes small = Grey(8, 3, 2, 0);
    while (!stop.load()) {
      File f{small, 0};
      Io io{{TOpen, TClose, TRead, TWrite, TSeek}, &f};
      IFFInfo info{};
      const int32_t h = IFFOpen(&io, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
      if (h >= 0) {
        ++opened;
        if (IFFClose(h) != IFF_OK) strange.push_back(1000);
      } else if (h == -IFF_ERR_NOHANDLE) {
        ++refused;
      } else {
        strange.push_back(h);
      }
    }
  });
  for (std::thread& t : workers) t.join();
  stop.store(true);
  opener.join();

  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].name);
    ASSERT_EQ(got[i].size(), static_cast<size_t>(kRounds));
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(got[i][static_cast<size_t>(r)].failure, "") << "round " << r;
      EXPECT_TRUE(got[i][static_cast<size_t>(r)] == alone[i]) << "round " << r;
    }
  }
  EXPECT_TRUE(strange.empty()) << "the opener got " << strange.front();
  EXPECT_GT(opened + refused, 0u);
}

// ---- Extended handles ----

constexpr uint32_t kExtendedRead =
    IFF_MODE_READ | IFF_OPEN_EXTENDED | IFF_OPEN_CUSTOMIO;
constexpr int32_t kFirstExtended = 4;
constexpr int32_t kExtendedSlots = 1024;

// Reads every line of an open handle in the index layout; empty on failure.
Bytes ReadAll(int32_t h, const IFFInfo& info) {
  (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  int16_t ls = 0;
  if (IFFControl(h, IFFC_LINESIZE, 0, 0, &ls) != IFF_OK) return {};
  Bytes all(static_cast<size_t>(ls) * static_cast<size_t>(info.height));
  if (IFFGetLine(h, static_cast<uint32_t>(info.height), all.data()) != IFF_OK)
    return {};
  return all;
}

TEST_F(Threads, ThirtyTwoExtendedReadersNeverRunOutOfHandles) {
  const Bytes image = Grey(8, 37, 20, 0);
  Bytes expected;
  {
    File f{image, 0};
    Io io{{TOpen, TClose, TRead, TWrite, TSeek}, &f};
    IFFInfo info{};
    const int32_t h = IFFOpen(&io, kExtendedRead, &info);
    ASSERT_GE(h, kFirstExtended);
    expected = ReadAll(h, info);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(IFFClose(h), IFF_OK);
  }
  constexpr int kThreads = 32;
  constexpr int kRounds = 200;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds && failures[static_cast<size_t>(t)].empty();
           ++r) {
        File f{image, 0};
        Io io{{TOpen, TClose, TRead, TWrite, TSeek}, &f};
        IFFInfo info{};
        const int32_t h = IFFOpen(&io, kExtendedRead, &info);
        std::string& fail = failures[static_cast<size_t>(t)];
        if (h < kFirstExtended || h >= kFirstExtended + kExtendedSlots) {
          fail = "round " + std::to_string(r) + ": open answered " +
                 std::to_string(h);
          break;
        }
        if (ReadAll(h, info) != expected) fail = "lines differ";
        if (IFFClose(h) != IFF_OK) fail = "close failed";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
}

TEST_F(Threads, FourClassicOpensStillRefuseTheFifthBesideExtendedOpens) {
  const Bytes small = Grey(8, 3, 2, 0);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> strange{0};
  std::vector<std::thread> extended;
  for (int t = 0; t < 8; ++t) {
    extended.emplace_back([&] {
      while (!stop.load()) {
        File f{small, 0};
        Io io{{TOpen, TClose, TRead, TWrite, TSeek}, &f};
        IFFInfo info{};
        const int32_t h = IFFOpen(&io, kExtendedRead, &info);
        if (h < kFirstExtended || IFFClose(h) != IFF_OK) strange.store(h);
      }
    });
  }
  std::vector<File> files(5, File{small, 0});
  std::vector<Io> ios;
  for (File& f : files)
    ios.push_back({{TOpen, TClose, TRead, TWrite, TSeek}, &f});
  for (int round = 0; round < 50; ++round) {
    std::vector<int32_t> handles;
    for (int i = 0; i < 4; ++i) {
      IFFInfo info{};
      handles.push_back(IFFOpen(&ios[static_cast<size_t>(i)],
                                IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info));
    }
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles, (std::vector<int32_t>{0, 1, 2, 3}));
    IFFInfo fifth{};
    fifth.filled = 7;
    EXPECT_EQ(IFFOpen(&ios[4], IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &fifth),
              -IFF_ERR_NOHANDLE);
    EXPECT_EQ(fifth.filled, 7u);  // the descriptor is not touched
    for (int32_t h : handles) EXPECT_EQ(IFFClose(h), IFF_OK);
  }
  stop.store(true);
  for (std::thread& t : extended) t.join();
  EXPECT_EQ(strange.load(), 0);
}

// Not on several threads: the slot numbers themselves.
class ExtendedHandles : public testslots::SlotsFree {};

TEST_F(ExtendedHandles, AThousandAndTwentyFourOpenAtOnceThenNoHandle) {
  const Bytes small = Grey(1, 5, 2, 0);
  std::vector<File> files(kExtendedSlots + 2, File{small, 0});
  std::vector<Io> ios;
  for (File& f : files)
    ios.push_back({{TOpen, TClose, TRead, TWrite, TSeek}, &f});
  std::vector<int32_t> handles;
  for (int32_t i = 0; i < kExtendedSlots; ++i) {
    IFFInfo info{};
    handles.push_back(
        IFFOpen(&ios[static_cast<size_t>(i)], kExtendedRead, &info));
    ASSERT_EQ(handles.back(), kFirstExtended + i);  // the lowest free slot
  }
  IFFInfo info{};
  EXPECT_EQ(IFFOpen(&ios[kExtendedSlots], kExtendedRead, &info),
            -IFF_ERR_NOHANDLE);
  // The classic slots are untouched by the extended ones.
  const int32_t classic = IFFOpen(&ios[kExtendedSlots + 1],
                                  IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
  EXPECT_EQ(classic, 0);
  EXPECT_EQ(IFFClose(classic), IFF_OK);
  // A freed extended slot is taken again first.
  EXPECT_EQ(IFFClose(handles[100]), IFF_OK);
  EXPECT_EQ(IFFOpen(&ios[kExtendedSlots], kExtendedRead, &info),
            kFirstExtended + 100);
  for (int32_t h : handles) EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(IFFClose(kFirstExtended + kExtendedSlots), IFF_ERR_BADARG);
  EXPECT_EQ(IFFGetLine(kFirstExtended + kExtendedSlots, 1, nullptr),
            IFF_ERR_BADARG);
}

}  // namespace
