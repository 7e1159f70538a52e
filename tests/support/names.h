// Printable names for the library's codes, shared by the tests and their
// support code, and a small lookup that turns any value -> name table into
// such a function.
#ifndef TESTS_SUPPORT_NAMES_H
#define TESTS_SUPPORT_NAMES_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "bmpline.h"

namespace names {

// The name that `table` gives `value`, or nullptr when it has none.
template <class T, class U, size_t N>
const char* Lookup(const std::pair<T, const char*> (&table)[N], U value) {
  for (const auto& entry : table)
    if (entry.first == static_cast<T>(value)) return entry.second;
  return nullptr;
}

// The name that `table` gives `value`, or `fallback`.
template <class T, class U, size_t N>
const char* TextOr(const std::pair<T, const char*> (&table)[N], U value,
                   const char* fallback) {
  const char* name = Lookup(table, value);
  return name != nullptr ? name : fallback;
}

// The same as a string, with a fallback built for the value.
template <class T, class U, size_t N>
std::string NameOr(const std::pair<T, const char*> (&table)[N], U value,
                   const std::string& fallback) {
  const char* name = Lookup(table, value);
  return name != nullptr ? std::string(name) : fallback;
}

// "IFF_ERR_BADDATA", ... (the header's IFFErrorName, either sign); for a
// value the library does not answer, that name with the value.
inline std::string ErrorName(int32_t code) {
  const std::string name = IFFErrorName(code);
  if (name != IFFErrorName(INT32_MIN)) return name;
  return name + " (" + std::to_string(code) + ")";
}

// "WIN3", "OS2V1", "OS2V2", "OS2ARRAY"; the number for any other value.
inline std::string FormatName(int32_t format) {
  static constexpr std::pair<int32_t, const char*> kTable[] = {
      {BMPFMT_WIN3, "WIN3"},
      {BMPFMT_OS2V1, "OS2V1"},
      {BMPFMT_OS2V2, "OS2V2"},
      {BMPFMT_OS2ARRAY, "OS2ARRAY"},
  };
  return NameOr(kTable, format, std::to_string(format));
}

// "BILEVEL", "GRAY", "PALETTE", "RGB"; the number for any other value.
inline std::string TypeName(uint32_t type) {
  static constexpr std::pair<uint32_t, const char*> kTable[] = {
      {IFF_TYPE_BILEVEL, "BILEVEL"},
      {IFF_TYPE_GRAY, "GRAY"},
      {IFF_TYPE_PALETTE, "PALETTE"},
      {IFF_TYPE_RGB, "RGB"},
  };
  return NameOr(kTable, type, std::to_string(type));
}

}  // namespace names

#endif  // TESTS_SUPPORT_NAMES_H
