// Printing a run.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "images.h"

namespace bench {

namespace {

// The figures of one run, looked up by case.
class Figures {
 public:
  // Only references are kept, so both vectors must outlive this object. The lookups pair cases[i]
  // with res[i], which requires res to be in the same order and at least as long as cases.
  Figures(const std::vector<Case>& cases, const std::vector<Result>& res)
      : cases_(cases), res_(res) {}

  // The result of the case of that name when it ran, or null.
  const Result* ResultOf(const std::string& name) const {
    // A case of that name that failed does not end the search. The first one that ran is answered,
    // as a pointer into the caller's results.
    for (size_t i = 0; i < cases_.size(); ++i)
      if (cases_[i].name == name && res_[i].ok) return &res_[i];
    return nullptr;
  }
  // The time of the fastest peer of a group (0: none), and its name.
  double FastestPeer(const std::string& group, std::string* who) const {
    // Zero doubles as the mark for no peer found yet, so callers test the answer with > 0 before
    // dividing. Without a match, who keeps whatever the caller put there.
    double best = 0;
    for (size_t i = 0; i < cases_.size(); ++i) {
      if (cases_[i].peer == nullptr || cases_[i].group != group || !res_[i].ok)
        continue;
      // The strict comparison keeps the earlier peer on a tie: times of 12, 9 and 9 ms answer 9
      // and the name of the second.
      if (best == 0 || res_[i].ms < best) {
        best = res_[i].ms;
        if (who != nullptr) *who = cases_[i].peer->name;
      }
    }
    return best;
  }
  // The time of the read() or write() floor of a reading or writing case
  // (0: none).
  double FloorOf(const Case& c) const {
    // The floor is found by name alone: this prefix plus the file's stem must spell the floor
    // case's name exactly, otherwise the answer is 0 and the column stays empty.
    std::string name;
    if (c.op == Op::kLibRead || c.op == Op::kPeerRead)
      name = "floor.read256k.";
    else if (c.op == Op::kLibWrite || c.op == Op::kPeerWrite)
      name = "floor.write256k.";
    else
      return 0;
    const Result* f = ResultOf(name + kFiles[c.file].name);
    return f != nullptr ? f->ms : 0;
  }
  // The time of the stream floor of a reading case: read() in the
  // library's blocks with every stored line copied out (0: none).
  double StreamFloorOf(const Case& c) const {
    if (c.op != Op::kLibRead && c.op != Op::kPeerRead) return 0;
    // The block size is part of the name, so a floor case measured with another block size is not
    // found and the answer is 0.
    const Result* f = ResultOf("floor.read" + std::to_string(kLibraryBlock) +
                               "+line." + kFiles[c.file].name);
    return f != nullptr ? f->ms : 0;
  }
  // The largest added memory of any library case, and that case's name.
  // Whole-image reads are left out: their memory is the caller's image.
  long WorstLibraryMemory(std::string* who) const {
    long worst = 0;
    // This is a range test on the enumerators, so it depends on their order in Op: one inserted
    // between kLibRead and kLibSeek would be counted as a library case too.
    for (size_t i = 0; i < cases_.size(); ++i)
      if (cases_[i].op >= Op::kLibRead && cases_[i].op <= Op::kLibSeek &&
          !(cases_[i].op == Op::kLibRead && cases_[i].shape == Shape::kWhole) &&
          res_[i].ok && res_[i].memKiB > worst) {
        worst = res_[i].memKiB;
        *who = cases_[i].name;
      }
    return worst;
  }

 private:
  const std::vector<Case>& cases_;
  const std::vector<Result>& res_;
};

// A case's MB/s, "?" without a result.
std::string Mbs(const Result* r, FileId f) {
  if (r == nullptr) return "?";
  char b[32];
  // Units become millions and milliseconds become seconds: 3,000,000 units in 2 ms give 3 / 0.002,
  // printed as 1500.0.
  std::snprintf(b, sizeof b, "%.1f", UnitsOf(f) / 1e6 / (r->ms / 1000.0));
  return b;
}

// One row of the targets table.
struct Target {
  // Selects the branch in PrintTargets, and with it how goal and cases are read.
  std::string kind;
  // A lower bound for the kinds printed by PrintAtLeast, an upper bound for "seek" and "memory".
  double goal = 0;
  std::string unit;
  std::string label;
  // The fifth and later columns. Their meaning depends on the kind: "peer" takes a case and then a
  // group, "versus" two cases, "seek" three, and "memory" uses none.
  std::vector<std::string> cases;
};

// The rows of the table; false when the file cannot be read. A row that is
// not understood is reported and left out.
bool ReadTargets(const std::string& path, std::vector<Target>* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  // The count advances in the loop header, so skipped comments and blank lines are included and
  // the number in the message below is the line's place in the file.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    // Two tabs in a row give an empty field, which keeps later columns in place; a tab at the very
    // end of the line adds no field.
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    char* end = nullptr;
    const double goal = f.size() >= 4 ? std::strtod(f[1].c_str(), &end) : 0;
    // The size test has to come first: with fewer than four fields f[1] may not exist and end is
    // still null. After that, an end at the start means no number was found, and a character left
    // at end rejects text such as "1.5x".
    if (f.size() < 4 || end == f[1].c_str() || *end != 0) {
      std::fprintf(stderr, "%s:%d: not a target row\n", path.c_str(), n);
      continue;
    }
    Target t;
    t.kind = f[0];
    t.goal = goal;
    t.unit = f[2];
    t.label = f[3];
    t.cases.assign(f.begin() + 4, f.end());
    out->push_back(t);
  }
  return true;
}

// A target whose figure must reach its goal; "n/a" without a figure.
void PrintAtLeast(const Target& t, double v) {
  // Callers pass 0 when a case or its counterpart has no result. The verdict uses the unrounded
  // figure, so 1.996 against a goal of 2 prints as 2.00 and still reads NOT MET.
  if (v <= 0)
    std::printf("target %-44s %8s   goal >= %-6g %s  n/a\n", t.label.c_str(),
                "-", t.goal, t.unit.c_str());
  else
    std::printf("target %-44s %8.2f   goal >= %-6g %s  %s\n", t.label.c_str(),
                v, t.goal, t.unit.c_str(), v >= t.goal ? "met" : "NOT MET");
}

// The case named in the column, or an empty name past the row's end.
const std::string& CaseOf(const Target& t, size_t i) {
  // Static because a reference to it is returned and must stay valid after the call.
  static const std::string kNone;
  return i < t.cases.size() ? t.cases[i] : kNone;
}

}  // namespace

void PrintHeader() {
  std::printf(
      "# bmpline benchmark: %d x %d pixels (1-bit %d x %d), best of %d rounds "
      "of %d runs\n",
      WidthOf(kRgb24), HeightOf(kRgb24), WidthOf(kBw1), HeightOf(kBw1),
      std::max(1, g_opt.rounds), g_opt.reps);
  std::printf(
      "# MB/s: the image's pixels at one byte each (three at 24 bits) per "
      "second,"
      " MB = 10^6 bytes;\n# the bit-field cases (rgb565, rgba32) count one"
      " per pixel: millions of pixels per second\n");
  std::printf(
      "# x_peer: time of the fastest peer / this time; x_floor: time of the "
      "read()"
      " or write() floor / this time;\n# x_strm: time of read() in %u-byte "
      "blocks with each stored line copied out / this time\n",
      kLibraryBlock);
  std::printf("# mem_KiB: peak resident memory added while the case ran\n");
  std::printf("# files in %s\n", g_opt.dir.c_str());
  for (const Peer* p : Peers()) std::printf("# peer: %s\n", p->version);
  {
    FILE* fp = std::fopen("/proc/cpuinfo", "r");
    char line[256];
    while (fp != nullptr && std::fgets(line, sizeof line, fp) != nullptr) {
      // Linux repeats this line for each logical processor, so the first is enough. The text after
      // the colon still carries the newline that fgets kept, which is why the format adds none.
      if (std::strncmp(line, "model name", 10) == 0) {
        std::printf("# cpu:%s", std::strchr(line, ':') + 1);
        break;
      }
    }
    if (fp != nullptr) std::fclose(fp);
  }
  std::printf("%-30s %9s %9s %7s %7s %7s %9s  %s\n", "case", "MB/s", "ms",
              "x_peer", "x_floor", "x_strm", "mem_KiB", "note");
  std::fflush(stdout);
}

void PrintCases(const std::vector<Case>& cases,
                const std::vector<Result>& res) {
  const Figures figs(cases, res);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Result& r = res[i];
    // Leaving here keeps the divisions by r.ms below to cases that produced a time.
    if (!r.ok) {
      std::printf("%-30s %9s %9s %7s %7s %7s %9s  %s\n", c.name.c_str(), "-",
                  "-", "-", "-", "-", "-",
                  r.note.empty() ? "failed" : r.note.c_str());
      continue;
    }
    // The memcpy floor is measured by its own byte count, not by the size of a picture.
    const double units =
        c.op == Op::kFloorMemcpy ? c.memcpyBytes : UnitsOf(c.file);
    char mbs[32], xp[32], xf[32], xs[32];
    std::string note = r.note;
    // Throughput means nothing for a seek, so the column gets a dash and the time per operation
    // replaces the case's note.
    if (c.op == Op::kLibSeek || c.op == Op::kFloorSeek) {
      std::snprintf(mbs, sizeof mbs, "-");
      char b[64];
      std::snprintf(b, sizeof b, "%.2f us per seek and line", r.perOpUs);
      note = b;
    } else {
      std::snprintf(mbs, sizeof mbs, "%.1f", units / 1e6 / (r.ms / 1000.0));
    }
    // The three ratios start as dashes and are overwritten only where a comparison exists.
    std::snprintf(xp, sizeof xp, "-");
    std::snprintf(xf, sizeof xf, "-");
    std::snprintf(xs, sizeof xs, "-");
    if (c.op == Op::kLibRead || c.op == Op::kLibWrite) {
      std::string who;
      const double p = figs.FastestPeer(c.group, &who);
      if (p > 0) {
        // Above 1 the library is the faster: a peer at 12 ms against 8 ms here gives 1.50.
        std::snprintf(xp, sizeof xp, "%.2f", p / r.ms);
        note += (note.empty() ? "" : "; ") + std::string("fastest peer ") + who;
      }
    }
    if (c.op == Op::kLibRead || c.op == Op::kLibWrite ||
        c.op == Op::kPeerRead || c.op == Op::kPeerWrite) {
      const double f = figs.FloorOf(c);
      if (f > 0) std::snprintf(xf, sizeof xf, "%.2f", f / r.ms);
      // StreamFloorOf answers 0 for writing cases, so their x_strm stays a dash.
      const double s = figs.StreamFloorOf(c);
      if (s > 0) std::snprintf(xs, sizeof xs, "%.2f", s / r.ms);
    }
    if (c.op == Op::kFloorRead || c.op == Op::kFloorReadImage ||
        c.op == Op::kFloorWrite || c.op == Op::kFloorWriteBlock) {
      char b[64];
      std::snprintf(b, sizeof b, "file %.1f MB",
                    double(FileSize(PathOf(c.file))) / 1e6);
      note = b;
    }
    // The comparison must come before the unlink, which removes the file just compared unless the
    // keep option is set.
    if (c.op == Op::kLibWrite) {
      // The same lines written twice make the same file.
      if (!FilesEqual(LibOutPath(c), PathOf(c.file)))
        note += "; OUTPUT DIFFERS FROM THE INPUT FILE";
      if (!g_opt.keep) unlink(LibOutPath(c).c_str());
    }
    std::printf("%-30s %9s %9.2f %7s %7s %7s %9ld  %s\n", c.name.c_str(), mbs,
                r.ms, xp, xf, xs, r.memKiB, note.c_str());
    std::fflush(stdout);
  }
}

void PrintTargets(const std::vector<Case>& cases,
                  const std::vector<Result>& res,
                  const std::string& tablePath) {
  std::printf("\n# targets (measured in this run)\n");
  std::vector<Target> targets;
  if (!ReadTargets(tablePath, &targets)) {
    std::printf("# no targets: cannot read %s\n", tablePath.c_str());
    return;
  }
  const Figures figs(cases, res);
  for (const Target& t : targets) {
    // Null when the first case column is absent, unknown or failed; the branches that divide by
    // its time check for that first.
    const Result* r = figs.ResultOf(CaseOf(t, 0));
    if (t.kind == "peer") {
      // The second column is a group here, not a case name, and the fastest peer within it is the
      // reference.
      const double p = figs.FastestPeer(CaseOf(t, 1), nullptr);
      PrintAtLeast(t, r != nullptr && p > 0 ? p / r->ms : 0);
    } else if (t.kind == "versus") {
      const Result* p = figs.ResultOf(CaseOf(t, 1));
      PrintAtLeast(t, r != nullptr && p != nullptr ? p->ms / r->ms : 0);
    } else if (t.kind == "floor") {
      // The result alone is not enough: FloorOf needs the case's operation and file to build the
      // floor's name.
      const Case* c = Find(cases, CaseOf(t, 0));
      const double f = c != nullptr && r != nullptr ? figs.FloorOf(*c) : 0;
      PrintAtLeast(t, f > 0 ? f / r->ms : 0);
    } else if (t.kind == "stream") {
      const Case* c = Find(cases, CaseOf(t, 0));
      const double f =
          c != nullptr && r != nullptr ? figs.StreamFloorOf(*c) : 0;
      PrintAtLeast(t, f > 0 ? f / r->ms : 0);
    } else if (t.kind == "gbps") {
      const Case* c = Find(cases, CaseOf(t, 0));
      // MB/s divided by a further 1000: 3,000,000 units in 2 ms are 1500 MB/s, which is 1.5 here.
      PrintAtLeast(t, c != nullptr && r != nullptr
                          ? UnitsOf(c->file) / 1e6 / (r->ms / 1000.0) / 1000.0
                          : 0);
    } else if (t.kind == "seek") {
      // Far seeks against short ones, with the random ones beside.
      const Result* far = r;
      // The figure is far time over just-past time, with the goal as its ceiling: 3 us against 2
      // us is 1.50 and meets a goal of 1.5. The random time is printed but not judged, yet the row
      // needs all three results.
      const Result* past = figs.ResultOf(CaseOf(t, 1));
      const Result* rnd = figs.ResultOf(CaseOf(t, 2));
      if (far != nullptr && rnd != nullptr && past != nullptr)
        std::printf(
            "target %-44s %8.2f   goal <= %-6g %s  %s  (just past the buffer "
            "%.2f, random %.2f, a third of the image or more %.2f us)\n",
            t.label.c_str(), far->perOpUs / past->perOpUs, t.goal,
            t.unit.c_str(),
            far->perOpUs <= t.goal * past->perOpUs ? "met" : "NOT MET",
            past->perOpUs, rnd->perOpUs, far->perOpUs);
    } else if (t.kind == "memory") {
      std::string who;
      // Taken over the whole run, so the row's own case columns play no part.
      const long worst = figs.WorstLibraryMemory(&who);
      std::printf("target %-44s %8ld   goal <= %-6g %s %s  (%s)\n",
                  t.label.c_str(), worst, t.goal, t.unit.c_str(),
                  static_cast<double>(worst) <= t.goal ? "met" : "NOT MET",
                  who.c_str());
    } else {
      std::fprintf(stderr, "%s: no target of kind %s\n", tablePath.c_str(),
                   t.kind.c_str());
    }
  }
}

void PrintChart(const std::vector<Case>& cases,
                const std::vector<Result>& res) {
  const Figures figs(cases, res);
  // The chart's table: MB/s of the library, each peer and the floor per
  // operation; "?" where there is no figure.
  std::printf("\n# chart: op bmpline");
  // The same list drives the heading and every row, so the peers' columns line up.
  const std::vector<const Peer*> peers = Peers();
  for (const Peer* p : peers) std::printf(" %s", p->name);
  std::printf(" floor\n");
  struct Row {
    const char* label;
    // Spelled out because 1-bit reading has two library cases, packed and index, for the same
    // file; both rows show the same peer and floor figures.
    const char* libCase;
    // Sets the units for MB/s and supplies the stem for the peer and floor names.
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
  for (const Row& row : rows) {
    std::printf("chart %s %s", row.label,
                Mbs(figs.ResultOf(row.libCase), row.file).c_str());
    // Names are built as peer, operation, file, for example "stb.read." plus the stem. A peer
    // without such a result prints "?", which holds its column in the space-separated row.
    for (const Peer* p : peers)
      std::printf(" %s", Mbs(figs.ResultOf(std::string(p->name) +
                                           (row.write ? ".write." : ".read.") +
                                           kFiles[row.file].name),
                             row.file)
                             .c_str());
    // The floor comes last, matching the heading, and ends the line.
    std::printf(" %s\n",
                Mbs(figs.ResultOf(std::string(row.write ? "floor.write256k."
                                                        : "floor.read256k.") +
                                  kFiles[row.file].name),
                    row.file)
                    .c_str());
  }
}

}  // namespace bench
