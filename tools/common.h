// Shared pieces of the bmpline tool: names of the library's codes, messages,
// read handles, output files that appear only when complete.
#ifndef TOOLS_COMMON_H
#define TOOLS_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bmpline.h"

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The library leaves the descriptor's type as it was for depths it does not
// classify; this value marks "not classified".
constexpr uint32_t kNoType = 0xFFFFFFFFu;

// ---- Names and meanings of the library's codes ----

// Names and texts come from the header's IFFErrorName and IFFErrorText.
bool KnownCode(int32_t code);           // a code the library answers
std::string ErrorString(int32_t code);  // "IFF_ERR_NOTBMP: not a BMP ..."

std::string VariantName(int16_t value);  // "win3", "os2v1", ...
bool VariantByName(const std::string& name, int16_t* value);
const char* TypeName(uint32_t type);  // "bilevel", "grey", ... "unclassified"

// Bits per stored pixel: the descriptor says 8 for 24-bit colour.
uint32_t PixelBits(const IFFInfo& info);

// Images that carry a palette the library hands out (1, 4 and 8 bits).
bool HasPalette(const IFFInfo& info);

// The depths a new file can hold: 1, 4 and 8 bits with a palette, 24-bit
// colour.
bool Writable(const IFFInfo& info);

// ---- Messages ----

void Fail(const std::string& what, const std::string& message);
void FailCode(const std::string& what, int32_t code);
// IFFOpen's failure, with the system's reason when the file could not be
// opened at all.
void FailOpen(const std::string& what, int32_t code, int saved_errno);
void Warn(const std::string& what, const std::string& message);
// Prints the message and a hint to --help; answers kExitUsage.
int BadUsage(const std::string& message);

// ---- Arguments ----

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& s, int64_t low, int64_t high, int64_t* out);

// Splits "--name=value" into its parts; answers false for a plain word.
bool SplitOption(const std::string& arg, std::string* name, std::string* value);

// "X" or "X,Y" dots per inch, each 0 to 65535.
bool ParseDpi(const std::string& s, int32_t dpi[2]);

// A command's options: those that take a value, given as "--opt value" or
// "--opt=value", and flags, which take none.
struct OptionSet {
  std::vector<std::string> with_value;
  std::vector<std::string> flags;
};

// Answered by ParseOptions and its handler when the arguments went through.
constexpr int kParsed = -1;

// Receives each option in the order given: its name ("--format") and value
// ("" for a flag). Answers kParsed to go on, else the exit status.
using OptionHandler =
    std::function<int(const std::string& name, const std::string& value)>;

// Walks the arguments of `command` ("convert"): "--" ends the options,
// "--help" or "-h" prints `usage` on standard output and answers kExitOk,
// a word that is not an option (including "-") goes to `operands`. An
// unknown option or a missing value is a usage error. Answers kParsed, or
// the exit status: that of the first failure, or kExitOk after the help.
int ParseOptions(const std::vector<std::string>& args, const char* command,
                 const OptionSet& options, void (*usage)(std::FILE*),
                 const OptionHandler& handle,
                 std::vector<std::string>* operands);

// The values of --format (a variant's name), --image (0 to 65535) and --dpi
// (as ParseDpi), which several commands take alike. Each answers kParsed, or
// kExitUsage after a message that names `command`.
int FormatValue(const char* command, const std::string& value, int16_t* format);
int ImageValue(const char* command, const std::string& value, int32_t* image);
int DpiValue(const char* command, const std::string& value, int32_t dpi[2]);

// ---- Library helpers ----

int32_t GetI16(int32_t h, uint32_t code, int16_t value, int16_t* out);

// The resolution of the current image into dpi (x, y). `stored` tells whether
// the file holds one; a variant without the field (os2v1) answers IFF_OK.
int32_t GetResolution(int32_t h, int32_t dpi[2], bool* stored);

// Closes a read handle on every path; close() reports the answer.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int32_t h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ >= 0) (void)IFFClose(h_);
  }
  int32_t get() const { return h_; }
  void reset(int32_t h) {
    if (h_ >= 0) (void)IFFClose(h_);
    h_ = h;
  }
  int32_t close() {
    const int32_t h = h_;
    h_ = -1;
    return h >= 0 ? IFFClose(h) : IFF_OK;
  }

 private:
  int32_t h_ = -1;
};

// IFFOpen for reading with a descriptor marked "not classified"; keeps errno
// of the attempt.
int32_t OpenForReading(const std::string& path, IFFInfo* info,
                       int* saved_errno);

// Opens IN and makes image `image` current, with messages for every failure.
// `format` receives the file's variant and `count` its number of images.
bool OpenImage(const std::string& path, int32_t image, Handle* h, IFFInfo* info,
               int16_t* format, int16_t* count);

// The 768-byte palette of the current image in IFF_LAYOUT_INDEX: 2^bits
// entries of red, green, blue. The handle is left in IFF_LAYOUT_INDEX.
int32_t GetIndexPalette(int32_t h, uint8_t table[768]);

// ---- Files ----

// An output file written under a temporary name next to its final one and
// put in place by Commit(); dropped when not committed.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Chooses the temporary name; false (with a message) when none is free.
  bool Begin(const std::string& final_name);
  const std::string& temp() const { return temp_; }
  const std::string& name() const { return final_; }
  // Renames the temporary file to the final name.
  bool Commit();
  void Drop();

 private:
  std::string final_;
  std::string temp_;
};

// True (with a message) when OUT names the same file as IN.
bool SameFile(const std::string& in, const std::string& out);

// NAME.EXT -> NAME-N.EXT (the extension is the part after the last dot of
// the last path component).
std::string NumberedName(const std::string& name, int n);

// The lower-case extension of a name, without the dot ("" if none).
std::string Extension(const std::string& name);

// ---- Progress ----

// A one-line indicator on standard error for work that lasts more than a
// second, drawn only when standard error is a terminal.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(uint64_t done);
  void Done();

 private:
  std::string label_;
  uint64_t total_;
  bool tty_;
  bool drawn_ = false;
  int64_t start_ms_;
  int64_t last_ms_ = 0;
  unsigned calls_ = 0;
};

// ---- Reading lines ----

// How the lines of the current image are handed to a caller.
struct LineSource {
  int32_t handle = -1;
  std::string what;         // for messages
  uint32_t height = 0;      // stored lines
  size_t line_size = 0;     // bytes per line in the handle's layout
  bool compressed = false;  // run-length coded: a seek decodes from the start
};

// Calls sink(line, stored_index) for every stored line, last stored line
// first when `reverse`, else in stored order. Each line is cleared to zero
// before it is read, so pixels that run-length data leaves untouched are
// colour 0. Backwards reading goes in blocks from the end, each one seek and
// one forward read, in a fixed memory budget. Answers false after a message.
template <typename Sink>
bool ReadLines(const LineSource& src, bool reverse, Progress* progress,
               Sink&& sink);

// Non-template core of ReadLines.
class LineBlocks {
 public:
  LineBlocks(const LineSource& src, bool reverse);
  // The next block: lines [first, first + count) in stored order, or false at
  // the end or on failure (failed() tells).
  bool Next();
  const uint8_t* line(size_t k) const {
    return buf_.data() + k * src_.line_size;
  }
  size_t first() const { return first_; }
  size_t count() const { return count_; }
  bool failed() const { return failed_; }

 private:
  const LineSource& src_;
  bool reverse_;
  size_t block_ = 1;
  size_t next_ =
      0;  // forward: next line to read; backward: end of the next block
  size_t first_ = 0;
  size_t count_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> buf_;
};

template <typename Sink>
bool ReadLines(const LineSource& src, bool reverse, Progress* progress,
               Sink&& sink) {
  LineBlocks blocks(src, reverse);
  uint64_t done = 0;
  while (blocks.Next()) {
    for (size_t i = 0; i < blocks.count(); ++i) {
      const size_t k = reverse ? blocks.count() - 1 - i : i;
      if (!sink(blocks.line(k), blocks.first() + k)) return false;
      if (progress != nullptr) progress->Update(++done);
    }
  }
  return !blocks.failed();
}

// ---- JSON ----

std::string JsonString(const std::string& s);

}  // namespace tool

#endif  // TOOLS_COMMON_H
