// libFuzzer target: any bytes, taken as a payload, as Base64 text, as a gzip
// stream and as a document to check for a --jsonl line, must give a result
// and never a crash, leak or hang; as a gzip stream, the whole-buffer path and
// the streaming one must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/opener/base64.h"
#include "tools/opener/gunzip.h"
#include "tools/opener/json_check.h"
#include "tools/opener/payload_opener.h"

namespace {

// Small limits keep each run quick; the code paths are the same.
constexpr std::size_t kLimit = std::size_t{1} << 20;

const quillmar::PayloadOpener& opener() {
  static const quillmar::PayloadOpener* loaded = [] {
    auto made = quillmar::PayloadOpener::fromFiles(
        QUILLMAR_FUZZ_KEY_DIR "/private.pem", QUILLMAR_FUZZ_KEY_DIR "/iv.txt", {kLimit, kLimit});
    if (!made) std::abort();
    return made->release();
  }();
  return *loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A failure carries no text by its type; an opened one stays within the limit.
  const OpenResult raw = opener().open(data, size);
  if (raw.ok() && raw->text.size() > kLimit) std::abort();

  const OpenResult encoded = opener().openBase64(text);
  if (encoded.ok() && encoded->text.size() > kLimit) std::abort();

  std::string inflated;
  const OpenFailure failure = gunzipMember(data, size, kLimit, &inflated);
  if (failure == OpenFailure::kNone ? inflated.size() > kLimit : !inflated.empty()) std::abort();
  std::string streamed;
  if (gunzipMemberStreaming(data, size, kLimit, &streamed) != failure || streamed != inflated) {
    std::abort();
  }
  checkDocument(text);
  return 0;
}
