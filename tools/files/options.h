// The tool's command-line options: one parser for every command and the
// values several commands share.
#ifndef TOOLS_FILES_OPTIONS_H
#define TOOLS_FILES_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tool {

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& s, int64_t low, int64_t high, int64_t* out);

// A byte count: digits, then nothing or K, M, G, T (also KiB, MiB, GiB,
// TiB), each 1024 times the one before.
bool ParseSize(const std::string& s, uint64_t* out);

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
// --max-input SIZE (which every command takes) sets SetMaxInput,
// "--help" or "-h" prints `usage` on standard output and answers kExitOk,
// a word that is not an option (including "-") goes to `operands`. An
// unknown option or a missing value is a usage error. Answers kParsed, or
// the exit status: that of the first failure, or kExitOk after the help.
int ParseOptions(const std::vector<std::string>& args, const char* command,
                 const OptionSet& options, void (*usage)(std::FILE*),
                 const OptionHandler& handle,
                 std::vector<std::string>* operands);

// "#rrggbb", "rrggbb", "#rgb" or one of the names black, white, grey (or
// gray), red, green, blue: red, green, blue bytes.
bool ParseColour(const std::string& s, uint8_t rgb[3]);

// The values of --variant (a variant's name; `option` names the option in
// the message), --image (0 to 65535), --dpi (as ParseDpi), --bits (1, 4, 8,
// 16, 24 or 32) and --background (as ParseColour), which several commands take
// alike. Each answers kParsed, or kExitUsage after a message that names
// `command`.
int VariantValue(const char* command, const char* option,
                 const std::string& value, int16_t* format);
int BitsValue(const char* command, const std::string& value, int* bits);
int ColourValue(const char* command, const std::string& value, uint8_t rgb[3]);
int ImageValue(const char* command, const std::string& value, int32_t* image);
// -j: files at once, 1 to 1024.
int JobsValue(const char* command, const std::string& value, int* jobs);
int DpiValue(const char* command, const std::string& value, int32_t dpi[2]);

}  // namespace tool

#endif  // TOOLS_FILES_OPTIONS_H
