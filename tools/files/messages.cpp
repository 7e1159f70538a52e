// Names of the library's codes and the tool's messages; see messages.h.
#include "files/messages.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace tool {

namespace {

// Turns the library's numeric codes, variants and image types into words, and writes the tool's
// messages to standard error. Variant pairs a number with its name, and one table of them serves
// lookups in both directions. The reporters that take a code build their text with ErrorString and
// print through Fail, while BadUsage also hands back the exit status for its caller to return.
// JsonString stands apart: it prints nothing and only builds a string.
struct Variant {
  int16_t value;
  const char* name;
};

constexpr Variant kVariants[] = {
    {BMPFMT_WIN3, "win3"},
    {BMPFMT_OS2V1, "os2v1"},
    {BMPFMT_OS2V2, "os2v2"},
    {BMPFMT_OS2ARRAY, "array"},
};

}  // namespace

bool KnownCode(int32_t code) {
  // INT32_MIN is never a code: its name is the one for unknown values.
  return std::strcmp(IFFErrorName(code), IFFErrorName(INT32_MIN)) != 0;
}

std::string ErrorString(int32_t code) {
  if (!KnownCode(code)) {
    // Unknown codes share one fallback name, so the number itself is printed to tell them apart.
    return "error " + std::to_string(code) + ": " + IFFErrorText(code);
  }
  return std::string(IFFErrorName(code)) + ": " + IFFErrorText(code);
}

std::string VariantName(int16_t value) {
  for (const Variant& v : kVariants) {
    if (v.value == value) return v.name;
  }
  return "unknown (" + std::to_string(value) + ")";
}

// The match is exact and case-sensitive; *value stays untouched when no name fits.
bool VariantByName(const std::string& name, int16_t* value) {
  for (const Variant& v : kVariants) {
    if (name == v.name) {
      *value = v.value;
      return true;
    }
  }
  return false;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case IFF_TYPE_BILEVEL:
      return "bilevel";
    case IFF_TYPE_GRAY:
      return "grey";
    case IFF_TYPE_PALETTE:
      return "palette";
    case IFF_TYPE_RGB:
      return "rgb";
    default:
      return "unclassified";
  }
}

void Fail(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "bmpline: %s: %s\n", what.c_str(), message.c_str());
}

void FailCode(const std::string& what, int32_t code) {
  Fail(what, ErrorString(code));
}

void FailOpen(const std::string& what, int32_t code, int saved_errno) {
  std::string message = ErrorString(code);
  // Zero means that no system error was kept, and strerror(0) would add a misleading reason.
  if (saved_errno != 0) {
    message += std::string(" (") + std::strerror(saved_errno) + ")";
  }
  Fail(what, message);
}

void Warn(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "bmpline: %s: warning: %s\n", what.c_str(),
               message.c_str());
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "bmpline: %s\n", message.c_str());
  // A message about a command starts with its name: its own help says more.
  static const char* const kCommands[] = {"info", "convert", "export",
                                          "import"};
  // The colon and space belong to the match, so only a message of the form "convert: ..." picks
  // that command's help; others fall through to the general hint.
  for (const char* c : kCommands) {
    const std::string prefix = std::string(c) + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) {
      std::fprintf(stderr, "Try 'bmpline %s --help'.\n", c);
      return kExitUsage;
    }
  }
  std::fputs("Try 'bmpline --help'.\n", stderr);
  return kExitUsage;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test; as
    // unsigned values they go through unchanged, which keeps UTF-8 intact.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tool
