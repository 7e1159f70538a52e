// PNG files through libpng, one row at a time. libpng reports errors by a
// long jump back to the setjmp of the member function that called it; those
// functions hold no object with a destructor across a libpng call.
#include "formats/png.h"

#if defined(BMPLINE_HAVE_PNG)

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace tool {

bool PngAvailable() { return true; }

namespace {

void OnWarning(png_structp, png_const_charp) {}

// Keeps libpng's message in the error string of the reader or writer whose
// address is the error pointer, then jumps back.
template <typename T>
void OnError(png_structp png, png_const_charp message) {
  auto* self = static_cast<T*>(png_get_error_ptr(png));
  self->SetError(message);
  png_longjmp(png, 1);
}

// ---------------------------------------------------------------------------
// Reading

class PngReader : public RasterReader {
 public:
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_ptr_, nullptr);
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f) override;
  bool ReadRow(uint8_t* row) override;
  void SetError(const char* message) {
    std::snprintf(message_, sizeof message_, "%s", message);
  }

 private:
  bool Setup();
  bool ReadSize();
  void ReadTransparency();
  void ReadColourType();
  void ApplyBackground();
  void ReadResolution();
  bool AllocateWhole();
  bool ReadRaw(uint8_t* raw);
  bool Convert(const uint8_t* raw, uint8_t* row);
  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }
  bool FailPng() {
    return Fail(std::string("damaged or truncated PNG file: ") + message_);
  }
  // Sample i of a raw row, at 8 or 16 bits.
  uint32_t Raw(const uint8_t* raw, size_t i) const {
    if (depth_ == 16) {
      return static_cast<uint32_t>(raw[2 * i]) << 8 | raw[2 * i + 1];
    }
    return raw[i];
  }
  bool ToByte(uint32_t v, uint8_t* out);

  std::FILE* f_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ptr_ = nullptr;
  char message_[256] = {};
  int color_type_ = 0;
  int depth_ = 8;  // bits per sample of the rows libpng delivers
  int file_depth_ = 8;
  size_t channels_ = 1;
  size_t row_bytes_ = 0;
  uint32_t row_ = 0;
  bool interlaced_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> whole_;  // interlaced images: every row at once
  std::vector<png_bytep> row_ptrs_;
  // Transparency (tRNS): per palette entry, or one colour.
  std::vector<uint8_t> entry_alpha_;
  bool has_key_ = false;
  uint32_t key_[3] = {0, 0, 0};
  bool grey_source_ = false;  // one colour sample per pixel
};

bool PngReader::ToByte(uint32_t v, uint8_t* out) {
  if (depth_ != 16) {
    *out = static_cast<uint8_t>(v);
    return true;
  }
  // A byte value b widens to b * 257 in 16 bits; anything else needs more
  // than 8 bits.
  if (v % 257 != 0 && round_) {
    *out = static_cast<uint8_t>((v * 255 + 32767) / 65535);
    return true;
  }
  if (v % 257 != 0) {
    return Fail("row " + std::to_string(row_) + " holds the 16-bit sample " +
                std::to_string(v) +
                ", which 8 bits cannot hold exactly (a BMP stores 8 bits per "
                "sample; --round rounds it)");
  }
  *out = static_cast<uint8_t>(v / 257);
  return true;
}

bool PngReader::Open(std::FILE* f) {
  f_ = f;
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError<PngReader>,
                                OnWarning);
  if (png_ == nullptr) return Fail("out of memory");
  info_ptr_ = png_create_info_struct(png_);
  if (info_ptr_ == nullptr) return Fail("out of memory");
  return Setup();
}

// The steps of Setup after the header is read. They call only libpng's
// getters and transformation settings, which do not fail, so no long jump
// passes over their objects.
bool PngReader::ReadSize() {
  const png_uint_32 w = png_get_image_width(png_, info_ptr_);
  const png_uint_32 h = png_get_image_height(png_, info_ptr_);
  color_type_ = png_get_color_type(png_, info_ptr_);
  file_depth_ = png_get_bit_depth(png_, info_ptr_);
  interlaced_ = png_get_interlace_type(png_, info_ptr_) != PNG_INTERLACE_NONE;
  if (w > kMaxBmpSide || h > kMaxBmpSide) {
    error_ = "is " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels; a BMP holds at most 2147483647 x 2147483647";
    return false;
  }
  info_.width = w;
  info_.height = h;
  return true;
}

// Transparency (tRNS): an alpha per palette entry, or one colour key.
void PngReader::ReadTransparency() {
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png_, info_ptr_, &trans_alpha, &num_trans, &trans_color) ==
      0) {
    return;
  }
  if (color_type_ == PNG_COLOR_TYPE_PALETTE && trans_alpha != nullptr) {
    entry_alpha_.assign(trans_alpha, trans_alpha + num_trans);
  } else if (trans_color != nullptr) {
    has_key_ = true;
    if (color_type_ == PNG_COLOR_TYPE_GRAY) {
      uint32_t g = trans_color->gray;
      // Grey below 8 bits is widened to 8 bits below; so is the key.
      if (file_depth_ < 8) g = g * (255u / ((1u << file_depth_) - 1));
      key_[0] = g;
    } else {
      key_[0] = trans_color->red;
      key_[1] = trans_color->green;
      key_[2] = trans_color->blue;
    }
  }
}

// What the rows are delivered as, and the description of the file.
void PngReader::ReadColourType() {
  const char* what = "";
  switch (color_type_) {
    case PNG_COLOR_TYPE_PALETTE: {
      png_colorp colours = nullptr;
      int n = 0;
      if (png_get_PLTE(png_, info_ptr_, &colours, &n) == 0) n = 0;
      for (int i = 0; i < n; ++i) {
        info_.palette.push_back(colours[i].red);
        info_.palette.push_back(colours[i].green);
        info_.palette.push_back(colours[i].blue);
      }
      if (file_depth_ < 8) png_set_packing(png_);
      info_.decoded = Decoded::kPalette;
      what = "palette";
      break;
    }
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (file_depth_ < 8) png_set_expand_gray_1_2_4_to_8(png_);
      info_.decoded = file_depth_ == 1 && color_type_ == PNG_COLOR_TYPE_GRAY
                          ? Decoded::kBilevel
                          : Decoded::kGrey;
      what = color_type_ == PNG_COLOR_TYPE_GRAY ? "grey" : "grey and alpha";
      break;
    default:
      info_.decoded = Decoded::kRgb;
      what = color_type_ == PNG_COLOR_TYPE_RGB ? "RGB" : "RGB and alpha";
      break;
  }
  info_.description = "PNG, " + std::to_string(file_depth_) + "-bit " + what +
                      (interlaced_ ? ", interlaced" : "");
  grey_source_ =
      info_.decoded != Decoded::kRgb && info_.decoded != Decoded::kPalette;
}

// With a background: transparent palette entries take their share of it,
// and grey with alpha over a colour becomes colour.
void PngReader::ApplyBackground() {
  if (!has_background_) return;
  if (color_type_ == PNG_COLOR_TYPE_PALETTE) {
    for (size_t i = 0;
         i < entry_alpha_.size() && 3 * i + 2 < info_.palette.size(); ++i) {
      for (size_t c = 0; c < 3; ++c) {
        uint8_t& v = info_.palette[3 * i + c];
        v = Composite(v, entry_alpha_[i], 255, background_[c]);
      }
    }
    entry_alpha_.clear();
  } else if (grey_source_ &&
             (has_key_ || color_type_ == PNG_COLOR_TYPE_GRAY_ALPHA)) {
    info_.decoded = BackgroundIsGrey() ? Decoded::kGrey : Decoded::kRgb;
  }
}

// pHYs in pixels per metre to dots per inch, rounded.
void PngReader::ReadResolution() {
  png_uint_32 xr = 0;
  png_uint_32 yr = 0;
  int unit = 0;
  if (png_get_pHYs(png_, info_ptr_, &xr, &yr, &unit) != 0 &&
      unit == PNG_RESOLUTION_METER) {
    info_.dpi[0] = static_cast<int32_t>(
        std::min<uint64_t>(65535, (uint64_t{xr} * 254 + 5000) / 10000));
    info_.dpi[1] = static_cast<int32_t>(
        std::min<uint64_t>(65535, (uint64_t{yr} * 254 + 5000) / 10000));
  }
}

bool PngReader::Setup() {
  if (setjmp(png_jmpbuf(png_))) return FailPng();
  png_init_io(png_, f_);
  png_read_info(png_, info_ptr_);
  if (!ReadSize()) return false;
  ReadTransparency();
  ReadColourType();
  ApplyBackground();
  ReadResolution();

  const int passes = png_set_interlace_handling(png_);
  (void)passes;
  png_read_update_info(png_, info_ptr_);
  depth_ = png_get_bit_depth(png_, info_ptr_);
  channels_ = png_get_channels(png_, info_ptr_);
  row_bytes_ = png_get_rowbytes(png_, info_ptr_);
  raw_.resize(row_bytes_ == 0 ? 1 : row_bytes_);
  if (interlaced_) {
    // The passes of an interlaced image fill every row repeatedly: the whole
    // image is decoded at once.
    if (!AllocateWhole()) return false;
    png_read_image(png_, row_ptrs_.data());
  }
  return true;
}

// Called between libpng calls, so that no vector is built while a long jump
// can pass over it.
bool PngReader::AllocateWhole() {
  const uint64_t total = uint64_t{row_bytes_} * info_.height;
  if (total > (uint64_t{1} << 31)) {
    error_ = "is an interlaced PNG too large to decode in memory (" +
             std::to_string(total >> 20) + " MiB)";
    return false;
  }
  whole_.resize(static_cast<size_t>(total) + 1);
  row_ptrs_.resize(info_.height + 1);
  for (uint32_t y = 0; y < info_.height; ++y) {
    row_ptrs_[y] = whole_.data() + size_t{y} * row_bytes_;
  }
  return true;
}

bool PngReader::ReadRaw(uint8_t* raw) {
  if (setjmp(png_jmpbuf(png_))) return FailPng();
  png_read_row(png_, raw, nullptr);
  return true;
}

bool PngReader::Convert(const uint8_t* raw, uint8_t* row) {
  const uint32_t w = info_.width;
  const char* transparent =
      "has pixels that are not fully opaque; a BMP holds no transparency "
      "(--background COLOUR composites them)";
  if (color_type_ == PNG_COLOR_TYPE_PALETTE) {
    const size_t entries = info_.palette.size() / 3;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t i = raw[x];
      if (i >= entries) {
        return Fail("row " + std::to_string(row_) + " uses palette entry " +
                    std::to_string(i) + " of a palette of " +
                    std::to_string(entries));
      }
      if (i < entry_alpha_.size() && entry_alpha_[i] != 255) {
        if (!KeepAlpha(x, entry_alpha_[i], 255)) return Fail(transparent);
      } else {
        Opaque(x);
      }
      row[x] = i;
    }
    return true;
  }
  const uint32_t opaque = depth_ == 16 ? 65535u : 255u;
  const size_t colours = grey_source_ ? 1 : 3;
  const size_t outs = info_.decoded == Decoded::kRgb ? 3 : 1;
  const bool alpha = channels_ > colours;
  for (uint32_t x = 0; x < w; ++x) {
    const size_t base = x * channels_;
    uint32_t a = alpha ? Raw(raw, base + colours) : opaque;
    bool keyed = has_key_;
    for (size_t c = 0; c < colours; ++c) {
      if (Raw(raw, base + c) != key_[c]) keyed = false;
    }
    if (keyed) a = 0;
    // A kept alpha leaves the colour as it is.
    const bool kept = a != opaque && KeepAlpha(x, a, opaque);
    if (a == opaque) Opaque(x);
    if (a != opaque && !kept && !has_background_) return Fail(transparent);
    for (size_t c = 0; c < outs; ++c) {
      const uint32_t v = Raw(raw, base + (colours == 1 ? 0 : c));
      uint8_t* out = row + x * outs + c;
      if (a == opaque || kept) {
        if (!ToByte(v, out)) return false;
      } else {
        *out = Composite(v, a, opaque, background_[c]);
      }
    }
  }
  return true;
}

bool PngReader::ReadRow(uint8_t* row) {
  if (row_ >= info_.height) return Fail("no more rows");
  const uint8_t* raw = nullptr;
  if (interlaced_) {
    raw = whole_.data() + size_t{row_} * row_bytes_;
  } else {
    if (!ReadRaw(raw_.data())) return false;
    raw = raw_.data();
  }
  if (!Convert(raw, row)) return false;
  ++row_;
  return true;
}

// ---------------------------------------------------------------------------
// Writing

class PngWriter : public RasterWriter {
 public:
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_ptr_);
    if (f_ != nullptr) std::fclose(f_);
  }
  bool Open(std::FILE* f, const RasterShape& shape) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish() override;
  void SetError(const char* message) {
    std::snprintf(message_, sizeof message_, "%s", message);
  }

 private:
  bool Header(const RasterShape& shape, const png_color* colours, int entries);
  bool FailPng() {
    error_ = message_;
    return false;
  }

  std::FILE* f_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ptr_ = nullptr;
  char message_[256] = {};
};

bool PngWriter::Open(std::FILE* f, const RasterShape& shape) {
  f_ = f;
  std::vector<png_color> colours;
  if (shape.kind == RowKind::kIndex) {
    for (size_t i = 0; i + 2 < shape.palette.size() && colours.size() < 256;
         i += 3) {
      colours.push_back(png_color{shape.palette[i], shape.palette[i + 1],
                                  shape.palette[i + 2]});
    }
  }
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this,
                                 OnError<PngWriter>, OnWarning);
  if (png_ == nullptr) {
    error_ = "out of memory";
    return false;
  }
  info_ptr_ = png_create_info_struct(png_);
  if (info_ptr_ == nullptr) {
    error_ = "out of memory";
    return false;
  }
  return Header(shape, colours.data(), static_cast<int>(colours.size()));
}

bool PngWriter::Header(const RasterShape& shape, const png_color* colours,
                       int entries) {
  if (setjmp(png_jmpbuf(png_))) return FailPng();
  png_init_io(png_, f_);
  int type = PNG_COLOR_TYPE_RGB;
  if (shape.kind == RowKind::kGrey) type = PNG_COLOR_TYPE_GRAY;
  if (shape.kind == RowKind::kIndex) type = PNG_COLOR_TYPE_PALETTE;
  if (shape.kind == RowKind::kRgba) type = PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png_, info_ptr_, shape.width, shape.height, shape.depth, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png_, info_ptr_, colours, entries);
  }
  if (shape.dpi[0] > 0 && shape.dpi[1] > 0) {
    // Dots per inch to pixels per metre, rounded.
    const auto ppm = [](int32_t dpi) {
      return static_cast<png_uint_32>((int64_t{dpi} * 10000 + 127) / 254);
    };
    png_set_pHYs(png_, info_ptr_, ppm(shape.dpi[0]), ppm(shape.dpi[1]),
                 PNG_RESOLUTION_METER);
  }
  png_write_info(png_, info_ptr_);
  // Rows come one unit per pixel; libpng packs depths below 8 bits.
  if (shape.depth < 8) png_set_packing(png_);
  return true;
}

bool PngWriter::WriteRow(const uint8_t* row) {
  if (setjmp(png_jmpbuf(png_))) return FailPng();
  png_write_row(png_, row);
  return true;
}

bool PngWriter::Finish() {
  if (setjmp(png_jmpbuf(png_))) return FailPng();
  png_write_end(png_, info_ptr_);
  png_destroy_write_struct(&png_, &info_ptr_);
  png_ = nullptr;
  std::FILE* f = f_;
  f_ = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<RasterWriter> MakePngWriter() {
  return std::make_unique<PngWriter>();
}

std::unique_ptr<RasterReader> MakePngReader() {
  return std::make_unique<PngReader>();
}

}  // namespace tool

#else  // no libpng

namespace tool {

bool PngAvailable() { return false; }
std::unique_ptr<RasterWriter> MakePngWriter() { return nullptr; }
std::unique_ptr<RasterReader> MakePngReader() { return nullptr; }

}  // namespace tool

#endif
