// PNG files through stb's header-only reader and writer (stb_image,
// stb_image_write), for builds without libpng: the Windows tool then needs
// no DLL beyond the system's own. Both hold the whole picture in memory.
// stb_image delivers no palette, so the colours of a palette PNG become a
// palette again here, in the order they first occur. stb_image_write writes
// 8-bit grey or RGB only, so a palette image is written here chunk by chunk
// (IHDR, PLTE, IDAT over stb's zlib compressor, IEND) at its own depth, as
// libpng writes it; grey rows below 8 bits are widened. Neither reads nor
// writes the resolution (pHYs).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/png.h"

#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace tool {

bool PngAvailable() { return true; }

namespace {

// The most bytes either side holds in memory for one picture.
constexpr uint64_t kMostBytes = uint64_t{1} << 31;

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBigEndian32(uint32_t v, std::vector<uint8_t>* out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<uint8_t>(v >> shift));
  }
}

// The CRC-32 of PNG chunks (the polynomial 0xEDB88320, reflected).
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const auto kTable = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i)
    crc = kTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

// One chunk: length, type, data, CRC of type and data.
void PutChunk(const char type[4], const uint8_t* data, size_t n,
              std::vector<uint8_t>* out) {
  PutBigEndian32(static_cast<uint32_t>(n), out);
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (n > 0) out->insert(out->end(), data, data + n);
  PutBigEndian32(Crc32(out->data() + start, n + 4), out);
}

// ---------------------------------------------------------------------------
// Reading

class StbPngReader : public RasterReader {
 public:
  ~StbPngReader() override {
    stbi_image_free(pixels_);
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f) override;
  bool ReadRow(uint8_t* row) override;

 private:
  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }
  bool Header();
  bool Load();
  bool GatherPalette();
  // Sample i of the picture, 8 or 16 bits wide.
  uint32_t Sample(size_t i) const {
    return wide_ ? static_cast<const stbi_us*>(pixels_)[i]
                 : static_cast<const stbi_uc*>(pixels_)[i];
  }
  bool ToByte(uint32_t v, uint8_t* out);

  std::FILE* f_ = nullptr;
  void* pixels_ = nullptr;
  int color_type_ = 0;  // from the PNG header: 0 grey, 2 RGB, 3 palette,
                        // 4 grey and alpha, 6 RGB and alpha
  int file_depth_ = 8;
  bool wide_ = false;    // 16 bits per sample
  size_t channels_ = 1;  // as stb_image delivers them, alpha included
  uint32_t row_ = 0;
  std::unordered_map<uint32_t, uint8_t> index_of_;  // palette PNG: colour
};

// The PNG header (IHDR) follows the 8-byte signature at a fixed place:
//   +8 length, +12 "IHDR", +16 width, +20 height (big-endian),
//   +24 bit depth, +25 colour type, +26 compression, +27 filter,
//   +28 interlace
bool StbPngReader::Header() {
  uint8_t h[29] = {};
  if (std::fread(h, 1, sizeof h, f_) != sizeof h ||
      std::memcmp(h + 12, "IHDR", 4) != 0) {
    return Fail("damaged or truncated PNG file: no image header");
  }
  const uint32_t w = BigEndian32(h + 16);
  const uint32_t ht = BigEndian32(h + 20);
  file_depth_ = h[24];
  color_type_ = h[25];
  if (w > kMaxBmpSide || ht > kMaxBmpSide) {
    return Fail("is " + std::to_string(w) + " x " + std::to_string(ht) +
                " pixels; a BMP holds at most 2147483647 x 2147483647");
  }
  info_.width = w;
  info_.height = ht;
  const char* what = "";
  switch (color_type_) {
    case 0:
      what = "grey";
      info_.decoded = file_depth_ == 1 ? Decoded::kBilevel : Decoded::kGrey;
      break;
    case 4:
      what = "grey and alpha";
      info_.decoded = Decoded::kGrey;
      break;
    case 3:
      what = "palette";
      info_.decoded = Decoded::kPalette;
      break;
    case 2:
      what = "RGB";
      info_.decoded = Decoded::kRgb;
      break;
    case 6:
      what = "RGB and alpha";
      info_.decoded = Decoded::kRgb;
      break;
    default:
      return Fail("damaged PNG file: colour type " +
                  std::to_string(color_type_));
  }
  info_.description = "PNG, " + std::to_string(file_depth_) + "-bit " + what +
                      (h[28] != 0 ? ", interlaced" : "");
  // At most 4 samples of 2 bytes per pixel.
  if (uint64_t{w} * ht * 8 > kMostBytes) {
    return Fail("is a PNG too large to decode in memory (" +
                std::to_string((uint64_t{w} * ht * 8) >> 20) + " MiB)");
  }
  return true;
}

bool StbPngReader::Load() {
  std::rewind(f_);
  wide_ = stbi_is_16_bit_from_file(f_) != 0;
  int x = 0;
  int y = 0;
  int n = 0;
  if (wide_) {
    pixels_ = stbi_load_from_file_16(f_, &x, &y, &n, 0);
  } else {
    pixels_ = stbi_load_from_file(f_, &x, &y, &n, 0);
  }
  if (pixels_ == nullptr) {
    return Fail(std::string("damaged or truncated PNG file: ") +
                stbi_failure_reason());
  }
  if (static_cast<uint32_t>(x) != info_.width ||
      static_cast<uint32_t>(y) != info_.height) {
    // Cannot happen for a file whose header was read above; answered all
    // the same rather than trusted.
    return Fail("damaged PNG file: its size changed while it was read");
  }
  channels_ = static_cast<size_t>(n);
  return true;
}

// A palette PNG arrives as colours: its palette is gathered again, each
// colour in the order it first occurs (a PNG palette holds at most 256).
bool StbPngReader::GatherPalette() {
  const size_t pixels = size_t{info_.width} * info_.height;
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* c = static_cast<const stbi_uc*>(pixels_) + p * channels_;
    const uint32_t key = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
    if (index_of_.count(key) != 0) continue;
    if (index_of_.size() == 256) {
      return Fail("damaged PNG file: a palette image of more than 256 colours");
    }
    index_of_.emplace(key, static_cast<uint8_t>(index_of_.size()));
    info_.palette.insert(info_.palette.end(), c, c + 3);
  }
  return true;
}

bool StbPngReader::Open(std::FILE* f) {
  f_ = f;
  if (!Header() || !Load()) return false;
  return info_.decoded != Decoded::kPalette || GatherPalette();
}

bool StbPngReader::ToByte(uint32_t v, uint8_t* out) {
  if (!wide_) {
    *out = static_cast<uint8_t>(v);
    return true;
  }
  // A byte value b widens to b * 257 in 16 bits; anything else needs more
  // than 8 bits.
  if (v % 257 != 0) {
    return Fail("row " + std::to_string(row_) + " holds the 16-bit sample " +
                std::to_string(v) +
                ", which 8 bits cannot hold exactly (a BMP stores 8 bits per "
                "sample; the tool does not round)");
  }
  *out = static_cast<uint8_t>(v / 257);
  return true;
}

bool StbPngReader::ReadRow(uint8_t* row) {
  if (row_ >= info_.height) return Fail("no more rows");
  const uint32_t w = info_.width;
  const bool palette = info_.decoded == Decoded::kPalette;
  const size_t colours = palette || info_.decoded == Decoded::kRgb ? 3 : 1;
  // stb_image adds an alpha channel for tRNS transparency too.
  const bool alpha = channels_ > colours;
  const uint32_t opaque = wide_ ? 65535u : 255u;
  const size_t base = size_t{row_} * w * channels_;
  for (uint32_t x = 0; x < w; ++x) {
    const size_t at = base + x * channels_;
    if (alpha && Sample(at + colours) != opaque) {
      if (!KeepAlpha(x, Sample(at + colours), opaque)) {
        return Fail(
            "has pixels that are not fully opaque; a BMP holds no "
            "transparency");
      }
    } else {
      Opaque(x);
    }
    if (palette) {
      const uint8_t* c = static_cast<const stbi_uc*>(pixels_) + at;
      row[x] = index_of_[uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]];
      continue;
    }
    for (size_t c = 0; c < colours; ++c) {
      if (!ToByte(Sample(at + c), row + x * colours + c)) return false;
    }
  }
  ++row_;
  return true;
}

// ---------------------------------------------------------------------------
// Writing

class StbPngWriter : public RasterWriter {
 public:
  ~StbPngWriter() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f, const RasterShape& shape) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish() override;

 private:
  static void Put(void* context, void* data, int size);
  bool EncodePalette(std::vector<uint8_t>* png);

  std::FILE* f_ = nullptr;
  RasterShape shape_;
  size_t channels_ = 3;
  uint32_t row_ = 0;
  std::vector<uint8_t> pixels_;
  int write_errno_ = 0;
};

bool StbPngWriter::Open(std::FILE* f, const RasterShape& shape) {
  f_ = f;
  if (shape.kind == RowKind::kGrey && shape.depth == 16) {
    error_ =
        "this bmpline writes PNG files of 8 bits per sample only; write a "
        "PGM file for 16-bit grey";
    return false;
  }
  channels_ = shape.kind == RowKind::kGrey || shape.kind == RowKind::kIndex ? 1
              : shape.kind == RowKind::kRgba                                ? 4
                                                                            : 3;
  const uint64_t bytes = uint64_t{shape.width} * shape.height * channels_;
  if (bytes > kMostBytes) {
    error_ = "the picture is too large to encode as PNG in memory (" +
             std::to_string(bytes >> 20) + " MiB)";
    return false;
  }
  shape_ = shape;
  pixels_.resize(static_cast<size_t>(bytes) + 1);
  return true;
}

bool StbPngWriter::WriteRow(const uint8_t* row) {
  if (row_ >= shape_.height) {
    error_ = "more rows than the picture holds";
    return false;
  }
  const uint32_t w = shape_.width;
  uint8_t* out = pixels_.data() + size_t{row_} * w * channels_;
  switch (shape_.kind) {
    case RowKind::kRgb:
    case RowKind::kRgba:
      std::memcpy(out, row, size_t{w} * channels_);
      break;
    case RowKind::kGrey: {
      // Levels of 1, 2 or 4 bits spread evenly over the byte.
      const unsigned scale = 255u / ((1u << shape_.depth) - 1u);
      for (uint32_t x = 0; x < w; ++x) {
        out[x] = static_cast<uint8_t>(row[x] * scale);
      }
      break;
    }
    case RowKind::kIndex: {
      const size_t entries = shape_.palette.size() / 3;
      for (uint32_t x = 0; x < w; ++x) {
        if (row[x] >= entries) {
          error_ = "row " + std::to_string(row_) + " uses palette entry " +
                   std::to_string(row[x]) + " of a palette of " +
                   std::to_string(entries);
          return false;
        }
      }
      std::memcpy(out, row, w);
      break;
    }
  }
  ++row_;
  return true;
}

void StbPngWriter::Put(void* context, void* data, int size) {
  auto* self = static_cast<StbPngWriter*>(context);
  if (self->write_errno_ != 0 || size <= 0) return;
  if (std::fwrite(data, 1, static_cast<size_t>(size), self->f_) !=
      static_cast<size_t>(size)) {
    self->write_errno_ = errno != 0 ? errno : EIO;
  }
}

bool StbPngWriter::Finish() {
  if (row_ != shape_.height) {
    error_ = "the picture got " + std::to_string(row_) + " of its " +
             std::to_string(shape_.height) + " rows";
    return false;
  }
  int ok = 0;
  if (shape_.kind == RowKind::kIndex) {
    std::vector<uint8_t> png;
    ok = EncodePalette(&png) ? 1 : 0;
    if (ok != 0) Put(this, png.data(), static_cast<int>(png.size()));
  } else {
    const int stride = static_cast<int>(shape_.width * channels_);
    ok = stbi_write_png_to_func(Put, this, static_cast<int>(shape_.width),
                                static_cast<int>(shape_.height),
                                static_cast<int>(channels_), pixels_.data(),
                                stride);
  }
  std::FILE* f = f_;
  f_ = nullptr;
  if (ok == 0) {
    std::fclose(f);
    error_ = "out of memory while encoding the PNG file";
    return false;
  }
  errno = 0;
  const bool bad = std::ferror(f) != 0 || write_errno_ != 0;
  const int saved = write_errno_;
  if (std::fclose(f) != 0 || bad) {
    error_ = std::strerror(saved != 0 ? saved : errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// A palette PNG at the image's depth: each row a filter byte (0, none) and
// its indices packed most significant first, compressed in one piece.
bool StbPngWriter::EncodePalette(std::vector<uint8_t>* png) {
  const uint32_t w = shape_.width;
  const auto depth = static_cast<uint32_t>(shape_.depth);
  const size_t row_bytes = (size_t{w} * depth + 7) / 8;
  std::vector<uint8_t> raw;
  raw.reserve((row_bytes + 1) * shape_.height);
  for (uint32_t y = 0; y < shape_.height; ++y) {
    raw.push_back(0);
    const uint8_t* in = pixels_.data() + size_t{y} * w;
    const size_t at = raw.size();
    raw.resize(at + row_bytes, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t bit = x * depth;
      raw[at + bit / 8] |= static_cast<uint8_t>(in[x] << (8 - depth - bit % 8));
    }
  }
  if (raw.size() > static_cast<size_t>(INT32_MAX)) return false;
  int zlen = 0;
  unsigned char* z =
      stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &zlen,
                         stbi_write_png_compression_level);
  if (z == nullptr) return false;
  static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        '\r', '\n', 0x1A, '\n'};
  png->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> ihdr;
  PutBigEndian32(w, &ihdr);
  PutBigEndian32(shape_.height, &ihdr);
  // Bit depth, colour type 3 (palette), deflate, adaptive filters, no
  // interlace.
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), 3, 0, 0, 0});
  PutChunk("IHDR", ihdr.data(), ihdr.size(), png);
  // No more entries than the depth reaches.
  const size_t entries =
      std::min(shape_.palette.size() / 3, size_t{1} << depth);
  PutChunk("PLTE", shape_.palette.data(), 3 * entries, png);
  PutChunk("IDAT", z, static_cast<size_t>(zlen), png);
  STBIW_FREE(z);
  PutChunk("IEND", nullptr, 0, png);
  return true;
}

}  // namespace

std::unique_ptr<RasterWriter> MakePngWriter() {
  return std::make_unique<StbPngWriter>();
}

std::unique_ptr<RasterReader> MakePngReader() {
  return std::make_unique<StbPngReader>();
}

}  // namespace tool
