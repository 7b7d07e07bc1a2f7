#ifndef QUILLMAR_BENCH_ALTERNATION_H_
#define QUILLMAR_BENCH_ALTERNATION_H_

// How the benchmarks compare two ways of doing one thing: in turn, A B A B,
// each reported as its median.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace quillmar {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs each side `batch` times in turn, side after side, for `seconds` (and
// at least three turns); returns each side's median time of one operation,
// in seconds. A side returns false when its operation failed, which ends the
// benchmark with status 1.
inline std::vector<double> alternate(const std::vector<std::function<bool()>>& sides,
                                     double seconds, int batch = 16) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(sides.size());
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end || times[0].size() < 3) {
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const auto start = Clock::now();
      for (int i = 0; i < batch; ++i) {
        if (!sides[s]()) {
          std::fprintf(stderr, "benchmark: an operation failed\n");
          std::exit(1);
        }
      }
      times[s].push_back(std::chrono::duration<double>(Clock::now() - start).count() / batch);
    }
  }
  std::vector<double> medians;
  for (const auto& side : times) medians.push_back(median(side));
  return medians;
}

// The one option of a benchmark that takes no other, "--seconds S": false
// after printing the usage line when the arguments are anything else.
inline bool readSecondsOption(int argc, char** argv, const char* program, double* seconds) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      *seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S]\n", program);
      return false;
    }
  }
  return true;
}

}  // namespace quillmar

#endif  // QUILLMAR_BENCH_ALTERNATION_H_
