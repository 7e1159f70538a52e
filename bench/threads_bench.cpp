// Benchmark of many handles and wide lines: N threads each reading their
// own 8-bit file through extended handles, beside the same threads running
// the read() floor over the same files; and a 24-bit image 20000 pixels
// wide (60000-byte lines) against the floor. Prints one line per case:
// name, MB/s of file bytes, and the ratio to the floor. Figures only, never
// a pass or fail.
//   bmpline_threads_bench [DIR]   (files are made in DIR, default /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bmpline.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Image {
  int32_t width;
  int32_t height;
  uint32_t type;
  uint32_t bits;  // the descriptor's bitsPerSample
};

// Writes a gradient through the library, in the extended mode.
bool Make(const std::string& path, const Image& im) {
  IFFInfo info{0, im.width, im.height, im.type, im.bits, 0, 0};
  const int32_t h =
      IFFOpen(path.c_str(), IFF_MODE_CREATE | IFF_OPEN_EXTENDED, &info);
  if (h < 0) return false;
  int32_t size = 0;
  (void)IFFControl(h, IFFC_LINESIZE32, 0, 0, &size);
  std::vector<uint8_t> line(static_cast<size_t>(size));
  bool ok = true;
  for (int32_t y = 0; y < im.height && ok; ++y) {
    for (size_t x = 0; x < line.size(); ++x)
      line[x] = static_cast<uint8_t>(x + static_cast<size_t>(y) * 3);
    ok = IFFPutLine(h, 1, line.data()) == IFF_OK;
  }
  return IFFClose(h) == IFF_OK && ok;
}

// Reads every line in the index layout; the file's bytes, or -1.
int64_t ReadLib(const std::string& path) {
  IFFInfo info{};
  const int32_t h = IFFOpen(path.c_str(), IFF_OPEN_EXTENDED, &info);
  if (h < 0) return -1;
  (void)IFFControl(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr);
  int32_t size = 0;
  (void)IFFControl(h, IFFC_LINESIZE32, 0, 0, &size);
  std::vector<uint8_t> line(static_cast<size_t>(size));
  for (int32_t y = 0; y < info.height; ++y)
    if (IFFGetLine(h, 1, line.data()) != IFF_OK) return -1;
  if (IFFClose(h) != IFF_OK) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t bytes = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return bytes;
}

// The floor: read() of the whole file in the library's block size.
int64_t ReadFloor(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<uint8_t> block(262140);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  return total;
}

// Best of five runs of `threads` threads, each over its own file (from the
// page cache, as the library's figures elsewhere); MB/s.
double Rate(int threads, const std::vector<std::string>& files,
            int64_t (*read)(const std::string&)) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    std::vector<int64_t> got(static_cast<size_t>(threads), -1);
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // Eight passes, so that a run lasts long enough to time.
        int64_t sum = 0;
        for (int pass = 0; pass < 8 && sum >= 0; ++pass) {
          const int64_t b = read(files[static_cast<size_t>(t)]);
          sum = b < 0 ? -1 : sum + b;
        }
        got[static_cast<size_t>(t)] = sum;
      });
    for (std::thread& t : pool) t.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    int64_t bytes = 0;
    for (int64_t b : got) {
      if (b < 0) return -1;
      bytes += b;
    }
    best = std::max(best, static_cast<double>(bytes) / 1e6 / s);
  }
  return best;
}

void Row(const std::string& name, double lib, double floor) {
  std::printf("%-28s %9.0f MB/s   floor %9.0f MB/s   ratio %.2f\n",
              name.c_str(), lib, floor, floor > 0 ? lib / floor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  constexpr int kMostThreads = 15;
  const Image grey{4000, 4000, IFF_TYPE_GRAY, 8};  // 16 MB each
  std::vector<std::string> files;
  for (int t = 0; t < kMostThreads; ++t) {
    files.push_back(dir + "/bmpline_threads_" + std::to_string(t) + ".bmp");
    if (!Make(files.back(), grey)) {
      std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
      return 1;
    }
  }
  for (int threads : {1, 4, 8, 15})
    Row("threads." + std::to_string(threads) + ".idx8",
        Rate(threads, files, ReadLib), Rate(threads, files, ReadFloor));
  const std::string wide = dir + "/bmpline_wide24.bmp";
  if (!Make(wide, Image{20000, 1000, IFF_TYPE_RGB, 8})) return 1;
  const std::vector<std::string> one{wide};
  Row("read.rgb24.20000wide", Rate(1, one, ReadLib), Rate(1, one, ReadFloor));
  for (const std::string& f : files) std::remove(f.c_str());
  std::remove(wide.c_str());
  return 0;
}
