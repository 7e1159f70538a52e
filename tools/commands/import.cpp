// bmpline import: a PNG or PNM picture into a BMP file of the matching type.
// The picture's rows are read top row first and kept (in memory up to a
// budget, beyond it in a temporary file), since a BMP stores the bottom row
// first; its colours are counted on the way, and a depth that cannot hold
// them is refused: colours are never reduced.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files/bmp_io.h"
#include "files/common.h"
#include "files/file_io.h"
#include "files/pixel_masks.h"
#include "formats/raster.h"

namespace tool {

namespace {

// Converts one picture in two passes, because depth, palette and row mapping can be settled only
// after the last row has been seen. CommandImport parses the arguments into these options, then
// Importer::Run calls ReadPicture, Plan, CreateOutput and WriteLines in that order, each relying
// on members the earlier ones filled. The first pass feeds a RowStore and a Census; Plan turns the
// census into a type, a depth, a palette and one of four mappings; the second pass fetches the
// rows back and sends them through MapRow to the output. A step that answers false ends the run,
// and the output is abandoned.
struct ImportOptions {
  std::string in;
  std::string out;
  bool format_given = false;
  int16_t format = BMPFMT_WIN3;
  bool rle = false;
  bool round = false;
  FileKind kind = FileKind::kUnknown;  // of IN: from its first bytes
  bool background_given = false;
  uint8_t background[3] = {0, 0, 0};
  int bits = 0;         // 0: chosen from the picture
  MaskChoice masks;     // --masks: of a 16- or 32-bit OUT
  bool to_bmp = false;  // --to bmp: OUT's name may be another kind's
  bool dpi_given = false;
  int32_t dpi[2] = {0, 0};
};

// One option of import: kParsed, or the exit status after a message.
int ImportOption(const std::string& name, const std::string& value,
                 ImportOptions* o) {
  if (name == "--variant") {
    o->format_given = true;
    return VariantValue("import", "--variant", value, &o->format);
  }
  if (name == "--format") {
    o->kind = KindByName(value);
    if (o->kind != FileKind::kUnknown) return kParsed;
    // A word that is no picture kind may still name a BMP variant; the message then points to
    // --variant, since --format speaks of IN. The variable only gives VariantByName somewhere to
    // write.
    int16_t variant = 0;
    return BadUsage("import: unknown format '" + value +
                    "' (choose png, pnm, pbm, pgm, ppm or pam" +
                    (VariantByName(value, &variant)
                         ? "; the variant of OUT is --variant " + value
                         : std::string()) +
                    ")");
  }
  if (name == "--background") {
    o->background_given = true;
    return ColourValue("import", value, o->background);
  }
  if (name == "--dpi") {
    o->dpi_given = true;
    return DpiValue("import", value, o->dpi);
  }
  if (name == "--bits") return BitsValue("import", value, &o->bits);
  if (name == "--masks") return MasksValue("import", value, &o->masks);
  if (name == "--to") {
    o->to_bmp = true;
    return ToValue("import", value);
  }
  if (name == "--round") {
    o->round = true;
  } else {
    // There is no test for --rle: it is what remains of the names ParseImport lists. An option
    // added to that list without a branch above would land here and switch run-length coding on.
    o->rle = true;
  }
  return kParsed;
}

// Answers kParsed when parsing went through, else the exit status.
int ParseImport(const std::vector<std::string>& args, ImportOptions* o) {
  std::vector<std::string> files;
  // Names in the first list take a value, those in the second are switches. Checks that weigh one
  // option against another wait until parsing is through, so the order of the words on the command
  // line does not matter to them.
  const int parsed = ParseOptions(
      args, "import",
      {{"--variant", "--format", "--bits", "--masks", "--to", "--dpi",
        "--background"},
       {"--rle", "--round"}},
      UsageImport,
      [o](const std::string& name, const std::string& value) {
        return ImportOption(name, value, o);
      },
      &files);
  if (parsed != kParsed) return parsed;
  if (files.size() != 2) {
    return BadUsage(files.size() < 2 ? "import: needs IN and OUT"
                                     : "import: too many file names");
  }
  if (o->format_given && o->format == BMPFMT_OS2V1) {
    if (o->rle) {
      return BadUsage(
          "import: an os2v1 file cannot be run-length coded (its header has "
          "no compression field)");
    }
    if (o->dpi_given) {
      return BadUsage(
          "import: an os2v1 file stores no resolution; --dpi needs win3, "
          "os2v2 or array");
    }
  }
  // --masks alone settles the depth. This has to precede the two checks below, which read bits:
  // with --masks and --rle together, bits is 16 or 32 when the run-length check is reached, and
  // the pair is refused there.
  if (o->masks.given && o->bits == 0) o->bits = BitsOfChoice(o->masks);
  if (o->masks.given && o->bits != 16 && o->bits != 32) {
    return BadUsage("import: --masks goes with --bits 16 or 32, not --bits " +
                    std::to_string(o->bits));
  }
  // Without --bits or --masks the depth is still 0 and --rle passes; Importer::Plan checks again
  // once the picture has decided the depth.
  if (o->rle && o->bits != 0 && o->bits != 4 && o->bits != 8) {
    return BadUsage("import: only 4- and 8-bit images can be run-length coded");
  }
  const int named = CheckBmpOutputName("import", files[1], o->to_bmp);
  if (named != kParsed) return named;
  o->in = files[0];
  o->out = files[1];
  return kParsed;
}

// ---------------------------------------------------------------------------
// Rows kept between reading and writing

class RowStore {
 public:
  // The row size is fixed for the life of the store, so a row is found by index times size and
  // nothing else is recorded about it.
  explicit RowStore(size_t row_bytes) : row_bytes_(row_bytes) {}
  ~RowStore() {
    if (spill_ != nullptr) std::fclose(spill_);
  }
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  // Append every row before the first Get. Append writes where the temporary file stands, and Get
  // moves that position: after Get(0) it is at row 1, which a later Append would overwrite.
  bool Append(const uint8_t* row, std::string* error);
  bool Get(size_t index, uint8_t* row, std::string* error);

 private:
  // 64 MiB of row bytes. With rows of 3000 bytes, 22369 rows (67,107,000 bytes) stay in memory and
  // the next one would pass 67,108,864, so it triggers the move to the file.
  static constexpr size_t kBudget = size_t{64} << 20;
  const size_t row_bytes_;
  size_t rows_ = 0;
  std::vector<uint8_t> mem_;
  std::FILE* spill_ = nullptr;
};

bool RowStore::Append(const uint8_t* row, std::string* error) {
  ++rows_;
  if (row_bytes_ == 0) return true;
  if (spill_ == nullptr && mem_.size() + row_bytes_ > kBudget) {
    // Past the budget every row moves to a temporary file, which the system
    // removes when it is closed.
    spill_ = std::tmpfile();
    if (spill_ == nullptr ||
        std::fwrite(mem_.data(), 1, mem_.size(), spill_) != mem_.size()) {
      *error = std::string("cannot keep the rows in a temporary file: ") +
               std::strerror(errno);
      return false;
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // The current row is not in the file yet; it is written below, after the rows moved here.
    std::vector<uint8_t>().swap(mem_);
  }
  if (spill_ == nullptr) {
    mem_.insert(mem_.end(), row, row + row_bytes_);
    return true;
  }
  if (std::fwrite(row, 1, row_bytes_, spill_) != row_bytes_) {
    *error = std::string("cannot keep the rows in a temporary file: ") +
             std::strerror(errno);
    return false;
  }
  return true;
}

bool RowStore::Get(size_t index, uint8_t* row, std::string* error) {
  if (row_bytes_ == 0) return true;
  if (spill_ == nullptr) {
    // The index is not checked: it must be below the number of rows appended.
    std::memcpy(row, mem_.data() + index * row_bytes_, row_bytes_);
    return true;
  }
  // The offset needs 64 bits because plain fseek takes a long, which has 32 bits on Windows: row
  // 20000 of 120000-byte rows starts at byte 2,400,000,000, beyond 2,147,483,647. The seek is also
  // what C requires between the last write and the first read on one stream.
  const auto offset = static_cast<int64_t>(index * row_bytes_);
#if defined(_WIN32)
  const int sought = _fseeki64(spill_, offset, SEEK_SET);
#else
  const int sought = fseeko(spill_, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (sought != 0 || std::fread(row, 1, row_bytes_, spill_) != row_bytes_) {
    *error =
        std::string("cannot read the rows back from the temporary file: ") +
        std::strerror(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The colours of the picture

constexpr size_t kMaxColours = 256;

// Red lands in bits 16 to 23, green in 8 to 15, blue in 0 to 7, so 255, 128, 0 becomes 0xFF8000.
// The top byte stays 0, which lets 0xFFFFFFFF stand for "no colour yet" elsewhere.
uint32_t Pack(const uint8_t* c) {
  return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
         c[2];
}

// Gathers what the plan needs, one row at a time. The decoded kind picks the member that is
// filled: used for palette indices, rgb for colours, level for everything else; the others stay
// empty.
struct Census {
  bool level[256] = {};       // grey levels seen
  bool used[256] = {};        // palette indices seen
  std::vector<uint32_t> rgb;  // distinct colours, sorted, up to 257
  bool many = false;          // more than 256 distinct colours
  // Starts as a value no packed colour has, so the first pixel is looked up. It carries over from
  // row to row, so a run of one colour costs no further searches even across a row end.
  uint32_t last = 0xFFFFFFFFu;

  void Add(Decoded d, const uint8_t* row, uint32_t w) {
    if (d == Decoded::kPalette) {
      for (uint32_t x = 0; x < w; ++x) used[row[x]] = true;
    } else if (d != Decoded::kRgb) {
      for (uint32_t x = 0; x < w; ++x) level[row[x]] = true;
    } else if (!many) {
      // rgb stays sorted, so a binary search finds both a known colour and the place for a new
      // one. Counting stops at the 257th colour, which bounds the vector; from then on rgb is
      // incomplete, and many has to be consulted before its contents are used.
      for (uint32_t x = 0; x < w && !many; ++x) {
        const uint32_t c = Pack(row + 3 * x);
        if (c == last) continue;
        last = c;
        const auto it = std::lower_bound(rgb.begin(), rgb.end(), c);
        if (it != rgb.end() && *it == c) continue;
        rgb.insert(it, c);
        if (rgb.size() > kMaxColours) many = true;
      }
    }
  }
};

// The smallest depth that holds `colours` distinct colours with a palette.
int BitsFor(size_t colours) {
  // There is no step for 2 bits: 3 colours already take 4 bits, 17 take 8, and 257 no longer fit a
  // palette and give 24.
  if (colours <= 2) return 1;
  if (colours <= 16) return 4;
  if (colours <= 256) return 8;
  return 24;
}

// ---------------------------------------------------------------------------
// The import

class Importer {
 public:
  explicit Importer(const ImportOptions& o) : o_(o) {}
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;
  int Run();

 private:
  bool ReadPicture();
  bool Plan();
  bool PlanPaletteInput(int bits);
  bool PlanGreyInput(int bits);
  bool PlanRgbInput(int bits);
  bool Refuse(size_t colours, bool more, int bits);
  bool CreateOutput();
  bool WriteLines();
  void MapRow(const uint8_t* in, uint8_t* out);
  bool PlanMasked(int bits);

  // A reference, not a copy: the options must outlive the importer.
  const ImportOptions& o_;
  std::unique_ptr<RasterReader> reader_;
  // Rows as the reader delivered them, not yet mapped, because the mapping is unknown until Plan
  // has seen the whole census.
  std::unique_ptr<RowStore> rows_;
  std::unique_ptr<Progress> progress_;
  Census census_;
  RasterInfo pic_;

  // The new file.
  uint32_t type_ = IFF_TYPE_RGB;
  int bits_ = 24;
  // How MapRow turns a kept row into an output line: kTable replaces each byte through table_,
  // kLookup searches each colour in lookup_, kRgb writes three bytes a pixel, and kMasked packs
  // colours and alpha by masks_.
  enum class Map { kTable, kLookup, kRgb, kMasked } map_ = Map::kRgb;
  // Pixels that are not opaque were kept: each stored row carries an alpha
  // byte per pixel after its colours.
  bool keep_alpha_ = false;
  bool transparent_ = false;          // some pixel is not opaque
  size_t colour_bytes_ = 0;           // of a stored row, before its alpha
  uint32_t masks_[4] = {0, 0, 0, 0};  // kMasked
  // Scratch line for kMasked, four bytes a pixel. PlanMasked sizes it, so MapRow may take that
  // branch only after PlanMasked has succeeded.
  std::vector<uint8_t> bgra_;
  uint8_t table_[256] = {};       // kTable: input byte -> index
  // Holds the colours themselves, packed and sorted; a colour's position is its index and matches
  // its entry in palette_.
  std::vector<uint32_t> lookup_;  // kLookup: index of each colour
  uint8_t palette_[768] = {};     // red, green, blue per entry
  int16_t format_ = BMPFMT_WIN3;
  BmpOutput out_;
};

bool Importer::ReadPicture() {
  InputFile input;
  if (!input.Open(o_.in)) return false;
  std::FILE* f = input.Stdio();
  if (f == nullptr) return false;
  std::string error;
  reader_ = MakeReader(f, o_.kind, &error);
  if (!reader_) {
    std::fclose(f);
    Fail(o_.in, error);
    return false;
  }
  reader_->set_round(o_.round);
  if (o_.background_given) reader_->set_background(o_.background);
  // Transparency goes into a 32-bit file with alpha (or is dropped with a
  // warning at 24 bits); the palette depths still refuse it.
  keep_alpha_ = !o_.background_given && (o_.bits == 0 || o_.bits == 16 ||
                                         o_.bits == 24 || o_.bits == 32);
  // Alpha is asked for at 24 bits as well, although such a file cannot hold it: that is how
  // transparent_ becomes known and Plan can warn. With a background or a palette depth the rows
  // carry no alpha bytes.
  reader_->set_keep_alpha(keep_alpha_);
  if (!reader_->Open(f)) {
    Fail(o_.in, reader_->error());
    return false;
  }
  pic_ = reader_->info();
  const std::string pixels = PixelLimitProblem(pic_.width, pic_.height);
  if (!pixels.empty()) {
    Fail(o_.in, pixels);
    return false;
  }
  // Alpha bytes go behind the colour bytes, so Census::Add and MapRow read the colours from the
  // start of the row whether alpha is there or not. A 100-pixel colour row with alpha takes 300 +
  // 100 = 400 bytes.
  colour_bytes_ = reader_->row_bytes();
  rows_ = std::make_unique<RowStore>(colour_bytes_ +
                                     (keep_alpha_ ? pic_.width : 0u));
  // Each row counts twice, once read and once written: for 100 rows, reading ends at 100 of 200
  // and WriteLines goes on from 101.
  progress_ = std::make_unique<Progress>("bmpline: importing " + o_.in,
                                         uint64_t{pic_.height} * 2);
  std::vector<uint8_t> row(
      std::max<size_t>(1, colour_bytes_ + (keep_alpha_ ? pic_.width : 0u)));
  for (uint32_t y = 0; y < pic_.height; ++y) {
    if (!reader_->ReadRow(row.data())) {
      progress_->Done();
      Fail(o_.in, reader_->error());
      return false;
    }
    if (keep_alpha_) {
      // No alpha row means that this row is opaque; filling it with 255 keeps all stored rows the
      // same size, which RowStore depends on.
      const uint8_t* a = reader_->alpha_row();
      if (a != nullptr) {
        std::memcpy(row.data() + colour_bytes_, a, pic_.width);
      } else {
        std::memset(row.data() + colour_bytes_, 255, pic_.width);
      }
    }
    census_.Add(pic_.decoded, row.data(), pic_.width);
    if (!rows_->Append(row.data(), &error)) {
      progress_->Done();
      Fail(o_.in, error);
      return false;
    }
    progress_->Update(y + 1);
  }
  // Asked after the last row, since any row may hold the first transparent pixel, and before the
  // reader is destroyed. pic_ is a copy of its own and stays usable.
  transparent_ = keep_alpha_ && reader_->any_transparent();
  reader_.reset();
  return true;
}

// A 16- or 32-bit file: the masks of --masks, else the depth's defaults,
// with alpha at 32 bits when the picture has transparency. Alpha needs the
// Windows variant, whose header carries the masks.
bool Importer::PlanMasked(int bits) {
  type_ = IFF_TYPE_RGB;
  bits_ = bits;
  map_ = Map::kMasked;
  // masks_ is filled here and read three times later: for the warning below, by CreateOutput for
  // the file, and by MapRow for packing. A zero alpha mask with a transparent picture, as a layout
  // of three colours gives, costs the alpha but does not stop the import.
  if (!MasksFor(o_.out, o_.masks, bits, transparent_, masks_)) return false;
  if (transparent_ && masks_[3] == 0) {
    Warn(o_.in,
         "the alpha channel is dropped (its masks have no alpha; --masks "
         "with alpha keeps it, --background COLOUR composites)");
  }
  if (o_.format_given && o_.format != BMPFMT_WIN3) {
    Fail(o_.out, transparent_
                     ? "a picture with transparency needs the win3 variant "
                       "(--background COLOUR composites it, --bits 24 drops "
                       "its alpha, for another variant)"
                     : "a " + std::to_string(bits) +
                           "-bit file needs the win3 variant");
    return false;
  }
  bgra_.assign(std::max<size_t>(1, size_t{pic_.width} * 4), 0);
  return true;
}

// Answers false in every case, so that a planner can return its result directly. The advice names
// the smallest depth that fits: 20 grey levels at 4 bits are told to use 8, and more than 256
// colours to use 24.
bool Importer::Refuse(size_t colours, bool more, int bits) {
  const char* what =
      pic_.decoded == Decoded::kGrey || pic_.decoded == Decoded::kBilevel
          ? " grey levels"
          : " colours";
  const std::string count = more ? std::string("more than 256") + what
                                 : std::to_string(colours) + what;
  const int fit = more ? 24 : BitsFor(colours);
  Fail(o_.in, "holds " + count + (bits == 8 ? ", and an " : ", and a ") +
                  std::to_string(bits) + "-bit BMP holds at most " +
                  std::to_string(1u << bits) +
                  "; bmpline does not reduce colours (--bits " +
                  std::to_string(fit) + " keeps them all)");
  return false;
}

// Palette pictures keep their indices when the palette fits the depth, else
// the colours they use get a palette of their own.
bool Importer::PlanPaletteInput(int bits) {
  const size_t entries = pic_.palette.size() / 3;
  type_ = IFF_TYPE_PALETTE;
  map_ = Map::kTable;
  // An empty palette counts as one entry and gives 1 bit. A depth chosen here for up to 256
  // entries holds the whole palette, so the rebuilding below is for a depth given with --bits.
  if (bits == 0) bits = BitsFor(std::max<size_t>(entries, 1));
  bits_ = bits;
  const size_t cap = size_t{1} << bits;
  if (entries <= cap) {
    std::memcpy(palette_, pic_.palette.data(), entries * 3);
    for (int i = 0; i < 256; ++i) table_[i] = static_cast<uint8_t>(i);
    return true;
  }
  // Only indices that occur in the rows count, and equal colours merge. A 200-entry palette at 4
  // bits is over the 16 allowed, but if the picture uses 18 indices with 15 different colours, it
  // fits.
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < entries; ++i) {
    if (census_.used[i]) colours.push_back(Pack(pic_.palette.data() + 3 * i));
  }
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  if (colours.size() > cap) return Refuse(colours.size(), false, bits);
  for (size_t k = 0; k < colours.size(); ++k) {
    palette_[3 * k] = static_cast<uint8_t>(colours[k] >> 16);
    palette_[3 * k + 1] = static_cast<uint8_t>(colours[k] >> 8);
    palette_[3 * k + 2] = static_cast<uint8_t>(colours[k]);
  }
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t c = Pack(pic_.palette.data() + 3 * i);
    // Entries that no pixel uses may be missing from the new palette, and their table value is
    // then meaningless. That does no harm, because MapRow looks up only bytes that the census has
    // seen.
    table_[i] = static_cast<uint8_t>(
        std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
  }
  return true;
}

// Grey pictures take the grey ramp of the depth when their levels are on it
// (4 bits: 0, 17, ... 255), else a palette of the levels they use.
bool Importer::PlanGreyInput(int bits) {
  // Tells whether all levels seen are multiples of the ramp's step: 255 at 1 bit, 17 at 4 bits, 1
  // at 8 bits. At 8 bits the answer is therefore yes for any picture.
  auto on_ramp = [this](int b) {
    const unsigned step = 255u / ((1u << b) - 1);
    for (unsigned l = 0; l < 256; ++l) {
      if (census_.level[l] && l % step != 0) return false;
    }
    return true;
  };
  // The depth chosen here is 1, 4 or 8; a level such as 100, which is not a multiple of 17, is
  // enough to need 8.
  if (bits == 0) {
    bits = pic_.decoded == Decoded::kBilevel ? 1 : on_ramp(4) ? 4 : 8;
  }
  bits_ = bits;
  map_ = Map::kTable;
  if (on_ramp(bits)) {
    type_ = bits == 1 ? IFF_TYPE_BILEVEL : IFF_TYPE_GRAY;
    const unsigned n = (1u << bits) - 1;
    const unsigned step = 255u / n;
    for (unsigned i = 0; i <= n; ++i) {
      std::memset(palette_ + 3 * i, static_cast<int>(i * step), 3);
    }
    // The division is exact for the levels that occur, since on_ramp has just accepted them: at 4
    // bits level 34 becomes index 2, whose palette entry is 2 * 17 = 34 again. Other table entries
    // are rounded down and never used.
    for (unsigned l = 0; l < 256; ++l) {
      table_[l] = static_cast<uint8_t>(l / step);
    }
    return true;
  }
  // Levels off the ramp can still fit as a palette: 0, 100 and 200 at 4 bits become indices 0, 1
  // and 2. The type changes to palette, because the entries are no longer evenly spaced greys.
  std::vector<uint8_t> levels;
  for (unsigned l = 0; l < 256; ++l) {
    if (census_.level[l]) levels.push_back(static_cast<uint8_t>(l));
  }
  if (levels.size() > (size_t{1} << bits)) {
    return Refuse(levels.size(), false, bits);
  }
  type_ = IFF_TYPE_PALETTE;
  for (size_t k = 0; k < levels.size(); ++k) {
    std::memset(palette_ + 3 * k, levels[k], 3);
    table_[levels[k]] = static_cast<uint8_t>(k);
  }
  return true;
}

bool Importer::PlanRgbInput(int bits) {
  const size_t cap = size_t{1} << bits;
  // Plan calls this with a palette depth that was given, never with 0. many is tested as well as
  // the size because rgb stops growing at 257 and its size is then no count of the colours.
  if (census_.many || census_.rgb.size() > cap) {
    return Refuse(census_.rgb.size(), census_.many, bits);
  }
  type_ = IFF_TYPE_PALETTE;
  bits_ = bits;
  map_ = Map::kLookup;
  lookup_ = census_.rgb;
  for (size_t k = 0; k < lookup_.size(); ++k) {
    palette_[3 * k] = static_cast<uint8_t>(lookup_[k] >> 16);
    palette_[3 * k + 1] = static_cast<uint8_t>(lookup_[k] >> 8);
    palette_[3 * k + 2] = static_cast<uint8_t>(lookup_[k]);
  }
  return true;
}

bool Importer::Plan() {
  const int bits = o_.bits;
  bool ok = true;
  if (transparent_ && bits == 24) {
    Warn(o_.in,
         "the alpha channel is dropped (a 24-bit BMP holds none; "
         "--background COLOUR composites it)");
  }
  // Transparency is weighed before the picture's kind: without --bits, a palette picture with one
  // pixel that is not opaque becomes a 32-bit file, not an indexed one.
  if (bits == 16 || bits == 32 || (bits == 0 && transparent_)) {
    ok = PlanMasked(bits == 0 ? 32 : bits);
  } else if (bits == 24 || (bits == 0 && pic_.decoded == Decoded::kRgb)) {
    type_ = IFF_TYPE_RGB;
    bits_ = 24;
    map_ = Map::kRgb;
  } else if (pic_.decoded == Decoded::kPalette) {
    ok = PlanPaletteInput(bits);
  } else if (pic_.decoded == Decoded::kRgb) {
    ok = PlanRgbInput(bits);
  } else {
    ok = PlanGreyInput(bits);
  }
  if (!ok) return false;

  format_ = o_.format_given ? o_.format : BMPFMT_WIN3;
  // Repeats the check of ParseImport for a depth the picture has chosen: --rle on a palette
  // picture of two entries gets past the parser but arrives here with 1 bit.
  if (o_.rle && bits_ != 4 && bits_ != 8) {
    Fail(o_.out,
         "only 4- and 8-bit images can be run-length coded, and this "
         "picture becomes a " +
             std::to_string(bits_) + "-bit BMP (choose --bits 4 or 8)");
    return false;
  }
  // Comes before CreateOutput, so that a picture is not written over itself. "-" stands for a
  // stream, not a file name, and skips the comparison.
  return o_.in == "-" || o_.out == "-" || !SameFile(o_.in, o_.out);
}

bool Importer::CreateOutput() {
  IFFInfo info{};
  info.width = static_cast<int32_t>(pic_.width);
  info.height = static_cast<int32_t>(pic_.height);
  info.type = type_;
  const bool masked = map_ == Map::kMasked;
  // The library describes a 24-bit image as RGB with 8 bits per sample, so bits_ = 24 is passed as
  // 8. Masked images pass their full 16 or 32 bits, and the other types their index depth.
  info.bitsPerSample =
      type_ == IFF_TYPE_RGB && !masked ? 8u : static_cast<uint32_t>(bits_);
  info.compression = o_.rle ? 1u : 0u;
  int32_t open_error = 0;
  if (!out_.Create(o_.out, &info, &open_error, masked ? masks_ : nullptr)) {
    if (open_error == IFF_ERR_TOOWIDE) {
      std::fprintf(stderr,
                   "bmpline: a %d-bit line of %u pixels is longer than a BMP "
                   "line may be%s\n",
                   bits_, pic_.width,
                   bits_ == 24 ? "; --bits 8 stores fewer bytes when the "
                                 "colours fit"
                               : "");
    }
    return false;
  }

  // --dpi takes precedence over the picture's own resolution, and two zeros from the picture mean
  // that it has none to store.
  int32_t dpi[2] = {pic_.dpi[0], pic_.dpi[1]};
  if (o_.dpi_given) {
    dpi[0] = o_.dpi[0];
    dpi[1] = o_.dpi[1];
  }
  const bool has_dpi = o_.dpi_given || dpi[0] != 0 || dpi[1] != 0;
  uint32_t line_size = 0;
  if (!out_.Setup(format_, type_ != IFF_TYPE_RGB ? palette_ : nullptr,
                  has_dpi ? dpi : nullptr, &line_size)) {
    return false;
  }
  // Lines go to the library unpacked, one byte a pixel even at 1 or 4 bits. For 100 pixels that is
  // 100 bytes with a palette or grey ramp, 300 at 24 bits, 200 or 400 with masks. A different line
  // size would mean that MapRow's layout does not match, so nothing is written.
  const size_t want =
      size_t{pic_.width} * (masked ? static_cast<size_t>(bits_) / 8
                            : type_ == IFF_TYPE_RGB ? 3
                                                    : 1);
  if (line_size != want) {
    Fail(o_.out, "the library asks for lines of " + std::to_string(line_size) +
                     " bytes, not " + std::to_string(want));
    return false;
  }
  return true;
}

void Importer::MapRow(const uint8_t* in, uint8_t* out) {
  const uint32_t w = pic_.width;
  switch (map_) {
    case Map::kMasked: {
      // Colours as red, green, blue first, then blue, green, red, alpha.
      map_ = Map::kRgb;
      // The kRgb branch does the expansion from grey, palette or colour rows, so map_ is switched
      // for this one nested call and has to be set back before the next row.
      MapRow(in, bgra_.data());
      map_ = Map::kMasked;
      // Three bytes a pixel grow to four in the same buffer, so the loop runs from the last pixel
      // back: pixel 2 moves from bytes 6-8 to 8-11, clear of pixels 0 and 1. The copies in r, g
      // and b are needed because a pixel's old and new places can overlap, as for pixel 1 with 3-5
      // and 4-7.
      for (uint32_t x = w; x-- > 0;) {
        const uint8_t r = bgra_[3 * size_t{x}];
        const uint8_t g = bgra_[3 * size_t{x} + 1];
        const uint8_t b = bgra_[3 * size_t{x} + 2];
        bgra_[4 * size_t{x}] = b;
        bgra_[4 * size_t{x} + 1] = g;
        bgra_[4 * size_t{x} + 2] = r;
        bgra_[4 * size_t{x} + 3] = keep_alpha_ ? in[colour_bytes_ + x] : 255;
      }
      PackPixels(bgra_.data(), w, masks_, bits_, out);
      break;
    }
    case Map::kTable:
      for (uint32_t x = 0; x < w; ++x) out[x] = table_[in[x]];
      break;
    case Map::kLookup: {
      // The search is repeated only when the colour changes. It finds an exact match, since
      // lookup_ holds every colour the census saw in these same rows.
      uint32_t last = 0xFFFFFFFFu;
      uint8_t index = 0;
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t c = Pack(in + 3 * x);
        if (c != last) {
          last = c;
          index = static_cast<uint8_t>(
              std::lower_bound(lookup_.begin(), lookup_.end(), c) -
              lookup_.begin());
        }
        out[x] = index;
      }
      break;
    }
    case Map::kRgb:
      if (pic_.decoded == Decoded::kRgb) {
        std::memcpy(out, in, size_t{w} * 3);
      } else if (pic_.decoded == Decoded::kPalette) {
        for (uint32_t x = 0; x < w; ++x) {
          std::memcpy(out + 3 * x, pic_.palette.data() + 3 * in[x], 3);
        }
      } else {
        // Grey rows have one level a pixel, which is repeated for red, green and blue: 200 becomes
        // 200, 200, 200.
        for (uint32_t x = 0; x < w; ++x) std::memset(out + 3 * x, in[x], 3);
      }
      break;
  }
}

// A BMP stores the bottom row first: the kept rows go out last to first.
bool Importer::WriteLines() {
  std::vector<uint8_t> in(
      std::max<size_t>(1, colour_bytes_ + (keep_alpha_ ? pic_.width : 0u)));
  // Four bytes a pixel is the widest line any mapping produces, so one buffer serves them all.
  std::vector<uint8_t> line(std::max<size_t>(1, size_t{pic_.width} * 4));
  std::string error;
  for (uint32_t k = 0; k < pic_.height; ++k) {
    // With 3 rows, k = 0, 1, 2 fetches rows 2, 1, 0. Counting k upwards keeps the unsigned y from
    // passing below 0.
    const uint32_t y = pic_.height - 1 - k;
    if (!rows_->Get(y, in.data(), &error)) {
      progress_->Done();
      Fail(o_.in, error);
      return false;
    }
    MapRow(in.data(), line.data());
    if (!out_.PutLine(line.data(), progress_.get())) return false;
    progress_->Update(uint64_t{pic_.height} + k + 1);
  }
  progress_->Done();
  // Commit runs only after Close has succeeded, so an output that could not be completed does not
  // take the place of OUT.
  return out_.Close() && out_.Commit();
}

int Importer::Run() {
  // The || chain stops at the first step that fails, so no step works on members left half filled.
  // Abandon is then called even if the output was never created.
  if (!ReadPicture() || !Plan() || !CreateOutput() || !WriteLines()) {
    out_.Abandon();
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void UsageImport(std::FILE* to) {
  // The depths and the levels 0, 17, ... 255 quoted in this text come from BitsFor, PlanGreyInput
  // and Plan; a change there has to be carried over here.
  std::fputs(
      "usage: bmpline import IN.png|IN.pnm OUT.bmp "
      "[--variant win3|os2v1|os2v2|array]\n"
      "                      [--bits 1|4|8|16|24|32] [--masks M] [--rle] "
      "[--round]\n"
      "                      [--background COLOUR] [--to bmp]\n"
      "                      [--format png|pnm|pbm|pgm|ppm|pam] "
      "[--dpi X[,Y]]\n"
      "Turns a PNG or PNM picture (PBM, PGM, PPM or PAM, told apart by its\n"
      "first bytes) into a BMP file of the matching type, stored bottom row\n"
      "first:\n"
      "  black and white (PBM, 1-bit grey PNG)  1-bit bilevel\n"
      "  grey                                   4-bit grey when only the\n"
      "                                         levels 0, 17, ... 255 occur,\n"
      "                                         else 8-bit grey\n"
      "  palette PNG                            1, 4 or 8 bits by palette "
      "size\n"
      "  colour                                 24 bits\n"
      "  any pixel not fully opaque             32 bits with alpha (124-byte\n"
      "                                         header, win3 variant only)\n"
      "  --bits N     store N bits per pixel instead; below 16 the picture's\n"
      "               colours get a palette. A depth that cannot hold every\n"
      "               colour is refused: colours are never reduced. --bits 24\n"
      "               drops alpha with a warning.\n"
      "  --masks M    channel layout of 16 or 32 bits: 555, 565, 1555, 4444,\n"
      "               x888, 8888 or four hexadecimal masks "
      "RED,GREEN,BLUE,ALPHA\n"
      "  --to bmp     allow an OUT named like a PNG or PNM file\n"
      "  --variant V  variant of OUT (default win3)\n"
      "  --rle        run-length code OUT (4- and 8-bit images, not os2v1)\n"
      "  --dpi X[,Y]  resolution in dots per inch (default: the PNG's pHYs)\n"
      "  --round      round samples of more than 8 bits to the nearest byte\n"
      "               (else refused unless 8 bits hold them exactly)\n"
      "  --background COLOUR  composite pixels that are not opaque over\n"
      "               COLOUR (#rrggbb, #rgb, black, white, grey, red, green,\n"
      "               blue) into a picture without alpha\n"
      "  --format K   the kind IN must be (for standard input, or to check a\n"
      "               file); by default its first bytes tell\n"
      "  --max-input SIZE  read at most SIZE bytes (1000000, 512M, 4G) of a\n"
      "               stream IN: standard input, a pipe, a device (4G)\n"
      "  --max-pixels N    refuse pictures of more than N pixels (width x\n"
      "               height) before reading their lines (no limit)\n"
      "IN or OUT may be - for standard input or output. OUT holds its old\n"
      "content or the complete new one, never a part.\n",
      to);
}

int CommandImport(const std::vector<std::string>& args) {
  ImportOptions o;
  const int parsed = ParseImport(args, &o);
  if (parsed != kParsed) return parsed;
  // The importer refers to o, which is declared first and therefore destroyed after it.
  Importer i(o);
  return i.Run();
}

}  // namespace tool
