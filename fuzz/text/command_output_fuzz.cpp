// runCommand of "cat FILE" against the model of 127-byte fgets() chunks:
// the output is cut into chunks as it arrives from the pipe, not per read().
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/text/check.h"
#include "fuzz/text/reader_model.h"
#include "tests/native/command_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string path = quillmar::fuzz::writeScratchFile(bytes);
  std::string expected = quillmar::fuzz::chunkedReadModel(bytes, 128);
  std::string actual = quillmar::testing::runCommand({"cat", path});
  FUZZ_CHECK(actual == expected, "output %s\n  read     %s\n  expected %s",
             quillmar::fuzz::printable(bytes).c_str(), quillmar::fuzz::printable(actual).c_str(),
             quillmar::fuzz::printable(expected).c_str());
  return 0;
}
