/*
 * Runs external programs for the tests and supplies the files and pages they work on. Qfax,
 * TiffInfo and RequireTool go through Shell, which collects output and exit status; QfaxPeakMemory
 * forks and executes the program itself so that it can read that one child's memory use. Bitmaps
 * hold one byte per pixel in memory and are packed eight pixels to a byte when written.
 */
#include "qfax_harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qfaxtest {

// A quote inside the word closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. An empty word becomes '' and so stays an argument.
std::string Quote(const std::string &word) {
  std::string out = "'";
  for (char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string TiffInfo(const std::filesystem::path &tif) {
  return Shell("tiffinfo " + Quote(tif)).output;
}

RunResult Shell(const std::string &command) {
  RunResult result;
  // Braces keep a redirection of standard output inside the command its own.
  FILE *pipe = popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  size_t n;
  // Reads to end of file before pclose, since closing the pipe early would cut off a command still
  // writing.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult Qfax(const std::vector<std::string> &args) {
  // A sanitizer's report must not pass for the ordinary failure status 1.
  std::string command =
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86 " + Quote(QFX_QFAX_PATH);
  for (const std::string &a : args)
    command += " " + Quote(a);
  return Shell(command);
}

int QfaxPeakMemory(const std::vector<std::string> &args, long &peakKiB) {
  peakKiB = -1;
  std::vector<std::string> words = {QFX_QFAX_PATH};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into words, so words must be complete first; a later insertion could move the
  // strings.
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // execv returns only on failure. _exit then ends the child without flushing stdio buffers
    // copied from the parent or running its exit handlers.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports this child alone, whereas RUSAGE_CHILDREN would give the largest child waited
  // for so far.
  if (wait4(pid, &status, 0, &usage) != pid)
    return -1;
  peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RequireTool(const std::string &name) {
  const bool found = Shell("command -v " + Quote(name)).status == 0;
  EXPECT_TRUE(found) << name << " is missing; scripts/setup.sh installs it";
  return found;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::vector<Bitmap> ReadPbmFile(const std::filesystem::path &path) {
  const std::vector<uint8_t> d = ReadBytes(path);
  size_t pos = 0;
  auto space = [&] {
    while (pos < d.size() && (std::isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n')
          ++pos;
      else
        ++pos;
    }
  };
  // Gives -1 when no digit is found. The bound on v ends the loop before the value can pass
  // 9999999, so the result fits an int.
  auto number = [&]() -> long {
    space();
    long v = 0;
    size_t digits = 0;
    while (pos < d.size() && std::isdigit(d[pos]) && v < 1000000) {
      v = v * 10 + (d[pos++] - '0');
      ++digits;
    }
    return digits ? v : -1;
  };
  std::vector<Bitmap> images;
  while (true) {
    space();
    if (pos >= d.size())
      break;
    if (pos + 2 > d.size() || d[pos] != 'P' || (d[pos + 1] != '1' && d[pos + 1] != '4'))
      return {};
    const bool plain = d[pos + 1] == '1';
    pos += 2;
    Bitmap b;
    b.width = int(number());
    b.height = int(number());
    if (b.width <= 0 || b.height <= 0)
      return {};
    b.px.assign(size_t(b.width) * b.height, 0);
    if (plain) {
      for (uint8_t &p : b.px) {
        space();
        if (pos >= d.size())
          return {};
        p = d[pos++] == '1';
      }
    } else {
      // Exactly one whitespace byte ends the header. Calling space() here would run on into the
      // pixel data whenever its first byte happened to be 0x20 or 0x23 ('#').
      ++pos;
      const size_t stride = (size_t(b.width) + 7) / 8;
      if (d.size() < pos + stride * b.height)
        return {};
      for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
          b.px[size_t(y) * b.width + x] = (d[pos + y * stride + x / 8] >> (7 - x % 8)) & 1;
      pos += stride * b.height;
    }
    images.push_back(std::move(b));
  }
  return images;
}

void WritePbmFile(const std::filesystem::path &path, const std::vector<Bitmap> &images) {
  std::vector<uint8_t> out;
  for (const Bitmap &b : images) {
    const std::string head =
        "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    out.insert(out.end(), head.begin(), head.end());
    const size_t stride = (size_t(b.width) + 7) / 8;
    for (int y = 0; y < b.height; ++y)
      for (size_t i = 0; i < stride; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
          const size_t x = i * 8 + bit;
          // Bits past the width stay 0: a 13-pixel row takes two bytes, and the last three bits
          // are padding.
          if (x < size_t(b.width) && b.px[size_t(y) * b.width + x])
            byte |= uint8_t(0x80 >> bit);
        }
        out.push_back(byte);
      }
  }
  WriteBytes(path, out);
}

Bitmap SamplePage() {
  const std::vector<Bitmap> pages =
      ReadPbmFile(std::filesystem::path(QFX_SOURCE_DIR) / "samples" / "memo.pbm");
  EXPECT_EQ(pages.size(), 1u) << "samples/memo.pbm is missing or unreadable";
  return pages.empty() ? Bitmap{} : pages[0];
}

Bitmap NoisePage(int width, int height, uint32_t seed) {
  Bitmap b{width, height, std::vector<uint8_t>(size_t(width) * height)};
  uint32_t s = seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      // Runs of varying length rather than salt and pepper: both colours
      // change often, and some rows repeat the row above.
      const bool repeat = y > 0 && (s >> 28) < 4;
      // Only the high bits of s are used, as the low bits of such a generator repeat quickly. On
      // rows after the first, a top byte below 64 copies the pixel above; 66 is divisible by 3 and
      // gives black, 67 gives white.
      b.px[size_t(y) * width + x] =
          repeat ? b.px[size_t(y - 1) * width + x] : uint8_t((s >> 24) % 3 == 0);
    }
  return b;
}

void WriteG4Tiff(const std::filesystem::path &path, int width, int height, int xDpi, int yDpi,
                 const std::vector<uint8_t> &strip, int pages) {
  std::vector<uint8_t> out;
  const auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  const auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // The count must match the entry calls below, since the offsets depend on it: 2 + 11 * 12 + 4 =
  // 138 bytes a directory.
  constexpr uint32_t kEntries = 11;
  constexpr uint32_t kIfdBytes = 2 + kEntries * 12 + 4;
  u16(0x4949);
  u16(42);
  u32(8);
  // After the directories: the two resolutions (dpi / 1), then the strip.
  const uint32_t resolution = 8 + uint32_t(pages) * kIfdBytes;
  // With two pages the resolutions start at 8 + 276 = 284, 8 bytes each, and the strip at 300.
  const uint32_t stripAt = resolution + 16;
  for (int i = 0; i < pages; ++i) {
    u16(kEntries);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      u16(tag);
      u16(type);
      u32(1);
      u32(type == 3 ? value & 0xFFFF : value);
    };
    entry(256, 4, uint32_t(width));
    entry(257, 4, uint32_t(height));
    entry(258, 3, 1);
    entry(259, 3, 4);
    entry(262, 3, 0);
    entry(273, 4, stripAt);
    entry(277, 3, 1);
    entry(278, 4, uint32_t(height));
    entry(279, 4, uint32_t(strip.size()));
    // A type 5 value takes eight bytes and cannot fit the four-byte field, so the entry holds its
    // offset instead.
    entry(282, 5, resolution);
    entry(283, 5, resolution + 8);
    // Adding 4 skips the link being written: after the first page's entries out holds 142 bytes,
    // so the next directory is at 146.
    u32(i + 1 < pages ? uint32_t(out.size()) + 4 : 0); // the next directory follows
  }
  for (const int dpi : {xDpi, yDpi}) {
    u32(uint32_t(dpi));
    u32(1);
  }
  out.insert(out.end(), strip.begin(), strip.end());
  WriteBytes(path, out);
}

TempDir::TempDir(const std::string &name) {
  // The process id keeps parallel test processes apart, and the name keeps tests within one
  // process apart. Two live objects with the same name would share one folder, and creating the
  // second would empty it.
  dir_ = std::filesystem::temp_directory_path() /
         ("qfax_test_" + std::to_string(getpid()) + "_" + name);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

} // namespace qfaxtest
