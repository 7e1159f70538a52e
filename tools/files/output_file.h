// Output files of the tool, and the names it derives from them.
#ifndef TOOLS_FILES_OUTPUT_FILE_H
#define TOOLS_FILES_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_io.h"

namespace tool {

// An output file that holds either its old content or the complete new
// one, never a part of it:
// - a new path or an existing regular file: written to a temporary file in
//   the same directory and renamed into place; an existing file's
//   permission bits, owner (where allowed) and extended attributes (ACLs
//   among them) go over to the new one;
// - a regular file with more than one hard link: the same temporary file,
//   then copied into the file itself, so that every link sees the result.
//   The file is opened once at the start, without following a link, and
//   is written only if its name still leads to it at the end and its file
//   system has room for the new content. Catchable signals wait until the
//   copy is over; what remains is SIGKILL or a power loss during the copy,
//   and a failing disk, after which the file holds old and new bytes and is
//   never shorter than the old content;
// - a symbolic link is followed to its final target, which is then treated
//   as above (a dangling link creates its target); the link stays;
// - "-" (standard output), a character device, a pipe or a socket, also
//   through a name such as /dev/stdout or /dev/fd/N: written straight
//   through, or, when the writer seeks (BMP), made in an unnamed temporary
//   file and copied out at the end.
// No output goes to a file that is open as an input. The temporary file is
// made and removed through a descriptor of its directory, so that renaming
// or replacing the directory during the run cannot leave it behind; it goes
// on every failure and on SIGINT, SIGTERM, SIGHUP and SIGPIPE (see
// InstallSignalCleanup).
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
  bool OpenStraight();
  bool OpenFolder();
  bool OpenInPlace();
  bool MakeTemp();
  bool CopyInto(int to);
  bool CopyInPlace();
  bool Rename();
  void CarryOver();
  bool Fail(const std::string& why);

  std::string name_;
  std::string target_;  // the final file, links followed
  std::string folder_;  // its directory, and its name there
  std::string base_;
  std::string temp_;  // the temporary file's name in folder_, or empty
  How how_ = How::kReplace;
  bool exists_ = false;
  bool needs_seek_ = false;
  bool is_stdout_ = false;
  int fd_ = -1;         // what the writer writes into
  int target_fd_ = -1;  // kStraight, kCopyOut and kInPlace: the target
  int folder_fd_ = -1;  // the directory of a named target
  int slot_ = -1;       // where temp_ is known to the signal handler
  uint32_t mode_ = 0;   // an existing regular target: its mode, owner
  uint32_t uid_ = 0;
  uint32_t gid_ = 0;
  uint64_t dev_ = 0;  // and its identity
  uint64_t ino_ = 0;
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

#endif  // TOOLS_FILES_OUTPUT_FILE_H
