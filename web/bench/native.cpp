// The native build of the web module's entry points (web/src/qffaxu_web.cpp
// over the same codec and kernel), timed on the strips the web benchmark
// decodes: reads lines "name format width height path" on standard input and
// prints "name seconds" per line, the median of `rounds` rounds, each round
// decoding the strip for at least `seconds` seconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" uint32_t qw_image_size(int32_t width, int32_t height);
extern "C" int32_t qw_decode(const uint8_t *data, uint32_t size, int32_t format, int32_t width,
                             int32_t height, int32_t lsbFirst, uint8_t *image, int32_t *damaged);

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0.03;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string name, path;
    int32_t format = 0, width = 0, height = 0;
    if (!(in >> name >> format >> width >> height >> path))
      continue;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    std::vector<uint8_t> image(qw_image_size(width, height));
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      using Clock = std::chrono::steady_clock;
      const auto start = Clock::now();
      int runs = 0;
      double elapsed = 0;
      do {
        int32_t damaged = 0;
        if (qw_decode(data.data(), uint32_t(data.size()), format, width, height, 0, image.data(),
                      &damaged) != 1 ||
            damaged) {
          std::fprintf(stderr, "native: %s does not decode cleanly\n", name.c_str());
          return 1;
        }
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      } while (elapsed < seconds);
      times.push_back(elapsed / runs);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %.9f\n", name.c_str(), times[times.size() / 2]);
    std::fflush(stdout);
  }
  return 0;
}
