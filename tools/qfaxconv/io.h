// Files around a conversion: outputs that appear only when complete, and the
// removal of unfinished ones when the program is interrupted.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace qfax {

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM and
// SIGHUP (then dies of the signal), and makes a write past a file size limit
// fail instead of killing the program.  Call once at start.
void InstallSignalCleanup();

// An output written under a temporary name in the output's own folder and
// renamed over the output by commit(), so that a failed or interrupted
// conversion never leaves a partial file under the output's name nor harms a
// file that was there.  A file replaced keeps its mode (and its owner and group
// where the system permits); a symbolic link is kept and the file it points to
// replaced.  "-" (standard output), devices, pipes and sockets are never
// replaced: they are opened at once, the file is written in the temporary
// folder and copied into them at commit().
class PendingOutput {
public:
  explicit PendingOutput(const std::string &name);
  ~PendingOutput();
  PendingOutput(const PendingOutput &) = delete;
  PendingOutput &operator=(const PendingOutput &) = delete;

  // Where the sink writes.
  const std::string &path() const { return temp_; }
  // Puts the file in the output's place; returns its size in bytes.
  uint64_t commit();

private:
  std::string name_;
  std::string target_; // the file renamed over
  std::string temp_;
  int slot_ = -1;
  int out_ = -1; // the descriptor copied into, if any
  bool ownFd_ = false;
  bool replaced_ = false;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Removes the temporary files that unfinished conversions into `output`
// left beside it (or beside the file its symbolic link points to); returns
// how many.
int RemoveUnfinished(const std::string &output);

// A copy of standard input on disk, for readers that take a file name;
// removed with the object.
class TempCopy {
public:
  TempCopy(const void *data, size_t size);
  ~TempCopy();
  TempCopy(const TempCopy &) = delete;
  TempCopy &operator=(const TempCopy &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
  int slot_ = -1;
};

// An unnamed file in the temporary folder, open for reading and writing,
// that goes with its descriptor (nothing is left behind, even when the
// program is killed); `what` names it in the message of a Failure.
int OpenScratchFile(const std::string &what);

// Writes all of `data` to fd, going on after interruptions; false on an
// error, which errno names (ENOSPC when the file takes nothing more).
bool WriteAll(int fd, const uint8_t *data, size_t size);

} // namespace qfax
