// The core's own decode throughput over a file of envelopes, one per line:
// envelope_decode on each, on one thread, in memory, best of three passes.
// The yardstick of the hlqvr tool's benchmark (bench/bench_tool.sh).
// Usage: hlqvr_decode_file FILE

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "envelope/envelope.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hlqvr_decode_file FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string data = buffer.str();
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = std::min(data.find('\n', start), data.size());
    lines.push_back(std::string_view(data).substr(start, end - start));
    start = end + 1;
  }
  double best = 1e300;
  std::size_t opened = 0;
  for (int pass = 0; pass < 3; ++pass) {
    opened = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto line : lines) {
      char* text = hlqvr::envelope_decode(line);
      opened += text != nullptr ? 1 : 0;
      std::free(text);
    }
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%zu envelopes (%zu opened) in %.3f s: %.0f envelopes/s\n", lines.size(), opened,
              best, static_cast<double>(lines.size()) / best);
  return opened == lines.size() ? 0 : 1;
}
