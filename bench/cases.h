// The cases: what each one measures (the I/O floors, the library's reading,
// writing and seeking, the peers), and running one, in this process or in
// a child process of its own.
#ifndef BENCH_CASES_H
#define BENCH_CASES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "bmpline.h"
#include "images.h"

namespace bench {

// The library's stream block, and the floor's round block of 256 KiB.
constexpr uint32_t kLibraryBlock = 262140;
constexpr size_t kFloorBlock = 262144;

enum class Op {
  kFloorRead,        // read() in kFloorBlock blocks
  kFloorReadLine,    // read() in kLibraryBlock blocks, each stored line copied
                     // out
  kFloorWrite,       // write() of the file's bytes in kFloorBlock blocks
  kFloorWriteBlock,  // the same in kLibraryBlock blocks
  kFloorReadImage,   // read() in kFloorBlock blocks straight on into an
                     // image-sized buffer, touched before the timing: what a
                     // whole-image read cannot avoid
  kFloorMemcpy,      // memcpy of the decoded size
  kFloorSeek,        // lseek to a random line and one kLibraryBlock read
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

// How a library read or write takes its lines: one a call in order, all of
// them in one call (the caller holds the whole image), or (reading only)
// last line first, each after an IFFSeek to it.
enum class Shape { kLines, kWhole, kBackward };

struct Case {
  std::string name;
  Op op;
  FileId file;
  int32_t layout = IFF_LAYOUT_INDEX;
  const Peer* peer = nullptr;
  Seek seek = Seek::kRandom;
  Shape shape = Shape::kLines;
  double memcpyBytes = 0;
  std::string group;  // cases compared with each other ("read.rgb24")
};

// The peers this build has.
std::vector<const Peer*> Peers();
// Every case, in the order they run and print.
std::vector<Case> AllCases();
// The output file of a library write case.
std::string LibOutPath(const Case& c);
// The case of that name, or null.
const Case* Find(const std::vector<Case>& cases, const std::string& name);

// What one run of a case measured.
struct Result {
  bool ok = false;
  double ms = 0;       // best run
  long memKiB = -1;    // added peak resident set
  double perOpUs = 0;  // seek cases: microseconds per seek and line
  std::string note;
};

// Runs the case g_opt.reps times in this process. The timed and
// instrumented part of each run is the operation alone; setup (source
// images, prepared peer images, removing the previous output) comes before
// it.
Result RunCase(const Case& c);
// Runs the case in a child process (self --case NAME ...) and reads back
// its RESULT line.
Result RunChild(const Case& c, const std::string& self);

}  // namespace bench

#endif  // BENCH_CASES_H
