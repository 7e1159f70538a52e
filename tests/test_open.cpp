// Opening and closing read handles: the four-slot handle table, the mode
// word, every way an opening can fail, the descriptor a successful opening
// fills in, and the line size of each depth and layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmpline.h"
#include "support/alloc_gate.h"
#include "support/bmp_builder.h"
#include "support/case_names.h"
#include "support/mem_io.h"
#include "support/read_helpers.h"
#include "support/record_view.h"

namespace {

using testbmp::Bitmap;
using testbmp::Build;
using testbmp::Bytes;
using testread::Get16;
using testread::Grey8;
using testread::LineSize;
using testread::MemImage;

// Stands for a field the library must not write. As 0xA5 in all four bytes it is neither 0 nor 1,
// the two values an opening stores in `filled`, so the failure and descriptor tables below can
// also use it to say "as the caller left it".
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Gives every field a value that the openings tested here do not produce. Width and height take
// -7, and `filled` starts as kUntouched, so even a write of 0 there shows.
IFFInfo Sentinel() {
  return IFFInfo{kUntouched, -7,         -7,        kUntouched,
                 kUntouched, kUntouched, kUntouched};
}

// Compares raw bytes, so a change in any field is caught without naming it. This relies on IFFInfo
// having no padding, whose bytes could differ between two equal descriptors.
bool SameInfo(const IFFInfo& a, const IFFInfo& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------
// Handle table

class HandleTable : public testread::SlotsFree {};

// Five files compete for four slots. Handles come out as 0 to 3 in order, which lets the loop
// index serve as the expected handle. The fifth opening must fail before its open callback runs,
// so its file counts no opens.
TEST_F(HandleTable, FourSlotsThenNoHandleWithDescriptorUntouched) {
  std::vector<std::unique_ptr<MemImage>> files;
  std::vector<IFFInfo> infos(5);
  for (int i = 0; i < 5; ++i)
    files.push_back(std::make_unique<MemImage>(Build(Grey8(4, 2))));
  for (int32_t i = 0; i < 4; ++i) {
    infos[static_cast<size_t>(i)] = IFFInfo{};
    EXPECT_EQ(
        files[static_cast<size_t>(i)]->Open(&infos[static_cast<size_t>(i)]), i);
  }
  IFFInfo fifth = Sentinel();
  EXPECT_EQ(files[4]->Open(&fifth), -IFF_ERR_NOHANDLE);
  EXPECT_TRUE(SameInfo(fifth, Sentinel()))
      << "the fifth descriptor was written";
  EXPECT_EQ(files[4]->file.opens, 0u);

  // A closed slot is the lowest free one and is handed out again.
  EXPECT_EQ(IFFClose(1), IFF_OK);
  // Slots 0, 2 and 3 are still taken, so 1 is the sole possible answer.
  EXPECT_EQ(files[4]->Open(&fifth), 1);
  // The descriptor still held the sentinel when this opening began, so a 1 here comes from this
  // call.
  EXPECT_EQ(fifth.filled, 1u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(IFFClose(i), IFF_OK);
}

TEST_F(HandleTable, CloseOfAHandleThatNamesNoImageIsBadArg) {
  // 0 and 3 are within the table but nothing is open there; the other values lie outside it. Both
  // kinds must give the same answer. IFFClose returns the code as a positive number, while IFFOpen
  // negates it because its results from 0 up are handles.
  for (int32_t h : {-1, 4, 5, 100, INT32_MIN, INT32_MAX, 0, 3}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(IFFClose(h), IFF_ERR_BADARG);
  }
  MemImage img(Build(Grey8(4, 2)));
  IFFInfo info{};
  ASSERT_EQ(img.Open(&info), 0);
  EXPECT_EQ(IFFClose(0), IFF_OK);
  EXPECT_EQ(IFFClose(0), IFF_ERR_BADARG) << "second close of the same handle";
  // One close after two calls shows that the refused call never reached the file's callback.
  EXPECT_EQ(img.file.closes, 1u);
}

TEST_F(HandleTable, FailedOpeningClosesItsFileAndFreesItsSlot) {
  // 64 bytes are more than the 20 that the first read asks for, so the refusal comes from the
  // contents and not from a short file.
  Bytes junk(64, 0x11);
  MemImage bad(junk);
  IFFInfo info{};
  EXPECT_EQ(bad.Open(&info), -IFF_ERR_NOTBMP);
  EXPECT_EQ(bad.file.opens, 1u);
  EXPECT_EQ(bad.file.closes, 1u);
  EXPECT_FALSE(bad.file.isOpen);

  std::vector<std::unique_ptr<MemImage>> files;
  std::vector<IFFInfo> infos(4);
  // Four openings that get exactly 0 to 3 prove that the failed one left no slot behind; a leaked
  // slot would shift the handles or make the last opening fail.
  for (int32_t i = 0; i < 4; ++i) {
    files.push_back(std::make_unique<MemImage>(Build(Grey8(4, 2))));
    EXPECT_EQ(files.back()->Open(&infos[static_cast<size_t>(i)]), i);
  }
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(IFFClose(i), IFF_OK);
}

TEST_F(HandleTable, NullDescriptorIsRefusedBeforeASlotIsTaken) {
  MemImage img(Build(Grey8(4, 2)));
  EXPECT_EQ(img.Open(nullptr), -IFF_ERR_BADARG);
  // The path names no file, yet the answer is the argument error and not an open error: the
  // descriptor is checked before anything is opened.
  EXPECT_EQ(IFFOpen("/nonexistent/x.bmp", IFF_MODE_READ, nullptr),
            -IFF_ERR_BADARG);
  EXPECT_EQ(img.Open(nullptr, IFF_MODE_CREATE), -IFF_ERR_BADARG);
  IFFInfo info = Sentinel();
  EXPECT_EQ(IFFOpen(nullptr, IFF_MODE_READ | IFF_OPEN_CUSTOMIO, &info),
            -IFF_ERR_BADARG)
      << "custom callbacks with no table";
  EXPECT_EQ(img.file.opens, 0u);

  // With every slot in use the answer is still the argument error.
  std::vector<std::unique_ptr<MemImage>> files;
  // A search for a slot made before the argument check would answer NOHANDLE once the table is
  // full, so filling it fixes the order of the two checks.
  std::vector<IFFInfo> infos(4);
  for (int32_t i = 0; i < 4; ++i) {
    files.push_back(std::make_unique<MemImage>(Build(Grey8(4, 2))));
    ASSERT_EQ(files.back()->Open(&infos[static_cast<size_t>(i)]), i);
  }
  EXPECT_EQ(img.Open(nullptr), -IFF_ERR_BADARG);
  EXPECT_EQ(IFFOpen(nullptr, IFF_OPEN_CUSTOMIO, &info), -IFF_ERR_BADARG);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(IFFClose(i), IFF_OK);
}

// `userData` belongs to the caller. It is checked after each stage because the opening fills in
// the fields around it in the same structure.
TEST_F(HandleTable, UserDataSurvivesOpeningReadingAndClosing) {
  MemImage img(Build(Grey8(4, 2)));
  IFFInfo info{0xDEADBEEFu, 0, 0, 0, 0, 0, 0};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(info.userData, 0xDEADBEEFu);
  uint8_t line[4];
  ASSERT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  EXPECT_EQ(info.userData, 0xDEADBEEFu);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(info.userData, 0xDEADBEEFu);
}

// ---------------------------------------------------------------------------
// The mode word

enum class Outcome { kRead0, kRead3, kRefused, kMode2, kCreate };

// The outcomes differ in how far the opening gets. kRead0 and kRead3 both read but move the
// palette in opposite directions, kRefused stops before any open, kMode2 stops after the
// descriptor is marked filled, and kCreate opens a file for writing.
struct ModeCase {
  const char* name;
  uint32_t mode;  // IFF_OPEN_CUSTOMIO is added
  Outcome outcome;
};

// googletest finds this overload by argument lookup and prints the case name on a failure instead
// of the bytes of the struct. The other PrintTo functions here serve the same end.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// The first free handle: an extended open (the bit among the high ones)
// takes a slot of its own.
int32_t ExpectedHandle(uint32_t mode) {
  return (mode & IFF_OPEN_EXTENDED) != 0 ? testslots::kFirstExtendedHandle : 0;
}

class ModeWord : public testread::SlotsFreeP<ModeCase> {};

// Bits 0 to 14 of the mode word form the access number; bit 15 and the high half do not count
// towards it. So 0x8003 and 0x10003 act as 3, while 0x103 is refused and not taken for 3.
TEST_P(ModeWord, AccessModeIsTheMaskedNumber) {
  const ModeCase& c = GetParam();
  if (c.outcome == Outcome::kCreate || c.outcome == Outcome::kMode2) {
    testio::MemSink sink;
    // The writing side needs a valid descriptor on entry: 4 x 2, grey, 8 bits. Its last field,
    // `filled`, starts at 0, so the 1 expected for mode 2 must have been stored by the call that
    // then refuses the mode.
    IFFInfo info{0, 4, 2, IFF_TYPE_GRAY, 8, 0, 0};
    const int32_t h = testio::OpenMem(sink.mem, c.mode, &info);
    if (c.outcome == Outcome::kMode2) {
      EXPECT_EQ(h, -IFF_ERR_UNSUPPORTED);
      EXPECT_EQ(info.filled, 1u) << "the descriptor was accepted first";
      EXPECT_EQ(sink.file.opens, 0u) << "nothing may be opened";
      return;
    }
    ASSERT_EQ(h, ExpectedHandle(c.mode));
    // The flag word given to the open callback is the same for modes 1 and 0x8001: bit 15 of the
    // mode does not leak into it.
    EXPECT_EQ(sink.file.lastOflag, 0x8302);
    EXPECT_EQ(IFFClose(h), IFF_OK);
    return;
  }

  MemImage img(Build(Grey8(4, 2)));
  IFFInfo info{};
  const int32_t h = img.Open(&info, c.mode);
  if (c.outcome == Outcome::kRefused) {
    // The refusal depends on the mode word alone, since the file offered is a valid one that the
    // reading modes accept.
    EXPECT_EQ(h, -IFF_ERR_UNSUPPORTED);
    EXPECT_EQ(img.file.opens, 0u) << "nothing may be opened";
    return;
  }
  ASSERT_EQ(h, ExpectedHandle(c.mode));
  EXPECT_EQ(img.file.lastOflag, 0x8000);
  EXPECT_EQ(info.filled, 1u);
  // Access mode 0 hands the palette out; access mode 3 takes it in, leaving
  // the caller's table as it was.
  std::vector<uint8_t> table(768, 0xEE);
  // The table is 256 entries of three bytes, all 0xEE beforehand, so one call shows which way the
  // palette moved. Entry 200 starts at byte 600 and becomes 200 when the grey ramp is handed out.
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
  if (c.outcome == Outcome::kRead0) {
    EXPECT_EQ(table[3 * 200], 200);
  } else {
    EXPECT_EQ(table[3 * 200], 0xEE);
  }
  uint8_t line[4];
  EXPECT_EQ(IFFGetLine(h, 1, line), IFF_OK);
  // In access mode 3 the table of 0xEE bytes has just been taken in, and the fourth pixel still
  // reads 3: with no layout requested, the new palette does not change the delivered bytes.
  EXPECT_EQ(line[3], 3);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeWord,
    ::testing::Values(ModeCase{"m0", 0, Outcome::kRead0},
                      ModeCase{"m8000", 0x8000, Outcome::kRead0},
                      ModeCase{"m10000", 0x10000, Outcome::kRead0},
                      // Every high bit but IFF_OPEN_CUSTOMIO64, which
                      // would read these 32-bit callbacks as 64-bit ones.
                      ModeCase{"mFFFB0000", 0xFFFB0000u, Outcome::kRead0},
                      ModeCase{"m3", 3, Outcome::kRead3},
                      ModeCase{"m8003", 0x8003, Outcome::kRead3},
                      ModeCase{"m10003", 0x10003, Outcome::kRead3},
                      ModeCase{"m4", 4, Outcome::kRefused},
                      ModeCase{"m7F", 0x7F, Outcome::kRefused},
                      ModeCase{"m100", 0x100, Outcome::kRefused},
                      ModeCase{"m103", 0x103, Outcome::kRefused},
                      ModeCase{"m4000", 0x4000, Outcome::kRefused},
                      ModeCase{"m7F7F", 0x7F7F, Outcome::kRefused},
                      ModeCase{"m2", 2, Outcome::kMode2},
                      ModeCase{"m1", 1, Outcome::kCreate},
                      ModeCase{"m8001", 0x8001, Outcome::kCreate}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Every way an opening for reading fails

struct FailCase {
  // One way to fail, as a file, an injected fault and a refused allocation, with the traces it
  // must leave. A row normally sets just one of the three, so the answer can be tied to that
  // cause.
  const char* name;
  // A function and not the bytes themselves, so each file is built when its test runs and not
  // while the table is set up.
  Bytes (*bytes)();
  void (*fault)(testio::MemFile&);
  uint32_t failAllocSize;  // 0: the heap never refuses
  int32_t result;
  bool opened;      // the open callback was reached (and so must close)
  // Tells how far the opening got: kUntouched when it was refused before the file was opened, 0
  // when the headers or palette failed, and 1 when the image had been described and a later step
  // failed, such as the seek to the pixels or the line buffer.
  uint32_t filled;  // descriptor's filled afterwards (kUntouched: as given)
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

Bytes PlainGrey() { return Build(Grey8(4, 2)); }
// `n` must be below the size of the whole file, as resize would otherwise append zeros. The rows
// use 19, one byte short of the first read of 20; 40, inside the 54 bytes of headers; and 154,
// which is 100 bytes into the palette.
Bytes Truncated(size_t n) {
  Bytes b = PlainGrey();
  b.resize(n);
  return b;
}

// Three elements give the opening a chain to follow, so the seeks to a next-offset and to the next
// element take place and can be made to fail.
Bytes ThreeElementArray() {
  std::vector<testbmp::Element> els(3);
  for (auto& e : els) e.color = Grey8(4, 2, 64);
  return testbmp::BuildArray(els);
}

void NoFault(testio::MemFile&) {}

class OpenFailure : public testread::SlotsFreeP<FailCase> {};

TEST_P(OpenFailure, AnswersTheNegatedCodeAndReleasesEverything) {
  const FailCase& c = GetParam();
  MemImage img(c.bytes());
  c.fault(img.file);
  IFFInfo info = Sentinel();
  // Refuses allocations of just this size, which picks out one buffer of the opening and lets the
  // others succeed. It is removed right after the call so the checks run with a normal heap.
  testheap::AllocGate gate(testheap::AllocGate::RefuseSize(c.failAllocSize));
  const int32_t h = img.Open(&info);
  gate.Remove();
  EXPECT_EQ(h, c.result);
  EXPECT_EQ(img.file.opens, c.opened ? 1u : 0u);
  // `opened` records that the callback was reached. If that callback itself fails there is no file
  // to close, so the armed fault turns the expected count of closes from 1 to 0.
  const bool fileWasOpened = c.opened && !img.file.openFault.Armed();
  EXPECT_EQ(img.file.closes, fileWasOpened ? 1u : 0u);
  EXPECT_FALSE(img.file.isOpen);
  EXPECT_EQ(info.filled, c.filled);
  // The full comparison fits only the untouched rows; once the opening has got further, other
  // fields may have been written and only `filled` is fixed.
  if (c.filled == kUntouched) {
    EXPECT_TRUE(SameInfo(info, Sentinel()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenFailure,
    ::testing::Values(
        FailCase{"open_callback_fails", PlainGrey,
                 [](testio::MemFile& f) { f.openFault = testio::FailAt(1); }, 0,
                 -IFF_ERR_OPEN, true, 0},
        FailCase{"not_a_bmp", [] { return Bytes(64, 0x11); }, NoFault, 0,
                 -IFF_ERR_NOTBMP, true, 0},
        FailCase{"nineteen_bytes", [] { return Truncated(19); }, NoFault, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"first_read_fails", PlainGrey,
                 [](testio::MemFile& f) { f.readFault = testio::FailAt(1); }, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"first_read_short_then_fails", PlainGrey,
                 [](testio::MemFile& f) {
                   // The first read answers 10 of its 20 bytes, the
                   // next one fails.
                   f.maxRead = 10;
                   f.readFault = testio::FailFrom(2);
                 },
                 0, -IFF_ERR_READ, true, 0},
        FailCase{"info_header_108",
                 [] {
                   Bytes b = PlainGrey();
                   // Offset 14 is the size field of the info header, straight after the 14-byte
                   // file header. With 108 there the file is answered as no BMP at all, though the
                   // rest of it is unchanged.
                   testbmp::Set32(b, 14, 108);
                   return b;
                 },
                 NoFault, 0, -IFF_ERR_NOTBMP, true, 0},
        FailCase{"headers_end_early", [] { return Truncated(40); }, NoFault, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"palette_ends_early", [] { return Truncated(54 + 100); },
                 NoFault, 0, -IFF_ERR_READ, true, 0},
        FailCase{"stream_read_fails", PlainGrey,
                 [](testio::MemFile& f) { f.readFault = testio::FailAt(2); }, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"seek_to_pixels_fails", PlainGrey,
                 [](testio::MemFile& f) { f.seekFault = testio::FailAt(2); }, 0,
                 -IFF_ERR_SEEK, true, 1},
        FailCase{"pixels_beyond_32bit_offset",
                 [] {
                   Bytes b = PlainGrey();
                   // Offset 10 holds the position of the pixels. 0x80000000 is one more than the
                   // largest signed 32-bit offset, so the failure shows up as a seek error, after
                   // the descriptor has been filled in.
                   testbmp::Set32(b, 10, 0x80000000u);
                   return b;
                 },
                 NoFault, 0, -IFF_ERR_SEEK, true, 1},
        FailCase{"array_seek_to_start_fails", ThreeElementArray,
                 [](testio::MemFile& f) { f.seekFault = testio::FailAt(1); }, 0,
                 -IFF_ERR_SEEK, true, 0},
        // Seeks 2 and 3 lead to the first element's next-offset and then
        // to the second element: a next-offset that cannot be reached
        // cannot be read.
        FailCase{"array_seek_to_next_offset_fails", ThreeElementArray,
                 [](testio::MemFile& f) { f.seekFault = testio::FailAt(2); }, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"array_seek_to_next_element_fails", ThreeElementArray,
                 [](testio::MemFile& f) { f.seekFault = testio::FailAt(3); }, 0,
                 -IFF_ERR_READ, true, 0},
        FailCase{"array_next_offset_unreadable",
                 [] {
                   Bytes b = ThreeElementArray();
                   // Offset 6 of an array header is the position of the next one. Placing that 8
                   // bytes before the end leaves room for only two of the four bytes of its own
                   // next-offset, at 6 to 9, so reading that field runs off the file.
                   testbmp::Set32(b, 6, static_cast<uint32_t>(b.size() - 8));
                   return b;
                 },
                 NoFault, 0, -IFF_ERR_READ, true, 0},
        FailCase{"stored_line_too_long",
                 [] {
                   Bitmap bm;
                   bm.bits = 24;
                   // 10922 pixels of 3 bytes make 32766, padded to 32768, one more than a signed
                   // 16-bit number holds. A width of 10921 pads to 32764 and opens, as the line
                   // size table below shows.
                   bm.width = 10922;
                   return Build(bm);
                 },
                 NoFault, 0, -IFF_ERR_TOOWIDE, true, 1},
        FailCase{"no_memory_for_record", PlainGrey, NoFault,
                 recordview::kRecordBytes, -IFF_ERR_NOMEM, false, kUntouched},
        FailCase{"no_memory_for_stream", PlainGrey, NoFault,
                 testio::kStreamBytes, -IFF_ERR_NOMEM, true, 0},
        FailCase{"no_memory_for_palette", PlainGrey, NoFault, 768,
                 -IFF_ERR_NOMEM, true, 0},
        FailCase{"no_memory_for_line_buffer", PlainGrey, NoFault, 8192,
                 -IFF_ERR_NOMEM, true, 1}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// IFFClose on read handles

struct CloseCase {
  const char* name;
  bool readPastEnd;
  bool closeFails;
  // When both things go wrong, the failure of the close callback wins over the read error recorded
  // earlier.
  int32_t result;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseRead : public testread::SlotsFreeP<CloseCase> {};

TEST_P(CloseRead, AnswersRecordedErrorOrCloseFailureAndFreesSlot) {
  const CloseCase& c = GetParam();
  MemImage img(Build(Grey8(4, 2)));
  if (c.closeFails) img.file.closeFault = testio::FailAt(1);
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  if (c.readPastEnd) {
    // The image has two lines of 4 bytes. The buffer has room for the three that are asked for, so
    // the call fails for lack of data in the file, and the handle keeps that error for IFFClose to
    // return.
    std::vector<uint8_t> lines(3 * 4);
    EXPECT_EQ(IFFGetLine(h, 3, lines.data()), IFF_ERR_READ);
  }
  EXPECT_EQ(IFFClose(h), c.result);
  EXPECT_EQ(img.file.closes, 1u);
  // A close that reports an error still ends the handle; otherwise each failing file would use up
  // one of the four slots.
  EXPECT_EQ(IFFClose(h), IFF_ERR_BADARG) << "the slot must be free";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseRead,
    ::testing::Values(CloseCase{"clean", false, false, IFF_OK},
                      CloseCase{"read_ended_early", true, false, IFF_ERR_READ},
                      CloseCase{"close_callback_fails", false, true,
                                IFF_ERR_CLOSE},
                      CloseCase{"both", true, true, IFF_ERR_CLOSE}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// What a successful opening writes into the descriptor

struct InfoCase {
  const char* name;
  Bitmap (*bitmap)();
  uint32_t type;  // expected; kUntouched: the caller's value stays
  // Counts bits per channel where the type is RGB, so a 24-bit file gives 8. Depths 16 and 32,
  // which leave the type alone, report the whole depth.
  uint32_t bitsPerSample;
  // This is the library's own number and not the one in the file: RLE8 and RLE4 are stored as
  // different codes but both are reported as 2, and plain images as 0.
  uint32_t compression;  // expected; the caller's value before is 99
  int32_t width, height;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Makes a 5 x 3 image whose palette the test chooses. The pixels are zero, as only the headers and
// the palette decide the descriptor.
Bitmap WithPalette(uint16_t bits, std::vector<std::array<uint8_t, 3>> pal,
                   uint32_t infoSize = 40) {
  Bitmap bm;
  bm.infoSize = infoSize;
  bm.bits = bits;
  bm.width = 5;
  bm.height = 3;
  bm.palette = std::move(pal);
  // The 12-byte header has no field for the count of colours, so it stays 0 there. The size is
  // taken from `bm.palette` because `pal` has been moved from.
  bm.colorsUsed = infoSize == 12 ? 0 : static_cast<uint32_t>(bm.palette.size());
  // Lines are padded to 4 bytes: 5 pixels of 4 bits are 20 bits, 3 bytes, stored as 4, so the
  // three lines take 12.
  bm.pixels = Bytes(static_cast<size_t>(((bits * 5 + 7) / 8 + 3) & ~3) * 3, 0);
  return bm;
}

Bitmap Rle(uint16_t bits, uint32_t compression) {
  Bitmap bm = WithPalette(bits, testbmp::GreyPalette(bits));
  bm.compression = compression;
  // Just the end-of-bitmap code. An opening describes the image without decoding it, so no line
  // data is needed.
  bm.pixels = {0, 1};
  return bm;
}

// For the depths above 8 and for depth 2, which are built here without a colour table. 24 bits x 5
// gives 15 bytes, padded to 16, 48 for the image.
Bitmap NoPalette(uint16_t bits) {
  Bitmap bm;
  bm.bits = bits;
  bm.width = 5;
  bm.height = 3;
  bm.pixels = Bytes(static_cast<size_t>(((bits * 5 + 7) / 8 + 3) & ~3) * 3, 0);
  return bm;
}

class Describe : public testread::SlotsFreeP<InfoCase> {};

TEST_P(Describe, FillsTheDescriptorAndClassifiesThePalette) {
  const InfoCase& c = GetParam();
  MemImage img(Build(c.bitmap()));
  // Each field starts at something its row does not expect, so a field the opening forgets is
  // noticed. The type starts as kUntouched, which is what the rows for depths 2, 16 and 32 expect
  // to find again.
  IFFInfo info{77, -1, -1, kUntouched, 0, 99, 0};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(info.userData, 77u);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.type, c.type);
  EXPECT_EQ(info.bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(info.compression, c.compression);
  EXPECT_EQ(info.filled, 1u);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Flips the lowest bit of one channel of one entry, such as 255 to 254. That is the least a
// palette can differ from the ramp, and it must already turn grey into palette; entries 0 and 255
// test both ends of the comparison.
std::vector<std::array<uint8_t, 3>> GreyWithOneChanged(uint32_t bits,
                                                       size_t at) {
  auto p = testbmp::GreyPalette(bits);
  p[at][1] = static_cast<uint8_t>(p[at][1] ^ 1);
  return p;
}

// Entry i is the grey i. Two such entries at 8 bits still count as a grey ramp, so the 254 that
// are not stored are taken to continue it. Sixteen at 4 bits end at 15, far from white, and count
// as a palette.
std::vector<std::array<uint8_t, 3>> Counting(uint32_t n) {
  std::vector<std::array<uint8_t, 3>> p;
  for (uint32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint8_t>(i);
    p.push_back({v, v, v});
  }
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Images, Describe,
    ::testing::Values(
        InfoCase{"grey8_ramp",
                 [] { return WithPalette(8, testbmp::GreyPalette(8)); },
                 IFF_TYPE_GRAY, 8, 0, 5, 3},
        InfoCase{"grey8_last_entry_changed",
                 [] { return WithPalette(8, GreyWithOneChanged(8, 255)); },
                 IFF_TYPE_PALETTE, 8, 0, 5, 3},
        InfoCase{"grey8_first_entry_changed",
                 [] { return WithPalette(8, GreyWithOneChanged(8, 0)); },
                 IFF_TYPE_PALETTE, 8, 0, 5, 3},
        InfoCase{"grey8_two_stored_rest_completed",
                 [] { return WithPalette(8, Counting(2)); }, IFF_TYPE_GRAY, 8,
                 0, 5, 3},
        InfoCase{"grey4_ramp",
                 [] { return WithPalette(4, testbmp::GreyPalette(4)); },
                 IFF_TYPE_GRAY, 4, 0, 5, 3},
        InfoCase{"counting4_is_palette",
                 [] { return WithPalette(4, Counting(16)); }, IFF_TYPE_PALETTE,
                 4, 0, 5, 3},
        InfoCase{"grey4_one_channel_off",
                 [] { return WithPalette(4, GreyWithOneChanged(4, 7)); },
                 IFF_TYPE_PALETTE, 4, 0, 5, 3},
        InfoCase{"bilevel_red_blue",
                 [] {
                   // Neither colour is grey, yet the type is bilevel: at 1 bit the palette's
                   // colours do not enter into the choice.
                   return WithPalette(1, {{{0, 0, 255}}, {{255, 0, 0}}});
                 },
                 IFF_TYPE_BILEVEL, 1, 0, 5, 3},
        InfoCase{"bilevel_black_white",
                 [] { return WithPalette(1, testbmp::GreyPalette(1)); },
                 IFF_TYPE_BILEVEL, 1, 0, 5, 3},
        InfoCase{"os2v1_grey8",
                 [] { return WithPalette(8, testbmp::GreyPalette(8), 12); },
                 IFF_TYPE_GRAY, 8, 0, 5, 3},
        InfoCase{"os2v1_colour4",
                 [] { return WithPalette(4, Counting(16), 12); },
                 IFF_TYPE_PALETTE, 4, 0, 5, 3},
        InfoCase{"os2v2_grey4",
                 [] { return WithPalette(4, testbmp::GreyPalette(4), 64); },
                 IFF_TYPE_GRAY, 4, 0, 5, 3},
        InfoCase{"rgb24", [] { return NoPalette(24); }, IFF_TYPE_RGB, 8, 0, 5,
                 3},
        InfoCase{"depth16_keeps_type", [] { return NoPalette(16); }, kUntouched,
                 16, 0, 5, 3},
        InfoCase{"depth32_keeps_type", [] { return NoPalette(32); }, kUntouched,
                 32, 0, 5, 3},
        InfoCase{"depth2_keeps_type", [] { return NoPalette(2); }, kUntouched,
                 2, 0, 5, 3},
        InfoCase{"rle8", [] { return Rle(8, BI_RLE8); }, IFF_TYPE_GRAY, 8, 2, 5,
                 3},
        InfoCase{"rle4", [] { return Rle(4, BI_RLE4); }, IFF_TYPE_GRAY, 4, 2, 5,
                 3},
        InfoCase{"top_down_height_is_magnitude",
                 [] {
                   Bitmap bm = WithPalette(8, testbmp::GreyPalette(8));
                   // A negative height marks an image stored from the top line down. It is set
                   // after the pixels are made, since their size is worked out for three lines,
                   // and the descriptor must report 3.
                   bm.height = -3;
                   return bm;
                 },
                 IFF_TYPE_GRAY, 8, 0, 5, 3}),
    testcases::ByName());

// ---------------------------------------------------------------------------
// Line size: one caller line, per depth and layout

constexpr int32_t kDefaultLayout = INT32_MIN;  // no IFFC_LAYOUT request

// `lineSize` is the count of bytes one delivered line takes in the caller's buffer, without the
// padding of the stored line.
struct SizeCase {
  uint16_t bits;
  int32_t width;
  int32_t layout;
  int32_t lineSize;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.bits << " bits x " << c.width << ", layout " << c.layout;
}

std::string LayoutName(int32_t layout) {
  // Must come before the test for negative numbers: kDefaultLayout is INT32_MIN, and negating that
  // overflows.
  if (layout == kDefaultLayout) return "default";
  // Spelled as a word because googletest allows only letters, digits and underscores in test
  // names; -1 becomes "minus1".
  if (layout < 0) return "minus" + std::to_string(-layout);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(layout));
  return buf;
}

class LineSizeTable : public testread::SlotsFreeP<SizeCase> {};

TEST_P(LineSizeTable, CoversWhatOneDeliveredLineWrites) {
  const SizeCase& c = GetParam();
  Bitmap bm;
  bm.bits = c.bits;
  bm.width = c.width;
  bm.height = 1;
  // Only depths 1, 4 and 8 get a palette here; depth 2 is built without one.
  if (c.bits <= 8 && c.bits != 2) bm.palette = testbmp::GreyPalette(c.bits);
  // Stored size of the single line: 4 bits x 101 is 404 bits, 51 bytes, padded to 52. A width of 0
  // gives no pixels at all, and such a file must still open.
  bm.pixels = Bytes(
      static_cast<size_t>(((int64_t{c.bits} * c.width + 7) / 8 + 3) & ~3), 0);
  MemImage img(Build(bm));
  IFFInfo info{};
  const int32_t h = img.Open(&info);
  ASSERT_EQ(h, 0);
  // The request carries the layout as 16 bits, where -1 stays -1 but kDefaultLayout would be cut
  // to 0 and pass for a real layout. So that value means making no request.
  if (c.layout != kDefaultLayout) {
    ASSERT_EQ(
        IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(c.layout), 0, nullptr),
        IFF_OK);
  }
  EXPECT_EQ(LineSize(h), c.lineSize);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// Depth 48 shows the range best: 10 pixels take 60 bytes packed and 10 scaled. Layout 0x1000 is
// sized for the larger of the two, 60, and for 1 bit x 17 it is 17 and not the 3 packed bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LineSizeTable,
    ::testing::Values(
        // Packed: the stored bytes of the pixels, without the fill.
        SizeCase{8, 100, IFF_LAYOUT_PACKED, 100},
        SizeCase{4, 101, IFF_LAYOUT_PACKED, 51},
        SizeCase{1, 17, IFF_LAYOUT_PACKED, 3},
        SizeCase{24, 10, IFF_LAYOUT_PACKED, 30},
        SizeCase{2, 5, IFF_LAYOUT_PACKED, 2},
        SizeCase{16, 10, IFF_LAYOUT_PACKED, 20},
        SizeCase{32, 3, IFF_LAYOUT_PACKED, 12},
        SizeCase{48, 10, IFF_LAYOUT_PACKED, 60},
        SizeCase{8, 0, IFF_LAYOUT_PACKED, 0},
        // One unit per pixel.
        SizeCase{4, 101, kDefaultLayout, 101},
        SizeCase{4, 101, IFF_LAYOUT_SCALED, 101},
        SizeCase{1, 17, IFF_LAYOUT_SCALED, 17},
        SizeCase{24, 10, IFF_LAYOUT_SCALED, 30},
        SizeCase{24, 10, kDefaultLayout, 30},
        SizeCase{8, 100, IFF_LAYOUT_INDEX, 100},
        SizeCase{1, 17, IFF_LAYOUT_HIGHBITS, 17}, SizeCase{4, 101, 7, 101},
        SizeCase{4, 101, -1, 101}, SizeCase{2, 5, IFF_LAYOUT_SCALED, 5},
        SizeCase{16, 10, IFF_LAYOUT_SCALED, 20},
        SizeCase{12, 10, IFF_LAYOUT_INDEX, 20},
        SizeCase{32, 3, IFF_LAYOUT_HIGHBITS, 12},
        SizeCase{48, 10, IFF_LAYOUT_SCALED, 10},
        SizeCase{8, 0, IFF_LAYOUT_SCALED, 0},
        SizeCase{24, 10921, kDefaultLayout, 32763},
        SizeCase{1, 65535, IFF_LAYOUT_SCALED, 65535},
        SizeCase{1, 65535, IFF_LAYOUT_PACKED, 8192},
        SizeCase{12, 21842, IFF_LAYOUT_INDEX, 43684},
        SizeCase{32, 8191, IFF_LAYOUT_SCALED, 32764},
        // Packed and inverted delivers packed bytes: never less than those.
        SizeCase{1, 17, 0x1000, 17}, SizeCase{48, 10, 0x1000, 60},
        SizeCase{24, 10, 0x1000, 30}, SizeCase{48, 10, 0x1003, 10},
        SizeCase{48, 10, 0x2000, 10}, SizeCase{4, 101, 0x1001, 101}),
    [](const ::testing::TestParamInfo<SizeCase>& i) {
      std::string n = "b" + std::to_string(i.param.bits) + "_w" +
                      std::to_string(i.param.width) + "_" +
                      LayoutName(i.param.layout);
      for (char& ch : n)
        if (ch == '-') ch = '_';
      // The index keeps names apart when two rows share depth, width and layout text, since
      // googletest rejects duplicate names in a suite.
      return n + "_" + std::to_string(i.index);
    });

}  // namespace
