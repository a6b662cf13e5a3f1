// The progress line of a long conversion: pages and files done of the total,
// the rate and the time left.  On a terminal it is redrawn in place (at most
// ten times a second) and cleared before other messages; elsewhere (forced
// by --progress) it is a line of its own at most once a second, and once at
// the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace qfax {

// Whether standard error is a terminal.
bool ErrorsGoToTerminal();

class ProgressLine {
public:
  // `terminal`: redraw in place.  A disabled line does nothing.
  ProgressLine(std::ostream &err, bool enabled, bool terminal);
  ~ProgressLine();
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  // pages: done so far; pageTotal: -1 when unknown.  files and fileTotal: 0
  // for a single conversion.  done: the part of the work done, 0 to 1, for
  // the time left (-1: unknown).
  void update(int64_t pages, int64_t pageTotal, int64_t files, int64_t fileTotal, double done);
  // Takes the line off the terminal before other messages are written.
  void clear();
  // Shows the last state once more (also when not due) and ends the line.
  void finish();

private:
  void draw(bool force);
  std::ostream &err_;
  bool enabled_, terminal_;
  bool shown_ = false; // a redrawn line is on the terminal
  std::chrono::steady_clock::time_point start_, last_;
  bool drawnOnce_ = false;
  int64_t pages_ = 0, pageTotal_ = -1, files_ = 0, fileTotal_ = 0;
  double done_ = -1;
};

} // namespace qfax
