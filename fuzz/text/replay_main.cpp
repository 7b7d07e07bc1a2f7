// Runs a fuzz target without libFuzzer, for compilers that have none: over
// the files named on the command line (to replay a crash), or over inputs
// from a fixed-seed generator that mixes well-formed UTF-8, stray lead and
// continuation bytes, NULs, newlines and lengths around the chunk sizes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/text/utf8_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kEdgeLengths[] = {127, 128, 255, 256, 511, 512, 1022, 1023, 1533};

std::string generate(std::mt19937& random) {
  static const uint8_t kSpecial[] = {0x00, '\n', '\r', 'a',  0x7F, 0x80, 0xBF, 0xC0, 0xC1,
                                     0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<int> pick(0, 99);
  size_t length;
  int shape = pick(random);
  if (shape < 40) {
    length = static_cast<size_t>(pick(random) % 12);
  } else if (shape < 70) {
    size_t edge = kEdgeLengths[static_cast<size_t>(pick(random)) % std::size(kEdgeLengths)];
    length = edge + static_cast<size_t>(pick(random) % 5) - 2;
  } else {
    length = static_cast<size_t>(std::uniform_int_distribution<int>(0, 1600)(random));
  }
  std::string out;
  while (out.size() < length) {
    int kind = pick(random);
    if (kind < 45) {
      uint32_t c = std::uniform_int_distribution<uint32_t>(0, 0x10FFFF)(random);
      if (kind < 15) c &= 0x7FF;
      if (c < 0xD800 || c > 0xDFFF) out += quillmar::fuzz::encodeScalar(c);
    } else if (kind < 80) {
      out += static_cast<char>(kSpecial[static_cast<size_t>(pick(random)) % std::size(kSpecial)]);
    } else {
      out += static_cast<char>(pick(random) % 256);
    }
  }
  out.resize(length);
  return out;
}

bool readFile(const char* path, std::string* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

int usage() {
  std::fprintf(stderr, "usage: %s [--generated COUNT] [FILE...]\n", "replay");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long generated = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--generated") == 0 && i + 1 < argc) {
      char* end = nullptr;
      generated = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || generated < 0) return usage();
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() && generated == 0) return usage();

  for (const char* file : files) {
    std::string bytes;
    if (!readFile(file, &bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", file);
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // A fixed seed, so that a failing generated input comes back on every run.
  std::mt19937 random(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (long i = 0; i < generated; ++i) {
    std::string bytes = generate(random);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu files and %ld generated inputs passed\n", files.size(), generated);
  return 0;
}
