// Running the built qfax, and small independent PBM helpers for its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Skips a peak-memory test under AddressSanitizer, whose quarantine is what
// it would measure.
#if defined(__SANITIZE_ADDRESS__)
#define QFAX_SKIP_UNDER_ASAN()                                                                     \
  GTEST_SKIP() << "peak memory under AddressSanitizer measures its quarantine, not qfax"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QFAX_SKIP_UNDER_ASAN()                                                                     \
  GTEST_SKIP() << "peak memory under AddressSanitizer measures its quarantine, not qfax"
#endif
#endif
#ifndef QFAX_SKIP_UNDER_ASAN
#define QFAX_SKIP_UNDER_ASAN() (void)0
#endif

namespace qfaxtest {

struct RunResult {
  int status = -1;    // exit status; -1 when the program did not exit normally
  std::string output; // standard output and standard error together
};

// Runs a shell command line (the words are quoted by the caller with Quote).
RunResult Shell(const std::string &command);
// Runs qfax with the given arguments.
RunResult Qfax(const std::vector<std::string> &args);
std::string Quote(const std::string &word);
// What tiffinfo says about a TIFF file.
std::string TiffInfo(const std::filesystem::path &tif);
// Runs qfax directly (no shell) with its output discarded and returns its
// exit status; peakKiB receives the child's peak resident memory.
int QfaxPeakMemory(const std::vector<std::string> &args, long &peakKiB);
// Whether an oracle program is on PATH; when it is not, the test fails (CI
// installs every oracle through scripts/setup.sh), with the reason, and the
// caller returns or leaves out the checks that need it.
bool RequireTool(const std::string &name);

// A bilevel image, one byte per pixel (1 = black).
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  bool operator==(const Bitmap &o) const {
    return width == o.width && height == o.height && px == o.px;
  }
};

// Parses every image of a PBM file (P1 or P4); empty on a parse error.
std::vector<Bitmap> ReadPbmFile(const std::filesystem::path &path);
void WritePbmFile(const std::filesystem::path &path, const std::vector<Bitmap> &images);
std::vector<uint8_t> ReadBytes(const std::filesystem::path &path);
void WriteBytes(const std::filesystem::path &path, const std::vector<uint8_t> &data);

// Test pages: the bundled sample, and a small page of pseudo-random pixels
// whose width is not a multiple of eight.
Bitmap SamplePage();
Bitmap NoisePage(int width, int height, uint32_t seed);

// Writes a little-endian TIFF of `pages` Group 4 pages of width x height
// pixels at xDpi x yDpi, every page one strip holding `strip` (all pages point at
// the same bytes, so that a file of thousands of pages stays small).
void WriteG4Tiff(const std::filesystem::path &path, int width, int height, int xDpi, int yDpi,
                 const std::vector<uint8_t> &strip, int pages);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
  explicit TempDir(const std::string &name);
  ~TempDir();
  std::filesystem::path operator/(const std::string &name) const { return dir_ / name; }
  const std::filesystem::path &path() const { return dir_; }

private:
  std::filesystem::path dir_;
};

} // namespace qfaxtest
