// Random access on run-length data, measured in this process.
#include "seek_cases.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bmpline.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// There is no destructor, so whoever opens the handle must close it with IFFClose.
struct Opened {
  int32_t h = -1;
  IFFInfo info{};
  std::vector<uint8_t> line;
};

bool Open(const std::string& path, Opened& o) {
  o.h = IFFOpen(path.c_str(), IFF_MODE_READ, &o.info);
  if (o.h < 0) return false;
  int16_t ls = 0;
  if (IFFControl(o.h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr) != IFF_OK ||
      IFFControl(o.h, IFFC_LINESIZE, 0, 0, &ls) != IFF_OK)
    return false;
  // The size arrives in a signed 16-bit value. Going through uint16_t recovers sizes above 32767:
  // -25536 becomes 40000. The extra byte keeps the buffer from being empty.
  o.line.resize(static_cast<uint16_t>(ls) + 1u);
  return true;
}

std::vector<int32_t> Targets(int32_t height, size_t count, uint32_t seed) {
  std::vector<int32_t> t;
  for (size_t i = 0; i < count; ++i) {
    // A linear congruential step with unsigned wraparound: the same seed gives the same lines in
    // each run, so runs can be compared. The shift below drops the low bits, which repeat soonest
    // in such a generator.
    seed = seed * 1103515245u + 12345u;
    t.push_back(
        static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(height)));
  }
  return t;
}

// One sequential decode of the whole file, opening and closing included.
double SequentialMs(const std::string& path, bool* ok) {
  Opened o;
  const auto a = Clock::now();
  *ok = *ok && Open(path, o);
  for (int32_t y = 0; y < o.info.height && *ok; ++y)
    *ok = IFFGetLine(o.h, 1, o.line.data()) == IFF_OK;
  *ok = *ok && IFFClose(o.h) == IFF_OK;
  // ok is carried from run to run: after one failure the later calls do no work, and the caller
  // discards their times.
  return Ms(a, Clock::now());
}

bool OneFile(const char* name, const std::string& path, int reps) {
  bool ok = true;
  // Starts above any real time, so the minimum over the runs replaces it.
  double seq = 1e30;
  for (int r = 0; r < reps; ++r) seq = std::min(seq, SequentialMs(path, &ok));

  // Cold: a fresh handle, one seek and one line, which decodes up to the
  // target once.
  Opened probe;
  ok = ok && Open(path, probe);
  const int32_t height = probe.info.height;
  ok = ok && IFFClose(probe.h) == IFF_OK;
  const std::vector<int32_t> cold = Targets(height, 16, 99);
  double coldMs = 0;
  for (int32_t n : cold) {
    Opened o;
    ok = ok && Open(path, o);
    // The clock starts after Open, so unlike the sequential figure this one leaves out opening and
    // closing.
    const auto a = Clock::now();
    ok = ok && IFFSeek(o.h, n) == IFF_OK &&
         IFFGetLine(o.h, 1, o.line.data()) == IFF_OK;
    coldMs += Ms(a, Clock::now());
    ok = ok && IFFClose(o.h) == IFF_OK;
  }
  // The mean of the 16 targets, since the cost of one depends on how deep its line lies.
  coldMs /= static_cast<double>(cold.size());

  // Warm: after one pass over every line, random seeks and one line each.
  const std::vector<int32_t> warm = Targets(height, 4000, 12345);
  double warmMs = 1e30;
  for (int r = 0; r < reps && ok; ++r) {
    Opened o;
    ok = Open(path, o);
    for (int32_t y = 0; y < height && ok; ++y)
      ok = IFFGetLine(o.h, 1, o.line.data()) == IFF_OK;
    const auto a = Clock::now();
    for (int32_t n : warm)
      ok = ok && IFFSeek(o.h, n) == IFF_OK &&
           IFFGetLine(o.h, 1, o.line.data()) == IFF_OK;
    // The mean over 4000 seeks within a run, then the best run. The full pass before the clock is
    // not timed.
    warmMs = std::min(warmMs,
                      Ms(a, Clock::now()) / static_cast<double>(warm.size()));
    ok = ok && IFFClose(o.h) == IFF_OK;
  }
  // One failed call anywhere above drops the figures of all three measurements for this file.
  if (!ok) {
    std::printf("bmpline.seek.%s.random  failed\n", name);
    return false;
  }
  std::printf("bmpline.read.%s  sequential decode %.2f ms\n", name, seq);
  // Milliseconds times 1000 are microseconds: 0.5 ms beside a decode of 10 ms prints 500.0 us and
  // 5.0 %.
  std::printf(
      "bmpline.seek.%s.random.cold  %.1f us per seek and line (%.1f %% of the "
      "decode)\n",
      name, 1000 * coldMs, 100 * coldMs / seq);
  std::printf(
      "bmpline.seek.%s.random.warm  %.2f us per seek and line (%.3f %% of the "
      "decode)\n",
      name, 1000 * warmMs, 100 * warmMs / seq);
  return true;
}

}  // namespace

bool RunRleSeekCases(const std::string& rle8Path, const std::string& rle4Path,
                     int reps) {
  // Both results are stored before they are combined, so the second file is measured even when the
  // first fails.
  const bool a = OneFile("rle8", rle8Path, reps);
  const bool b = OneFile("rle4", rle4Path, reps);
  return a && b;
}

}  // namespace bench
