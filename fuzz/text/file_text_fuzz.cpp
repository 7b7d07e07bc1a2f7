// readFileText against the model of 511-byte fgets() chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/text/check.h"
#include "fuzz/text/reader_model.h"
#include "unique/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string path = quillmar::fuzz::writeScratchFile(bytes);
  std::string expected = quillmar::fuzz::chunkedReadModel(bytes, 512);
  std::string actual = quillmar::readFileText(path);
  FUZZ_CHECK(actual == expected, "file %s\n  read     %s\n  expected %s",
             quillmar::fuzz::printable(bytes).c_str(), quillmar::fuzz::printable(actual).c_str(),
             quillmar::fuzz::printable(expected).c_str());
  return 0;
}
