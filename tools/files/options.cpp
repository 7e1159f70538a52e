// The tool's command-line options; see options.h.
#include "files/options.h"

#include <algorithm>

#include "files/file_io.h"
#include "files/messages.h"

namespace tool {

// Turns command-line words into checked values. ParseOptions walks the arguments once, applies the
// two limits --max-input and --max-pixels itself and passes a command's own options to its
// handler, whose status decides whether the walk goes on. The functions ending in Value suit such
// handlers: on bad text they report through BadUsage and return its exit status, otherwise
// kParsed. The parsers of numbers, sizes, resolutions and colours print nothing and write their
// result only once the whole text has been accepted.
bool ParseNumber(const std::string& s, int64_t low, int64_t high,
                 int64_t* out) {
  // Eighteen characters, sign included, hold at most 999999999999999999, which is below INT64_MAX,
  // so the loop cannot overflow. Leading zeros count towards the length, and even a range up to
  // INT64_MAX ends at 18 digits.
  if (s.empty() || s.size() > 18) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    i = 1;
    if (s.size() == 1) return false;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool SplitOption(const std::string& arg, std::string* name,
                 std::string* value) {
  // Only the first '=' splits, so a value may contain more of them. "--dpi=" gives an empty value
  // but still answers true, which keeps it distinct from "--dpi" alone.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) {
    *name = arg;
    value->clear();
    return false;
  }
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

bool ParseDpi(const std::string& s, int32_t dpi[2]) {
  // Splits at the first comma; a second one lands in the Y part, where ParseNumber refuses it, as
  // it refuses the empty half of "300,".
  const size_t comma = s.find(',');
  int64_t x = 0;
  int64_t y = 0;
  if (comma == std::string::npos) {
    if (!ParseNumber(s, 0, 65535, &x)) return false;
    y = x;
  } else if (!ParseNumber(s.substr(0, comma), 0, 65535, &x) ||
             !ParseNumber(s.substr(comma + 1), 0, 65535, &y)) {
    return false;
  }
  dpi[0] = static_cast<int32_t>(x);
  dpi[1] = static_cast<int32_t>(y);
  return true;
}

bool ParseSize(const std::string& s, uint64_t* out) {
  size_t i = 0;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before the multiplication: up to this bound, v * 10 + 9 still fits in 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (i == 0) return false;
  std::string unit = s.substr(i);
  // "GiB" is cut to "G" so that both spellings meet the same tests below; "GB" is not shortened
  // and ends up refused.
  if (unit.size() == 3 && unit.compare(1, 2, "iB") == 0) unit.resize(1);
  int shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  if (unit == "M") shift = 20;
  if (unit == "G") shift = 30;
  if (unit == "T") shift = 40;
  // Letters without a shift are an unknown unit; a bare number has neither and counts bytes.
  if (shift == 0 && !unit.empty()) return false;
  // A larger v would lose its top bits in the shift. For "4G" the shift is 30, and 4 << 30 gives
  // 4294967296.
  if (shift > 0 && v > (UINT64_MAX >> shift)) return false;
  *out = v << shift;
  return true;
}

int ParseOptions(const std::vector<std::string>& args, const char* command,
                 const OptionSet& options, void (*usage)(std::FILE*),
                 const OptionHandler& handle,
                 std::vector<std::string>* operands) {
  const auto listed = [](const std::vector<std::string>& names,
                         const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const std::string prefix = std::string(command) + ": ";
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The length test makes "-" and the empty string operands. The walk goes on after an operand,
    // so options may follow it.
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Arguments take effect in order: an error further left is reported instead of the help, and a
    // --help right after an option that still needs its value is consumed as that value.
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return kExitOk;
    }
    std::string name;
    std::string value;
    const bool has_value = SplitOption(a, &name, &value);
    int status = kParsed;
    if (name == "--max-input") {
      // Every command reads its inputs alike.
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return BadUsage(prefix + name + " needs a value");
        }
        // Moving i past the value keeps the loop from reading it again as an argument; the word is
        // taken even if it starts with '-'.
        value = args[++i];
      }
      uint64_t most = 0;
      // ParseSize accepts zero, so a limit of zero has to be refused here.
      if (!ParseSize(value, &most) || most == 0) {
        return BadUsage(prefix + "--max-input takes a size such as 512M, " +
                        "4G or 1000000, not '" + value + "'");
      }
      SetMaxInput(most);
    } else if (name == "--max-pixels") {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return BadUsage(prefix + name + " needs a value");
        }
        value = args[++i];
      }
      int64_t most = 0;
      if (!ParseNumber(value, 1, INT64_MAX, &most)) {
        return BadUsage(prefix +
                        "--max-pixels takes a number of pixels, not '" + value +
                        "'");
      }
      SetMaxPixels(static_cast<uint64_t>(most));
    } else if (listed(options.with_value, name)) {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return BadUsage(prefix + name + " needs a value");
        }
        value = args[++i];
      }
      status = handle(name, value);
    } else if (!has_value && listed(options.flags, a)) {
      // A flag must match the whole argument, without '=': a listed flag written as "--flag=x" is
      // reported as an unknown option.
      status = handle(a, std::string());
    } else {
      return BadUsage(prefix + "unknown option '" + a + "'");
    }
    // kParsed is -1 and so differs from kExitOk, which is 0; a handler can therefore end the walk
    // with success as well as with a failure.
    if (status != kParsed) return status;
  }
  return kParsed;
}

bool ParseColour(const std::string& s, uint8_t rgb[3]) {
  struct Named {
    const char* name;
    uint8_t rgb[3];
  };
  static const Named kNames[] = {
      {"black", {0, 0, 0}},      {"white", {255, 255, 255}},
      {"grey", {128, 128, 128}}, {"gray", {128, 128, 128}},
      {"red", {255, 0, 0}},      {"green", {0, 255, 0}},
      {"blue", {0, 0, 255}},
  };
  for (const Named& n : kNames) {
    if (s == n.name) {
      for (int i = 0; i < 3; ++i) rgb[i] = n.rgb[i];
      return true;
    }
  }
  const std::string h = !s.empty() && s[0] == '#' ? s.substr(1) : s;
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (h.size() != 6 && h.size() != 3) return false;
  // Checks each digit before rgb is touched, so the -1 from digit never enters the sums below.
  for (const char c : h) {
    if (digit(c) < 0) return false;
  }
  // "#ff8000" gives 255, 128, 0. In the short form each digit is doubled, which equals times 17:
  // "#f80" gives 255, 136, 0, since 8 * 17 is 0x88.
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<size_t>(i);
    rgb[i] =
        h.size() == 6
            ? static_cast<uint8_t>(digit(h[2 * k]) * 16 + digit(h[2 * k + 1]))
            : static_cast<uint8_t>(digit(h[k]) * 17);
  }
  return true;
}

// Pass the bare command name: BadUsage looks for it before ": " to choose which help to suggest.
int VariantValue(const char* command, const char* option,
                 const std::string& value, int16_t* format) {
  if (VariantByName(value, format)) return kParsed;
  return BadUsage(std::string(command) + ": unknown variant '" + value +
                  "' for " + option + " (choose win3, os2v1, os2v2 or array)");
}

int BitsValue(const char* command, const std::string& value, int* bits) {
  // Comparing text refuses spellings such as "08" or "+8", and leaves std::stoi below only strings
  // it can convert, so it cannot throw.
  if (value != "1" && value != "4" && value != "8" && value != "16" &&
      value != "24" && value != "32") {
    return BadUsage(std::string(command) +
                    ": --bits takes 1, 4, 8, 16, 24 or 32, not '" + value +
                    "'");
  }
  *bits = std::stoi(value);
  return kParsed;
}

int ColourValue(const char* command, const std::string& value, uint8_t rgb[3]) {
  if (ParseColour(value, rgb)) return kParsed;
  return BadUsage(std::string(command) +
                  ": --background needs #rrggbb, #rgb "
                  "or black, white, grey, red, green or blue, not '" +
                  value + "'");
}

int JobsValue(const char* command, const std::string& value, int* jobs) {
  int64_t n = 0;
  // The upper bound also guarantees that the narrowing to int below loses nothing.
  if (!ParseNumber(value, 1, 1024, &n)) {
    return BadUsage(std::string(command) +
                    ": -j needs a number of files from 1 to 1024, not '" +
                    value + "'");
  }
  *jobs = static_cast<int>(n);
  return kParsed;
}

int ImageValue(const char* command, const std::string& value, int32_t* image) {
  int64_t n = 0;
  if (!ParseNumber(value, 0, 65535, &n)) {
    return BadUsage(std::string(command) +
                    ": --image needs a number from 0 to 65535, not '" + value +
                    "'");
  }
  *image = static_cast<int32_t>(n);
  return kParsed;
}

int DpiValue(const char* command, const std::string& value, int32_t dpi[2]) {
  if (ParseDpi(value, dpi)) return kParsed;
  return BadUsage(std::string(command) +
                  ": --dpi needs X or X,Y, each from 0 to 65535 dots per "
                  "inch, not '" +
                  value + "'");
}

}  // namespace tool
