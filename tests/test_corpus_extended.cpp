// The shared corpus read in the extended mode: every bmpsuite "g" file
// opens, reads whole and equals ImageMagick's pixels exactly or Pillow's
// within 1 per channel for channels narrower than 8 bits (Pillow rounds
// down where ImageMagick repeats the top bits). Each "q" file reads or is
// refused as listed, and its pixels agree or differ with each peer as
// listed. Without the mode bit the corpus answers as test_corpus checks.
//
// The corpus is found through BMPLINE_CORPUS_DIR (see support/corpus.h);
// when it is missing the tests skip. A missing peer skips too, except under
// CI=true, where it is a failure.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/corpus.h"
#include "support/extended_read.h"
#include "support/peer_gtest.h"
#include "support/peers.h"
#include "support/probes.h"

namespace {

namespace fs = std::filesystem;

// Both suites read with this one mode, so the outcomes listed in kQuestionable hold only with the
// extended bit set.
constexpr uint32_t kExtended = IFF_MODE_READ | IFF_OPEN_EXTENDED;

// Supplies the parameters of both suites, so it runs while GoogleTest registers tests, before any
// SetUp. A missing corpus still yields one parameter, an empty string, because with no values
// there would be no test left to report the skip.
std::vector<std::string> Files(const std::string& prefix) {
  std::vector<std::string> paths = corpus::Paths(prefix);
  if (paths.empty()) paths.emplace_back();  // the corpus is missing
  return paths;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and needs each name
// to be unique within the suite. "bmpsuite/q/rgb16-231.bmp" becomes "rgb16_231_bmp"; two files
// that differ only in punctuation would collide. The empty parameter needs a name of its own,
// since an empty one is refused.
std::string FileName(const testing::TestParamInfo<std::string>& info) {
  if (info.param.empty()) return "CorpusMissing";
  std::string name = info.param.substr(info.param.rfind('/') + 1);
  // The cast matters because std::isalnum is undefined for negative values, which a plain char can
  // hold for non-ASCII bytes.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// What one peer makes of the file beside the library: "equal", "differs:
// ..." or "cannot read: <the peer's message>". A peer that refuses size
// fields other than the file's length reads a copy whose size field holds
// it (" (via size-field copy)" is added).
std::string Verdict(peers::Peer peer, const fs::path& file,
                    const extread::RgbaImage& ours) {
  const probes::RoutedRead routed = probes::ReadWithPeerAsProbed(peer, file);
  const peers::PeerRead& theirs = routed.read;
  if (!theirs.helperFault.empty()) return "helper fault: " + theirs.helperFault;
  const std::string via =
      routed.route == probes::Route::kDirect
          ? std::string()
          : std::string(" (") + probes::RouteLabel(routed.route) + ")";
  if (!theirs.decoded) return "cannot read: " + theirs.why + via;
  const std::string d = extread::CompareWithPeer(ours, theirs.image,
                                                 peer == peers::Peer::kPillow);
  return (d.empty() ? "equal" : "differs: " + d) + via;
}

class GoodFile : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) GTEST_SKIP() << "shared corpus not found";
  }
};

TEST_P(GoodFile, ReadsAndEqualsAPeer) {
  const fs::path file = *corpus::Dir() / GetParam();
  const extread::RgbaImage ours = extread::ReadRgba(file, kExtended);
  ASSERT_EQ(ours.failure, "");
  std::string verdicts;
  bool compared = false;
  for (peers::Peer peer : {peers::Peer::kMagick, peers::Peer::kPillow}) {
    if (!peers::Present(peer)) continue;
    compared = true;
    const std::string v = Verdict(peer, file, ours);
    if (v.rfind("equal", 0) == 0) return;
    verdicts += std::string("; ") + peers::Name(peer) + ": " + v;
  }
  if (!compared)
    SKIP_OR_FAIL_UNDER_CI("skipped: install imagemagick or python3-pil");
  ADD_FAILURE() << "no peer agrees" << verdicts;
}

INSTANTIATE_TEST_SUITE_P(ExtendedCorpus, GoodFile,
                         testing::ValuesIn(Files("bmpsuite/g/")), FileName);

// How each "q" file reads in the extended mode, and what each peer's pixels
// are beside the library's: "equal" (Pillow: within 1 for channels narrower
// than 8 bits), "differs", "cannot read", or "-" where nothing is compared.
struct QuestionableFile {
  // Relative to the corpus directory, with forward slashes; Listed matches it in full.
  const char* path;
  // Compared as a whole string, so the error name and the line number in it must match too.
  const char* read;  // "ok", "ok, not compared: ..." or the failure
  // For this column and the next, only the text before the first colon of the verdict is compared.
  // Neither is looked at unless the file was read with colours.
  const char* magick;
  const char* pillow;
  // Printed when a peer's verdict is not the listed one; it decides nothing.
  const char* why;  // what a difference or a refusal comes from
};

void PrintTo(const QuestionableFile& q, std::ostream* os) { *os << q.path; }

// These spellings are matched against the text the tests build: kOk against the read result, the
// other three against the start of what Verdict returns. A change of wording in Verdict has to be
// made here as well.
constexpr const char* kOk = "ok";
constexpr const char* kEq = "equal";
constexpr const char* kDiff = "differs";
constexpr const char* kNo = "cannot read";

// Each questionable file found in the corpus needs a row, or its test fails. Row order has no
// effect, but of two rows with the same path only the first would be used. Where the read column
// is anything but "ok", the peer columns hold "-".
const QuestionableFile kQuestionable[] = {
    {"bmpsuite/q/pal1huffmsb.bmp", "IFFOpen answered IFF_ERR_UNSUPPORTED", "-",
     "-", "OS/2 Huffman 1-D data stays unsupported"},
    {"bmpsuite/q/pal1p1.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal2.bmp", "ok, not compared: 2-bit samples without colours",
     "-", "-", "2-bit pixels deliver their samples, no colour table"},
    {"bmpsuite/q/pal2color.bmp",
     "ok, not compared: 2-bit samples without colours", "-", "-",
     "2-bit pixels deliver their samples, no colour table"},
    {"bmpsuite/q/pal4rlecut.bmp",
     "IFFGetLine answered IFF_ERR_BADDATA at line 60", "-", "-",
     "the run-length data ends before the last lines"},
    {"bmpsuite/q/pal4rletrns.bmp", kOk, kEq, kDiff,
     "Pillow takes (n / 2) bytes for an RLE4 literal of n pixels and reads "
     "each delta two bytes too long"},
    {"bmpsuite/q/pal8offs.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal8os2-hs.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal8os2-sz.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal8os2sp.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal8os2v2-16.bmp", kOk, kEq, kNo,
     "Pillow refuses the 16-byte OS/2 2.x header"},
    {"bmpsuite/q/pal8os2v2-40sz.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/pal8os2v2-sz.bmp", kOk, kDiff, kEq,
     "ImageMagick reads 3-byte colour entries after a 64-byte header"},
    {"bmpsuite/q/pal8os2v2.bmp", kOk, kDiff, kEq,
     "ImageMagick reads 3-byte colour entries after a 64-byte header"},
    {"bmpsuite/q/pal8oversizepal.bmp", kOk, kNo, kNo,
     "both refuse a colour count above 256"},
    {"bmpsuite/q/pal8rlecut.bmp",
     "IFFGetLine answered IFF_ERR_BADDATA at line 60", "-", "-",
     "the run-length data ends before the last lines"},
    {"bmpsuite/q/pal8rletrns.bmp", kOk, kEq, kDiff,
     "Pillow reads each delta two bytes too long"},
    {"bmpsuite/q/rgb16-231.bmp", kOk, kDiff, kNo,
     "ImageMagick shifts 2- and 3-bit channels up without repeating their "
     "bits (3 -> 192, not 255)"},
    {"bmpsuite/q/rgb16-3103.bmp", kOk, kDiff, kNo,
     "ImageMagick shifts 3-bit channels up without repeating their bits "
     "(7 -> 224); a 10-bit channel keeps its top 8 bits here"},
    {"bmpsuite/q/rgb16faketrns.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb24jpeg.bmp", "IFFOpen answered IFF_ERR_UNSUPPORTED", "-",
     "-", "JPEG data stays unsupported"},
    {"bmpsuite/q/rgb24largepal.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb24lprof.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb24png.bmp", "IFFOpen answered IFF_ERR_UNSUPPORTED", "-",
     "-", "PNG data stays unsupported"},
    {"bmpsuite/q/rgb24prof.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb24prof2.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb24rle24.bmp", kOk, kNo, kNo, "neither peer reads RLE24"},
    {"bmpsuite/q/rgb32-111110.bmp", kOk, kDiff, kNo,
     "ImageMagick scales 11- and 10-bit channels with rounding; the library "
     "keeps their top 8 bits (2047 -> 255, ImageMagick 254)"},
    {"bmpsuite/q/rgb32-7187.bmp", kOk, kDiff, kNo,
     "ImageMagick does not repeat the bits of the 7-bit channels and scales "
     "the 18-bit one with rounding"},
    {"bmpsuite/q/rgb32-xbgr.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb32fakealpha.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgb32h52.bmp", kOk, kEq, kNo,
     "Pillow refuses the 52-byte header"},
    {"bmpsuite/q/rgba16-1924.bmp", kOk, kDiff, kNo,
     "ImageMagick shifts 1-, 2- and 4-bit channels up without repeating their "
     "bits (1 -> 128)"},
    {"bmpsuite/q/rgba16-4444.bmp", kOk, kDiff, kNo,
     "ImageMagick shifts 4-bit channels up without repeating their bits "
     "(15 -> 240)"},
    {"bmpsuite/q/rgba16-5551.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgba32-1.bmp", kOk, kEq, kEq, ""},
    {"bmpsuite/q/rgba32-1010102.bmp", kOk, kDiff, kNo,
     "ImageMagick scales 10-bit channels with rounding; the library keeps "
     "their top 8 bits"},
    {"bmpsuite/q/rgba32-2.bmp", kOk, kEq, kNo, "Pillow refuses this file"},
    {"bmpsuite/q/rgba32-61754.bmp", kOk, kDiff, kNo,
     "ImageMagick does not repeat the bits of the 6-, 5- and 4-bit channels "
     "and scales the 17-bit one with rounding"},
    {"bmpsuite/q/rgba32-81284.bmp", kOk, kDiff, kNo,
     "ImageMagick scales the 12-bit channel with rounding; the library keeps "
     "its top 8 bits"},
    {"bmpsuite/q/rgba32abf.bmp", kOk, kNo, kNo,
     "neither peer reads BI_ALPHABITFIELDS"},
    {"bmpsuite/q/rgba32h56.bmp", kOk, kEq, kNo,
     "Pillow refuses the 56-byte header"},
    {"bmpsuite/q/rgba64.bmp",
     "ok, not compared: 64-bit samples without colours", "-", "-",
     "64-bit pixels deliver their samples as they are"},
};

// Compares the text of the paths, not the pointers, and returns a pointer into the static table,
// or null for a file without a row.
const QuestionableFile* Listed(const std::string& path) {
  for (const QuestionableFile& q : kQuestionable)
    if (path == q.path) return &q;
  return nullptr;
}

// "equal", "differs", "cannot read" or "-": the verdict without its detail.
std::string Leading(const std::string& verdict) {
  for (const char* word : {kEq, kDiff, kNo})
    if (verdict.rfind(word, 0) == 0) return word;
  return verdict;
}

class QuestionableCorpusFile : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) GTEST_SKIP() << "shared corpus not found";
  }
};

TEST_P(QuestionableCorpusFile, ReadsAndComparesAsListed) {
  const std::string& path = GetParam();
  const fs::path file = *corpus::Dir() / path;
  const extread::RgbaImage ours = extread::ReadRgba(file, kExtended);
  const bool compare = ours.failure.empty() && ours.colourless.empty();
  const std::string read = !ours.failure.empty() ? ours.failure
                           : compare             ? std::string(kOk)
                                     : "ok, not compared: " + ours.colourless;
  const bool peersPresent = peers::Present(peers::Peer::kMagick) &&
                            peers::Present(peers::Peer::kPillow);
  std::string magick = "-", pillow = "-";
  if (compare && peersPresent) {
    magick = Verdict(peers::Peer::kMagick, file, ours);
    pillow = Verdict(peers::Peer::kPillow, file, ours);
  }
  const QuestionableFile* want = Listed(path);
  ASSERT_NE(want, nullptr) << "not listed; now: \"" << read << "\", " << magick
                           << " | " << pillow;
  EXPECT_EQ(read, want->read);
  if (!compare) return;
  if (!peersPresent)
    SKIP_OR_FAIL_UNDER_CI("skipped: install imagemagick and python3-pil");

  // A peer that now refuses the file leaves its cell unchecked, with the
  // peer's message; one that now reads other pixels than listed as equal
  // fails. A file listed as equal to a peer must still equal one.
  std::vector<std::string> notes;
  bool listedEqual = false, stillEqual = false;
  const auto cell = [&](const char* peer, const std::string& got,
                        const char* listed) {
    const std::string now = Leading(got);
    listedEqual = listedEqual || std::string(listed) == kEq;
    stillEqual = stillEqual || (std::string(listed) == kEq && now == kEq);
    if (now == listed) return;
    if (now == kNo) {
      notes.push_back(std::string(peer) +
                      " now refuses the file (listed: " + listed + "): " + got);
    } else if (std::string(listed) == kEq) {
      ADD_FAILURE() << peer << " reads other pixels than the library: " << got
                    << " (" << want->why << ")";
    } else {
      notes.push_back(std::string(peer) + " now: " + got +
                      " (listed: " + listed + "; " + want->why + ")");
    }
  };
  cell("ImageMagick", magick, want->magick);
  cell("Pillow", pillow, want->pillow);
  if (listedEqual && !stillEqual)
    ADD_FAILURE() << "no peer listed as equal still reads the file: " << magick
                  << " | " << pillow;
  if (notes.empty() || HasFailure()) return;
  std::string all;
  for (const std::string& n : notes) all += "\n  " + n;
  std::cout << path << ":" << all << "\n";
  RecordProperty("peer_changes", all);
}

INSTANTIATE_TEST_SUITE_P(ExtendedCorpus, QuestionableCorpusFile,
                         testing::ValuesIn(Files("bmpsuite/q/")), FileName);

}  // namespace
