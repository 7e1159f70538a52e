// Reads that go past the stream: the first bytes at opening and the walk
// along a bitmap array's chain. A callback may answer fewer bytes than asked
// without being at the end of the file, as read does on pipes; such reads
// ask again. And walking a long chain reads only the next-offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/corpus.h"
#include "support/peers.h"
#include "support/read_helpers.h"

namespace fs = std::filesystem;

namespace {

using testbmp::Bytes;

// Everything the library answers for a file: the open, the descriptor, and
// for every image (selected in turn) every line and its code, then close.
std::string ReadEverything(const Bytes& bytes, uint32_t maxRead) {
  testread::MemImage img(bytes);
  img.file.maxRead = maxRead;
  IFFInfo info{};
  std::ostringstream out;
  const int32_t h = img.Open(&info);
  out << "open " << (h < 0 ? h : 0) << "\n";
  if (h < 0) return out.str();
  const testread::Answer16 count = testread::Get16(h, IFFC_IMAGECOUNT);
  const int32_t images = count.err == IFF_OK ? count.value : 1;
  for (int32_t i = 0; i < images; ++i) {
    if (i != 0) {
      const int32_t sel = IFFControl(h, IFFC_SELECTIMAGE, 0, i, nullptr);
      out << "select " << i << " " << sel << "\n";
      if (sel != IFF_OK) break;
    }
    out << "image " << info.width << "x" << info.height << " type " << info.type
        << " bits " << info.bitsPerSample << "\n";
    const int32_t ls = testread::LineSize(h);
    Bytes line(static_cast<size_t>(ls) + 1);
    for (int32_t y = 0; y < info.height; ++y) {
      std::fill(line.begin(), line.end(), 0xA5);
      const int32_t rc = IFFGetLine(h, 1, line.data());
      out << rc;
      for (uint8_t b : line) out << ' ' << static_cast<int>(b);
      out << "\n";
      if (rc != IFF_OK) break;
    }
  }
  out << "close " << IFFClose(h) << "\n";
  return out.str();
}

class ShortReads : public testread::SlotsFree {};

TEST_F(ShortReads, EveryCorpusFileReadsAsWithWholeAnswers) {
  const std::optional<fs::path>& dir = corpus::Dir();
  if (!dir) GTEST_SKIP() << "the shared corpus is not here";
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(*dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == "MANIFEST.tsv" || name == "README.md") continue;
    SCOPED_TRACE(e.path().string());
    const Bytes bytes = peers::ReadBytes(e.path());
    EXPECT_EQ(ReadEverything(bytes, 7), ReadEverything(bytes, 0));
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// Generated files of each kind that reads past the stream: a plain file,
// run-length data and a bitmap array whose first element is a colour icon.
struct Generated {
  const char* name;
  Bytes (*make)();
};

Bytes PlainFile() { return testbmp::Build(testread::Grey8(9, 5)); }

Bytes CoreHeaderFile() { return testbmp::Build(testread::Grey8(9, 5, 12)); }

Bytes RleFile() {
  testbmp::Bitmap bm = testread::Grey8(8, 3);
  bm.compression = 1;
  bm.pixels = {0x03, 0x11, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01,
               0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01};
  return testbmp::Build(bm);
}

Bytes ArrayFile() {
  std::vector<testbmp::Element> els(3);
  els[0].signature = "CI";
  els[0].color = testread::Grey8(6, 4, 64);
  els[0].mask = testread::Grey8(6, 8, 64);
  els[0].mask.bits = 1;
  els[0].mask.palette = testbmp::GreyPalette(1);
  els[0].mask.pixels = Bytes(32, 0x5A);
  els[1].color = testread::Grey8(5, 3, 64);
  els[2].color = testread::Grey8(7, 2, 64);
  return testbmp::BuildArray(els);
}

class ShortReadsGenerated : public testread::SlotsFreeP<Generated> {};

TEST_P(ShortReadsGenerated, OneToSevenBytesAnAnswerReadAsWholeAnswers) {
  const Bytes bytes = GetParam().make();
  const std::string whole = ReadEverything(bytes, 0);
  ASSERT_EQ(whole.rfind("open 0", 0), 0u) << whole;
  for (uint32_t most = 1; most <= 7; ++most) {
    SCOPED_TRACE(most);
    EXPECT_EQ(ReadEverything(bytes, most), whole);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShortReadsGenerated,
    ::testing::Values(Generated{"plain", PlainFile},
                      Generated{"core_header", CoreHeaderFile},
                      Generated{"rle8", RleFile},
                      Generated{"array", ArrayFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortReads, EndOfFileOrFailureAfterAShortAnswerIsAReadError) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failure" : "end of file");
    // The 20 bytes of the first read arrive 7 at a time; the third answer
    // is the end of the file or a failure.
    Bytes bytes = PlainFile();
    if (!fail) bytes.resize(14);
    testread::MemImage img(bytes);
    img.file.maxRead = 7;
    if (fail) img.file.readFault = testio::FailAt(3);
    IFFInfo info{};
    EXPECT_EQ(img.Open(&info), -IFF_ERR_READ);
    EXPECT_EQ(img.file.reads, 3u);
  }
}

// ---- A long bitmap-array chain ----

// A chain of `count` elements: a real image first and last, and between them
// elements whose next-offsets lie four bytes apart, so the chain takes about
// four bytes per element (65535 elements in 262 KB).
struct LongChain {
  Bytes bytes;
  int32_t last;  // index of the last image
};

LongChain MakeLongChain(uint32_t count) {
  std::vector<testbmp::Element> els(2);
  els[0].color = testread::Grey8(4, 2, 64);
  els[1].color = testread::Grey8(6, 3, 64);
  // Element 0 points at the run of small elements appended below; the last
  // of them points at the second real image, which ends the chain.
  const Bytes probe = testbmp::BuildArray(els);
  const auto run = static_cast<int64_t>(probe.size());
  Bytes bytes = testbmp::BuildArray(els, {run, 0});
  const uint32_t second = 14 + 14 + 64 + 256 * 4;  // the builder's layout
  EXPECT_EQ(bytes[second], 'B');
  EXPECT_EQ(bytes[second + 1], 'A');
  const uint32_t small = count - 2;
  bytes.resize(bytes.size() + 4 * small + 10, 0);
  for (uint32_t k = 0; k < small; ++k) {
    const auto at = static_cast<uint32_t>(run) + 4 * k;
    const uint32_t next = k + 1 < small ? at + 4 : second;
    testbmp::Set32(bytes, at + 6, next);
  }
  return {bytes, static_cast<int32_t>(count - 1)};
}

TEST_F(ShortReads, SelectingTheLastOfALongChainReadsOnlyWhatTheWalkNeeds) {
  const LongChain chain = MakeLongChain(65535);
  EXPECT_LT(chain.bytes.size(), 270000u);
  for (uint32_t most : {0u, 7u}) {
    SCOPED_TRACE(most);
    testread::MemImage img(chain.bytes);
    img.file.maxRead = most;
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_GE(h, 0);
    EXPECT_EQ(testread::Get16(h, IFFC_IMAGECOUNT).value,
              static_cast<int16_t>(static_cast<uint16_t>(65535)));
    // The count at opening: four bytes per element, and one buffer load
    // for the first image. (Answered 7 bytes at a time, the stream asks for
    // a whole buffer load again after each answer.)
    if (most == 0) EXPECT_LE(img.file.bytesRequested, 16u * 65535 + 262140u);
    const uint64_t before = img.file.bytesRequested;
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, chain.last, nullptr), IFF_OK);
    if (most == 0)
      EXPECT_LE(img.file.bytesRequested - before, 16u * 65535 + 262140u);
    EXPECT_EQ(info.width, 6);
    EXPECT_EQ(info.height, 3);
    Bytes line(6);
    for (int32_t y = 0; y < 3; ++y) {
      ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
      for (int32_t x = 0; x < 6; ++x)
        EXPECT_EQ(line[static_cast<size_t>(x)], testread::Grey8Pixel(x, y));
    }
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

}  // namespace
