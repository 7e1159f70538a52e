// The commands of the bmpline tool, each with its own --help.
#ifndef TOOLS_COMMANDS_COMMANDS_H
#define TOOLS_COMMANDS_COMMANDS_H

#include <cstdio>
#include <string>
#include <vector>

namespace tool {

// Each answers the exit status: 0 success, 1 a file failed, 2 bad arguments.
int CommandInfo(const std::vector<std::string>& args);
int CommandConvert(const std::vector<std::string>& args);
int CommandExport(const std::vector<std::string>& args);
int CommandImport(const std::vector<std::string>& args);

void UsageInfo(std::FILE* to);
void UsageConvert(std::FILE* to);
void UsageExport(std::FILE* to);
void UsageImport(std::FILE* to);

}  // namespace tool

#endif  // TOOLS_COMMANDS_COMMANDS_H
