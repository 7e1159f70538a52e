// Round trips: every variant x depth x compression x sample layout, written
// through the library and read back through it in the same layout, gives
// the same pixels (the value bits of each unit), the same palette and a
// descriptor that matches what was created.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bmpline.h"
#include "support/bmp_builder.h"
#include "support/mem_io.h"
#include "support/writer_util.h"

namespace {

using testbmp::Bytes;
using testbmp::Get32;
using testwrite::Desc;
using testwrite::WriterTestP;

struct Kind {
  const char* name;
  uint32_t type;
  uint32_t bits;         // the descriptor's bitsPerSample
  uint32_t compression;  // 0 none, 1 run-length
};

const Kind kKinds[] = {
    {"Bilevel1", IFF_TYPE_BILEVEL, 1, 0},
    {"Palette1", IFF_TYPE_PALETTE, 1, 0},
    {"Palette4", IFF_TYPE_PALETTE, 4, 0},
    {"Gray4Rle", IFF_TYPE_GRAY, 4, 1},
    {"Palette4Rle", IFF_TYPE_PALETTE, 4, 2},
    {"Gray8", IFF_TYPE_GRAY, 8, 0},
    {"Palette8Rle", IFF_TYPE_PALETTE, 8, 1},
    {"Rgb24", IFF_TYPE_RGB, 8, 0},
};

struct Variant {
  const char* name;
  uint32_t value;
};

const Variant kVariants[] = {{"Win3", BMPFMT_WIN3},
                             {"Os2v1", BMPFMT_OS2V1},
                             {"Os2v2", BMPFMT_OS2V2},
                             {"Array", BMPFMT_OS2ARRAY}};

struct Layout {
  const char* name;
  int32_t value;
};

const Layout kLayouts[] = {{"Packed", IFF_LAYOUT_PACKED},
                           {"Index", IFF_LAYOUT_INDEX},
                           {"HighBits", IFF_LAYOUT_HIGHBITS},
                           {"Scaled", IFF_LAYOUT_SCALED}};

const int32_t kWidths[] = {1, 7, 8, 13, 64};
constexpr int32_t kHeight = 5;

// Bits per pixel in the file.
uint32_t StoredBits(const Kind& k) {
  return k.type == IFF_TYPE_RGB ? 24 : k.bits;
}

// One line of pixel values (0 to 2^bits - 1, or bytes for 24 bits), with
// runs so that run-length lines use every kind of code.
std::vector<uint32_t> Values(std::mt19937& rng, uint32_t bits, int32_t width) {
  const uint32_t perPixel = bits == 24 ? 3 : 1;
  const uint32_t mask = bits == 24 ? 255 : (1u << bits) - 1;
  std::vector<uint32_t> v;
  std::uniform_int_distribution<uint32_t> any(0, 0xFFFFFFFFu);
  const size_t n = static_cast<size_t>(width) * perPixel;
  while (v.size() < n) {
    const uint32_t value = any(rng) & mask;
    const uint32_t repeat = (any(rng) & 3) == 0 ? 1 + any(rng) % 9 : 1;
    for (uint32_t i = 0; i < repeat * perPixel && v.size() < n; ++i)
      v.push_back(perPixel == 3 && repeat == 1 ? any(rng) & mask : value);
  }
  return v;
}

// The caller's line for these values in a layout; bits that carry no value
// are filled with noise, since writing must ignore them.
Bytes ToLine(const std::vector<uint32_t>& values, uint32_t bits, int32_t layout,
             std::mt19937& rng) {
  std::uniform_int_distribution<uint32_t> noise(0, 255);
  Bytes line;
  if (bits == 8 || bits == 24) {
    for (uint32_t v : values) line.push_back(static_cast<uint8_t>(v));
    return line;
  }
  if (layout == IFF_LAYOUT_PACKED) {
    const size_t n = (values.size() * bits + 7) / 8;
    line.assign(n, 0);
    for (size_t i = 0; i < values.size(); ++i) {
      const size_t bit = i * bits;  // from the top of the line
      line[bit / 8] = static_cast<uint8_t>(line[bit / 8] |
                                           values[i] << (8 - bits - bit % 8));
    }
    const size_t used = values.size() * bits % 8;
    if (used != 0)
      line.back() = static_cast<uint8_t>(line.back() | (noise(rng) >> used));
    return line;
  }
  for (uint32_t v : values) {
    const uint32_t spare = noise(rng);
    if (layout == IFF_LAYOUT_INDEX)
      line.push_back(static_cast<uint8_t>((spare << bits) | v));
    else
      line.push_back(static_cast<uint8_t>((v << (8 - bits)) | (spare >> bits)));
  }
  return line;
}

// The value bits of each pixel of a line in a layout.
std::vector<uint32_t> FromLine(const Bytes& line, uint32_t bits, int32_t layout,
                               size_t count) {
  std::vector<uint32_t> out;
  if (bits == 8 || bits == 24) {
    for (size_t i = 0; i < count; ++i) out.push_back(line[i]);
    return out;
  }
  for (size_t i = 0; i < count; ++i) {
    if (layout == IFF_LAYOUT_PACKED) {
      const size_t bit = i * bits;
      out.push_back((line[bit / 8] >> (8 - bits - bit % 8)) &
                    ((1u << bits) - 1));
    } else if (layout == IFF_LAYOUT_INDEX) {
      out.push_back(line[i] & ((1u << bits) - 1));
    } else {
      out.push_back(static_cast<uint32_t>(line[i] >> (8 - bits)));
    }
  }
  return out;
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

using Param = std::tuple<Variant, Kind, Layout>;

using WriteThenRead = WriterTestP<Param>;

TEST_P(WriteThenRead, GivesThePixelsBack) {
  const Variant variant = std::get<0>(GetParam());
  const Kind kind = std::get<1>(GetParam());
  const Layout layout = std::get<2>(GetParam());
  const uint32_t bits = StoredBits(kind);
  const bool hasPalette = bits != 24 && kind.type != IFF_TYPE_GRAY;
  // The core header holds no compression: such files are stored plain.
  const bool compressed =
      kind.compression != 0 && variant.value != BMPFMT_OS2V1;

  for (int32_t width : kWidths) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::mt19937 rng(static_cast<uint32_t>(width) * 7919u + bits * 131u +
                     static_cast<uint32_t>(layout.value) * 17u + variant.value);

    // Write.
    testio::MemSink sink;
    IFFInfo info = Desc(kind.type, kind.bits, kind.compression, width, kHeight);
    int32_t h = testio::OpenMem(sink.mem, IFF_MODE_CREATE, &info);
    ASSERT_GE(h, 0);
    ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, static_cast<int16_t>(variant.value),
                         0, nullptr),
              IFF_OK);
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout.value), 0,
                         nullptr),
              IFF_OK);
    Bytes table(768);
    for (auto& b : table) b = static_cast<uint8_t>(rng());
    if (hasPalette) {
      ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
    }
    int16_t lineSize = 0;
    ASSERT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &lineSize), IFF_OK);
    std::vector<std::vector<uint32_t>> values;
    Bytes lines;
    for (int32_t y = 0; y < kHeight; ++y) {
      values.push_back(Values(rng, bits, width));
      const Bytes line = ToLine(values.back(), bits, layout.value, rng);
      ASSERT_EQ(line.size(), static_cast<size_t>(lineSize));
      lines.insert(lines.end(), line.begin(), line.end());
    }
    // Two calls, to cross a call boundary.
    ASSERT_EQ(IFFPutLine(h, 2, lines.data()), IFF_OK);
    ASSERT_EQ(IFFPutLine(h, kHeight - 2, lines.data() + 2 * lineSize), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);

    // The completed size fields.
    const Bytes& f = sink.file.data;
    const uint32_t dataOffset = testwrite::DataOffsetOf(f);
    if (variant.value == BMPFMT_WIN3 || variant.value == BMPFMT_OS2V1) {
      EXPECT_EQ(Get32(f, 2), f.size());
    }
    if (variant.value != BMPFMT_OS2V1) {
      EXPECT_EQ(Get32(f, variant.value == BMPFMT_OS2ARRAY ? 48 : 34),
                f.size() - dataOffset);
    }

    // Read back in the same layout.
    testio::MemIO rio(&sink.file);
    IFFInfo back{};
    h = testio::OpenMem(rio, IFF_MODE_READ, &back);
    ASSERT_GE(h, 0);
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, kHeight);
    EXPECT_EQ(back.bitsPerSample, kind.bits);
    // Two colours read as a bilevel image, whatever the colours are.
    EXPECT_EQ(back.type,
              bits == 1 ? static_cast<uint32_t>(IFF_TYPE_BILEVEL) : kind.type);
    EXPECT_EQ(back.compression, compressed ? 2u : 0u);
    int16_t format = 0;
    ASSERT_EQ(IFFControl(h, IFFC_BMPFORMAT, 0, 0, &format), IFF_OK);
    EXPECT_EQ(format, static_cast<int16_t>(variant.value));
    ASSERT_EQ(IFFControl(h, IFFC_LAYOUT, static_cast<int16_t>(layout.value), 0,
                         nullptr),
              IFF_OK);
    int16_t readSize = 0;
    ASSERT_EQ(IFFControl(h, IFFC_LINESIZE, 0, 0, &readSize), IFF_OK);
    ASSERT_EQ(readSize, lineSize);
    const size_t units = static_cast<size_t>(width) * (bits == 24 ? 3 : 1);
    for (int32_t y = 0; y < kHeight; ++y) {
      Bytes line(static_cast<size_t>(readSize), 0);
      ASSERT_EQ(IFFGetLine(h, 1, line.data()), IFF_OK) << "line " << y;
      EXPECT_EQ(FromLine(line, bits, layout.value, units),
                values[static_cast<size_t>(y)])
          << "line " << y;
    }
    // Nothing follows the last line.
    Bytes extra(static_cast<size_t>(readSize) + 1, 0);
    EXPECT_EQ(IFFGetLine(h, 1, extra.data()),
              compressed ? IFF_ERR_BADDATA : IFF_ERR_READ);

    if (hasPalette) {
      int16_t tableSize = 0;
      ASSERT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &tableSize),
                IFF_OK);
      Bytes got(static_cast<size_t>(tableSize), 0);
      ASSERT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, got.data()), IFF_OK);
      // The table comes back in the form it was given in: one entry a
      // colour in the packed and index layouts, else 256 entries with each
      // colour repeated.
      const uint32_t colours = 1u << bits;
      const bool perColour =
          layout.value == IFF_LAYOUT_PACKED || layout.value == IFF_LAYOUT_INDEX;
      const uint32_t repeat = perColour ? 1 : 256 / colours;
      const uint32_t entries = perColour ? colours : 256u;
      ASSERT_GE(got.size(), 3u * entries);
      for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t given = e / repeat * repeat;
        for (uint32_t c = 0; c < 3; ++c)
          ASSERT_EQ(got[3 * e + c], table[3 * given + c]) << "entry " << e;
      }
    }
    EXPECT_EQ(IFFClose(h), compressed ? IFF_OK : IFF_ERR_READ)
        << "a read that ran past the end is recorded";
  }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, WriteThenRead,
                         ::testing::Combine(::testing::ValuesIn(kVariants),
                                            ::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  std::get<1>(i.param).name +
                                  std::get<2>(i.param).name;
                         });

}  // namespace
