// The buffered stream as the file callbacks see it: what the open callback
// receives, block-sized refills, relative seeks served from memory, the
// offset handed on when a seek leaves the buffer, and errors that stay.
// Also the default callbacks on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmpline.h"
#include "io/stream.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"

namespace {

using testbmp::Build;
using testbmp::Bytes;
using testread::Grey8;
using testread::Grey8Pixel;
using testread::MemImage;

using testio::kStreamBytes;
constexpr int32_t kGreyDataOffset = 14 + 40 + 256 * 4;  // 1078

class Stream : public testread::SlotsFree {};

// Checks that stored line y of a Grey8 image of the given width arrived.
void ExpectGreyLine(const uint8_t* line, int32_t width, int32_t y) {
  SCOPED_TRACE("line " + std::to_string(y));
  for (int32_t x : {0, 1, width / 2, width - 1})
    ASSERT_EQ(line[x], Grey8Pixel(x, y)) << "x " << x;
}

// ---------------------------------------------------------------------------
// What a caller's callbacks receive

// A table whose open callback notes what it was given and then opens the
// in-memory file behind it.
struct Recording {
  IFFFileIO io;  // first: the open callback receives this table's address
  testio::MemIO* inner;
};
const void* g_seenName = nullptr;

int32_t IFF_CALL RecordingOpen(const void* name, int32_t oflag, int32_t pmode) {
  g_seenName = name;
  const auto* rec = static_cast<const Recording*>(name);
  return rec->inner->io.open(rec->inner, oflag, pmode);
}

TEST_F(Stream, CustomOpenGetsTheTableAddressAndTheReadFlags) {
  MemImage img(Build(Grey8(4, 2)));
  Recording rec{{RecordingOpen, img.mem.io.close, img.mem.io.read,
                 img.mem.io.write, img.mem.io.seek},
                &img.mem};
  g_seenName = nullptr;
  IFFInfo info{};
  const int32_t h = IFFOpen(&rec, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(g_seenName, static_cast<const void*>(&rec));
  EXPECT_EQ(img.file.lastOflag, 0x8000);
  EXPECT_EQ(img.file.lastPmode, 0x1B6);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  // Access mode 3 opens the file the same way.
  const int32_t h3 = img.Open(&info, IFF_MODE_READ_PALETTE);
  ASSERT_EQ(h3, 0);
  EXPECT_EQ(img.file.lastOflag, 0x8000);
  EXPECT_EQ(img.file.lastPmode, 0x1B6);
  EXPECT_EQ(IFFClose(h3), IFF_OK);
}

uint32_t g_strayCalls = 0;
int32_t IFF_CALL StrayRead(int32_t, void*, uint32_t) {
  ++g_strayCalls;
  return -1;
}
int32_t IFF_CALL StraySeek(int32_t, int32_t, int32_t) {
  ++g_strayCalls;
  return -1;
}
int32_t IFF_CALL StrayClose(int32_t) {
  ++g_strayCalls;
  return -1;
}

TEST_F(Stream, TheCallbackTableIsCopiedAtOpening) {
  MemImage img(Build(Grey8(1000, 600)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  const IFFFileIO saved = img.mem.io;
  img.mem.io.read = StrayRead;
  img.mem.io.seek = StraySeek;
  img.mem.io.close = StrayClose;
  g_strayCalls = 0;
  std::vector<uint8_t> line(1000);
  ASSERT_EQ(IFFSeek(h, 500), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  ExpectGreyLine(line.data(), 1000, 500);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(g_strayCalls, 0u);
  img.mem.io = saved;
}

// ---------------------------------------------------------------------------
// Refills and seeks

TEST_F(Stream, OpeningReadsOneBlockAndSkipsPaletteBytesInMemory) {
  // 256 palette entries of 4 bytes: each fourth byte is skipped by a
  // relative seek that stays in the buffer, so only the two absolute seeks
  // (to the start, and to the pixels) reach the callback.
  for (uint32_t infoSize : {40u, 64u, 12u}) {
    SCOPED_TRACE(infoSize);
    MemImage img(Build(Grey8(4, 2, infoSize)));
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(img.file.readLog, (std::vector<uint32_t>{20, kStreamBytes}));
    const int32_t dataOffset =
        14 + static_cast<int32_t>(infoSize) + 256 * (infoSize == 12 ? 3 : 4);
    EXPECT_EQ(img.file.seekLog, (std::vector<std::pair<int32_t, int32_t>>{
                                    {0, 0}, {dataOffset, 0}}));
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

TEST_F(Stream, LinesComeFromWholeBlocksAndLongSkipsSeekFromTheFilePosition) {
  // 800 lines of 1000 bytes: 600 lines take three full refills and leave
  // 186420 bytes read ahead.
  MemImage img(Build(Grey8(1000, 800)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  std::vector<uint8_t> lines(600 * 1000);
  ASSERT_EQ(IFFGetLine(h, 600, lines.data()), IFF_OK);
  EXPECT_EQ(img.file.readLog,
            (std::vector<uint32_t>{20, kStreamBytes, kStreamBytes, kStreamBytes,
                                   kStreamBytes}));
  for (int32_t y : {0, 261, 262, 524, 525, 599})
    ExpectGreyLine(lines.data() + 1000 * y, 1000, y);

  // 186 lines lie in the buffer: no callback.
  const size_t seeksBefore = img.file.seekLog.size();
  ASSERT_EQ(IFFSeek(h, 786), IFF_OK);
  EXPECT_EQ(img.file.seekLog.size(), seeksBefore);
  EXPECT_EQ(img.file.reads, 5u);
  // One more line leaves it: the callback moves from the file position,
  // which is 420 bytes past the logical one.
  ASSERT_EQ(IFFSeek(h, 787), IFF_OK);
  ASSERT_EQ(img.file.seekLog.size(), seeksBefore + 1);
  EXPECT_EQ(img.file.seekLog.back(), (std::pair<int32_t, int32_t>{580, 1}));
  ASSERT_EQ(IFFGetLine(h, 1, lines.data()), IFF_OK);
  ExpectGreyLine(lines.data(), 1000, 787);
  EXPECT_EQ(img.file.readLog.back(), kStreamBytes);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

struct SkipCase {
  int32_t target;      // line to seek to after reading line 0
  bool callsSeek;      // the seek callback is reached ...
  int32_t seekOffset;  // ... with this offset, origin 1
  bool nextReadRefills;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << "to line " << c.target;
}

class ForwardSkip : public testread::SlotsFreeP<SkipCase> {};

TEST_P(ForwardSkip, StaysInTheBufferUpToItsEnd) {
  // Lines of 1020 bytes: one block holds exactly 257 of them.
  const SkipCase& c = GetParam();
  MemImage img(Build(Grey8(1020, 300)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  std::vector<uint8_t> line(1020);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  const size_t seeks = img.file.seekLog.size();
  const uint32_t reads = img.file.reads;

  ASSERT_EQ(IFFSeek(h, c.target), IFF_OK);
  if (c.callsSeek) {
    ASSERT_EQ(img.file.seekLog.size(), seeks + 1);
    EXPECT_EQ(img.file.seekLog.back(),
              (std::pair<int32_t, int32_t>{c.seekOffset, 1}));
  } else {
    EXPECT_EQ(img.file.seekLog.size(), seeks);
  }
  EXPECT_EQ(img.file.reads, reads) << "a seek reads nothing";

  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  ExpectGreyLine(line.data(), 1020, c.target);
  EXPECT_EQ(img.file.reads, reads + (c.nextReadRefills ? 1u : 0u));
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Targets, ForwardSkip,
                         ::testing::Values(SkipCase{1, false, 0, false},
                                           SkipCase{100, false, 0, false},
                                           SkipCase{256, false, 0, false},
                                           SkipCase{257, false, 0, true},
                                           SkipCase{258, true, 1020, true},
                                           SkipCase{299, true, 42 * 1020,
                                                    true}),
                         [](const ::testing::TestParamInfo<SkipCase>& i) {
                           return "line" + std::to_string(i.param.target);
                         });

TEST_F(Stream, ReadsThatComeUpShortAreServedByMoreRefills) {
  // Fewer bytes than asked is not the end of the data: only an answer
  // below 1 is.
  for (uint32_t shortAt : {2u, 3u, 4u}) {
    SCOPED_TRACE(shortAt);
    MemImage img(Build(Grey8(1000, 300)));
    img.file.readFault = testio::ShortAt(shortAt);
    IFFInfo info{};
    const int32_t h = img.Open(&info);
    ASSERT_EQ(h, 0);
    std::vector<uint8_t> lines(300 * 1000);
    ASSERT_EQ(IFFGetLine(h, 300, lines.data()), IFF_OK);
    for (int32_t y : {0, 130, 131, 262, 299})
      ExpectGreyLine(lines.data() + 1000 * y, 1000, y);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// Errors that stay

struct ReadErrorCase {
  const char* name;
  uint32_t failReadAt;  // 0: the file simply ends
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }

class StickyRead : public testread::SlotsFreeP<ReadErrorCase> {};

TEST_P(StickyRead, LaterRequestsAnswerTheReadErrorToo) {
  const ReadErrorCase& c = GetParam();
  MemImage img(Build(Grey8(4, 2)));
  // Calls: 1 the first 20 bytes, 2 the headers' block, 3 the pixels' block.
  img.file.readFault = testio::FailAt(c.failReadAt);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  std::vector<uint8_t> lines(3 * 4, 0xEE);
  EXPECT_EQ(IFFGetLine(h, 3, lines.data()), IFF_ERR_READ);
  if (c.failReadAt == 0) {
    EXPECT_EQ(lines[4 + 3], Grey8Pixel(3, 1))
        << "lines before the end are delivered";
    EXPECT_EQ(lines[8], 0xEE) << "the missing line is not converted";
  }
  img.file.readFault = {};
  // The data is there again, but the error stays.
  EXPECT_EQ(IFFSeek(h, 1), IFF_ERR_READ);
  EXPECT_EQ(IFFGetLine(h, 1, lines.data()), IFF_ERR_READ);
  EXPECT_EQ(IFFGetLine(h, 0, lines.data()), IFF_OK)
      << "no line asked, nothing to fail";
  EXPECT_EQ(IFFClose(h), IFF_ERR_READ);
  EXPECT_EQ(img.file.closes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Causes, StickyRead,
                         ::testing::Values(ReadErrorCase{"file_ends", 0},
                                           ReadErrorCase{"read_callback_fails",
                                                         3}),
                         testcases::ByName());

struct SeekErrorCase {
  const char* name;
  int32_t firstLine;  // read up to here first
  int32_t target;
};

void PrintTo(const SeekErrorCase& c, std::ostream* os) { *os << c.name; }

class StickySeek : public testread::SlotsFreeP<SeekErrorCase> {};

TEST_P(StickySeek, AFailedSeekIsAnsweredFromThenOn) {
  const SeekErrorCase& c = GetParam();
  MemImage img(Build(Grey8(1000, 600)));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(IFFSeek(h, c.firstLine), IFF_OK);
  std::vector<uint8_t> line(1000);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  img.file.seekFault = testio::FailAt(img.file.seeks + 1);
  EXPECT_EQ(IFFSeek(h, c.target), IFF_ERR_SEEK);
  img.file.seekFault = {};
  EXPECT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_SEEK);
  EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_SEEK);
  EXPECT_EQ(IFFSeek(h, 3), IFF_ERR_SEEK);
  EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, StickySeek,
    ::testing::Values(SeekErrorCase{"forward_out_of_buffer", 0, 500},
                      SeekErrorCase{"backward", 300, 2}),
    testcases::ByName());

// A read callback that fails once, at each kind of place a read happens.
// From the failure on the handle answers IFF_ERR_READ to every line request
// and delivers nothing, whatever the compression, and close answers it.

// An 8-bit RLE8 image of width 10 whose every line is `line` and then 00 00.
Bytes Rle8Lines(int32_t height, const Bytes& line) {
  testbmp::Bitmap bm = testread::Image(8, 10, height, {}, BI_RLE8);
  for (int32_t y = 0; y < height; ++y) {
    bm.pixels.insert(bm.pixels.end(), line.begin(), line.end());
    bm.pixels.push_back(0);
    bm.pixels.push_back(0);
  }
  return Build(bm);
}

// Lines of 00 0A and ten literal bytes of 7: 14 bytes, so the literal of
// line 18724 (from byte 262138 of the data on) crosses the end of the first
// buffer load of lines. After the failure the literal's last eight bytes
// are taken for codes (runs of 7) that end at the line's 00 00.
Bytes LiteralAcrossTheBuffer() {
  Bytes line = {0x00, 0x0A};
  line.resize(12, 7);
  return Rle8Lines(20000, line);
}

// Lines of five runs 02 07 and 00 00: 12 bytes, so line 21845 starts at
// the end of the first buffer load, where the decoder refills byte-wise.
Bytes RunsUpToTheBuffer() {
  return Rle8Lines(21900, {2, 7, 2, 7, 2, 7, 2, 7, 2, 7});
}

Bytes Uncompressed() { return Build(Grey8(1000, 300)); }

// A bitmap array of three 8-bit images; each element's headers take 92
// bytes, its 256 palette entries 1024.
Bytes ThreeElements() {
  std::vector<testbmp::Element> els(3);
  for (auto& e : els) e.color = Grey8(5, 3, 64);
  return testbmp::BuildArray(els);
}

struct ReadFailCase {
  const char* name;
  Bytes (*file)();
  int64_t failFrom;     // the first read from here on fails
  uint32_t maxRead;     // reads move at most this many bytes; 0: any
  int32_t select;       // image selected after opening; -1: none
  int32_t goodLines;    // lines delivered before the failure
  int32_t failingLine;  // answer of the line during which the read fails
};

void PrintTo(const ReadFailCase& c, std::ostream* os) { *os << c.name; }

class ReadFailsOnce : public testread::SlotsFreeP<ReadFailCase> {};

TEST_P(ReadFailsOnce, EveryLaterRequestAnswersTheReadError) {
  const ReadFailCase& c = GetParam();
  MemImage img(c.file());
  img.file.maxRead = c.maxRead;
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  img.file.failReadFrom = c.failFrom;
  std::vector<uint8_t> line(1000, 0xEE);
  if (c.select >= 0) {
    // Part of the old image is gone: the handle can only be closed.
    EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, c.select, nullptr),
              IFF_ERR_READ);
    EXPECT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, line.data()), IFF_ERR_READ);
    EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_READ);
  } else {
    for (int32_t y = 0; y < c.goodLines; ++y)
      ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << "line " << y;
    EXPECT_EQ(IFFGetLine(h, 1, line.data()), c.failingLine);
  }
  EXPECT_EQ(img.file.failReadFrom, -1) << "the fault was reached";
  const uint32_t reads = img.file.reads;
  std::fill(line.begin(), line.end(), 0xEE);
  for (int32_t y = 0; y < 40; ++y)
    ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_ERR_READ) << "after " << y;
  EXPECT_EQ(IFFGetLine(h, 5, nullptr), IFF_ERR_READ);
  for (uint8_t b : line) ASSERT_EQ(b, 0xEE) << "nothing is delivered";
  EXPECT_EQ(img.file.reads, reads) << "no read is tried again";
  EXPECT_EQ(IFFClose(h), IFF_ERR_READ);
}

constexpr int64_t kRleData = 14 + 40 + 256 * 4;  // where the codes start
// The third array header: each element before it has 92 bytes of headers
// and a palette of 1024.
constexpr int64_t kElement2 = 2 * (92 + 1024);

INSTANTIATE_TEST_SUITE_P(
    Places, ReadFailsOnce,
    ::testing::Values(
        ReadFailCase{"literal_across_the_buffer", LiteralAcrossTheBuffer,
                     kRleData + kStreamBytes, 0, -1, 18724, IFF_ERR_READ},
        ReadFailCase{"bytewise_refill", RunsUpToTheBuffer,
                     kRleData + kStreamBytes, 0, -1, 21845, IFF_ERR_BADDATA},
        ReadFailCase{"first_bytewise_refill", RunsUpToTheBuffer, kRleData, 0,
                     -1, 0, IFF_ERR_BADDATA},
        ReadFailCase{"uncompressed_line", Uncompressed,
                     kGreyDataOffset + kStreamBytes, 0, -1, 262, IFF_ERR_READ},
        // Reads of 92 bytes bring the element's headers alone, so its
        // palette comes with a read of its own.
        ReadFailCase{"palette_of_a_selected_image", ThreeElements,
                     kElement2 + 92, 92, 2, 0, 0}),
    testcases::ByName());

TEST_F(Stream, APaletteThatFailsAtOpeningFailsTheOpening) {
  MemImage img(ThreeElements());
  img.file.maxRead = 92;
  img.file.failReadFrom = 92;  // the first image's palette
  IFFInfo info{};
  EXPECT_EQ(img.Open(&info), -IFF_ERR_READ);
  EXPECT_EQ(img.file.failReadFrom, -1);
  EXPECT_FALSE(img.file.isOpen);
}

TEST_F(Stream, RunLengthDataEndingAtACodeRecordsNothing) {
  // The end of the file is not a failure: each line that runs into it
  // does not decode, and none after it answers success.
  MemImage img(Rle8Lines(4, {2, 7}));
  img.file.data.resize(img.file.data.size() - 2 * 4);  // two lines go
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  uint8_t line[2 * 10];
  EXPECT_EQ(IFFGetLine(h, 2, line), IFF_OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(IFFGetLine(h, 1, line), IFF_ERR_BADDATA);
  EXPECT_EQ(IFFSeek(h, 1), IFF_OK);  // a restart: nothing was recorded
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---------------------------------------------------------------------------
// The default callbacks on real files

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "bmpline_stream_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

struct OflagCase {
  const char* name;
  int32_t oflag;
  bool fileExists;
  bool opens;
  std::string after;  // the file's bytes after writing "XY" at the start
};

void PrintTo(const OflagCase& c, std::ostream* os) { *os << c.name; }

class DefaultOpen : public ::testing::TestWithParam<OflagCase> {};

TEST_P(DefaultOpen, OflagChoosesReadOnlyReadWriteOrCreate) {
  const OflagCase& c = GetParam();
  const IFFFileIO& io = bmpline::DefaultFileIO();
  const std::string path = TempPath(c.name);
  std::remove(path.c_str());
  if (c.fileExists) WriteFile(path, Bytes{'a', 'b', 'c', 'd', 'e', 'f'});

  const int32_t fd = io.open(path.c_str(), c.oflag, 0x1B6);
  if (!c.opens) {
    EXPECT_LT(fd, 0);
    EXPECT_EQ(Exists(path), c.fileExists) << "a failed open creates nothing";
    std::remove(path.c_str());
    return;
  }
  ASSERT_GE(fd, 0);
  const bool writable = c.after.substr(0, 2) == "XY";
  const int32_t w = io.write(fd, "XY", 2);
  if (writable) {
    EXPECT_EQ(w, 2);
  } else {
    EXPECT_NE(w, 2) << "a read-only file took a write";
  }
  EXPECT_EQ(io.seek(fd, 0, 2), static_cast<int32_t>(c.after.size()));
  EXPECT_EQ(io.seek(fd, 0, 0), 0);
  char buf[16] = {};
  EXPECT_EQ(io.read(fd, buf, sizeof buf), static_cast<int32_t>(c.after.size()));
  EXPECT_EQ(std::string(buf, c.after.size()), c.after);
  EXPECT_EQ(io.read(fd, buf, sizeof buf), 0) << "end of file";
  EXPECT_EQ(io.seek(fd, 2, 0), 2);
  EXPECT_EQ(io.seek(fd, 1, 1), 3);
  EXPECT_LT(io.seek(fd, -10, 0), 0);
  EXPECT_EQ(io.close(fd), 0);
  EXPECT_EQ(ReadAll(path), c.after);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DefaultOpen,
    ::testing::Values(
        OflagCase{"read_8000", 0x8000, true, true, "abcdef"},
        OflagCase{"read_8000_missing", 0x8000, false, false, ""},
        OflagCase{"create_8302_truncates", 0x8302, true, true, "XY"},
        OflagCase{"create_8302_missing", 0x8302, false, true, "XY"},
        OflagCase{"create_302", 0x302, true, true, "XY"},
        OflagCase{"creat_alone_100_reads", 0x100, true, true, "abcdef"},
        OflagCase{"creat_alone_100_missing", 0x100, false, false, ""},
        OflagCase{"creat_trunc_8300_reads", 0x8300, true, true, "abcdef"},
        OflagCase{"rdwr_2_keeps_length", 0x2, true, true, "XYcdef"},
        OflagCase{"rdwr_2_missing", 0x2, false, false, ""},
        OflagCase{"rdwr_trunc_202_keeps_length", 0x202, true, true, "XYcdef"}),
    testcases::ByName());

TEST(DefaultFiles, CloseOfAClosedHandleFails) {
  const IFFFileIO& io = bmpline::DefaultFileIO();
  const std::string path = TempPath("close_twice");
  WriteFile(path, Bytes{1, 2, 3});
  const int32_t fd = io.open(path.c_str(), 0x8000, 0x1B6);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(io.close(fd), 0);
  EXPECT_NE(io.close(fd), 0);
  std::remove(path.c_str());
}

TEST_F(Stream, ImagesOpenByPathThroughTheDefaultCallbacks) {
  const std::string path = TempPath("image.bmp");
  WriteFile(path, Build(Grey8(1000, 300)));
  IFFInfo info{};
  const int32_t h = IFFOpen(path.c_str(), IFF_MODE_READ, &info);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(info.width, 1000);
  std::vector<uint8_t> line(1000);
  ASSERT_EQ(IFFSeek(h, 280), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  ExpectGreyLine(line.data(), 1000, 280);
  ASSERT_EQ(IFFSeek(h, 7), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK);
  ExpectGreyLine(line.data(), 1000, 7);
  EXPECT_EQ(IFFClose(h), IFF_OK);

  const std::string before = ReadAll(path);
  EXPECT_EQ(IFFOpen(path.c_str(), 0x100, &info), -IFF_ERR_UNSUPPORTED);
  EXPECT_EQ(ReadAll(path), before);
  std::remove(path.c_str());
  EXPECT_EQ(IFFOpen(path.c_str(), IFF_MODE_READ, &info), -IFF_ERR_OPEN);
}

}  // namespace
