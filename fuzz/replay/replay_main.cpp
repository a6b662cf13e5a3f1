// Runs a fuzz target's entry function once on every file under the given paths (files or
// directories), the way libFuzzer replays a corpus, so ordinary and sanitizer builds keep the
// seed corpora passing without needing clang.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool RunFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A heap copy of exactly the input's size, so reads past its end are caught by ASan.
  auto *copy = new uint8_t[data.empty() ? 1 : data.size()];
  std::copy(data.begin(), data.end(), copy);
  LLVMFuzzerTestOneInput(copy, data.size());
  delete[] copy;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(arg, ec))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
          files.push_back(entry.path());
    } else if (std::filesystem::exists(arg, ec)) {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  // The empty input always runs: every target must cope with it.
  {
    auto *empty = new uint8_t[1];
    LLVMFuzzerTestOneInput(empty, 0);
    delete[] empty;
  }
  size_t ran = 1;
  for (const auto &f : files) {
    std::printf("replay: %s\n", f.c_str());
    std::fflush(stdout);
    if (!RunFile(f))
      return 1;
    ++ran;
  }
  std::printf("replay: %zu inputs ran\n", ran);
  return 0;
}
