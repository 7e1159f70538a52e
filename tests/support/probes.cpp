// Probe files of every kind the library writes, the peers' verdicts on
// them, and the plan each verdict makes for the peer tests.
#include "support/probes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/bmp_builder.h"

namespace probes {

namespace {

// RunLengthCodes and Value split a line into a run of three pixels and a literal of four, so the
// width must stay 7. It also leaves padding to handle: a 24-bit line is 21 bytes, stored as 24.
constexpr int32_t kWidth = 7;
constexpr int32_t kHeight = 3;

// The first file header: at 0 in a plain file, after the 14-byte array
// header in a bitmap array.
size_t FileHeaderAt(const Bytes& file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'A' ? 14 : 0;
}

// Colour k of a probe's table: red, green, blue, never grey, all different.
std::array<uint8_t, 3> Colour(uint32_t k) {
  // The casts wrap modulo 256. Blue alone tells the entries apart, since k stays below 256, and
  // green minus blue is 92k - 205, an odd number, so the two never match and no entry is grey.
  return {static_cast<uint8_t>(k * 37 + 11), static_cast<uint8_t>(k * 91 + 50),
          static_cast<uint8_t>(255 - k)};
}

// The stored value of pixel x on stored line y. The first three pixels of
// a line are what a run code gives (v v v at 8 bits, v w v at 4 bits), the
// other four a literal of even length, so that every reader that takes
// run-length data at all decodes the line the same way.
uint32_t Value(const LibKind& k, int32_t x, int32_t y) {
  const uint32_t a = static_cast<uint32_t>(y) * 5 + 1;
  const uint32_t ux = static_cast<uint32_t>(x);
  switch (k.bits) {
    case 1:
      return (ux + static_cast<uint32_t>(y)) % 3 == 0 ? 1 : 0;
    case 4:
      return (x == 1 ? a + 7 : x < 3 ? a : a + ux) % 16;
    default:
      return (x < 3 ? a : a + ux * 19) % 256;
  }
}

// No channel wraps at this size: the last pixel (6, 2) is 182, 135, 146. Red differs for every
// pixel, because y stays below the step of 30.
std::array<uint8_t, 3> TrueColour(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x * 30 + y), static_cast<uint8_t>(255 - x * 20),
          static_cast<uint8_t>(y * 70 + x)};
}

// Gives the line's bytes without the padding to four bytes; ProbeBitmap passes them on to
// testbmp::Lines together with the depth and width.
Bytes PackedLine(const LibKind& k, int32_t y) {
  Bytes line;
  if (k.bits == 24) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const auto c = TrueColour(x, y);
      line.insert(line.end(), {c[2], c[1], c[0]});
    }
    return line;
  }
  // Rounds up to whole bytes: 7 pixels take 1 byte at 1 bit, 4 at 4 bits and 7 at 8 bits. The zero
  // fill is needed because the loop below only sets bits.
  line.assign((static_cast<size_t>(kWidth) * k.bits + 7) / 8, 0);
  for (int32_t x = 0; x < kWidth; ++x) {
    const size_t bit = static_cast<size_t>(x) * k.bits;
    // The leftmost pixel goes into the highest bits: at 4 bits the shifts are 4, 0, 4, 0, at 1 bit
    // they run from 7 down to 1. Value stays below 2^bits, so a pixel can't spill into its
    // neighbour.
    line[bit / 8] = static_cast<uint8_t>(
        line[bit / 8] | Value(k, x, y) << (8 - k.bits - bit % 8));
  }
  return line;
}

// "03 v" (8 bits) or "03 vw" (4 bits), then the literal "00 04" of the
// other four pixels, "00 00" at the end of each line and "00 01" at the end
// of the bitmap.
Bytes RunLengthCodes(const LibKind& k) {
  Bytes codes;
  const auto byte = [](uint32_t v) { return static_cast<uint8_t>(v); };
  for (int32_t y = 0; y < kHeight; ++y) {
    if (k.bits == 8) {
      codes.insert(codes.end(), {3, byte(Value(k, 0, y)), 0, 4});
      for (int32_t x = 3; x < kWidth; ++x)
        codes.push_back(byte(Value(k, x, y)));
    } else {
      codes.insert(codes.end(),
                   {3, byte(Value(k, 0, y) << 4 | Value(k, 1, y)), 0, 4,
                    byte(Value(k, 3, y) << 4 | Value(k, 4, y)),
                    byte(Value(k, 5, y) << 4 | Value(k, 6, y))});
    }
    codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

testbmp::Bitmap ProbeBitmap(const LibKind& k) {
  testbmp::Bitmap bm;
  // The last case covers both the OS/2 2.x file and the bitmap array, whose element has the same
  // 64-byte header.
  bm.infoSize = k.variant == BMPFMT_WIN3    ? 40
                : k.variant == BMPFMT_OS2V1 ? 12
                                            : 64;
  bm.width = kWidth;
  bm.height = kHeight;
  bm.bits = static_cast<uint16_t>(k.bits);
  bm.xppm = bm.yppm = 2835;
  if (k.bits != 24) {
    // The table is full, 2, 16 or 256 entries, so each result of Value has a colour.
    for (uint32_t i = 0; i < 1u << k.bits; ++i) {
      const auto c = Colour(i);
      bm.palette.push_back({c[2], c[1], c[0]});
    }
  }
  if (k.rle) {
    bm.compression = k.bits == 8 ? 1 : 2;
    bm.pixels = RunLengthCodes(k);
  } else {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < kHeight; ++y) rows.push_back(PackedLine(k, y));
    bm.pixels = testbmp::Lines(rows, k.bits, kWidth);
  }
  return bm;
}

// Tabs and newlines separate cells and rows in the verdicts file, so a peer's message must not
// contain them.
void Clean(std::string& s) {
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
}

// An empty last cell is dropped: "a<tab>" gives one cell, and an empty line gives none.
// LoadVerdicts allows for this.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) out.push_back(cell);
  return out;
}

}  // namespace

namespace {

struct RouteText {
  Route route;
  // Written to the verdicts file and matched again on loading, so names must differ from each
  // other and hold no tab.
  const char* name;
  const char* label;
};

constexpr RouteText kRouteTexts[] = {
    {Route::kDirect, "direct", ""},
    {Route::kSizeFieldCopy, "size-field copy", "via size-field copy"},
    {Route::kElementCopy, "element copy", "via element copy"},
};

const RouteText& TextOf(Route r) {
  for (const RouteText& t : kRouteTexts)
    if (t.route == r) return t;
  return kRouteTexts[0];
}

}  // namespace

const char* RouteName(Route r) { return TextOf(r).name; }
const char* RouteLabel(Route r) { return TextOf(r).label; }

Bytes CopyFor(Route r, const Bytes& file) {
  const size_t at = FileHeaderAt(file);
  // The whole 14-byte file header must be there, which takes 28 bytes in an array. This applies to
  // the direct route too, and it covers the reads at fixed offsets below.
  if (file.size() < at + 14) return {};
  switch (r) {
    case Route::kDirect:
      return file;
    case Route::kSizeFieldCopy: {
      const auto length = static_cast<uint32_t>(file.size());
      // A field that is already right would make the copy identical to the file, so the route does
      // not apply and RunProbes asks the peer only once.
      if (testbmp::Get32(file, at + 2) == length) return {};
      Bytes copy = file;
      // In an array this changes the element's field at byte 16, and the length counts the array
      // header as well.
      testbmp::Set32(copy, at + 2, length);
      return copy;
    }
    case Route::kElementCopy: {
      // The first element's file header and what follows, with the data
      // offset counted from where that header now starts. Only a plain
      // bitmap ("BM") stands on its own; an icon's mask comes first.
      if (at == 0 || file[14] != 'B' || file[15] != 'M') return {};
      Bytes copy(file.begin() + 14, file.end());
      // Offsets in an array count from the start of the whole file, so 92 becomes 78 once the 14
      // bytes are gone. The size field keeps its value, so this route changes only the array
      // wrapping.
      testbmp::Set32(copy, 10, testbmp::Get32(copy, 10) - 14);
      return copy;
    }
  }
  return {};
}

// The result depends on the kind alone. RunProbes relies on that: it builds the file once to see
// whether a route applies and again to write it.
Bytes ProbeFile(const LibKind& kind) {
  const testbmp::Bitmap bm = ProbeBitmap(kind);
  if (kind.variant == BMPFMT_OS2ARRAY) {
    // The element's file header holds the size of its two headers, as
    // OS/2 writers store it.
    testbmp::Element el;
    el.color = bm;
    return testbmp::BuildArray({el});
  }
  Bytes file = testbmp::Build(bm);
  // An OS/2 2.x file holds the size of its two headers (14 + 64) there.
  if (kind.variant == BMPFMT_OS2V2) testbmp::Set32(file, 2, 14 + 64);
  return file;
}

peers::RgbImage ProbeImage(const LibKind& kind) {
  peers::RgbImage img{kWidth, kHeight, {}};
  for (int32_t row = 0; row < kHeight; ++row) {
    const int32_t y = kHeight - 1 - row;  // stored bottom row first
    for (int32_t x = 0; x < kWidth; ++x) {
      // Uses the same colour functions as the packing code, so the expected pixels come from the
      // pattern and not from decoding the file.
      const auto c =
          kind.bits == 24 ? TrueColour(x, y) : Colour(Value(kind, x, y));
      img.rgb.insert(img.rgb.end(), c.begin(), c.end());
    }
  }
  return img;
}

std::optional<LibKind> KindOfFile(const Bytes& file) {
  const interop::StoredKind k = interop::KindOf(file);
  uint32_t variant = 0;
  if (k.array && k.headerSize == 64) {
    variant = BMPFMT_OS2ARRAY;
  } else if (!k.array && k.headerSize == 12) {
    variant = BMPFMT_OS2V1;
  } else if (!k.array && k.headerSize == 40) {
    variant = BMPFMT_WIN3;
  } else if (!k.array && k.headerSize == 64) {
    variant = BMPFMT_OS2V2;
  } else {
    return std::nullopt;
  }
  // Any compression other than BI_RGB counts as run-length here, and the next check then turns
  // away all but RLE8 at 8 bits and RLE4 at 4 bits.
  const bool rle = k.compression != BI_RGB;
  if (rle && !((k.bits == 8 && k.compression == BI_RLE8) ||
               (k.bits == 4 && k.compression == BI_RLE4)))
    return std::nullopt;
  // The library's own list has the last word: a known header with a depth or coding it doesn't
  // list still gives nothing.
  for (const LibKind& lk : interop::LibraryKinds())
    if (lk.variant == variant && lk.bits == k.bits && lk.rle == rle) return lk;
  return std::nullopt;
}

std::vector<Verdict> RunProbes() {
  struct Job {
    Peer peer;
    const LibKind* kind;
    Route route;
  };
  std::vector<Job> jobs;
  for (Peer p : peers::kAllPeers) {
    if (!peers::Present(p)) continue;
    for (const LibKind& k : interop::LibraryKinds())
      for (Route r : kAllRoutes)
        if (!CopyFor(r, ProbeFile(k)).empty()) jobs.push_back({p, &k, r});
  }
  // Sized before the threads start and never resized after, so each thread can write its own
  // element without a lock. Verdicts keep the order of the jobs, whichever peer answers first.
  std::vector<Verdict> out(jobs.size());
  peers::TempDir dir;
  if (!dir.ok()) return {};
  // The peers are separate programs: ask several at once.
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to one thread only; a thread stops when its index is
    // past the end.
    for (size_t i; (i = next++) < jobs.size();) {
      const Job& j = jobs[i];
      // One folder a job, so that every peer's message names the same file.
      const fs::path folder = dir.path() / std::to_string(i);
      const fs::path file = folder / "probe.bmp";
      Verdict& v = out[i];
      // Starts as refused, so a probe that can't be written never counts as one the peer has read.
      v = {j.peer, j.kind->name, j.route, interop::Outcome::kRefused, ""};
      std::error_code ec;
      fs::create_directory(folder, ec);
      if (ec ||
          !peers::WriteBytes(file, CopyFor(j.route, ProbeFile(*j.kind)))) {
        v.detail = "cannot write the probe file";
        continue;
      }
      const peers::PeerRead read = peers::ReadWithPeer(j.peer, file);
      const interop::Judgement jd = interop::Judge(read, ProbeImage(*j.kind));
      v.outcome = jd.outcome;
      v.detail = read.helperFault.empty() ? jd.detail
                                          : "helper fault: " + read.helperFault;
      Clean(v.detail);
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, which gives 2 threads; 16 cores
  // give 8.
  const unsigned n =
      std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  // The threads use the jobs, the results and the folder by reference, so all must finish before
  // this function returns and the folder is removed.
  for (std::thread& t : threads) t.join();
  return out;
}

bool SaveVerdicts(const std::vector<Verdict>& verdicts, const fs::path& file) {
  // Written beside the target and then renamed, so that a reader does not find a half-written
  // table under the final name.
  const fs::path partial = file.string() + ".partial";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(partial, std::ios::trunc);
    out << "peer\tkind\troute\toutcome\tdetail\n";
    for (const Verdict& v : verdicts)
      out << peers::Name(v.peer) << '\t' << v.kind << '\t' << RouteName(v.route)
          << '\t' << interop::OutcomeText(v.outcome) << '\t' << v.detail
          << '\n';
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(partial, file, ec);
  return !ec;
}

std::optional<std::vector<Verdict>> LoadVerdicts(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // The heading line is skipped unchecked. A file with only that line loads as an empty list,
  // which is not a failure.
  if (!in || !std::getline(in, line)) return std::nullopt;
  std::vector<Verdict> out;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = SplitTabs(line);
    // Four cells are enough, because SplitTabs drops an empty detail at the end.
    if (c.size() < 4) return std::nullopt;
    Verdict v{};
    // The flags tell a matched name from the zero values that v starts with. One unknown name
    // rejects the whole file, and Verdicts then probes afresh.
    bool peer = false, route = false, outcome = false;
    for (Peer p : peers::kAllPeers)
      if (c[0] == peers::Name(p)) v.peer = p, peer = true;
    for (Route r : kAllRoutes)
      if (c[2] == RouteName(r)) v.route = r, route = true;
    for (interop::Outcome o :
         {interop::Outcome::kRight, interop::Outcome::kRefused,
          interop::Outcome::kMisread})
      if (c[3] == interop::OutcomeText(o)) v.outcome = o, outcome = true;
    if (!peer || !route || !outcome) return std::nullopt;
    v.kind = c[1];
    v.detail = c.size() > 4 ? c[4] : "";
    out.push_back(v);
  }
  return out;
}

const std::vector<Verdict>& Verdicts() {
  // Initialised once, with other threads waiting, and never changed afterwards, so the pointers
  // that Find returns stay valid.
  static const std::vector<Verdict> verdicts = [] {
    const std::string saved = peers::Env("BMPLINE_PEER_PROBES");
    if (!saved.empty()) {
      if (auto v = LoadVerdicts(saved)) return *v;
    }
    return RunProbes();
  }();
  return verdicts;
}

// Null means that the pair was not probed, for example because the peer is absent or the route
// does not apply to the kind.
const Verdict* Find(Peer peer, const std::string& kind, Route route) {
  for (const Verdict& v : Verdicts())
    if (v.peer == peer && v.kind == kind && v.route == route) return &v;
  return nullptr;
}

std::string RefusalCause(Peer peer, const LibKind& kind) {
  const Verdict* direct = Find(peer, kind.name, Route::kDirect);
  if (direct == nullptr || direct->outcome != interop::Outcome::kRefused)
    return "";
  const Verdict* sized = Find(peer, kind.name, Route::kSizeFieldCopy);
  // A misread copy counts as well, since the peer did accept it. The size field is tried before
  // the array, so it is the cause named when both copies are accepted. RefusesSizeField compares
  // this exact text, so the two must change together.
  if (sized != nullptr && sized->outcome != interop::Outcome::kRefused)
    return "size field \xE2\x89\xA0 file length";
  const Verdict* element = Find(peer, kind.name, Route::kElementCopy);
  if (element != nullptr && element->outcome != interop::Outcome::kRefused)
    return "bitmap array";
  return "";
}

Plan PlanFor(Peer peer, const LibKind& kind) {
  Plan plan;
  if (!peers::Present(peer)) {
    plan.reason = peers::MissingMessage(peer);
    return plan;
  }
  // The order of kAllRoutes is the order of preference: a copy is used only when the file as
  // written is refused.
  for (Route r : kAllRoutes) {
    const Verdict* v = Find(peer, kind.name, r);
    if (v == nullptr || v->outcome == interop::Outcome::kRefused) continue;
    plan.covered = true;
    plan.route = r;
    // A misread still makes the kind covered, with readsRight left false for the caller to act on.
    plan.readsRight = v->outcome == interop::Outcome::kRight;
    return plan;
  }
  const Verdict* direct = Find(peer, kind.name, Route::kDirect);
  const std::string cause = RefusalCause(peer, kind);
  // The direct verdict is null when no probes ran, such as when RunProbes could not make its
  // folder.
  plan.reason = std::string(peers::Name(peer)) + " refuses the probe file of " +
                interop::Label(kind) +
                (cause.empty() ? "" : " (" + cause + ")") + ": " +
                (direct != nullptr ? direct->detail : "no verdict");
  return plan;
}

bool RefusesSizeField(Peer peer) {
  for (const LibKind& k : interop::LibraryKinds())
    if (RefusalCause(peer, k) == "size field \xE2\x89\xA0 file length")
      return true;
  return false;
}

bool RefusesArrays(Peer peer) {
  for (const LibKind& k : interop::LibraryKinds())
    if (RefusalCause(peer, k) == "bitmap array") return true;
  return false;
}

RoutedRead ReadWithPeerAsProbed(Peer peer, const fs::path& file) {
  RoutedRead r;
  r.read = peers::ReadWithPeer(peer, file);
  // After a harness fault the peer has given no opinion on the file, so a copy is not tried.
  if (r.read.decoded || !r.read.helperFault.empty()) return r;
  // The copy that the peer's probes say it takes.
  const Route route = RefusesSizeField(peer) ? Route::kSizeFieldCopy
                      : RefusesArrays(peer)  ? Route::kElementCopy
                                             : Route::kDirect;
  if (route == Route::kDirect) return r;
  const Bytes copy = CopyFor(route, peers::ReadBytes(file));
  peers::TempDir dir;
  // An empty copy means the route does not fit this file, such as an element copy of a plain
  // bitmap; the first refusal then stands.
  if (copy.empty() || !dir.ok()) return r;
  // Keeps the file's own name, so a message from the peer that quotes it still points to the right
  // file.
  const fs::path given = dir.path() / file.filename();
  if (!peers::WriteBytes(given, copy)) return r;
  // Saved before the second reading replaces the first. The copy may be refused too, so callers
  // must still look at read.decoded.
  r.refusal = r.read.why;
  r.read = peers::ReadWithPeer(peer, given);
  r.route = route;
  return r;
}

}  // namespace probes
