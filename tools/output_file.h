// Output files of the tool, and the names it derives from them.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include <string>

namespace tool {

// An output file written under a temporary name next to its final one and
// put in place by Commit(); dropped when not committed.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Chooses the temporary name; false (with a message) when none is free.
  bool Begin(const std::string& final_name);
  const std::string& temp() const { return temp_; }
  const std::string& name() const { return final_; }
  // Renames the temporary file to the final name.
  bool Commit();
  void Drop();

 private:
  std::string final_;
  std::string temp_;
};

// True (with a message) when OUT names the same file as IN.
bool SameFile(const std::string& in, const std::string& out);

// NAME.EXT -> NAME-N.EXT (the extension is the part after the last dot of
// the last path component).
std::string NumberedName(const std::string& name, int n);

// The lower-case extension of a name, without the dot ("" if none).
std::string Extension(const std::string& name);

}  // namespace tool

#endif  // TOOLS_OUTPUT_FILE_H
