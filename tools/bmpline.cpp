// bmpline: the command-line face of the library.
//
//   bmpline info [--json] [--palette] FILE...
//   bmpline convert IN OUT [--format win3|os2v1|os2v2|array] [--rle|--no-rle]
//                          [--image N] [--dpi X[,Y]]
//   bmpline export IN OUT.png|OUT.pnm [--image N|--all]
//   bmpline import IN.png|IN.pnm OUT.bmp [--format ...] [--rle]
//                          [--bits 1|4|8|24] [--dpi X[,Y]]
//
// Every bit of BMP work goes through the six entry points of bmpline.h, on
// files named by path (the library's default file callbacks).
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "raster.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "usage: bmpline info [--json] [--palette] FILE...\n"
      "       bmpline convert IN OUT [--format win3|os2v1|os2v2|array]\n"
      "                              [--rle|--no-rle] [--image N] "
      "[--dpi X[,Y]]\n"
      "       bmpline export IN OUT.png|OUT.pnm [--image N|--all]\n"
      "       bmpline import IN.png|IN.pnm OUT.bmp "
      "[--format win3|os2v1|os2v2|array]\n"
      "                              [--rle] [--bits 1|4|8|24] "
      "[--dpi X[,Y]]\n"
      "       bmpline COMMAND --help\n"
      "       bmpline --help | --version\n"
      "\n"
      "info     describes every image of each FILE: size, type, depth,\n"
      "         compression, variant, line size, resolution, orientation,\n"
      "         palette and image count; --json for scripts, --palette to\n"
      "         list the colours.\n"
      "convert  copies one image of IN into a new BMP file OUT with the same\n"
      "         type, depth, palette and resolution, stored bottom row first.\n"
      "export   writes images of IN as PNG or PNM, top row first, with the\n"
      "         palette applied, for viewing them.\n"
      "import   turns a PNG or PNM picture into a BMP file of the matching\n"
      "         type; colours are never reduced.\n"
      "\n"
      "Images of a bitmap array are numbered from 0. Work that lasts more\n"
      "than a second shows its progress when standard error is a terminal.\n"
      "Exit status: 0 success, 1 a file failed, 2 bad arguments.\n",
      to);
}

void Version() {
  std::printf("bmpline %s (PNG support: %s)\n", BMPLINE_VERSION_STRING,
              tool::PngAvailable() ? "yes" : "no, PNM only");
}

}  // namespace

int main(int argc, char** argv) {
  tool::InstallSignalCleanup();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return tool::kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    if (command == "help" && !args.empty()) {
      // "bmpline help export" is "bmpline export --help".
      const std::string& topic = args[0];
      void (*usage)(std::FILE*) = nullptr;
      if (topic == "info") usage = tool::UsageInfo;
      if (topic == "convert") usage = tool::UsageConvert;
      if (topic == "export") usage = tool::UsageExport;
      if (topic == "import") usage = tool::UsageImport;
      if (usage == nullptr) return tool::BadUsage("no help on '" + topic + "'");
      usage(stdout);
      return tool::kExitOk;
    }
    Usage(stdout);
    return tool::kExitOk;
  }
  if (command == "--version" || command == "version") {
    Version();
    return tool::kExitOk;
  }
  if (command == "info") return tool::CommandInfo(args);
  if (command == "convert") return tool::CommandConvert(args);
  if (command == "export") return tool::CommandExport(args);
  if (command == "import") return tool::CommandImport(args);
  if (!command.empty() && command[0] == '-') {
    return tool::BadUsage("unknown option '" + command + "'");
  }
  return tool::BadUsage("unknown command '" + command + "'");
}
