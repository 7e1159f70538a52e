// UTF-8 file names at the system's boundary; see paths.h.
#include "files/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tool {

#if defined(_WIN32)

// Carries UTF-8 names over to the system's calls and the command line's arguments back into UTF-8.
// On Windows, the calls that open, unlink or build a path go through Widen, and the arguments of
// wmain come in through Narrow; elsewhere the bytes pass unchanged. Both branches offer the same
// functions, so callers need no platform test of their own.
std::wstring Widen(const std::string& name) {
  if (name.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  // A failed conversion widens byte by byte, so a name that is not empty does not turn into an
  // empty one.
  if (n <= 0) return std::wstring(name.begin(), name.end());
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                      &wide[0], n);
  return wide;
}

namespace {

std::string Narrow(const wchar_t* wide) {
  // Length -1 makes the count include the closing zero, so 1 means an empty string and 0 a
  // failure.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string s(static_cast<size_t>(n - 1), '\0');
  // The call writes n bytes, the last of them the zero that lands on the string's own terminator.
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return args;
}

void Utf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

int OpenPath(const std::string& name, int flags, int mode) {
  return _wopen(Widen(name).c_str(), flags, mode);
}

int UnlinkPath(const std::string& name) {
  return _wunlink(Widen(name).c_str());
}

std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(Widen(name));
}

#else

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void Utf8Console() {}

int OpenPath(const std::string& name, int flags, int mode) {
  return ::open(name.c_str(), flags, mode);
}

int UnlinkPath(const std::string& name) { return ::unlink(name.c_str()); }

std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(name);
}

#endif

}  // namespace tool
