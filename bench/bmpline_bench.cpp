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
//
// images.cpp makes the input files, cases.cpp holds the cases and runs one,
// report.cpp prints the results; the targets are the rows of targets.tsv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cases.h"
#include "images.h"
#include "report.h"
#include "seek_cases.h"

namespace bench {

namespace {

// Every case in a child process of its own (self is this program), the
// rounds one after another; then the report.
int RunAll(const std::string& self) {
  const std::vector<Case> cases = AllCases();
  PrintHeader();
  // Every case once per round, the rounds one after another, so that a busy
  // moment of a shared machine spoils one round of a case, not all of it.
  std::vector<Result> res(cases.size());
  for (int round = 0; round < std::max(1, g_opt.rounds); ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Result r = RunChild(cases[i], self);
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

  PrintCases(cases, res);
  PrintTargets(cases, res, BENCH_TARGETS_FILE);
  PrintChart(cases, res);
  return 0;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: bmpline_bench [--dir DIR] [--reps N] [--rounds R] [--small] "
      "[--keep]\n"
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
    if (a == "--dir" && i + 1 < argc)
      g_opt.dir = argv[++i];
    else if (a == "--reps" && i + 1 < argc)
      g_opt.reps = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      g_opt.rounds = std::atoi(argv[++i]);
    else if (a == "--small")
      g_opt.small = true;
    else if (a == "--keep")
      g_opt.keep = true;
    else if (a == "--generate")
      generateOnly = true;
    else if (a == "--rle-seeks")
      rleSeeksOnly = true;
    else if (a == "--list")
      list = true;
    else if (a == "--case" && i + 1 < argc)
      caseName = argv[++i];
    else if (a == "--pixels" && i + 1 < argc)
      pixelsOf = argv[++i];
    else
      return Usage();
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
    std::printf("%lld\n",
                static_cast<long long>(WidthOf(c->file)) * HeightOf(c->file));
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
    std::printf("RESULT %d %.4f %ld %.4f %s\n", r.ok ? 1 : 0, r.ms, r.memKiB,
                r.perOpUs, r.note.empty() ? "-" : r.note.c_str());
    return r.ok ? 0 : 1;
  }

  bool madeDir = false;
  if (g_opt.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                       "/bmpline-bench-XXXXXX";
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
  // Random access on run-length data, beside a sequential decode.
  int rc = rleSeeksOnly ? 0 : RunAll(self);
  if (!RunRleSeekCases(PathOf(kRle8), PathOf(kRle4), g_opt.reps)) rc = 1;
  if (madeDir && !g_opt.keep) {
    for (int i = 0; i < kFileCount; ++i)
      unlink(PathOf(static_cast<FileId>(i)).c_str());
    rmdir(g_opt.dir.c_str());
  }
  return rc;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
