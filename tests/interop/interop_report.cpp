// interop_report: runs every interoperability case and writes the matrix
// "peer x kind of file -> reads it right / refuses / misreads" as Markdown.
//
//   interop_report OUT.md
//
// Rows of the first table are the kinds of file the library writes (variant
// x depth x compression), each written in every sample layout at every test
// width; the columns are the peers that read them. Rows of the second table
// are the files the peers write; the columns are this library and the
// peers. Every cell that is not "reads it right" carries a note: why the
// peer does not take that kind, or what it gets wrong and why the file's
// bytes say it is wrong.
//
// What a peer reads at all comes from the probes of this run
// (support/probes.h): a peer that refuses the probe of a kind shows
// "refuses: <cause>" with its own message in a note, and is read through a
// copy it does take where one exists ("via size-field copy", "via element
// copy").
//
// Exits 1 when the library misreads or refuses a peer's file, a file the
// library wrote is read wrong in a way no known peer fault explains, a kind
// the library writes is read right by no peer, or (under CI=true) a peer is
// missing; 0 otherwise.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/interop.h"
#include "support/peers.h"
#include "support/probes.h"

namespace {

namespace fs = std::filesystem;
using interop::Outcome;
using peers::Peer;

// The outcomes of one cell over all its files, and the notes on the files
// that were not read right (one for each thing that went wrong).
struct Tally {
  bool missing = false;  // the reader is not installed
  std::string refusal;   // the probe's refusal of the kind as written
  probes::Route route = probes::Route::kDirect;  // how the files are read
  std::array<size_t, 3> count{};
  std::vector<std::string> notes;

  void Add(Outcome o, const std::string& note) {
    ++count[static_cast<size_t>(o)];
    if (o == Outcome::kRight) return;
    const std::string key = note.substr(0, note.find('\x1f'));
    for (const std::string& n : notes)
      if (n.substr(0, n.find('\x1f')) == key) return;
    notes.push_back(note);
  }
  size_t Total() const { return count[0] + count[1] + count[2]; }
};

// Numbered notes, each text once; a note keeps the first example given
// with it.
class Notes {
 public:
  size_t Add(const std::string& text) {
    const size_t bar = text.find('\x1f');
    const std::string key = text.substr(0, bar);
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key) return i + 1;
    keys_.push_back(key);
    texts_.push_back(bar == std::string::npos
                         ? key
                         : key + " Example: " + text.substr(bar + 1) + ".");
    return texts_.size();
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> texts_;
};

// "reads it right", "refuses [3]", or for a mix "reads it right 8, misreads
// 2, refuses 2 (of 12) [3]".
std::string CellText(const Tally& t, Notes& notes) {
  if (t.missing) return "not installed";
  std::string s;
  if (!t.refusal.empty()) {
    s = t.refusal;
    if (t.Total() == 0) return s;
    s += "; " + std::string(probes::RouteLabel(t.route)) + ": ";
  }
  if (t.Total() == 0) return "-";
  const size_t head = s.size();
  size_t kinds = 0;
  for (size_t i = 0; i < t.count.size(); ++i) kinds += t.count[i] != 0;
  for (size_t i = 0; i < t.count.size(); ++i) {
    if (t.count[i] == 0) continue;
    if (s.size() > head) s += ", ";
    s += interop::OutcomeText(static_cast<Outcome>(i));
    if (kinds > 1) s += " " + std::to_string(t.count[i]);
  }
  if (kinds > 1) s += " (of " + std::to_string(t.Total()) + ")";
  for (const std::string& n : t.notes)
    s += " [" + std::to_string(notes.Add(n)) + "]";
  return s;
}

// The note on a reading that is not right: what the peer does with such
// files, with this file's bytes as the example; or the difference, when
// nothing explains it.
std::string Note(Peer p, const std::string& file,
                 const interop::Assessment& a) {
  if (a.outcome == Outcome::kRight) return "";
  const std::string peer = peers::Name(p);
  std::string head;
  switch (a.cause) {
    case interop::Cause::kNotSupported:
      head = "**" + peer + " does not read this kind of file.** ";
      break;
    case interop::Cause::kPeerFault:
      head = "**" + peer + "'s fault.** ";
      break;
    default:
      head = "**The fault of the file's writer (" + peer + " reading).** ";
      break;
  }
  if (a.accounted) return head + a.summary + "\x1f" + file + ", " + a.reason;
  return std::string(peers::Name(p)) + " on " + file +
         ", not explained: " + a.detail + ".";
}

// Sets up a cell for a kind of file by the probes: the refusal of the file
// as written (with the peer's message as a note), and the route its files
// take. False when the peer reads no form of that kind.
bool PlanCell(Peer p, const std::optional<interop::LibKind>& kind, Tally& t,
              Notes& notes) {
  if (!kind) return true;
  const probes::Plan plan = probes::PlanFor(p, *kind);
  const probes::Verdict* direct =
      probes::Find(p, kind->name, probes::Route::kDirect);
  if (direct != nullptr && direct->outcome == Outcome::kRefused) {
    const std::string cause = probes::RefusalCause(p, *kind);
    t.refusal = "refuses" + (cause.empty() ? "" : ": " + cause) + " [" +
                std::to_string(notes.Add(
                    "**" + std::string(peers::Name(p)) +
                    " refuses the probe file of this kind.** Its message: " +
                    direct->detail + "\x1f" + interop::Label(*kind))) +
                "]";
  }
  t.route = plan.route;
  return plan.covered;
}

// The file a peer is given on a route: the file itself, or its copy.
fs::path Given(probes::Route route, const fs::path& file,
               const interop::Bytes& bytes, interop::Bytes& given) {
  given = probes::CopyFor(route, bytes);
  if (route == probes::Route::kDirect) return file;
  const fs::path copy =
      file.parent_path() / ("copy-" + file.filename().string());
  peers::WriteBytes(copy, given);
  return copy;
}

std::string PeerHeading(Peer p) {
  return peers::Present(p) ? peers::Version(p)
                           : std::string(peers::Name(p)) + " (not installed)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: interop_report OUT.md\n";
    return 2;
  }
  const std::string outPath = argv[1];
  peers::TempDir dir;
  if (!dir.ok()) {
    std::cerr << "interop_report: cannot make a temporary folder\n";
    return 2;
  }
  std::vector<std::string> problems;
  for (Peer p : peers::kAllPeers) {
    if (!peers::Present(p) && peers::UnderCi())
      problems.push_back(std::string(peers::Name(p)) + " is missing: install " +
                         peers::Package(p));
  }

  Notes notes;
  std::ostringstream md;

  // ---- Files the library writes.
  md << "### Files written by bmpline\n\n"
     << "Each kind is written "
     << interop::kLayouts.size() * interop::kWidths.size()
     << " times: from lines in each of the four sample layouts (packed, "
        "index, high bits, scaled), at widths";
  for (size_t i = 0; i < interop::kWidths.size(); ++i)
    md << (i == 0                             ? " "
           : i + 1 == interop::kWidths.size() ? " and "
                                              : ", ")
       << interop::kWidths[i];
  md << ", " << interop::kLibraryHeight
     << " lines, with random pixels and a random colour table.\n\n"
     << "| Kind of file |";
  for (Peer p : peers::kAllPeers) md << " " << PeerHeading(p) << " |";
  md << "\n|---|";
  for (size_t i = 0; i < std::size(peers::kAllPeers); ++i) md << "---|";
  md << "\n";

  for (const interop::LibKind& kind : interop::LibraryKinds()) {
    std::map<Peer, Tally> tally;
    std::map<Peer, bool> reads;
    bool readRight = false;
    for (Peer p : peers::kAllPeers) {
      tally[p].missing = !peers::Present(p);
      reads[p] = !tally[p].missing && PlanCell(p, kind, tally[p], notes);
      const probes::Plan plan = probes::PlanFor(p, kind);
      readRight = readRight || (plan.covered && plan.readsRight);
    }
    if (!readRight)
      problems.push_back("no peer reads " + interop::Label(kind) + " right");
    for (const interop::Layout& layout : interop::kLayouts) {
      for (int32_t width : interop::kWidths) {
        const interop::Written w =
            interop::WriteWithLibrary(kind, layout, width, dir.path());
        if (!w.error.empty()) {
          problems.push_back("writing " + w.path.filename().string() + ": " +
                             w.error);
          continue;
        }
        const interop::Bytes bytes = peers::ReadBytes(w.path);
        for (Peer p : peers::kAllPeers) {
          if (!reads[p]) continue;
          interop::Bytes given;
          const fs::path file = Given(tally[p].route, w.path, bytes, given);
          const peers::PeerRead r = peers::ReadWithPeer(p, file);
          if (!r.helperFault.empty())
            problems.push_back(std::string(peers::Name(p)) + " on " +
                               w.path.filename().string() + ": " +
                               r.helperFault);
          const interop::Assessment a =
              interop::Assess(p, given, r, w.expected);
          if (!a.accounted) {
            problems.push_back(std::string(peers::Name(p)) + " " +
                               interop::OutcomeText(a.outcome) + " " +
                               w.path.filename().string() + ": " + a.detail);
          }
          tally[p].Add(a.outcome, Note(p, w.path.filename().string(), a));
        }
      }
    }
    md << "| " << interop::Label(kind) << " |";
    for (Peer p : peers::kAllPeers)
      md << " " << CellText(tally[p], notes) << " |";
    md << "\n";
  }

  // ---- Files the peers write.
  md << "\n### Files written by the peers\n\n"
     << "Each writer is given";
  for (size_t i = 0; i < interop::kSizes.size(); ++i)
    md << (i == 0                            ? " "
           : i + 1 == interop::kSizes.size() ? " and "
                                             : ", ")
       << interop::kSizes[i].width << "x" << interop::kSizes[i].height;
  md << " pixels of random content with the colours its options keep; the "
        "file column tells what it writes at "
     << interop::kSizes[0].width << "x" << interop::kSizes[0].height
     << " (smaller images may come out at a lower depth). A reader reads it "
        "right when its pixels equal what the writer was given.\n\n"
     << "| Writer | Command | File | bmpline |";
  for (Peer p : peers::kAllPeers) md << " " << peers::Name(p) << " |";
  md << "\n|---|---|---|---|";
  for (size_t i = 0; i < std::size(peers::kAllPeers); ++i) md << "---|";
  md << "\n";

  for (const interop::WriterCase& c : interop::WriterCases()) {
    const bool writerPresent = peers::Present(c.writer);
    Tally library;
    std::map<Peer, Tally> tally;
    for (Peer p : peers::kAllPeers) tally[p].missing = !peers::Present(p);
    std::string stored = writerPresent ? "-" : "writer not installed";
    for (size_t s = 0; writerPresent && s < interop::kSizes.size(); ++s) {
      const interop::PeerWritten w =
          interop::WriteWithPeer(c, interop::kSizes[s], dir.path());
      if (!w.error.empty()) {
        problems.push_back(std::string(c.name) + ": " + w.error);
        continue;
      }
      if (s == 0)
        stored = interop::Describe(interop::KindOf(peers::ReadBytes(w.path)));
      const interop::Judgement lj =
          interop::Judge(interop::ReadWithLibrary(w.path), w.given);
      if (lj.outcome != Outcome::kRight)
        problems.push_back("bmpline " +
                           std::string(interop::OutcomeText(lj.outcome)) + " " +
                           w.path.filename().string() + ": " + lj.detail);
      const std::string what = w.path.filename().string();
      library.Add(lj.outcome,
                  "bmpline on " + what + ", not explained: " + lj.detail + ".");
      const interop::Bytes bytes = peers::ReadBytes(w.path);
      const std::optional<interop::LibKind> kind = probes::KindOfFile(bytes);
      for (Peer p : peers::kAllPeers) {
        if (!peers::Present(p)) continue;
        // The kind of a file depends on its size: plan each size's file.
        Tally probe;
        const bool reads = PlanCell(p, kind, probe, notes);
        if (!probe.refusal.empty()) tally[p].refusal = probe.refusal;
        if (!reads) continue;
        tally[p].route = probe.route;
        interop::Bytes given;
        const fs::path file = Given(probe.route, w.path, bytes, given);
        const interop::Assessment a =
            interop::Assess(p, given, peers::ReadWithPeer(p, file), w.given);
        tally[p].Add(a.outcome, Note(p, what, a));
      }
    }
    md << "| " << peers::Name(c.writer) << " | `" << interop::CommandLabel(c)
       << "` | " << stored << " | " << CellText(library, notes) << " |";
    for (Peer p : peers::kAllPeers)
      md << " " << CellText(tally[p], notes) << " |";
    md << "\n";
  }

  if (!notes.texts().empty()) {
    md << "\nNotes:\n\n";
    for (size_t i = 0; i < notes.texts().size(); ++i)
      md << i + 1 << ". " << notes.texts()[i] << "\n";
  }

  std::ofstream out(outPath, std::ios::trunc);
  out << md.str();
  out.close();
  if (!out) {
    std::cerr << "interop_report: cannot write " << outPath << "\n";
    return 2;
  }
  std::cout << "interop_report: matrix written to " << outPath << "\n";
  for (const std::string& p : problems) std::cout << "problem: " << p << "\n";
  std::cout << problems.size() << " problems\n";
  return problems.empty() ? 0 : 1;
}
