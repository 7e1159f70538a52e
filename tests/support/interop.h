// The interoperability cases, shared by the peer tests and the matrix
// report: the kinds of file the library writes and how each peer is known
// to read them, the files the peers write, reading any of them back through
// the library, and the verdict on one reading.
#ifndef TESTS_SUPPORT_INTEROP_H
#define TESTS_SUPPORT_INTEROP_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/names.h"
#include "support/peers.h"

namespace interop {

namespace fs = std::filesystem;
using peers::Peer;
using peers::RgbImage;
using Bytes = std::vector<uint8_t>;

using names::ErrorName;

// ---------------------------------------------------------------------------
// What a file is, from its bytes

struct StoredKind {
  bool array = false;       // starts with a bitmap-array header ("BA")
  uint32_t headerSize = 0;  // of the (first) info header
  uint32_t bits = 0;
  uint32_t compression = 0;  // as stored; 0 for a core header
  uint32_t colorsUsed = 0;   // as stored; 0 for a core header
  bool topDown = false;
};

StoredKind KindOf(const Bytes& file);
// "40-byte header, 8 bits, RLE8", "bitmap array, 64-byte header, 24 bits".
std::string Describe(const StoredKind& k);

// ---------------------------------------------------------------------------
// Reading through the library

struct LibraryRead {
  int32_t error = IFF_OK;  // the first call that failed answered this
  std::string where;       // which call that was
  IFFInfo info{};
  RgbImage image;  // palette applied, top row first
};

// Opens the file by its path and reads every line of its first image in
// IFF_LAYOUT_INDEX, taking the orientation into account.
LibraryRead ReadWithLibrary(const fs::path& file);

// The first image as the tests' independent reader decodes it from the
// bytes, in the same form; an empty image (and why) when it does not.
RgbImage IndependentRgb(const Bytes& file, std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Files the library writes

struct LibKind {
  std::string name;  // for test names: "Win3Rle8"
  uint32_t variant;  // BMPFMT_*
  uint32_t bits;     // stored bits per pixel: 1, 4, 8 or 24
  bool rle;          // RLE4 at 4 bits, RLE8 at 8 bits
};

// Every variant x depth x compression the library can write: 22 kinds.
const std::vector<LibKind>& LibraryKinds();
const char* VariantName(uint32_t variant);  // "Windows 3.x", ...
std::string Label(const LibKind& k);        // "OS/2 2.x, 4 bits, RLE4"

struct Layout {
  const char* name;
  int32_t value;
};
extern const std::array<Layout, 4> kLayouts;
// Odd, a multiple of 8, and 1.
extern const std::array<int32_t, 3> kWidths;
constexpr int32_t kLibraryHeight = 6;

struct Written {
  std::string error;  // empty when the library wrote the file
  fs::path path;
  RgbImage expected;  // what the file must show: palette applied, top row first
};

// Writes random content (deterministic for the arguments) of one kind,
// handed over in one layout, into a new file in `dir`.
Written WriteWithLibrary(const LibKind& kind, const Layout& layout,
                         int32_t width, const fs::path& dir);

// ---------------------------------------------------------------------------
// Outcomes

enum class Outcome { kRight, kRefused, kMisread };
const char* OutcomeText(Outcome o);  // "reads it right", "refuses", "misreads"

// ---------------------------------------------------------------------------
// Files the peers write

// What the peer is given: the colours it must keep.
enum class Content {
  kBlackWhite,  // black and white only
  kTwoColours,  // two colours
  kGrey16,      // greys 0, 17, ..., 255
  kColours16,   // sixteen colours
  kGreys,       // any grey
  kColours256,  // up to 256 colours
  kTrueColour,  // any colour
};

struct WriterCase {
  const char* name;  // for test names: "MagickBmp3Palette4"
  Peer writer;
  Content content;
  // ImageMagick: the options and the output format ("BMP3", "BMP2");
  // netpbm: ppmtobmp's options; Pillow: the image mode.
  std::vector<std::string> options;
  const char* format;
  // What the peer writes from the largest size (every colour present).
  uint32_t headerSize;
  uint32_t bits;
  uint32_t compression;
};

const std::vector<WriterCase>& WriterCases();
std::string CommandLabel(const WriterCase& c);  // "convert -type Palette BMP3:"

struct Size {
  int32_t width;
  int32_t height;
};
// Odd widths; the first is the largest, where every colour appears.
extern const std::array<Size, 4> kSizes;

struct PeerWritten {
  std::string error;  // empty when the peer wrote the file
  fs::path path;
  RgbImage given;  // what the peer was given, top row first
};

PeerWritten WriteWithPeer(const WriterCase& c, Size size, const fs::path& dir);

// ---------------------------------------------------------------------------
// Verdicts

struct Judgement {
  Outcome outcome = Outcome::kRight;
  std::string detail;  // refusal message or the first difference
};

Judgement Judge(const peers::PeerRead& read, const RgbImage& expected);
Judgement Judge(const LibraryRead& read, const RgbImage& expected);

// Why a peer does not read a file right.
enum class Cause {
  kNone,
  kNotSupported,  // the peer leaves that kind of file out
  kPeerFault,     // the peer reads the file wrong
  kWriterFault,   // the file's writer stored more than the format allows
};
const char* CauseText(Cause c);  // "not supported", "peer fault", ...

// A peer's reading of a file, judged against what the file must show and
// against what the file's bytes say about that peer: some files it reads
// wrong, or refuses, by a fault of its own or of the file's writer. Which
// kinds of file a peer takes at all is asked of it (support/probes.h); a
// file is only assessed with a peer whose probe of its kind it takes.
struct Assessment {
  Outcome outcome = Outcome::kRight;
  std::string detail;  // refusal message or the first difference
  // Right, or a refusal or misreading that the file's bytes explain as the
  // peer's (a misreading whose pixels can be foretold must be exactly the
  // foretold ones).
  bool accounted = true;
  // Not right and accounted:
  Cause cause = Cause::kNone;
  std::string summary;  // what the peer does, the same for every such file
  std::string reason;   // this file's bytes that show it
};

Assessment Assess(Peer peer, const Bytes& file, const peers::PeerRead& read,
                  const RgbImage& expected);

}  // namespace interop

#endif  // TESTS_SUPPORT_INTEROP_H
