// A new BMP file made by the tool: created through an OutputFile, given its
// variant, palette and resolution, filled line by line and put in place only
// once it is complete.
#ifndef TOOLS_FILES_BMP_IO_H
#define TOOLS_FILES_BMP_IO_H

#include <cstdint>
#include <string>

#include "bmpline.h"
#include "files/output_file.h"
#include "files/progress.h"

namespace tool {

class BmpOutput {
 public:
  BmpOutput() = default;
  BmpOutput(const BmpOutput&) = delete;
  BmpOutput& operator=(const BmpOutput&) = delete;
  // Whatever went wrong, no half-written file stays behind.
  ~BmpOutput() { CloseHandle(); }

  // Prepares `name` (see OutputFile) and creates the file there from `info`
  // (IFF_MODE_CREATE). On failure answers false after a message;
  // `open_error` (when given) receives the code of a failed IFFOpen, else 0.
  // A 16- or 32-bit file is created in the extended mode with `masks`
  // (red, green, blue, alpha).
  bool Create(const std::string& name, IFFInfo* info,
              int32_t* open_error = nullptr, const uint32_t* masks = nullptr);

  // Sets the variant (when not win3) and the index layout, then the palette
  // (when given) and the resolution (when given and the variant stores one),
  // and reads the line size the file expects. Answers false after a message.
  bool Setup(int16_t format, uint8_t* palette, int32_t* dpi,
             uint32_t* line_size);

  // Writes the next line. On failure ends `progress` (when given) before the
  // message and answers false.
  bool PutLine(const uint8_t* line, Progress* progress = nullptr);

  // Completes and closes the file (not yet in place); false after a
  // message.
  bool Close();
  // Puts the closed file in place under its final name.
  bool Commit() { return file_.Commit(); }
  // Closes the file if it is open and removes it.
  void Abandon();

  const std::string& name() const { return file_.name(); }

 private:
  void CloseHandle() {
    if (h_ >= 0) (void)IFFClose(h_);
    h_ = -1;
  }

  // The system's reason for a failure the library answered with err (see
  // ToolFile::Reason), and the step before each call that may fail.
  int SystemReason(int32_t err) { return file_.file()->Reason(err); }
  void BeforeCall() { file_.file()->BeforeCall(); }

  OutputFile file_;
  int32_t h_ = -1;
};

}  // namespace tool

#endif  // TOOLS_FILES_BMP_IO_H
