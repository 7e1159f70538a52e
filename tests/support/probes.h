// What each peer can read, asked of the peer instead of assumed: small
// hand-made files of every kind the library writes, their size fields set
// as real writers set them, each given to every peer once per run. The
// verdicts decide which peer checks which kind of file, and through which
// copy of the file:
//
// - the file as written;
// - a copy whose first size field holds the file's length, for a peer that
//   refuses any other value there (an OS/2 2.x file and an array element
//   hold the size of their headers, 78);
// - for a bitmap array, a copy of its first element without the 14-byte
//   array header, its data offset moved back by 14, for a peer that reads
//   no arrays.
//
// The peer_probe program writes the verdicts to a file once per CTest run
// (BMPLINE_PEER_PROBES names it); a test process without that file asks the
// peers itself.
#ifndef TESTS_SUPPORT_PROBES_H
#define TESTS_SUPPORT_PROBES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/interop.h"
#include "support/peers.h"

namespace probes {

namespace fs = std::filesystem;
using interop::Bytes;
using interop::LibKind;
using peers::Peer;

enum class Route { kDirect, kSizeFieldCopy, kElementCopy };
constexpr Route kAllRoutes[] = {Route::kDirect, Route::kSizeFieldCopy,
                                Route::kElementCopy};

const char* RouteName(Route r);   // "direct", "size-field copy", ...
const char* RouteLabel(Route r);  // "", "via size-field copy", ...

// The copy of `file` that a route hands to the peer; empty when the route
// does not apply (an element copy of a file that is no array).
Bytes CopyFor(Route r, const Bytes& file);

// The probe file of a kind and the pixels it holds (top row first).
Bytes ProbeFile(const LibKind& kind);
peers::RgbImage ProbeImage(const LibKind& kind);

// The kind of the library's writing that a file's bytes are, or nothing
// (other header sizes, depths or codings).
std::optional<LibKind> KindOfFile(const Bytes& file);

// One peer's reading of one probe.
struct Verdict {
  Peer peer;
  std::string kind;  // LibKind::name
  Route route;
  interop::Outcome outcome;
  std::string detail;  // the peer's message, or the first difference
};

// Every peer that is installed, every kind, every route that applies.
std::vector<Verdict> RunProbes();

bool SaveVerdicts(const std::vector<Verdict>& v, const fs::path& file);
std::optional<std::vector<Verdict>> LoadVerdicts(const fs::path& file);

// The verdicts of this run: from BMPLINE_PEER_PROBES when it names a file,
// else asked of the peers once in this process.
const std::vector<Verdict>& Verdicts();

const Verdict* Find(Peer peer, const std::string& kind, Route route);

// How a peer checks files of a kind: through the first route it does not
// refuse. Not covered when it refuses them all (or is not installed).
struct Plan {
  bool covered = false;
  Route route = Route::kDirect;
  bool readsRight = false;  // the probe through that route reads right
  std::string reason;       // not covered: why, with the peer's message
};

Plan PlanFor(Peer peer, const LibKind& kind);

// "size field ≠ file length" or "bitmap array" when a copy shows that this
// alone makes the peer refuse the file as written; else "".
std::string RefusalCause(Peer peer, const LibKind& kind);

// True when the probes show that the peer refuses a file for its size
// field alone: some kind it refuses as written it reads in a size-field
// copy.
bool RefusesSizeField(Peer peer);

// True when the probes show that the peer refuses bitmap arrays as such:
// it reads the element copy of some array it refuses.
bool RefusesArrays(Peer peer);

// A peer's reading of any file, such as one of the shared corpus. When the
// peer refuses the file and the probes show it refuses size fields other
// than the file's length (or bitmap arrays), its size-field copy (or the
// copy of the array's first element) is read instead, where there is one,
// so that the peer stays an oracle for the pixels.
struct RoutedRead {
  peers::PeerRead read;
  Route route = Route::kDirect;
  std::string refusal;  // read through a copy: why the file itself was not
};

RoutedRead ReadWithPeerAsProbed(Peer peer, const fs::path& file);

}  // namespace probes

#endif  // TESTS_SUPPORT_PROBES_H
