// decodeUtf8 against the reference model: any bytes give valid modified
// UTF-8 once re-encoded, and well-formed UTF-8 comes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/text/check.h"
#include "fuzz/text/utf8_model.h"
#include "host/utf8.h"

namespace {

std::string hexOf(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < size && i < 64; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xF];
  }
  return size > 64 ? hex + "..." : hex;
}

bool isPlainAsciiModel(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 || data[i] > 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quillmar::fuzz::Utf8Model kModel;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::u16string decoded = quillmar::decodeUtf8(bytes, size);

  FUZZ_CHECK(quillmar::fuzz::isValidModifiedUtf8(quillmar::fuzz::encodeModifiedUtf8(decoded)),
             "input %s", hexOf(data, size).c_str());
  FUZZ_CHECK(decoded == kModel.decode(data, size), "input %s", hexOf(data, size).c_str());
  if (kModel.isWellFormed(data, size)) {
    FUZZ_CHECK(quillmar::fuzz::encodeUtf8(decoded) == std::string(bytes, size), "input %s",
               hexOf(data, size).c_str());
  }
  FUZZ_CHECK(quillmar::isPlainAscii(bytes, size) == isPlainAsciiModel(data, size), "input %s",
             hexOf(data, size).c_str());
  return 0;
}
