/*
 * Prints counts, rate and time left for a running job to the given stream. update() stores the
 * figures, then draw() decides from the time since the last output whether to print them. finish()
 * prints the stored figures regardless of that time and disables the object. A flag set when a
 * line stands on the terminal tells clear(), and through it the destructor, whether there is
 * anything to erase.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace qfax {

bool ErrorsGoToTerminal() { return ::isatty(2) == 1; }

ProgressLine::ProgressLine(std::ostream &err, bool enabled, bool terminal)
    : err_(err), enabled_(enabled), terminal_(terminal), start_(std::chrono::steady_clock::now()),
      last_(start_) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(int64_t pages, int64_t pageTotal, int64_t files, int64_t fileTotal,
                          double done) {
  if (!enabled_)
    return;
  pages_ = pages;
  pageTotal_ = pageTotal;
  files_ = files;
  fileTotal_ = fileTotal;
  done_ = done;
  draw(false);
}

void ProgressLine::clear() {
  if (shown_) {
    err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }
}

// Where no update ever drew, there is no last state to show, so nothing is printed.
void ProgressLine::finish() {
  if (!enabled_ || !drawnOnce_)
    return;
  draw(true);
  if (shown_)
    err_ << "\n" << std::flush;
  shown_ = false;
  enabled_ = false;
}

void ProgressLine::draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  if (!force && drawnOnce_ && now - last_ < every)
    return;
  last_ = now;
  drawnOnce_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = "qfax: ";
  if (fileTotal_ > 0)
    text += std::to_string(files_) + "/" + std::to_string(fileTotal_) + " files, ";
  text +=
      std::to_string(pages_) + (pageTotal_ >= 0 ? "/" + std::to_string(pageTotal_) : "") + " pages";
  char tail[96];
  if (seconds > 0.05 && pages_ > 0) {
    std::snprintf(tail, sizeof tail, ", %.1f pages/s", double(pages_) / seconds);
    text += tail;
  }
  if (done_ > 0.0 && done_ < 1.0 && seconds > 0.05) {
    // With 30 seconds gone and done_ at 0.25, 30 * 0.75 / 0.25 leaves 90 seconds, shown as 1:30.
    const long left = std::lround(seconds * (1.0 - done_) / done_);
    std::snprintf(tail, sizeof tail, ", %ld:%02ld left", left / 60, left % 60);
    text += tail;
  }
  if (terminal_) {
    // Erasing after the text removes what a longer earlier line left behind.
    err_ << "\r" << text << "\033[K" << std::flush;
    shown_ = true;
  } else {
    err_ << text << "\n" << std::flush;
  }
}

} // namespace qfax
