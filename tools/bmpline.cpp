// bmpline: the command-line face of the library.
//
//   bmpline info [--json] [--palette] [--verbose] [--check] [--strict] FILE...
//   bmpline convert IN OUT [--variant V] [--bits N] [--rle|--no-rle]
//                          [--background COLOUR] [--image N] [--dpi X[,Y]]
//                          [--partial] [--strict]
//   bmpline export IN OUT [--image N|--all] [--format K] [--partial]
//                         [--strict]
//   bmpline convert|export --outdir DIR FILE... [-j N] [options]
//   bmpline import IN OUT [--variant V] [--bits N] [--rle] [--round]
//                         [--background COLOUR] [--format K] [--dpi X[,Y]]
//
// Every bit of BMP work goes through the six entry points of bmpline.h, on
// files the tool opens itself (its own file callbacks).
#include <cstdio>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "files/common.h"
#include "files/paths.h"
#include "formats/raster.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "usage: bmpline info [--json] [--palette] [--verbose] [--check] "
      "[--strict] FILE...\n"
      "       bmpline convert IN OUT [--variant win3|os2v1|os2v2|array]\n"
      "                      [--bits 1|4|8|24] [--rle|--no-rle] "
      "[--background COLOUR]\n"
      "                      [--image N] [--dpi X[,Y]] [--partial] "
      "[--strict]\n"
      "       bmpline convert --outdir DIR FILE... [-j N] [options]\n"
      "       bmpline export IN OUT.png|OUT.pnm [--image N|--all]\n"
      "                      [--format png|pnm|pbm|pgm|ppm|pam] [--partial] "
      "[--strict]\n"
      "       bmpline export --outdir DIR FILE... [-j N] [options]\n"
      "       bmpline import IN.png|IN.pnm OUT.bmp "
      "[--variant win3|os2v1|os2v2|array]\n"
      "                      [--bits 1|4|8|24] [--rle] [--round] "
      "[--background COLOUR]\n"
      "                      [--format png|pnm|pbm|pgm|ppm|pam] "
      "[--dpi X[,Y]]\n"
      "       bmpline COMMAND --help\n"
      "       bmpline --help | --version\n"
      "\n"
      "info     describes every image of each FILE: size, type, depth,\n"
      "         compression, variant, header kind, masks and alpha, line\n"
      "         size, resolution, orientation, palette and image count;\n"
      "         --json for scripts, --palette to list the colours, --verbose\n"
      "         for the raw structures.\n"
      "convert  copies one image of IN into a new BMP file OUT, stored bottom\n"
      "         row first, at its own depth or the one --bits asks for (only\n"
      "         where the colours fit); 16- and 32-bit images become 24-bit.\n"
      "export   writes images of IN as PNG or PNM (PBM, PGM, PPM, PAM), top\n"
      "         row first, with the palette applied and alpha kept in PNG\n"
      "         and PAM, for viewing them.\n"
      "import   turns a PNG or PNM (also PAM) picture into a BMP file of the\n"
      "         matching type; colours are never reduced, alpha is\n"
      "         composited over --background or refused.\n"
      "\n"
      "info, convert and export also read the files of later writers\n"
      "(version 4 and 5 headers, bit fields, OS/2 RLE24, bare OS/2 icons);\n"
      "--strict keeps to the classic variants. IN, OUT and FILE may be - for\n"
      "standard input or output; a stream is read up to --max-input SIZE\n"
      "(4G). Images of a bitmap array are numbered from 0. Work that lasts\n"
      "more than a second shows its progress when standard error is a\n"
      "terminal.\n"
      "Exit status: 0 success, 1 a file failed, 2 bad arguments.\n",
      to);
}

void Version() {
  std::printf("bmpline %s (PNG support: %s)\n", BMPLINE_VERSION_STRING,
              tool::PngAvailable() ? "yes" : "no, PNM only");
}

// Every command by its name: what runs it and its help.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  void (*usage)(std::FILE* to);
};
constexpr Command kCommands[] = {
    {"info", tool::CommandInfo, tool::UsageInfo},
    {"convert", tool::CommandConvert, tool::UsageConvert},
    {"export", tool::CommandExport, tool::UsageExport},
    {"import", tool::CommandImport, tool::UsageImport},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The tool's work on its arguments (after the program's name), in UTF-8.
int Run(std::vector<std::string> args) {
  tool::InstallSignalCleanup();
  tool::Utf8Console();
  if (args.empty()) {
    Usage(stderr);
    return tool::kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    if (command == "help" && !args.empty()) {
      // "bmpline help export" is "bmpline export --help".
      const Command* c = FindCommand(args[0]);
      if (c == nullptr) return tool::BadUsage("no help on '" + args[0] + "'");
      c->usage(stdout);
      return tool::kExitOk;
    }
    Usage(stdout);
    return tool::kExitOk;
  }
  if (command == "--version" || command == "version") {
    Version();
    return tool::kExitOk;
  }
  if (const Command* c = FindCommand(command)) return c->run(args);
  if (!command.empty() && command[0] == '-') {
    return tool::BadUsage("unknown option '" + command + "'");
  }
  return tool::BadUsage("unknown command '" + command + "'");
}

}  // namespace

// Windows hands the arguments over in UTF-16 to wmain; the tool works in
// UTF-8 from there on.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  return Run(tool::Utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) { return Run(tool::Utf8Arguments(argc, argv)); }
#endif
