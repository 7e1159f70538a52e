// Names of the library's codes, variants and types, and the tool's messages
// on standard error.
#ifndef TOOLS_FILES_MESSAGES_H
#define TOOLS_FILES_MESSAGES_H

#include <cstdint>
#include <string>

#include "bmpline.h"

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Names and texts come from the header's IFFErrorName and IFFErrorText.
bool KnownCode(int32_t code);           // a code the library answers
std::string ErrorString(int32_t code);  // "IFF_ERR_NOTBMP: not a BMP ..."

std::string VariantName(int16_t value);  // "win3", "os2v1", ...
bool VariantByName(const std::string& name, int16_t* value);
const char* TypeName(uint32_t type);  // "bilevel", "grey", ... "unclassified"

void Fail(const std::string& what, const std::string& message);
void FailCode(const std::string& what, int32_t code);
// A library code with the system's reason behind it (the errno that the
// tool's file callbacks kept), when there is one.
void FailOpen(const std::string& what, int32_t code, int saved_errno);
void Warn(const std::string& what, const std::string& message);
// Prints the message and a hint to --help; answers kExitUsage.
int BadUsage(const std::string& message);

// A JSON string literal for s, quotes included.
std::string JsonString(const std::string& s);

}  // namespace tool

#endif  // TOOLS_FILES_MESSAGES_H
