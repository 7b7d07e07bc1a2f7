#include "tools/opener/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

namespace quillmar {
namespace {

// zlib counts in 32-bit units; larger spans are fed in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;
constexpr std::size_t kFirstGuess = 16 * 1024;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

class Inflater {
 public:
  Inflater() = default;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // 16 + MAX_WBITS: a gzip wrapper only, no zlib or raw deflate.
  bool start() {
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    return ready_;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

OpenFailure gunzipMember(const std::uint8_t* data, std::size_t size, std::size_t maxOutput,
                         std::string* text) {
  Inflater inflater;
  if (!inflater.start()) return OpenFailure::Internal;
  z_stream& zs = inflater.stream();

  // The buffer never grows past maxOutput + 1: one byte more is enough to
  // know the limit was passed. realloc keeps untouched pages unmapped, so a
  // bomb costs what it managed to write, not what it claims.
  const std::size_t ceiling = maxOutput == SIZE_MAX ? maxOutput : maxOutput + 1;
  std::size_t capacity = std::min(ceiling, std::max(kFirstGuess, size * 8));
  std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::malloc(capacity)));
  if (!buffer) return OpenFailure::Internal;

  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == capacity) {
      if (capacity == ceiling) return OpenFailure::TooLargeOutput;
      std::size_t grown = capacity > ceiling / 2 ? ceiling : capacity * 2;
      char* moved = static_cast<char*>(std::realloc(buffer.get(), grown));
      if (!moved) return OpenFailure::Internal;
      buffer.release();
      buffer.reset(moved);
      capacity = grown;
    }
    const std::size_t inSlice = std::min(size - consumed, kMaxSlice);
    const std::size_t outSlice = std::min(capacity - produced, kMaxSlice);
    zs.next_in = const_cast<Bytef*>(data + consumed);
    zs.avail_in = static_cast<uInt>(inSlice);
    zs.next_out = reinterpret_cast<Bytef*>(buffer.get() + produced);
    zs.avail_out = static_cast<uInt>(outSlice);

    const int rc = inflate(&zs, Z_NO_FLUSH);
    consumed += inSlice - zs.avail_in;
    produced += outSlice - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Out of room: grow and go on. Out of input instead: the member is cut short.
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
    return rc == Z_MEM_ERROR ? OpenFailure::Internal : OpenFailure::BadGzip;
  }
  if (produced > maxOutput) return OpenFailure::TooLargeOutput;
  // A second member, or anything else after the first.
  if (consumed != size) return OpenFailure::TrailingData;
  try {
    text->assign(buffer.get(), produced);
  } catch (const std::bad_alloc&) {
    return OpenFailure::Internal;
  }
  return OpenFailure::None;
}

}  // namespace quillmar
