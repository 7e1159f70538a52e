// A progress indicator on standard error; see progress.h.
#include "files/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define BMPLINE_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define BMPLINE_ISATTY(fd) isatty(fd)
#endif

namespace tool {

namespace {

std::atomic<bool> g_quiet{false};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      tty_(!g_quiet && BMPLINE_ISATTY(2) != 0),
      start_ms_(NowMs()) {}

Progress::~Progress() { Done(); }

void QuietProgress() { g_quiet = true; }

void Progress::Update(uint64_t done) {
  if (!tty_) return;
  // Reading the clock for every line would cost more than most lines.
  if ((++calls_ & 15u) != 0 && done != total_) return;
  const int64_t now = NowMs();
  if (now - start_ms_ < 1000 || (drawn_ && now - last_ms_ < 100)) return;
  last_ms_ = now;
  drawn_ = true;
  const unsigned percent =
      total_ == 0
          ? 100u
          : static_cast<unsigned>(std::min<uint64_t>(100, done * 100 / total_));
  std::fprintf(stderr, "\r%s %3u%% (%llu of %llu lines)", label_.c_str(),
               percent, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_));
  std::fflush(stderr);
}

void Progress::Done() {
  if (!drawn_) return;
  drawn_ = false;
  // Wipes the indicator so that the next message starts on a clean line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 40), "");
  std::fflush(stderr);
}

}  // namespace tool
