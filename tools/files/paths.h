// File names inside the tool are UTF-8 everywhere. On Windows they are
// converted at the boundary: the arguments of wmain are taken in UTF-16 and
// made UTF-8, and files are opened through the wide-character calls, so that
// names such as 日本.bmp work whatever the console's code page. Elsewhere
// the names go to the system as they are.
#ifndef TOOLS_FILES_PATHS_H
#define TOOLS_FILES_PATHS_H

#include <filesystem>
#include <string>
#include <vector>

namespace tool {

// The arguments after the program's name, in UTF-8: on Windows those of
// wmain, elsewhere argv as it is.
#if defined(_WIN32)
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> Utf8Arguments(int argc, char** argv);
#endif

// Makes the console show UTF-8 (Windows); nothing elsewhere.
void Utf8Console();

// open(2) and unlink(2) of a UTF-8 name. BMPLINE_O_BINARY is the flag that
// keeps Windows from translating line ends in a file's bytes, 0 elsewhere.
#if defined(_WIN32)
#define BMPLINE_O_BINARY O_BINARY
#else
#define BMPLINE_O_BINARY 0
#endif
int OpenPath(const std::string& name, int flags, int mode = 0);
int UnlinkPath(const std::string& name);

// A filesystem path of a UTF-8 name.
std::filesystem::path PathOf(const std::string& name);

#if defined(_WIN32)
// The UTF-16 form of a UTF-8 name, for the wide-character calls.
std::wstring Widen(const std::string& name);
#endif

}  // namespace tool

#endif  // TOOLS_FILES_PATHS_H
