// Output files of the tool, and the names it derives from them.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_io.h"

namespace tool {

// An output file that appears only when complete, written the way users of
// cp expect:
// - a new path or an existing regular file: written to a temporary file in
//   the same folder and renamed into place; an existing file's permission
//   bits, owner (where allowed) and extended attributes (ACLs among them)
//   go over to the new one;
// - a regular file with more than one hard link: the same temporary file,
//   then copied into the file itself, so that every link sees the result;
// - a symbolic link is followed to its final target, which is then treated
//   as above (a dangling link creates its target); the link stays;
// - "-" (standard output), a pipe, a device, a socket: written straight
//   through, or, when the writer needs seeks and the target has none, made
//   in an unnamed temporary file and copied out at the end.
// Temporary files go on every failure and on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (see InstallSignalCleanup).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Drop(); }

  // Prepares writing `name`; `needs_seek` when the writer seeks (BMP).
  // Answers false after a message naming the cause.
  bool Begin(const std::string& name, bool needs_seek);
  // Callbacks for the library over the file being written.
  ToolFile* file() { return &file_; }
  // A stdio stream over the file being written; the caller closes it (and
  // reports its errors) before Commit. Null after a message.
  std::FILE* Stdio();
  // Puts the complete file in place; false after a message.
  bool Commit();
  // Removes what was written (never the target of a straight write).
  void Drop();

  // The name for messages.
  const std::string& name() const { return name_; }

 private:
  enum class How { kReplace, kInPlace, kStraight, kCopyOut };
  bool Resolve();
  bool MakeTemp();
  bool CopyInto(int to);
  void CarryOver();
  bool Fail(const std::string& why);

  std::string name_;
  std::string target_;  // the final file, links followed
  std::string temp_;    // named temporary file, or empty
  How how_ = How::kReplace;
  bool exists_ = false;
  bool needs_seek_ = false;
  bool is_stdout_ = false;
  int fd_ = -1;         // what the writer writes into
  int target_fd_ = -1;  // kStraight and kCopyOut: the target
  int slot_ = -1;       // where temp_ is known to the signal handler
  uint32_t mode_ = 0;   // kReplace of an existing file: its mode, owner
  uint32_t uid_ = 0;
  uint32_t gid_ = 0;
  ToolFile file_;
};

// Removes the tool's temporary files on SIGINT, SIGTERM, SIGHUP and SIGPIPE,
// then ends with the signal as before; SIGXFSZ is ignored, so that a file
// size limit comes back as a failed write and is reported.
void InstallSignalCleanup();

// True (with a message) when OUT names the same file as IN.
bool SameFile(const std::string& in, const std::string& out);

// NAME.EXT -> NAME-N.EXT (the extension is the part after the last dot of
// the last path component).
std::string NumberedName(const std::string& name, int n);

// The lower-case extension of a name, without the dot ("" if none).
std::string Extension(const std::string& name);

}  // namespace tool

#endif  // TOOLS_OUTPUT_FILE_H
